// The per-core heap in the memory tests, and what they read of its state.
#pragma once

#include <gtest/gtest.h>

#include "ixo/memory/MemHeap.h"
#include "tests/support/PerCoreHeap.h"

namespace heaptest {

inline void heapReady() { ASSERT_TRUE(percoreheap::heapCreated()); }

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
