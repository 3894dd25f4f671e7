/*
 * Copies bytes forward from the start, either in pairs of words or as ATA text with or without
 * swapping.
 */
#include "kernel/base/memCopy.h"

#include <cstring>

void bbMemCpy(void* destination, const void* source, UINT32 length)
{
    auto* d = static_cast<UINT8*>(destination);
    const auto* s = static_cast<const UINT8*>(source);
    UINT32 i = 0;
    for (; i + 8 <= length; i += 8) {
        UINT32 low;
        UINT32 high;
        // Going through memcpy and locals permits unaligned pointers.
        memcpy(&low, s + i, 4);
        memcpy(&high, s + i + 4, 4);
        memcpy(d + i, &low, 4);
        memcpy(d + i + 4, &high, 4);
    }
    for (; i < length; ++i) {
        d[i] = s[i];
    }
}

void strncpyBE16(char* destination, const char* source, UINT32 n)
{
    // For n = 5 the loop ends at i = 4, whose partner is byte 5; "BADC" with n = 4 becomes "ABCD".
    for (UINT32 i = 0; i < n && (i ^ 1) < n; ++i) {
        destination[i] = source[i ^ 1];
        if (destination[i] == '\0') {
            return;
        }
    }
}

void strncpyLE16(char* destination, const char* source, UINT32 n)
{
    for (UINT32 i = 0; i < n; ++i) {
        destination[i] = source[i];
        if (destination[i] == '\0') {
            return;
        }
    }
}
