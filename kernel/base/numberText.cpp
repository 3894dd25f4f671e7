/*
 * Converts numbers by plain arithmetic into buffers the caller supplies, without allocating or
 * locking. Decimal text is produced from the last digit backwards, so the returned pointer usually
 * lies inside the buffer and not at its start.
 */
#include "kernel/base/numberText.h"

namespace {

// Divides the value by 10 in place as four 16-bit digits, so that only
// 32-bit division is used; returns the remainder.
UINT32 divideBy10(UINT16 digits[4])
{
    UINT32 remainder = 0;
    for (int i = 0; i < 4; ++i) {
        // Long division in base 65536. The remainder is at most 9, so part is at most 655359 and
        // its tenth fits 16 bits. For 65546 the last two digits 1 and 10 become 0 and 6554,
        // remainder 6.
        UINT32 part = (remainder << 16) | digits[i];
        digits[i] = static_cast<UINT16>(part / 10);
        remainder = part % 10;
    }
    return remainder;
}

bool isZero(const UINT16 digits[4]) { return (digits[0] | digits[1] | digits[2] | digits[3]) == 0; }

} // namespace

char* convertHexUint32ToString(UINT32 value, char* buffer)
{
    for (int i = 0; i < 8; ++i) {
        buffer[i] = intToHex(static_cast<int>((value >> (28 - 4 * i)) & 0xF));
    }
    buffer[8] = '\0';
    return buffer;
}

int hexAsciiToInt(char c)
{
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c - '0';
}

char intToHex(int value)
{
    if (value < 0 || value > 15) {
        return '*';
    }
    return static_cast<char>(value < 10 ? '0' + value : 'A' + value - 10);
}

char* uintXXToDecString(char* buffer, UINT64 value, UINT32 size)
{
    if (size == 0) {
        return buffer;
    }
    char* p = buffer + size - 1;
    *p = '\0';
    UINT16 digits[4] = {static_cast<UINT16>(value >> 48), static_cast<UINT16>(value >> 32),
                        static_cast<UINT16>(value >> 16), static_cast<UINT16>(value)};
    while (p > buffer) {
        *--p = static_cast<char>('0' + divideBy10(digits));
        // Tested after a digit is written, so that 0 gives "0".
        if (isZero(digits)) {
            break;
        }
    }
    return p;
}

char* uint32ToDecString(char* buffer, UINT32 value) { return uintXXToDecString(buffer, value, kUint32DecStringSize); }

char* uint64ToDecString(char* buffer, UINT64 value) { return uintXXToDecString(buffer, value, kUint64DecStringSize); }

int countBits(UINT64 value, int bytes)
{
    if (bytes <= 0) {
        return 0;
    }
    // Shifting by 64 would be undefined, so 8 bytes or more skip the mask.
    if (bytes < 8) {
        value &= (1ull << (8 * bytes)) - 1;
    }
    int count = 0;
    // Each step clears the lowest set bit: 12, 8, 0 counts 2.
    for (; value != 0; value &= value - 1) {
        ++count;
    }
    return count;
}
