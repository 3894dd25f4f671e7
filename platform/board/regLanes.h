// Byte and halfword accesses to a model's 32-bit registers: a read returns
// the addressed lane of the register, a write replaces only that lane.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx::detail {

constexpr UINT32 laneMask(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (width * 8)) - 1; }

constexpr UINT32 laneRead(UINT32 word, UINT32 offset, unsigned width)
{
    return (word >> ((offset % 4) * 8)) & laneMask(width);
}

constexpr UINT32 laneMerge(UINT32 word, UINT32 offset, UINT32 value, unsigned width)
{
    unsigned shift = (offset % 4) * 8;
    UINT32 mask = laneMask(width) << shift;
    return (word & ~mask) | ((value << shift) & mask);
}

} // namespace vx::detail
