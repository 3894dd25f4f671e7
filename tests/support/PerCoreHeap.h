// The per-core heap of a test program or the benchmarks: created once, on
// first use, over a 114 MiB total as the kernel gives the process. The
// program's own malloc stays the C library's; callers reach the heap
// through heap*.
#pragma once

#include <cstdlib>

#include "ixo/memory/MemHeap.h"

namespace percoreheap {

// True once the heap is in place; the first call creates it.
inline bool heapCreated()
{
    static const bool created = [] {
        setenv("HEAP_INITIAL_SIZE", "119537664", 1);
        allocAlignSize = 4;
        ZelkoMemPartLibInit();
        return memHeapCreate() == 0;
    }();
    return created;
}

} // namespace percoreheap
