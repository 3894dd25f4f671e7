// The per-core heap against the C library's allocator (its baseline): pairs
// of malloc and free of 64 bytes and 4 KiB on one thread and on four, each
// bound to a core of its own, so that every thread takes only its own
// partition's lock.
#include <benchmark/benchmark.h>
#include <cstdlib>

#include "bench/RatioTable.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/memory/MemHeap.h"
#include "platform/vx/taskLib.h"
#include "tests/support/PerCoreHeap.h"

namespace {

// The core-id system call is the kernel stand-in's; one heap per run, of
// the size the kernel gives the process.
void heapReady()
{
    if (!percoreheap::heapCreated()) {
        abort();
    }
}

void bindToOwnCore(const benchmark::State& state)
{
    vxworks_bind_thread(vx::taskIdSelf(), state.thread_index() % static_cast<int>(kNumCores));
}

template <void* (*Allocate)(size_t), void (*Release)(void*)>
void mallocFreePair(benchmark::State& state)
{
    heapReady();
    bindToOwnCore(state);
    const size_t bytes = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = Allocate(bytes);
        benchmark::DoNotOptimize(p);
        Release(p);
    }
    vxworks_unbind_thread(vx::taskIdSelf());
}

void* libraryMalloc(size_t size) { return malloc(size); }
void libraryFree(void* p) { free(p); }

BENCHMARK_TEMPLATE(mallocFreePair, heapMalloc, heapFree)
    ->Name("BM_HeapMallocFree")
    ->Arg(64)
    ->Arg(4096)
    ->Threads(1)
    ->Threads(4);
BENCHMARK_TEMPLATE(mallocFreePair, libraryMalloc, libraryFree)
    ->Name("BM_HeapMallocFree_Baseline")
    ->Arg(64)
    ->Arg(4096)
    ->Threads(1)
    ->Threads(4);
[[maybe_unused]] const bool kHeapTarget =
    benchratio::setTarget("BM_HeapMallocFree", benchratio::withinTimes(4, "malloc/free"));

} // namespace
