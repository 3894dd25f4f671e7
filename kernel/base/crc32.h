// The kernel's CRC-32: the standard reflected CRC-32 of IEEE 802.3
// (polynomial 0xEDB88320, register and result inverted), table-driven, as
// the firmware image and flash headers carry it. The running form lets a
// file be checked piece by piece. Its own namespace: the storage process
// has a getCRC32 of its own, and test programs link both.
#pragma once

#include "platform/vx/vxTypes.h"

namespace kernelCrc {

// Builds the table; a later call does nothing. Must run before the first CRC.
void generateCRC32LookupTable();

// 0 for an empty buffer.
UINT32 getCRC32(const void* buffer, UINT32 length);

// Continues a CRC whose previous result is given (0 starts a new one); an
// empty piece returns the previous result.
UINT32 getRunningCRC32(const void* buffer, UINT32 length, UINT32 previousCrc);

// getRunningCRC32 over `length` zero bytes, in steps of the length's bits
// rather than its bytes: hibernation sums hundreds of MiB of zeros.
UINT32 getRunningCRC32OfZeros(UINT32 length, UINT32 previousCrc);

} // namespace kernelCrc
