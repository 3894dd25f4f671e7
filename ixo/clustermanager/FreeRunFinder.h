// The runs of clear bits (free clusters) in a cluster bitmap, found a
// machine word at a time: a word wholly allocated inside a gap, or wholly
// free inside a run, costs one comparison; a run's two ends cost one
// count-trailing-zeros each. Bit b of the bitmap is bit b mod 8 of byte
// b / 8, as a little-endian word load gives it.
//
// The bitmap comes in pieces of contiguous bytes, in order (a loaded
// window is contiguous only within one sector); a run may span pieces.
#pragma once

#include <algorithm>
#include <bit>
#include <cstring>

#include "ixo/clustermanager/BitmapSegmentLoader.h"
#include "ixo/clustermanager/ClusterBitmaps.h"
#include "platform/vx/vxTypes.h"

static_assert(std::endian::native == std::endian::little, "a word load must keep the bitmap's bit order");

class FreeRunFinder {
    // The processor's own word: 64-bit shifts and counts cost several
    // instructions on a 32-bit core.
    using Bits = unsigned long;
    static constexpr UINT32 kWordBits = sizeof(Bits) * 8;

public:
    // Only the first `bits` bits count: bits past them are never free.
    explicit FreeRunFinder(UINT32 bits) : mBits(bits) {}

    // Reads the next `bytes` bytes and calls found(first, end) for each run
    // that ends in them (end: one past its last free bit); found returning
    // false stops the search. False once stopped.
    template <typename Found>
    bool Feed(const UINT8* data, UINT32 bytes, Found&& found)
    {
        const UINT32 wanted = std::min<UINT32>(bytes * 8, mBits - mPosition);
        const UINT8* const end = data + wanted / kWordBits * sizeof(Bits);
        for (; data < end; data += sizeof(Bits)) {
            Bits word = 0;
            std::memcpy(&word, data, sizeof word);
            if (word != mSkip && !Word(word, kWordBits, found)) {
                return false;
            }
            mPosition += kWordBits;
        }
        const UINT32 tail = wanted % kWordBits;
        if (tail == 0) {
            return true;
        }
        Bits word = 0;
        std::memcpy(&word, data, (tail + 7) / 8);
        if (!Word(word, tail, found)) {
            return false;
        }
        mPosition += tail;
        return true;
    }

    // Closes a run that reaches the end of the bitmap.
    template <typename Found>
    bool Finish(Found&& found)
    {
        if (!InRun()) {
            return true;
        }
        mSkip = ~Bits{0};
        return found(mRunStart, mBits);
    }

    // Where the next piece starts, in bits.
    UINT32 Position() const { return mPosition; }

private:
    bool InRun() const { return mSkip == 0; }

    // The runs that end within a word of which `valid` bits count. The
    // state is kept in locals: the caller's stores cannot alias them.
    template <typename Found>
    bool Word(Bits allocated, UINT32 valid, Found&& found)
    {
        if (valid < kWordBits) {
            allocated |= ~Bits{0} << valid;
        }
        const UINT32 base = mPosition;
        UINT32 start = mRunStart;
        bool inRun = InRun();
        UINT32 at = 0;
        bool going = true;
        for (;;) {
            if (!inRun) {
                const Bits free = ~allocated & (~Bits{0} << at);
                if (free == 0) {
                    break;
                }
                at = static_cast<UINT32>(std::countr_zero(free));
                start = base + at;
                inRun = true;
            }
            const Bits used = allocated & (~Bits{0} << at);
            if (used == 0) {
                break; // the run goes on into the next word
            }
            at = static_cast<UINT32>(std::countr_zero(used));
            if (at >= valid) {
                break; // ... or the next piece
            }
            inRun = false;
            if (!found(start, base + at)) {
                going = false;
                break;
            }
        }
        mRunStart = start;
        mSkip = inRun ? 0 : ~Bits{0};
        return going;
    }

    UINT32 mBits;
    UINT32 mPosition = 0;
    UINT32 mRunStart = 0;
    // The word that changes nothing: all allocated between runs, all free
    // inside one.
    Bits mSkip = ~Bits{0};
};

// Calls found(first, end) for each free run among the first `bits`
// clusters of the zone, whose whole bitmap the loader holds; false from
// found stops the search.
template <typename Found>
void findFreeRuns(BitmapSegmentLoader& loader, UINT32 zone, UINT32 bits, Found&& found)
{
    constexpr UINT32 kClustersPerSector = CMClusterBitmapManager::kClustersPerSector;
    FreeRunFinder finder(bits);
    for (UINT32 cluster = 0; cluster < bits; cluster += kClustersPerSector) {
        const UINT8* sector = loader.GetAddress(zone, cluster);
        if (!finder.Feed(sector, CMClusterBitmapManager::kSectorBytes, found)) {
            return;
        }
    }
    (void)finder.Finish(found);
}
