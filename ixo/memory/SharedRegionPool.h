// Sets up the object pool of a data-buffer type in the shared region the
// kernel made for it ("/DBVP", "/DSP", "/DPP"), once at start-up.
#pragma once

#include <cstdio>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/memory/ObjectPool.h"

// The printed end is the region's fixed 10 MiB, not the array's end.
constexpr unsigned long kDataBufferRegionSize = 10 * 1024 * 1024;

template <class T>
void initSharedRegionPool(const char* regionName, unsigned long entries, const char* createdFormat)
{
    void* baseAddress = nullptr;
    SD_ID region = SD_OPEN(regionName, 0, 0, 0, 0, 0, &baseAddress);
    QV_ASSERT_CMP(region, !=, nullptr);
    QV_ASSERT_CMP(baseAddress, !=, nullptr);
    ObjectPool<T>::SetPoolSize(entries, baseAddress);
    const unsigned long base = reinterpret_cast<uintptr_t>(baseAddress);
    printf(createdFormat, base, base + kDataBufferRegionSize);
}
