// The range interlock's record of one range: a set number with an offset
// and a length in the owner's unit. Ranges of different sets never
// conflict. The range caches hand it to their write-worker interlock hooks.
// Callers keep offset + length within 64 bits.
#pragma once

#include <algorithm>
#include <compare>

#include "platform/vx/vxTypes.h"

struct RangeInterlockRange {
    // The order of the interlock's holder map: set, then offset, then length.
    auto operator<=>(const RangeInterlockRange&) const = default;

    UINT64 end() const { return offset + length; }
    // A range of length 0 overlaps nothing.
    bool overlaps(const RangeInterlockRange& other) const
    {
        return set == other.set && std::max(offset, other.offset) < std::min(end(), other.end());
    }
    bool sub_range(const RangeInterlockRange& outer) const
    {
        return set == outer.set && offset >= outer.offset && end() <= outer.end();
    }

    UINT32 set = 0;
    UINT64 offset = 0;
    UINT64 length = 0;
};
