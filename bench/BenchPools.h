// The data-buffer pools of the benchmarks: the kernel stand-in in place and
// the cached 32 KiB memory blocks over its shared region, set up once as the
// storage process's start-up sets them up.
#pragma once

#include <cstdlib>

#include "ixo/foundation/OsPrimitives.h"
#include "ixo/memory/MemoryBlock.h"
#include "ixo/system/SystemManager.h"
#include "tests/support/KernelStandIn.h"

namespace benchpools {

constexpr unsigned long kMemoryBlockEntries = 958;

inline void poolsReady()
{
    static const bool ready = [] {
        kernelstandin::install();
        SystemManager::GetInstance();
        void* base = nullptr;
        SD_OPEN("/CMBP", 0, 0, 0, 0, 0, &base);
        return ObjectPool<MemoryBlock>::SetPoolSize(kMemoryBlockEntries, base);
    }();
    if (!ready) {
        abort();
    }
}

} // namespace benchpools
