// Building blocks of the records shared by the kernel and the storage
// process. The board's compiler aligns 64-bit members to 8 bytes, the host's
// i386 compiler to 4: shared records use abi_u64, aligned to 4 on both, and
// place their members explicitly.
#pragma once

#include <cstdint>

#include "platform/vx/vxTypes.h"

typedef UINT64 abi_u64 __attribute__((aligned(4)));
typedef INT64 abi_i64 __attribute__((aligned(4)));
static_assert(sizeof(abi_u64) == 8 && alignof(abi_u64) == 4);

// A little-endian 32-bit word at any address, byte by byte.
inline UINT32 abiLoadLe32(const volatile void* at)
{
    const volatile UINT8* b = static_cast<const volatile UINT8*>(at);
    return UINT32(b[0]) | UINT32(b[1]) << 8 | UINT32(b[2]) << 16 | UINT32(b[3]) << 24;
}

inline void abiStoreLe32(volatile void* at, UINT32 value)
{
    volatile UINT8* b = static_cast<volatile UINT8*>(at);
    for (int i = 0; i < 4; ++i) {
        b[i] = UINT8(value >> (8 * i));
    }
}
