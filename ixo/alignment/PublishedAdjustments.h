// One LUN's adjustment table as the host request path reads it: the ends
// and adjustments of its ranges, republished after every change under a
// sequence count. A conversion reads it without a lock, in a few loads,
// and retries while a change is being written; the table itself stays
// under the alignment manager's lock. A table too long for the copy is
// marked so, and its conversions go to the table.
#pragma once

#include <array>
#include <atomic>

#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "platform/vx/vxTypes.h"

class PublishedAdjustments {
public:
    static constexpr UINT32 kCapacity = 256;

    // From the writer of the table, which excludes every other writer.
    template <class Records>
    void Publish(const Records& records)
    {
        const UINT32 sequence = mSequence.load(std::memory_order_relaxed);
        mSequence.store(sequence + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        const bool fits = records.size() <= kCapacity;
        UINT32 i = 0;
        for (; fits && i < records.size(); ++i) {
            mRanges[i].end.store(records[i].lbaRange.End(), std::memory_order_relaxed);
            mRanges[i].adjustment.store(records[i].adjustment, std::memory_order_relaxed);
        }
        mCount.store(fits ? i : kTooLong, std::memory_order_relaxed);
        mSequence.store(sequence + 2, std::memory_order_release);
    }

    // The adjustment of the range that holds `lba`, found in a range of
    // contiguous ranges from 0; false when the copy cannot tell (a table
    // too long for it, or `lba` past its last range).
    bool Find(UINT64 lba, UINT32& adjustment) const
    {
        for (;;) {
            const UINT32 sequence = mSequence.load(std::memory_order_acquire);
            if ((sequence & 1) != 0) {
                continue; // a change is being written
            }
            const UINT32 count = mCount.load(std::memory_order_relaxed);
            UINT32 first = 0;
            bool found = false;
            if (count <= kCapacity) {
                // The first range whose end lies past lba.
                for (UINT32 length = count; length > 0;) {
                    const UINT32 half = length / 2;
                    if (mRanges[first + half].end.load(std::memory_order_relaxed) <= lba) {
                        first += half + 1;
                        length -= half + 1;
                    } else {
                        length = half;
                    }
                }
                found = first < count;
                adjustment = found ? mRanges[first].adjustment.load(std::memory_order_relaxed) : 0;
            }
            std::atomic_thread_fence(std::memory_order_acquire);
            if (mSequence.load(std::memory_order_relaxed) == sequence) {
                return found;
            }
        }
    }

private:
    static constexpr UINT32 kTooLong = kCapacity + 1;

    std::atomic<UINT32> mSequence{0};
    std::atomic<UINT32> mCount{0};
    // A range's exclusive end beside its adjustment: one line per probe.
    struct Range {
        std::atomic<UINT64> end{0};
        std::atomic<UINT32> adjustment{0};
    };

    std::array<Range, kCapacity> mRanges{};
};
