// A replay tag taken for a host write and given back once executed, on one
// thread and on four sharing one cache: allocateTag, then EXECUTED with
// delayed eviction off, which retires the executed tags from the head of
// the allocated list at once. Beside a free list guarded by a host mutex
// with priority inheritance: a pop and a push, each under the mutex.
#include <benchmark/benchmark.h>
#include <vector>

#include "bench/BenchPools.h"
#include "bench/KernelServices.h"
#include "bench/PiMutex.h"
#include "bench/RatioTable.h"
#include "bench/StartBarrier.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/memory/DataStore.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/writejournal/J1Replay.h"

namespace {

constexpr unsigned long kUsualSize = sizeof(J1ReplayHeader) + sizeof(J1ReplayTag) * 4166;

// The slab pools of the locks' waiters and the stores, and a priority
// record for each thread: the tag list lock raises the code-path priority.
void cacheReady()
{
    static const bool ready = (benchkernel::install(), benchpools::poolsReady(), true);
    benchmark::DoNotOptimize(ready);
    thread_local const bool recorded = (vxworks_task_priority_set(0, 100), true);
    benchmark::DoNotOptimize(recorded);
}

J1Replay& cache()
{
    static J1Replay* replay = [] {
        static std::vector<UINT32> partition(J1replayPartitionSize / sizeof(UINT32), 0);
        auto* r = new J1Replay([] { return StatusCode(StatusCode::Success); });
        (void)r->Initialize(partition.data());
        r->beginReplay(partition.data(), nullptr);
        r->setupTagCache(kUsualSize, J1_FLUSH_THRESHOLD);
        r->endReplay();
        r->setDelayedEviction(false);
        return r;
    }();
    return *replay;
}

void allocateAndRetire(benchmark::State& state)
{
    cacheReady();
    J1Replay& replay = cache();
    static std::vector<UINT8> data(4096);
    ClientRequest request(IOTracker::WRITE);
    request.length = 8;
    request.flags = ClientRequest::WRITER;
    request.writeStore = new DataStore(data.data(), data.size(), DataStore::Normal);
    benchstart::startTogether(state);
    for (auto _ : state) {
        J1ReplayTag* tag = replay.allocateTag(request);
        replay.setTagState(*tag, J1ReplayTag::EXECUTED);
    }
    request.writeStore->DecRef();
}

struct FreeNode {
    FreeNode* next;
};

void mutexFreeList(benchmark::State& state)
{
    static std::vector<FreeNode> nodes = [] {
        std::vector<FreeNode> made(4166);
        for (size_t i = 0; i + 1 < made.size(); ++i) {
            made[i].next = &made[i + 1];
        }
        made.back().next = nullptr;
        return made;
    }();
    static FreeNode* head = nodes.data();
    pthread_mutex_t& mutex = benchpi::piMutex();
    benchstart::startTogether(state);
    for (auto _ : state) {
        pthread_mutex_lock(&mutex);
        FreeNode* node = head;
        head = node->next;
        pthread_mutex_unlock(&mutex);
        benchmark::DoNotOptimize(node);
        pthread_mutex_lock(&mutex);
        node->next = head;
        head = node;
        pthread_mutex_unlock(&mutex);
    }
}

BENCHMARK(allocateAndRetire)->Name("BM_J1ReplayAllocateTag")->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(mutexFreeList)->Name("BM_J1ReplayAllocateTag_Baseline")->Threads(1)->Threads(4)->UseRealTime();

[[maybe_unused]] const bool kTarget =
    benchratio::setTarget("BM_J1ReplayAllocateTag", benchratio::withinTimes(3, "a mutex-guarded free list"));

} // namespace
