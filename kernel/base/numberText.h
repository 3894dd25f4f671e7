// Number-to-text conversions of the kernel drivers, for code that runs
// without the C library's formatter (polled console output, early start-up).
#pragma once

#include "platform/vx/vxTypes.h"

// Eight upper-case hexadecimal digits and a NUL; returns buffer.
char* convertHexUint32ToString(UINT32 value, char* buffer);

// 'A'-'F' and 'a'-'f' give 10-15; any other character c gives c - '0',
// unchecked.
int hexAsciiToInt(char c);

// '0'-'9', 'A'-'F' for 0-15; '*' for anything else.
char intToHex(int value);

// Writes the decimal digits of value right-aligned, ending just before a NUL
// in the buffer's last byte, and returns the first digit. At most size - 1
// digits fit (the lowest ones are kept); a buffer of fewer than 2 bytes
// holds only the NUL.
char* uintXXToDecString(char* buffer, UINT64 value, UINT32 size);
// Buffers of 11 and 21 bytes: room for every value.
constexpr UINT32 kUint32DecStringSize = 11;
constexpr UINT32 kUint64DecStringSize = 21;
char* uint32ToDecString(char* buffer, UINT32 value);
char* uint64ToDecString(char* buffer, UINT64 value);

// Set bits among the low 8 * bytes bits of value.
int countBits(UINT64 value, int bytes);
