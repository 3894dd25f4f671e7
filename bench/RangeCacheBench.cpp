// The range cache under load, over the tests' in-memory-disk tracker: a
// lock, look-up and unlock of 8 elements that hits and one that misses,
// AddRange over cached data, a batch invalidation of 64 ranges, look-ups
// whose fills evict (ten times as many ranges as the pool has blocks), and
// one range handed over between threads that all want it. Each runs on one
// thread and on four, over one set and over four (thread i uses set i mod
// the count, each thread its own ranges); the hit's baseline is a std::map
// look-up under a pthread mutex per set, the hand-over's a contended PI
// mutex. Every thread binds to a core of its own.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "bench/BenchCores.h"
#include "bench/BenchPools.h"
#include "bench/KernelServices.h"
#include "bench/PiMutex.h"
#include "bench/RatioTable.h"
#include "bench/StartBarrier.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "tests/ixo/rangecache/MemoryDiskTracker.h"

namespace {

using benchcores::OwnCore;
using rangecachetest::MemoryDiskTracker;

// One 4 KiB block of 512-byte elements.
constexpr UINT32 kElements = 8;
constexpr UINT32 kRangesPerThread = 64;
constexpr UINT32 kMaxThreads = 4;
constexpr UINT32 kBatch = 64;
// Ample for every thread's ranges, so that only the evicting fills evict.
constexpr unsigned long kRoomyBlocks = 4096;
constexpr unsigned long kTightBlocks = 64;
constexpr UINT32 kOversubscription = 10;

// The pools, the cores, the kernel and a priority record for each thread:
// the cache's locks may wait, and its set locks raise the priority.
void cacheReady()
{
    static const bool ready = [] {
        benchkernel::install();
        benchcores::coresCalibrated();
        benchpools::rangeObjectPoolReady();
        return true;
    }();
    benchmark::DoNotOptimize(ready);
    thread_local const bool recorded = (vxworks_task_priority_set(0, 100), true);
    benchmark::DoNotOptimize(recorded);
}

// Made once; the runs of every thread count share it.
MemoryDiskTracker& roomyTracker()
{
    static MemoryDiskTracker* tracker = new MemoryDiskTracker(kRoomyBlocks);
    return *tracker;
}

UINT32 setOf(const benchmark::State& state) { return static_cast<UINT32>(state.thread_index() % state.range(0)); }

UINT64 rangeBase(const benchmark::State& state, UINT32 range)
{
    return (UINT64(state.thread_index()) * kRangesPerThread + range % kRangesPerThread) * kElements;
}

void lookUpAndUnlock(MemoryDiskTracker& tracker, UINT32 set, UINT64 base, bool evict)
{
    IOTracker io(IOTracker::READ);
    CacheTrackerObject* cto = nullptr;
    if (tracker.LockAndLookupRange(set, base, kElements, cto, io, 0, true, true, false, 0).failed()) {
        abort();
    }
    tracker.UnlockRange(cto, evict);
}

void warm(MemoryDiskTracker& tracker, const benchmark::State& state)
{
    for (UINT32 range = 0; range < kRangesPerThread; ++range) {
        lookUpAndUnlock(tracker, setOf(state), rangeBase(state, range), false);
    }
}

void BM_RangeCacheLookupHit(benchmark::State& state)
{
    cacheReady();
    const OwnCore bound(state);
    MemoryDiskTracker& tracker = roomyTracker();
    warm(tracker, state);
    UINT32 range = 0;
    benchstart::startTogether(state);
    for (auto _ : state) {
        lookUpAndUnlock(tracker, setOf(state), rangeBase(state, range++), false);
    }
}
BENCHMARK(BM_RangeCacheLookupHit)->Arg(1)->Arg(4)->Threads(1)->Threads(4)->UseRealTime();

// The range list of each set as a std::map under its own mutex.
struct MapSet {
    std::mutex lock;
    std::map<UINT64, UINT32> ranges;
};

void BM_RangeCacheLookupHit_Baseline(benchmark::State& state)
{
    static MapSet sets[kMaxThreads];
    MapSet& set = sets[setOf(state)];
    {
        std::lock_guard<std::mutex> hold(set.lock);
        for (UINT32 range = 0; range < kRangesPerThread; ++range) {
            set.ranges[rangeBase(state, range)] = kElements;
        }
    }
    UINT32 range = 0;
    benchstart::startTogether(state);
    for (auto _ : state) {
        std::lock_guard<std::mutex> hold(set.lock);
        benchmark::DoNotOptimize(set.ranges.find(rangeBase(state, range++)));
    }
}
BENCHMARK(BM_RangeCacheLookupHit_Baseline)->Arg(1)->Arg(4)->Threads(1)->Threads(4)->UseRealTime();

// The map bounds a hit on one thread. On four threads over four sets a hit
// should cost at most twice its time on one, which the table does not
// compare: read the two rows side by side. Four threads on one set contend
// for it by design and have no target.
[[maybe_unused]] const bool kHitTargetOneSet = benchratio::setTarget("BM_RangeCacheLookupHit/1/real_time/threads:1",
                                                                     benchratio::withinTimes(20, "a std::map look-up"));
[[maybe_unused]] const bool kHitTargetFourSets = benchratio::setTarget(
    "BM_RangeCacheLookupHit/4/real_time/threads:1", benchratio::withinTimes(20, "a std::map look-up"));

// Each unlock evicts the range, so the next look-up of it fills again.
void BM_RangeCacheLookupMiss(benchmark::State& state)
{
    cacheReady();
    const OwnCore bound(state);
    MemoryDiskTracker& tracker = roomyTracker();
    UINT32 range = 0;
    benchstart::startTogether(state);
    for (auto _ : state) {
        lookUpAndUnlock(tracker, setOf(state), rangeBase(state, range++), true);
    }
}
BENCHMARK(BM_RangeCacheLookupMiss)->Arg(1)->Arg(4)->Threads(1)->Threads(4)->UseRealTime();

// New data over each cached range in turn.
void BM_RangeCacheAddRange(benchmark::State& state)
{
    cacheReady();
    const OwnCore bound(state);
    MemoryDiskTracker& tracker = roomyTracker();
    warm(tracker, state);
    DataStore* data = tracker.MakeStore(kElements, 0x5A);
    IOTracker io(IOTracker::WRITE);
    UINT32 range = 0;
    benchstart::startTogether(state);
    for (auto _ : state) {
        // Each add hands the cache a reference of its own.
        data->IncRef();
        if (tracker.AddRange(setOf(state), rangeBase(state, range++), kElements, *data, io).failed()) {
            abort();
        }
    }
    data->DecRef();
}
BENCHMARK(BM_RangeCacheAddRange)->Arg(1)->Arg(4)->Threads(1)->Threads(4)->UseRealTime();

// One batch drops the thread's 64 ranges, added again outside the timing.
void BM_RangeCacheInvalidateBatch(benchmark::State& state)
{
    cacheReady();
    const OwnCore bound(state);
    MemoryDiskTracker& tracker = roomyTracker();
    DataStore* data = tracker.MakeStore(kElements, 0xA5);
    std::vector<CacheRangeTracker::InvalidateRangeParams> batch(kBatch);
    benchstart::startTogether(state);
    for (auto _ : state) {
        state.PauseTiming();
        IOTracker writer(IOTracker::WRITE);
        for (UINT32 range = 0; range < kBatch; ++range) {
            data->IncRef();
            if (tracker.AddRange(setOf(state), rangeBase(state, range), kElements, *data, writer).failed()) {
                abort();
            }
        }
        IOTracker invalidator(IOTracker::WRITE);
        for (UINT32 range = 0; range < kBatch; ++range) {
            batch[range] = {rangeBase(state, range), kElements, invalidator.getID()};
        }
        state.ResumeTiming();
        if (tracker.InvalidateRangeBatch(setOf(state), batch.data(), kBatch, invalidator).failed()) {
            abort();
        }
    }
    data->DecRef();
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_RangeCacheInvalidateBatch)->Arg(1)->Arg(4)->Threads(1)->Threads(4)->UseRealTime();

// Ten ranges for every block of the pool, walked in turn: the LRU has long
// evicted each range before its thread comes back to it.
void BM_RangeCacheEvictingFill(benchmark::State& state)
{
    cacheReady();
    const OwnCore bound(state);
    static MemoryDiskTracker* tracker = new MemoryDiskTracker(kTightBlocks);
    const UINT32 ranges = static_cast<UINT32>(kTightBlocks * kOversubscription / state.threads());
    const UINT64 first = UINT64(state.thread_index()) * ranges;
    UINT32 range = 0;
    benchstart::startTogether(state);
    for (auto _ : state) {
        lookUpAndUnlock(*tracker, setOf(state), (first + range) * kElements, false);
        range = (range + 1) % ranges;
    }
}
BENCHMARK(BM_RangeCacheEvictingFill)->Arg(1)->Arg(4)->Threads(1)->Threads(4)->UseRealTime();

// Every thread locks the same range of set 0.
void BM_RangeCacheHandOver(benchmark::State& state)
{
    cacheReady();
    const OwnCore bound(state);
    MemoryDiskTracker& tracker = roomyTracker();
    benchstart::startTogether(state);
    for (auto _ : state) {
        lookUpAndUnlock(tracker, 0, 0, false);
    }
}
BENCHMARK(BM_RangeCacheHandOver)->Threads(1)->Threads(4)->UseRealTime();

BENCHMARK(benchpi::piMutexPair)->Name("BM_RangeCacheHandOver_Baseline")->Threads(1)->Threads(4)->UseRealTime();

} // namespace
