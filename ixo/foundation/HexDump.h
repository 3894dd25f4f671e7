// Printers of raw values and memory for reports: HexPrint writes one number
// in hexadecimal with "0x" and a width by its size; hexDump writes a table of
// 32-bit words with a character column; byteDump a table of bytes.
#pragma once

#include <iosfwd>

#include "platform/vx/vxTypes.h"

// Made in place: HexPrint{address, 2}.
struct HexPrint {
    UINT64 mValue;
    // 0 = 8 bits, 1 = 16 bits, 2 = 32 bits, 3 = a pointer (32 bits), other = 64 bits.
    UINT32 mKind;
};

// Leaves the stream in decimal with show-base cleared, right adjustment and
// fill "0".
std::ostream& operator<<(std::ostream& os, const HexPrint& value);

// An address, or a number of its width, as the reports print them.
inline HexPrint hex(uintptr_t value) { return HexPrint{value, 2}; }
inline HexPrint hex(const void* address) { return hex(reinterpret_cast<uintptr_t>(address)); }

// Words in machine order, eight to a row; the stream's settings are kept.
// Only the buffer's own bytes are read: a last partial word shows the
// missing bytes as zero.
void hexDump(const void* buffer, unsigned long length, std::ostream& os);

// Sixteen bytes to a row; leaves the stream in decimal with fill "0".
void byteDump(const void* buffer, unsigned long length, std::ostream& os);
