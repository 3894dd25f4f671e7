// The per-core heap of a test program: created once, on first use, over a
// 114 MiB total as the kernel gives the process. The test program's own
// malloc stays the C library's; tests reach the heap through heap*.
#pragma once

#include <cstdlib>
#include <gtest/gtest.h>

#include "ixo/memory/MemHeap.h"

namespace heaptest {

inline void heapReady()
{
    static const bool created = [] {
        setenv("HEAP_INITIAL_SIZE", "119537664", 1);
        allocAlignSize = 4;
        ZelkoMemPartLibInit();
        return memHeapCreate() == 0;
    }();
    ASSERT_TRUE(created);
}

inline UINT32 callsOf(HeapCall call)
{
    UINT32 sum = 0;
    for (const HeapCoreStats& core : gHeapStats.core) {
        sum += core.calls[call];
    }
    return sum;
}

// The core whose partition served the block.
inline unsigned ownerCore(const void* p) { return (static_cast<const ZelkoHeapHeader*>(p) - 1)->extraAndCore >> 28; }

} // namespace heaptest
