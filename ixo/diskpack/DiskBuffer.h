// What the disk commands and tests of the pack share for their transfers:
// a heap buffer aligned as the disk path takes it, and an LBA lowered to
// the start of its 4 KiB unit.
#pragma once

#include <cstdlib>
#include <malloc.h>
#include <memory>

#include "platform/vx/vxTypes.h"

namespace diskbuffer {

constexpr size_t kAlignment = 32;

struct Free {
    void operator()(void* p) const { free(p); }
};

template <typename T>
using Buffer = std::unique_ptr<T[], Free>;

// Null when the heap is out of memory.
template <typename T>
Buffer<T> aligned(size_t bytes)
{
    return Buffer<T>(static_cast<T*>(memalign(kAlignment, bytes)));
}

inline UINT64 lowerTo8(UINT64 lba) { return lba & ~UINT64{7}; }

} // namespace diskbuffer
