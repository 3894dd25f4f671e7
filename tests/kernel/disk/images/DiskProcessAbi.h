// What the disk process image and its test agree on: the amount it writes
// in its requests and the bytes it writes, so that the test can find them
// in the slot's image file.
#pragma once

#include "platform/vx/vxTypes.h"

namespace diskimage {

constexpr UINT32 kUnitBytes = 512;
constexpr UINT32 kElementUnits = 128; // 64 KiB per element
constexpr UINT32 kElements = 16;      // 1 MiB per request
constexpr UINT32 kRequestUnits = kElementUnits * kElements;
constexpr UINT32 kRequestBytes = kRequestUnits * kUnitBytes;
constexpr UINT32 kRequests = 64; // 64 MiB in all
constexpr UINT64 kWrittenBytes = UINT64(kRequests) * kRequestBytes;
// Sequence numbers beyond 32 bits, so that a cut one shows.
constexpr UINT64 kSeqnoBase = 0x500000000ull;

// The 32-bit word the image writes at byte `offset` (a multiple of 4) of the
// slot: different in every word of the area and from any earlier run.
inline UINT32 patternWord(UINT64 offset) { return UINT32(offset / 4) * 0x9E3779B1u ^ 0x5EED0001u; }

} // namespace diskimage
