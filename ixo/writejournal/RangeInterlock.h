// The range interlock's record of one range: a set number with an offset
// and a length in the owner's unit. Ranges of different sets never conflict.
// TODO(writejournal): the RangeInterlock service over these ranges.
#pragma once

#include "platform/vx/vxTypes.h"

struct RangeInterlockRange {
    UINT32 set = 0;
    UINT64 offset = 0;
    UINT64 length = 0;
};
