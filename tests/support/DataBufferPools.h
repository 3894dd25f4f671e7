// The data-buffer pools over the kernel's shared regions, set up once per
// program as the storage process's start-up sets them up: for the tests
// and the benchmarks.
#pragma once

#include "ixo/foundation/OsPrimitives.h"
#include "ixo/memory/MemoryBlock.h"

namespace databufferpools {

constexpr unsigned long kMemoryBlockEntries = 958;
constexpr unsigned long kUncachedEntries = 450;

// The process's own pools, made as the program's start-up makes them: in
// the base's tests the base's alone (ProcessPoolsOfTheBase.cpp), in every
// other program the whole process's, through the system manager's
// construction (ProcessPoolsOfTheSystem.cpp). Each program links one.
void makeProcessPools();

template <class T>
bool setUpRegionPool(const char* region, unsigned long entries)
{
    void* base = nullptr;
    return SD_OPEN(region, 0, 0, 0, 0, 0, &base) != nullptr && ObjectPool<T>::SetPoolSize(entries, base);
}

// True once the pools are in place; the first call sets them up.
inline bool poolsReady()
{
    static const bool ready = [] {
        makeProcessPools();
        return setUpRegionPool<MemoryBlockUncached>("/UncachedPool", kUncachedEntries) &&
               setUpRegionPool<MemoryBlock>("/CMBP", kMemoryBlockEntries);
    }();
    return ready;
}

} // namespace databufferpools
