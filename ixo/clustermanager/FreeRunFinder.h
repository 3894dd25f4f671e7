// The runs of clear bits (free clusters) in a cluster bitmap, found a
// 64-bit word at a time: a word wholly allocated inside a gap, or wholly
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
        const UINT8* const end = data + wanted / 64 * 8;
        for (; data < end; data += 8) {
            UINT64 word = 0;
            std::memcpy(&word, data, sizeof word);
            if (word != mSkip && !Word(word, 64, found)) {
                return false;
            }
            mPosition += 64;
        }
        const UINT32 tail = wanted % 64;
        if (tail == 0) {
            return true;
        }
        UINT64 word = 0;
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
        mSkip = ~UINT64{0};
        return found(mRunStart, mBits);
    }

    // Where the next piece starts, in bits.
    UINT32 Position() const { return mPosition; }

private:
    bool InRun() const { return mSkip == 0; }

    // The runs that end within a word of which `valid` bits count.
    template <typename Found>
    bool Word(UINT64 allocated, UINT32 valid, Found&& found)
    {
        if (valid < 64) {
            allocated |= ~UINT64{0} << valid;
        }
        UINT32 at = 0;
        for (;;) {
            if (!InRun()) {
                const UINT64 free = ~allocated & (~UINT64{0} << at);
                if (free == 0) {
                    return true;
                }
                at = static_cast<UINT32>(std::countr_zero(free));
                mRunStart = mPosition + at;
                mSkip = 0;
            }
            const UINT64 used = allocated & (~UINT64{0} << at);
            at = used == 0 ? 64 : static_cast<UINT32>(std::countr_zero(used));
            if (at >= valid) {
                return true; // the run goes on into the next piece
            }
            mSkip = ~UINT64{0};
            if (!found(mRunStart, mPosition + at)) {
                return false;
            }
        }
    }

    UINT32 mBits;
    UINT32 mPosition = 0;
    UINT32 mRunStart = 0;
    // The word that changes nothing: all allocated between runs, all free
    // inside one.
    UINT64 mSkip = ~UINT64{0};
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
