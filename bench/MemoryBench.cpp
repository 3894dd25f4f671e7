// Allocation pairs of the per-core heap, the slab pools and the object pools
// beside the C library's malloc and free of the same bytes in the same run
// (each benchmark's _Baseline twin), on one thread and on four, each
// thread bound to a core of its own after the cores are calibrated: every
// thread then takes its own partition's blocks and its own slab stack.
#include <benchmark/benchmark.h>
#include <cstdlib>

#include "bench/BenchCores.h"
#include "bench/RatioTable.h"
#include "bench/StartBarrier.h"
#include "ixo/memory/MemHeap.h"
#include "ixo/memory/ObjectPool.h"
#include "ixo/memory/SlabAllocator.h"
#include "tests/support/PerCoreHeap.h"

namespace {

using benchcores::coresCalibrated;
using benchcores::OwnCore;

// One heap per run, of the size the kernel gives the process.
void heapReady()
{
    if (!percoreheap::heapCreated()) {
        abort();
    }
}

void* libraryMalloc(size_t size) { return malloc(size); }
void libraryFree(void* p) { free(p); }

// state.range(0) bytes per pair.
template <void* (*Allocate)(size_t), void (*Release)(void*)>
void allocatePair(benchmark::State& state)
{
    coresCalibrated();
    heapReady();
    const OwnCore bound(state);
    const size_t bytes = static_cast<size_t>(state.range(0));
    benchstart::startTogether(state);
    for (auto _ : state) {
        void* p = Allocate(bytes);
        benchmark::DoNotOptimize(p);
        Release(p);
    }
}

struct SlabObject : SlabAllocator<SlabObject> {
    UINT32 mPayload[6];
};

struct PooledObject : ObjectPool<PooledObject> {
    UINT32 mPayload[6];
};

void poolsMade()
{
    static const bool made = (SlabObject::InitPool(), PooledObject::SetPoolSize(1024, nullptr));
    if (!made) {
        abort();
    }
}

template <class Object>
void newDelete(benchmark::State& state)
{
    coresCalibrated();
    poolsMade();
    const OwnCore bound(state);
    benchstart::startTogether(state);
    for (auto _ : state) {
        Object* o = new Object;
        benchmark::DoNotOptimize(o);
        delete o;
    }
}

// The C library's malloc and free of an object's bytes.
template <class Object>
void objectBaseline(benchmark::State& state)
{
    coresCalibrated();
    const OwnCore bound(state);
    benchstart::startTogether(state);
    for (auto _ : state) {
        void* p = malloc(sizeof(Object));
        benchmark::DoNotOptimize(p);
        free(p);
    }
}

BENCHMARK_TEMPLATE(allocatePair, heapMalloc, heapFree)->Name("BM_HeapPair")->Arg(64)->Arg(4096)->Threads(1)->Threads(4);
BENCHMARK_TEMPLATE(allocatePair, libraryMalloc, libraryFree)
    ->Name("BM_HeapPair_Baseline")
    ->Arg(64)
    ->Arg(4096)
    ->Threads(1)
    ->Threads(4);
BENCHMARK_TEMPLATE(newDelete, SlabObject)->Name("BM_SlabPair")->Threads(1)->Threads(4);
BENCHMARK_TEMPLATE(objectBaseline, SlabObject)->Name("BM_SlabPair_Baseline")->Threads(1)->Threads(4);
BENCHMARK_TEMPLATE(newDelete, PooledObject)->Name("BM_ObjectPoolPair")->Threads(1)->Threads(4);
BENCHMARK_TEMPLATE(objectBaseline, PooledObject)->Name("BM_ObjectPoolPair_Baseline")->Threads(1)->Threads(4);

[[maybe_unused]] const bool kTargets =
    benchratio::setTarget("BM_HeapPair", benchratio::withinTimes(4, "malloc/free")) &&
    benchratio::setTarget("BM_SlabPair", benchratio::withinTimes(3, "malloc/free")) &&
    benchratio::setTarget("BM_ObjectPoolPair", benchratio::withinTimes(3, "malloc/free"));

} // namespace
