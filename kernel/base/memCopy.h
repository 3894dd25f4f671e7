// Copies of the kernel drivers: a copy in 8-byte units for memory that
// wants wide accesses, and the string copies of ATA identification data,
// whose texts are stored as 16-bit big-endian words.
#pragma once

#include "platform/vx/vxTypes.h"

// Copies in units of two 32-bit words; a length that is not a multiple of
// 8 has its tail copied byte by byte.
void bbMemCpy(void* destination, const void* source, UINT32 length);

// Up to n bytes of a text of 16-bit big-endian words, the two bytes of each
// word swapped (destination byte i = source byte i XOR 1), stopping after a
// NUL. With an odd n the last byte, whose partner lies beyond n, is not
// copied.
void strncpyBE16(char* destination, const char* source, UINT32 n);

// Up to n bytes unchanged, stopping after a NUL (no padding).
void strncpyLE16(char* destination, const char* source, UINT32 n);
