// The table-driven CRC-32 shared by every stored format, in four variants
// that differ in the initial register and the final inversion. Which one a
// format uses is part of that format; they must not be exchanged.
#pragma once

#include "platform/vx/vxTypes.h"

// The reflected table of polynomial 0xEDB88320 (IEEE 802.3, zlib). All zero
// until InitCRC has run; running it again is harmless. The CRCs below give
// the same values without it.
extern UINT32 CRCTable[256];

void InitCRC();
// Register 0, no final inversion: not the standard CRC-32.
UINT32 GetCRC(const void* buf, UINT32 len);
// The standard CRC-32.
UINT32 GetGPTCRC(const void* buf, UINT32 len);
// The standard CRC-32 as well, for the firmware image header.
UINT32 getCRC32(const void* buf, UINT32 len);
// Continues a standard CRC-32 over the next piece: the previous result comes
// last, and 0 starts a new one.
UINT32 xcrc32(const void* buf, UINT32 len, UINT32 crc);
