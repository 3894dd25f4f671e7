// The pools of the benchmarks, each set once for the program as the process
// sets them once at start: a benchmark without them ends the run.
#pragma once

#include <cstdlib>

#include "ixo/rangecache/CacheTrackerObject.h"
#include "tests/support/DataBufferPools.h"

namespace benchpools {

inline void poolsReady()
{
    if (!databufferpools::poolsReady()) {
        abort();
    }
}

// The cached-range objects, shared by every benchmark of a program that
// builds range caches.
inline void rangeObjectPoolReady()
{
    constexpr unsigned long kEntries = 16384;
    static const bool ready = ObjectPool<CacheRangeTracker::CacheRangeObject>::SetPoolSize(kEntries, nullptr);
    if (!ready) {
        abort();
    }
}

} // namespace benchpools
