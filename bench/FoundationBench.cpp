// Throughput of the runtime foundation's hot paths: the four CRC forms
// beside zlib's crc32 of the same bytes, a push/pop pair on a pool's
// lock-free stack, a reading of the time base and of the core id through
// the kernel calls beside a read of the host's clock, a take and release of
// the lock classes alone and with four threads contending beside a host
// mutex, the life cycle of a transaction that extends one lock, an
// insert/erase pair on a large range table and a sample added to an
// accumulator.
#include <benchmark/benchmark.h>
#include <random>
#include <string>
#include <utility>
#include <vector>
#include <zlib.h>

#include "bench/BenchCores.h"
#include "bench/ClockRead.h"
#include "bench/KernelServices.h"
#include "bench/PiMutex.h"
#include "bench/RatioTable.h"
#include "bench/StartBarrier.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LbaRangesList.h"
#include "ixo/foundation/LockFreeStack.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/system/SystemManager.h"

namespace {

// Bytes that are not all alike, of the given length.
std::vector<unsigned char> patternBytes(size_t length)
{
    std::vector<unsigned char> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 131 + 7);
    }
    return bytes;
}

using CrcForm = UINT32 (*)(const void*, UINT32);

// state.range(0) bytes per call.
void crcBench(benchmark::State& state, CrcForm crc)
{
    InitCRC();
    const std::vector<unsigned char> bytes = patternBytes(static_cast<size_t>(state.range(0)));
    const UINT32 length = static_cast<UINT32>(bytes.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc(bytes.data(), length));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}

UINT32 zlibCrc32(const void* buf, UINT32 len)
{
    return static_cast<UINT32>(crc32(0, static_cast<const Bytef*>(buf), len));
}

// The continuing form carrying on from a CRC already begun.
UINT32 xcrc32Continued(const void* buf, UINT32 len) { return xcrc32(buf, len, 0x352441C2u); }

// Each form beside zlib's crc32 of the same bytes, over a metadata block and
// a firmware download piece.
const bool crcBenchmarksRegistered = [] {
    const std::pair<const char*, CrcForm> forms[] = {
        {"BM_GetCRC", GetCRC},
        {"BM_GetGPTCRC", GetGPTCRC},
        {"BM_getCRC32", getCRC32},
        {"BM_xcrc32", xcrc32Continued},
    };
    for (const auto& [name, form] : forms) {
        benchmark::RegisterBenchmark(name, crcBench, form)->Arg(4096)->Arg(65536);
        const std::string baseline = std::string(name) + "_Baseline";
        benchmark::RegisterBenchmark(baseline.c_str(), crcBench, zlibCrc32)->Arg(4096)->Arg(65536);
        benchratio::setTarget(name, benchratio::withinTimes(1.5, "zlib"));
    }
    return true;
}();

struct PoolObject {
    UINT32 mPayload[6];
    LockFreeStackElement mLink;
};

void lockFreeStackPushPop(benchmark::State& state)
{
    static LockFreeStack<PoolObject, &PoolObject::mLink> stack;
    static std::vector<PoolObject> objects(64);
    if (state.thread_index() == 0) {
        for (PoolObject& o : objects) {
            stack.push(&o);
        }
    }
    benchstart::startTogether(state);
    for (auto _ : state) {
        PoolObject* o = stack.pop();
        benchmark::DoNotOptimize(o);
        if (o != nullptr) {
            stack.push(o);
        }
    }
    if (state.thread_index() == 0) {
        while (stack.pop() != nullptr) {}
    }
}

BENCHMARK(lockFreeStackPushPop)->Threads(1)->Threads(4);

// The kernel's side of the calls is the kernel's own.
void useKernel() { benchkernel::install(); }

using benchclock::clockRead;

// A reading of the fast time base through the kernel call: timer 0 and the
// tick count twice each (within 4x of its baseline).
void timeBaseRead(benchmark::State& state)
{
    useKernel();
    benchstart::startTogether(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(getTimebase());
    }
}

BENCHMARK(timeBaseRead)->Name("BM_TimeBase")->Threads(1)->Threads(4);
BENCHMARK(clockRead)->Name("BM_TimeBase_Baseline")->Threads(1)->Threads(4);

// The core the caller runs on, through the kernel call (within 2x of its
// baseline).
void coreIdRead(benchmark::State& state)
{
    useKernel();
    benchstart::startTogether(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(qvGetCpuPhysId());
    }
}

BENCHMARK(coreIdRead)->Name("BM_CoreId")->Threads(1)->Threads(4);
BENCHMARK(clockRead)->Name("BM_CoreId_Baseline")->Threads(1)->Threads(4);

// The same on threads bound to a core each, which their own task records
// answer without the kernel call (as the heap and the slab pools ask).
void boundCoreIdRead(benchmark::State& state)
{
    useKernel();
    const benchcores::OwnCore bound(state);
    benchstart::startTogether(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(qvGetCpuPhysId());
    }
}

BENCHMARK(boundCoreIdRead)->Name("BM_CoreIdBound")->Threads(1)->Threads(4);
BENCHMARK(clockRead)->Name("BM_CoreIdBound_Baseline")->Threads(1)->Threads(4);

[[maybe_unused]] const bool kKernelCallTargets =
    benchratio::setTarget("BM_TimeBase", benchratio::withinTimes(4, "clock_gettime")) &&
    benchratio::setTarget("BM_CoreId", benchratio::withinTimes(2, "clock_gettime")) &&
    benchratio::setTarget("BM_CoreIdBound", benchratio::withinTimes(2, "clock_gettime"));

// A table of state.range(0) ranges of 2 blocks, 8 blocks apart, like the
// deallocated-space table; each iteration inserts one block at a random
// place, offset blocks after a stored range's start, and erases it again.
// Offset 4 adds and removes an entry of its own; offset 2 merges with the
// stored range and trims it back.
void lbaRangesListInsertErase(benchmark::State& state, UINT64 offset)
{
    useKernel();
    SystemManager::GetInstance();
    const UINT32 ranges = static_cast<UINT32>(state.range(0));
    LbaRangesList list;
    for (UINT32 i = 0; i < ranges; ++i) {
        list.insert(LbaRange(8ull * i, 2));
    }
    std::mt19937 random(5);
    std::vector<UINT64> places(4096);
    for (UINT64& place : places) {
        place = 8ull * (random() % ranges) + offset;
    }
    size_t next = 0;
    for (auto _ : state) {
        const LbaRange block(places[next++ % places.size()], 1);
        list.insert(block);
        benchmark::DoNotOptimize(list.erase(block));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
}

BENCHMARK_CAPTURE(lbaRangesListInsertErase, separate, 4)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK_CAPTURE(lbaRangesListInsertErase, merged, 2)->Arg(1000)->Arg(10000)->Arg(100000);

// One accumulator shared by every thread, as the file-scope ones are; the
// samples walk through all the buckets.
void perfAccumulatorAdd(benchmark::State& state)
{
    static PerfAccumulator accumulator;
    UINT32 us = static_cast<UINT32>(state.thread_index()) + 1;
    benchstart::startTogether(state);
    for (auto _ : state) {
        accumulator.Add(us);
        us = us * 2654435761u + 1;
    }
    benchmark::DoNotOptimize(accumulator.mTotal);
}

BENCHMARK(perfAccumulatorAdd)->Threads(1)->Threads(4);

// The system manager sets up the pools that the locks and trackers use. A
// thread that may have to wait for a lock needs a priority record.
void useLockPools()
{
    static const bool ready = (useKernel(), SystemManager::GetInstance(), true);
    benchmark::DoNotOptimize(ready);
    thread_local const bool recorded = (vxworks_task_priority_set(0, 100), true);
    benchmark::DoNotOptimize(recorded);
}

template <class Lock>
Lock& benchLock()
{
    static Lock* lock = new Lock("lBench", 0);
    return *lock;
}

template <class Lock>
void exclusiveTakeRelease(benchmark::State& state)
{
    useLockPools();
    Lock& lock = benchLock<Lock>();
    benchstart::startTogether(state);
    for (auto _ : state) {
        (void)lock.LockExclusive(); // the lock outlives the benchmark
        lock.LockRelease();
    }
}

template <class Lock>
void sharedTakeRelease(benchmark::State& state)
{
    useLockPools();
    Lock& lock = benchLock<Lock>();
    benchstart::startTogether(state);
    for (auto _ : state) {
        lock.LockShared();
        lock.LockRelease();
    }
}

// Each pair beside a lock and unlock of a host mutex with priority
// inheritance: uncontended exclusive pairs within 6x of it (two holds of
// the state mutex per pair put the floor near 2x), shared pairs within 8x.
const bool lockBenchmarksRegistered = [] {
    using Pair = void (*)(benchmark::State&);
    const std::pair<const char*, Pair> pairs[] = {
        {"BM_LockObjectExclusive", exclusiveTakeRelease<LockObject>},
        {"BM_LockObjectShared", sharedTakeRelease<LockObject>},
        {"BM_ExtendingLockObjectExclusive", exclusiveTakeRelease<ExtendingLockObject>},
        {"BM_ExtendingLockObjectShared", sharedTakeRelease<ExtendingLockObject>},
    };
    for (const auto& [name, pair] : pairs) {
        const bool exclusive = std::string(name).ends_with("Exclusive");
        benchratio::setTarget(name, benchratio::withinTimes(exclusive ? 6 : 8, "a PI mutex pair"));
        benchmark::RegisterBenchmark(name, pair)->Threads(1)->Threads(4)->UseRealTime();
        const std::string baseline = std::string(name) + "_Baseline";
        benchmark::RegisterBenchmark(baseline.c_str(), benchpi::piMutexPair)->Threads(1)->Threads(4)->UseRealTime();
    }
    return true;
}();

// Each thread runs its own transactions on its own lock.
void ioTrackerLifeCycle(benchmark::State& state)
{
    useLockPools();
    ExtendingLockObject lock("eBenchTransaction", 0);
    benchstart::startTogether(state);
    for (auto _ : state) {
        IOTracker iot(IOTracker::WRITE);
        {
            ExtendingLockObject::ExtendingExclusiveLockInstance held(&lock, iot);
        }
        (void)iot.commit(); // nothing was written, so nothing can fail
    }
}

BENCHMARK(ioTrackerLifeCycle)->Threads(1)->Threads(4);

} // namespace
