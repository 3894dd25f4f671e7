// A BoundsCheckedArray whose objects come from their own slab pool
// (SystemPools.cpp initialises the pools of the instances in use).
#pragma once

#include "ixo/memory/BoundsCheckedArray.h"
#include "ixo/memory/SlabAllocator.h"

template <typename T, UINT32 N>
class SlabArray : public SlabAllocator<SlabArray<T, N>>, public BoundsCheckedArray<T, N> {
public:
    using BoundsCheckedArray<T, N>::BoundsCheckedArray;
};
