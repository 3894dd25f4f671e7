// The faults a test or the console sets on a simulated disk: media errors
// on LBA ranges (reads inside fail, writes succeed), a delay of board time
// before every command, a stall (commands are held, never completing,
// until it is cleared), a link that never comes up, and how much of the
// unflushed cache a power cut lets through.
#pragma once

#include <vector>

#include "platform/vx/vxTypes.h"

namespace vx {

struct SataLbaRange {
    UINT64 first;
    UINT64 last; // inclusive
};

struct SataDiskFaults {
    std::vector<SataLbaRange> mediaErrors;
    UINT32 latencyMicroseconds = 0;
    bool stall = false;
    // The next command fails with this error register (0: none).
    UINT8 nextCommandError = 0;
    bool linkDown = false;
    UINT64 powerCutSeed = 0;
    unsigned powerCutKeepPercent = 0; // 0: a power cut loses the whole cache

    // The first LBA of [lba, lba + count) inside a media-error range.
    bool mediaErrorIn(UINT64 lba, UINT64 count, UINT64* firstBad) const
    {
        bool found = false;
        for (const SataLbaRange& r : mediaErrors) {
            if (count != 0 && r.first <= lba + count - 1 && r.last >= lba) {
                UINT64 bad = r.first > lba ? r.first : lba;
                *firstBad = found && *firstBad < bad ? *firstBad : bad;
                found = true;
            }
        }
        return found;
    }
};

} // namespace vx
