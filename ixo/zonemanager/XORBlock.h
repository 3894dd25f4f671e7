// XOR of two or three plain memory buffers in software, 32-bit word by
// word. The destination may be one of the sources.
#pragma once

#include "ixo/foundation/StatusCode.h"

// dest = a ^ b, or a ^ b ^ c, in 128-byte passes that first touch every
// cache line of the pass in all buffers; lengths are multiples of 128.
StatusCode XORBlock(const unsigned char* a, const unsigned char* b, unsigned char* dest, unsigned long length);
StatusCode XORBlock(const unsigned char* a, const unsigned char* b, const unsigned char* c, unsigned char* dest,
                    unsigned long length);

// dest ^= a ^ b, or a ^ b ^ c.
StatusCode XORBlockAccumulate(const unsigned char* a, const unsigned char* b, unsigned char* dest,
                              unsigned long length);
StatusCode XORBlockAccumulate(const unsigned char* a, const unsigned char* b, const unsigned char* c,
                              unsigned char* dest, unsigned long length);
