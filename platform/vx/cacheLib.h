// Cache maintenance as drivers call it around DMA. The simulated board's
// devices reach memory coherently with the processors, so maintenance only
// orders memory accesses: a flush makes the processor's earlier writes
// visible to a device that starts afterwards, an invalidate makes a
// device's writes visible to the reads that follow it.
#pragma once

#include <cstddef>

#include "platform/vx/errnoLib.h"
#include "platform/vx/vxTypes.h"

enum CACHE_TYPE { INSTRUCTION_CACHE = 0, DATA_CACHE = 1 };

namespace vx {

constexpr int M_cacheLib = 0x53;
constexpr int S_cacheLib_INVALID_CACHE = errnoModule(M_cacheLib, 1);

// Each fails (S_cacheLib_INVALID_CACHE) for an unknown cache type.
STATUS cacheFlush(CACHE_TYPE cache, void* address, size_t bytes);
STATUS cacheInvalidate(CACHE_TYPE cache, void* address, size_t bytes);
// Flush, then invalidate.
STATUS cacheClear(CACHE_TYPE cache, void* address, size_t bytes);

// Zeroed, page-aligned memory for the structures a device reaches by DMA
// (command lists, descriptor rings), kept for the program's life. The
// platform knows the mapping, so a device model translating the device's
// addresses into it asks the host nothing. Null when the host refuses.
void* cacheDmaMalloc(size_t bytes);

} // namespace vx
