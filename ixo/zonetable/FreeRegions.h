// The currency of region choice: a logical disk with its free-region count,
// the order that puts the disks with most free regions first, and a region
// named by its disk and number.
#pragma once

#include "platform/vx/vxTypes.h"

struct FreeRegions {
    UINT16 ld;
    UINT64 count;
};

// Most free regions first; among equal counts, by `mode`: 1 higher disk
// number first, 2 lower first, 0 as the sort leaves them.
class FreeRegionsComparer {
public:
    explicit FreeRegionsComparer(int mode) : mMode(mode) {}

    bool operator()(const FreeRegions& a, const FreeRegions& b) const
    {
        if (a.count != b.count) {
            return a.count > b.count;
        }
        if (mMode == 1) {
            return a.ld > b.ld;
        }
        if (mMode == 2) {
            return a.ld < b.ld;
        }
        return false;
    }

private:
    int mMode;
};

struct Region {
    UINT16 ld;
    UINT32 region;
};
