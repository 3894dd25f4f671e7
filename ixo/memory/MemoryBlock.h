// The 32 KiB memory blocks behind owned data blocks of that size: cached
// ones from the object pool in "/CMBP", uncached ones from the pool in
// "/UncachedPool". A block's data starts at the first multiple of its
// alignment strictly above the block's address + 8, so the object is sized
// for the worst placement.
#pragma once

#include <cstdint>

#include "ixo/memory/ObjectPool.h"

namespace memoryblock {

constexpr UINT32 kDataSize = 32768;
constexpr UINT32 kHeaderSize = 8;

inline UINT8* dataAbove(void* block, UINT32 alignment)
{
    const uintptr_t floor = reinterpret_cast<uintptr_t>(block) + kHeaderSize;
    return reinterpret_cast<UINT8*>((floor / alignment + 1) * alignment);
}

} // namespace memoryblock

struct MemoryBlock : ObjectPool<MemoryBlock> {
    static constexpr UINT32 kDataAlignment = 32;

    UINT8* Data() { return memoryblock::dataAbove(this, kDataAlignment); }

    UINT8 mSpace[memoryblock::kDataSize + memoryblock::kHeaderSize + kDataAlignment - sizeof(LockFreeStackElement)];
};

struct MemoryBlockUncached : ObjectPool<MemoryBlockUncached> {
    static constexpr UINT32 kDataAlignment = 128;

    UINT8* Data() { return memoryblock::dataAbove(this, kDataAlignment); }

    UINT8 mSpace[memoryblock::kDataSize + memoryblock::kHeaderSize + kDataAlignment - sizeof(LockFreeStackElement)];
};

static_assert(sizeof(MemoryBlock) == 32808 && sizeof(MemoryBlockUncached) == 32904);
// Pool objects start on a multiple of 32, where the worst placement is met.
static_assert(ObjectPool<MemoryBlock>::kAlignment == 32);
