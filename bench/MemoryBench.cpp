// The per-core heap against the C library's allocator: malloc/free pairs on
// four threads, each bound to a core of its own, so that every thread takes
// only its own partition's lock.
#include <benchmark/benchmark.h>
#include <cstdlib>

#include "ixo/foundation/OsPrimitives.h"
#include "ixo/memory/MemHeap.h"
#include "platform/vx/taskLib.h"
#include "tests/support/PerCoreHeap.h"

namespace {

constexpr size_t kBlockBytes = 64;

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
    for (auto _ : state) {
        void* p = Allocate(kBlockBytes);
        benchmark::DoNotOptimize(p);
        Release(p);
    }
    vxworks_unbind_thread(vx::taskIdSelf());
}

void* libraryMalloc(size_t size) { return malloc(size); }
void libraryFree(void* p) { free(p); }

BENCHMARK_TEMPLATE(mallocFreePair, heapMalloc, heapFree)->Name("heapMallocFree_64")->Threads(1)->Threads(4);
BENCHMARK_TEMPLATE(mallocFreePair, libraryMalloc, libraryFree)->Name("libcMallocFree_64")->Threads(1)->Threads(4);

} // namespace
