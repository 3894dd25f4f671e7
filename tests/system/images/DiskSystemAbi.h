// What the booted appliance's disk process image and its system tests
// agree on: the size of its requests and the bytes it writes to each slot,
// so that a test can find them in the slot's image file.
#pragma once

#include "platform/vx/vxTypes.h"

namespace disksystem {

constexpr UINT32 kUnitBytes = 512;
constexpr UINT32 kElementUnits = 128; // 64 KiB per element
constexpr UINT32 kElements = 16;      // 1 MiB per request
constexpr UINT32 kRequestUnits = kElementUnits * kElements;
constexpr UINT32 kRequestBytes = kRequestUnits * kUnitBytes;
// 1 GiB over four slots.
constexpr UINT32 kLoadRequestsPerSlot = 256;
// Sequence numbers beyond 32 bits, so that a cut one shows.
constexpr UINT64 kSeqnoBase = 0x700000000ull;

// The 32-bit word the image writes at byte `offset` (a multiple of 4) of
// `slot`: different in every word, in every slot and from earlier runs.
inline UINT32 patternWord(UINT32 slot, UINT64 offset)
{
    return UINT32(offset / 4) * 0x9E3779B1u ^ (0x5EED0100u + slot * 0x01010101u);
}

} // namespace disksystem
