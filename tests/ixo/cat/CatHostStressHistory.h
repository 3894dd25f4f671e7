// What a seeded stress of the host data paths may read back: every sector
// carries the operation that wrote it and its own LUN and LBA, and a
// history of timed events per sector says which operations' data (or
// zeros) a read over a stretch of time may find there.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/vx/vxTypes.h"

namespace hoststress {

constexpr UINT32 kSectorBytes = 512;
// The "operation" of zeros: never written, unmapped or reclaimed.
constexpr UINT32 kZeros = 0;
// A sector that holds neither zeros nor one whole sector of its own LUN
// and LBA: another sector's data, or a torn one.
constexpr UINT32 kForeign = 0xFFFFFFFF;

// Logical time: each operation takes one tick as it starts and one as it ends.
inline UINT64 tick()
{
    static std::atomic<UINT64> clock{1};
    return clock.fetch_add(1);
}

inline UINT64 word(UINT32 op, UINT32 lun, UINT64 lba, UINT32 i)
{
    return (UINT64{op} * 0x9E3779B97F4A7C15ull) ^ (lba * 0xC2B2AE3D27D4EB4Full) ^ (UINT64{lun} << 56) ^ i;
}

// The bytes operation `op` writes to [lba, lba + sectors) of the LUN.
inline std::vector<UINT8> tagged(UINT32 op, UINT32 lun, UINT64 lba, UINT32 sectors)
{
    std::vector<UINT8> bytes(UINT64{sectors} * kSectorBytes);
    for (UINT32 s = 0; s < sectors; ++s) {
        UINT64 words[kSectorBytes / 8];
        words[0] = op;
        words[1] = lun;
        words[2] = lba + s;
        for (UINT32 i = 3; i < kSectorBytes / 8; ++i) {
            words[i] = word(op, lun, lba + s, i);
        }
        std::memcpy(bytes.data() + UINT64{s} * kSectorBytes, words, kSectorBytes);
    }
    return bytes;
}

// The operation whose data one sector read at (lun, lba) holds.
inline UINT32 tagOf(const UINT8* sector, UINT32 lun, UINT64 lba)
{
    UINT64 words[kSectorBytes / 8];
    std::memcpy(words, sector, kSectorBytes);
    if (std::all_of(std::begin(words), std::end(words), [](UINT64 w) { return w == 0; })) {
        return kZeros;
    }
    const auto op = static_cast<UINT32>(words[0]);
    if (words[0] != op || op == kZeros || words[1] != lun || words[2] != lba) {
        return kForeign;
    }
    for (UINT32 i = 3; i < kSectorBytes / 8; ++i) {
        if (words[i] != word(op, lun, lba, i)) {
            return kForeign;
        }
    }
    return op;
}

// One operation's effect on a sector over [start, end]. A firm event
// replaces what came before it; a loose one (a reclaim's zeros, which
// leave the host cache as it stood, or an unmap's zeros in a cluster it
// covers only in part) may or may not show.
struct Event {
    UINT64 start;
    UINT64 end;
    UINT32 op;
    bool firm;
};

class History {
public:
    History(UINT32 luns, UINT64 sectors) : mSectors(luns, std::vector<Sector>(sectors)) {}

    void add(UINT32 lun, UINT64 lba, UINT64 sectors, const Event& event)
    {
        const std::lock_guard<std::mutex> hold(mMutex);
        for (UINT64 s = lba; s < lba + sectors; ++s) {
            mSectors[lun][s].events.push_back(event);
        }
    }

    // Once every operation has ended: the firm events by end, with the
    // latest start of those that end no later.
    void seal()
    {
        for (std::vector<Sector>& lun : mSectors) {
            for (Sector& sector : lun) {
                sector.seal();
            }
        }
    }

    // Whether a read over [start, end] may find `op` in the sector: an
    // event of op that began before the read ended and that no firm event
    // entirely after it and before the read replaced.
    bool allows(UINT32 lun, UINT64 lba, UINT32 op, UINT64 start, UINT64 end) const
    {
        const Sector& sector = mSectors[lun][lba];
        const UINT64 replacedUpTo = sector.latestFirmStartEndingBefore(start);
        return std::any_of(sector.events.begin(), sector.events.end(),
                           [&](const Event& e) { return e.op == op && e.start < end && e.end >= replacedUpTo; });
    }

    // What operation `op` was, for a failure's message.
    void name(UINT32 op, std::string text)
    {
        const std::lock_guard<std::mutex> hold(mMutex);
        mNames[op] = std::move(text);
    }

    // The sector's events, for a failure's message.
    void describe(std::ostream& os, UINT32 lun, UINT64 lba) const
    {
        for (const Event& e : mSectors[lun][lba].events) {
            os << "  op " << std::hex << e.op << std::dec << " [" << e.start << ", " << e.end << "]"
               << (e.firm ? "" : " loose");
            const auto named = mNames.find(e.op);
            os << (named == mNames.end() ? std::string() : " " + named->second) << "\n";
        }
    }

private:
    struct Sector {
        // Never written: zeros since before the first tick.
        std::vector<Event> events{Event{0, 0, kZeros, true}};
        std::vector<UINT64> firmEnds;
        std::vector<UINT64> latestStarts;

        void seal()
        {
            std::vector<Event> firm;
            std::copy_if(events.begin(), events.end(), std::back_inserter(firm), [](const Event& e) { return e.firm; });
            std::sort(firm.begin(), firm.end(), [](const Event& a, const Event& b) { return a.end < b.end; });
            UINT64 latest = 0;
            for (const Event& e : firm) {
                latest = std::max(latest, e.start);
                firmEnds.push_back(e.end);
                latestStarts.push_back(latest);
            }
        }
        // 0 when no firm event ended before `time` (an event ending at 0
        // is never replaced by it).
        UINT64 latestFirmStartEndingBefore(UINT64 time) const
        {
            const auto before = std::lower_bound(firmEnds.begin(), firmEnds.end(), time) - firmEnds.begin();
            return before == 0 ? 0 : latestStarts[before - 1];
        }
    };

    std::mutex mMutex;
    std::vector<std::vector<Sector>> mSectors;
    std::map<UINT32, std::string> mNames;
};

} // namespace hoststress
