// How many objects of a slab pool are in use, summed over the cores.
#pragma once

#include "ixo/memory/SlabAllocator.h"

template <class T>
UINT32 slabsInUse()
{
    UINT32 total = 0;
    for (unsigned c = 0; c < kNumCores; ++c) {
        total += qvAtomicGet32(&SlabAllocator<T>::Core(c).mAllocated);
    }
    return total;
}
