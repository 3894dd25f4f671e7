// Word-wise fill, copy and compare of sector-sized records, and a search for
// a text inside a memory block. The words are 32 bits in machine order; the
// last bytes % 4 bytes are handled bytewise.
#pragma once

// Stores the whole 32-bit value into each word; the tail bytes get its low byte.
void* memset32(void* dst, int value, unsigned int bytes);
void* memcpy32(void* dst, void const* src, unsigned int bytes);
// 0 when equal. A difference in a whole word gives 1 whatever its direction;
// one in the tail gives memcmp's result. Callers test against 0 only.
int memcmp32(void const* a, void const* b, unsigned int bytes);
// The first occurrence of the bytes of str (without its terminator) within
// mem[0 .. len), or null. An empty str is found at mem.
const void* MemStr(void const* mem, char const* str, unsigned int len);
