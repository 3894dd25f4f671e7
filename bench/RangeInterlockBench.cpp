// A Lock and Unlock of one range of the range interlock, on one thread and
// on four sharing one interlock, each thread its own cluster of one LUN as
// the write workers mostly have them: the four contend for the interlock's
// internal lock, never for a range. Beside a lock and unlock of a host
// mutex with priority inheritance, one mutex for every thread of a run.
#include <benchmark/benchmark.h>

#include "bench/BenchPools.h"
#include "bench/KernelServices.h"
#include "bench/PiMutex.h"
#include "bench/RatioTable.h"
#include "bench/StartBarrier.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/rangecache/RangeInterlock.h"

namespace {

// 4 KiB clusters in blocks.
constexpr UINT64 kClusterBlocks = 8;

// The slab pools of its nodes, and a priority record for each thread: the
// internal lock may wait, and the code-path priority needs the record.
void interlockReady()
{
    static const bool ready = (benchkernel::install(), benchpools::poolsReady(), true);
    benchmark::DoNotOptimize(ready);
    thread_local const bool recorded = (vxworks_task_priority_set(0, 100), true);
    benchmark::DoNotOptimize(recorded);
}

void lockUnlock(benchmark::State& state)
{
    interlockReady();
    static RangeInterlock* interlock = new RangeInterlock("HLBAT");
    const RangeInterlockRange range{0, static_cast<UINT64>(state.thread_index()) * kClusterBlocks, kClusterBlocks};
    benchstart::startTogether(state);
    for (auto _ : state) {
        interlock->Lock(range);
        interlock->Unlock(range);
    }
}

BENCHMARK(lockUnlock)->Name("BM_RangeInterlockLockUnlock")->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(benchpi::piMutexPair)->Name("BM_RangeInterlockLockUnlock_Baseline")->Threads(1)->Threads(4)->UseRealTime();

[[maybe_unused]] const bool kTarget =
    benchratio::setTarget("BM_RangeInterlockLockUnlock", benchratio::withinTimes(8, "a PI mutex pair"));

} // namespace
