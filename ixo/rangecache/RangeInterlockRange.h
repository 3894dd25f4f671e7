// The range interlock's record of one range: a set number with an offset
// and a length in the owner's unit. Ranges of different sets never
// conflict. The range caches hand it to their write-worker interlock hooks.
#pragma once

#include "platform/vx/vxTypes.h"

struct RangeInterlockRange {
    UINT32 set = 0;
    UINT64 offset = 0;
    UINT64 length = 0;
};
