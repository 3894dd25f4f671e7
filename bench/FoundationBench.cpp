// Throughput of the runtime foundation's hot paths: the CRC over a 4 KiB
// metadata block, a push/pop pair on a pool's lock-free stack, a reading of
// the time base through the kernel call, the slab and object pools, a take
// and release of the lock classes alone and with four threads contending,
// and the life cycle of a transaction that extends one lock.
#include <benchmark/benchmark.h>
#include <vector>

#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LockFreeStack.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/memory/ObjectPool.h"
#include "ixo/memory/SlabAllocator.h"
#include "ixo/system/SystemManager.h"
#include "tests/ixo/KernelStandIn.h"

namespace {

constexpr UINT32 kBlockBytes = 4096;

std::vector<unsigned char> patternBlock()
{
    std::vector<unsigned char> block(kBlockBytes);
    for (UINT32 i = 0; i < kBlockBytes; ++i) {
        block[i] = static_cast<unsigned char>(i * 131 + 7);
    }
    return block;
}

void crcBench(benchmark::State& state, UINT32 (*crc)(const void*, UINT32))
{
    InitCRC();
    const std::vector<unsigned char> block = patternBlock();
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc(block.data(), kBlockBytes));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
}

BENCHMARK_CAPTURE(crcBench, GetCRC_4KiB, GetCRC);
BENCHMARK_CAPTURE(crcBench, GetGPTCRC_4KiB, GetGPTCRC);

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
    for (auto _ : state) {
        PoolObject* o = stack.pop();
        benchmark::DoNotOptimize(o);
        if (o != nullptr) {
            stack.push(o);
        }
    }
    if (state.thread_index() == 0) {
        while (stack.pop() != nullptr) {
        }
    }
}

BENCHMARK(lockFreeStackPushPop)->Threads(1)->Threads(4);

// The kernel's side of the time-base call is the test stand-in's.
void useKernelStandIn()
{
    kernelstandin::install();
}

void getTimebaseRead(benchmark::State& state)
{
    useKernelStandIn();
    for (auto _ : state) {
        benchmark::DoNotOptimize(getTimebase());
    }
}

BENCHMARK(getTimebaseRead)->Threads(1)->Threads(4);

struct SlabObject : SlabAllocator<SlabObject> {
    UINT32 mPayload[6];
};

void slabAllocFree(benchmark::State& state)
{
    static const bool ready = (useKernelStandIn(), SlabObject::InitPool(), true);
    benchmark::DoNotOptimize(ready);
    for (auto _ : state) {
        SlabObject* o = new SlabObject;
        benchmark::DoNotOptimize(o);
        delete o;
    }
}

BENCHMARK(slabAllocFree)->Threads(1)->Threads(4);

struct PooledObject : ObjectPool<PooledObject> {
    UINT32 mPayload[6];
};

void objectPoolAllocFree(benchmark::State& state)
{
    static const bool ready = (useKernelStandIn(), PooledObject::SetPoolSize(1024, nullptr));
    benchmark::DoNotOptimize(ready);
    for (auto _ : state) {
        PooledObject* o = new PooledObject;
        benchmark::DoNotOptimize(o);
        delete o;
    }
}

BENCHMARK(objectPoolAllocFree)->Threads(1)->Threads(4);

// The system manager sets up the pools that the locks and trackers use. A
// thread that may have to wait for a lock needs a priority record.
void useLockPools()
{
    static const bool ready = (useKernelStandIn(), SystemManager::GetInstance(), true);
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
    for (auto _ : state) {
        lock.LockExclusive();
        lock.LockRelease();
    }
}

template <class Lock>
void sharedTakeRelease(benchmark::State& state)
{
    useLockPools();
    Lock& lock = benchLock<Lock>();
    for (auto _ : state) {
        lock.LockShared();
        lock.LockRelease();
    }
}

BENCHMARK_TEMPLATE(exclusiveTakeRelease, LockObject)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(sharedTakeRelease, LockObject)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(exclusiveTakeRelease, ExtendingLockObject)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(sharedTakeRelease, ExtendingLockObject)->Threads(1)->Threads(4)->UseRealTime();

// Each thread runs its own transactions on its own lock.
void ioTrackerLifeCycle(benchmark::State& state)
{
    useLockPools();
    ExtendingLockObject lock("eBenchTransaction", 0);
    for (auto _ : state) {
        IOTracker iot(IOTracker::WRITE);
        {
            ExtendingLockObject::ExtendingExclusiveLockInstance held(&lock, iot);
        }
        iot.commit();
    }
}

BENCHMARK(ioTrackerLifeCycle)->Threads(1)->Threads(4);

} // namespace
