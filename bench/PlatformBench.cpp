// Costs of the platform's calls that the firmware makes on every I/O: an
// uncontended mutex beside a host mutex with priority inheritance, one
// mutex that two or four threads contend for beside a host mutex,
// hand-overs between two tasks by task event, semaphore and message queue,
// a read of the fast time base, and the kernel's check of a pointer it was
// handed: on the caller's stack, on memory the platform knows, and on
// memory only the host knows.
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "bench/ClockRead.h"
#include "bench/PiMutex.h"
#include "bench/RatioTable.h"
#include "bench/StartBarrier.h"
#include "platform/vx/eventLib.h"
#include "platform/vx/mmanLib.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/scMemVal.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

constexpr UINT32 kPing = 0x1;
constexpr UINT32 kPong = 0x2;
constexpr UINT32 kStop = 0x4;

// An uncontended take and give of a platform mutex, as the firmware makes
// them (within 1.5x of its baseline).
void BM_MutexTakeGive(benchmark::State& state)
{
    SEM_ID mutex = vx::semMCreate(vx::SEM_Q_PRIORITY | vx::SEM_INVERSION_SAFE | vx::SEM_DELETE_SAFE);
    for (auto _ : state) {
        (void)vx::semTake(mutex, WAIT_FOREVER); // the benchmark's own mutex
        vx::semGive(mutex);
    }
    vx::semDelete(mutex);
}
BENCHMARK(BM_MutexTakeGive);

BENCHMARK(benchpi::piMutexPair)->Name("BM_MutexTakeGive_Baseline");
[[maybe_unused]] const bool kMutexTarget =
    benchratio::setTarget("BM_MutexTakeGive", benchratio::withinTimes(1.5, "a PI mutex pair"));

// Every thread of a run takes the same lock, holds it over a few writes
// to shared data, and gives it; the hand-overs dominate.
constexpr int kContendedWrites = 8;

// Touches the lock's own data while it is held.
void contendedWork(volatile UINT32* shared)
{
    for (int i = 0; i < kContendedWrites; ++i) {
        shared[i] = shared[i] + 1;
    }
}

void BM_MutexContended(benchmark::State& state)
{
    static SEM_ID mutex = vx::semMCreate(vx::SEM_Q_PRIORITY | vx::SEM_INVERSION_SAFE | vx::SEM_DELETE_SAFE);
    static volatile UINT32 shared[kContendedWrites];
    for (auto _ : state) {
        (void)vx::semTake(mutex, WAIT_FOREVER); // the benchmark's own mutex, never deleted
        contendedWork(shared);
        vx::semGive(mutex);
    }
}
BENCHMARK(BM_MutexContended)->Threads(2)->Threads(4)->UseRealTime();

void BM_MutexContended_Baseline(benchmark::State& state)
{
    static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    static volatile UINT32 shared[kContendedWrites];
    for (auto _ : state) {
        pthread_mutex_lock(&mutex);
        contendedWork(shared);
        pthread_mutex_unlock(&mutex);
    }
}
BENCHMARK(BM_MutexContended_Baseline)->Threads(2)->Threads(4)->UseRealTime();

std::atomic<TASK_ID> gEventPeer{0};

int eventEcho(_Vx_usr_arg_t)
{
    for (;;) {
        UINT32 got = 0;
        (void)vx::eventReceive(kPing | kStop, vx::EVENTS_WAIT_ANY, WAIT_FOREVER, &got); // no limit: no failure
        if ((got & kStop) != 0) {
            return 0;
        }
        vx::eventSend(gEventPeer, kPong);
    }
}

void BM_EventRoundTrip(benchmark::State& state)
{
    gEventPeer = vx::taskIdSelf();
    vx::eventClear();
    TASK_ID echo = vx::taskSpawn("tEventEcho", 100, 0, 64 * 1024, reinterpret_cast<FUNCPTR>(&eventEcho));
    for (auto _ : state) {
        vx::eventSend(echo, kPing);
        UINT32 got = 0;
        (void)vx::eventReceive(kPong, vx::EVENTS_WAIT_ALL, WAIT_FOREVER, &got); // no limit: no failure
    }
    vx::eventSend(echo, kStop);
}
BENCHMARK(BM_EventRoundTrip)->UseRealTime();

SEM_ID gPingSem;
SEM_ID gPongSem;

int semEcho(_Vx_usr_arg_t)
{
    while (vx::semTake(gPingSem, WAIT_FOREVER) == OK) {
        vx::semGive(gPongSem);
    }
    return 0;
}

// range(0): 1 = both tasks on one board core, 0 = wherever the host puts them.
void BM_BinarySemRoundTrip(benchmark::State& state)
{
    bool oneCore = state.range(0) != 0;
    gPingSem = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_EMPTY);
    gPongSem = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_EMPTY);
    TASK_ID echo = vx::taskSpawn("tSemEcho", 100, 0, 64 * 1024, reinterpret_cast<FUNCPTR>(&semEcho));
    if (oneCore) {
        vx::taskCpuAffinitySet(echo, 0x1);
        vx::taskCpuAffinitySet(vx::taskIdSelf(), 0x1);
    }
    for (auto _ : state) {
        vx::semGive(gPingSem);
        (void)vx::semTake(gPongSem, WAIT_FOREVER); // deleted only after the loop
    }
    // Deleting the semaphore ends the echo task's wait with an error.
    vx::semDelete(gPingSem);
    vx::semDelete(gPongSem);
    vx::taskCpuAffinitySet(vx::taskIdSelf(), 0);
}
BENCHMARK(BM_BinarySemRoundTrip)->Arg(0)->Arg(1)->UseRealTime();

MSG_Q_ID gRequests;
MSG_Q_ID gReplies;

int queueEcho(_Vx_usr_arg_t)
{
    char message[44];
    for (;;) {
        ssize_t n = vx::msgQReceive(gRequests, message, sizeof(message), WAIT_FOREVER);
        if (n < 0) {
            return 0;
        }
        // The reply queue has room: the caller reads each reply before it asks again.
        (void)vx::msgQSend(gReplies, message, static_cast<size_t>(n), WAIT_FOREVER, vx::MSG_PRI_NORMAL);
    }
}

// A 44-byte command out and its 44-byte answer back, as on the process
// channel.
void BM_MsgQRoundTrip(benchmark::State& state)
{
    gRequests = vx::msgQCreate(16, 44, vx::MSG_Q_FIFO);
    gReplies = vx::msgQCreate(16, 44, vx::MSG_Q_FIFO);
    if (vx::taskSpawn("tQueueEcho", 100, 0, 64 * 1024, reinterpret_cast<FUNCPTR>(&queueEcho)) == TASK_ID_ERROR) {
        state.SkipWithError("no echo task");
    }
    char message[44] = {};
    // The benchmark's own queues, with room: neither wait can fail.
    for (auto _ : state) {
        (void)vx::msgQSend(gRequests, message, sizeof(message), WAIT_FOREVER, vx::MSG_PRI_NORMAL);
        (void)vx::msgQReceive(gReplies, message, sizeof(message), WAIT_FOREVER);
    }
    vx::msgQDelete(gRequests);
    vx::msgQDelete(gReplies);
}
BENCHMARK(BM_MsgQRoundTrip)->UseRealTime();

// Board time: one read of the host's clock, which counts on the processor's
// time-stamp counter where the host's own clock does.
void BM_TimeBaseGet(benchmark::State& state)
{
    benchstart::startTogether(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(vx::timeBaseGet());
    }
}
BENCHMARK(BM_TimeBaseGet)->Threads(1)->Threads(4);

BENCHMARK(benchclock::clockRead)->Name("BM_TimeBaseGet_Baseline")->Threads(1)->Threads(4);

constexpr int kReadWrite = vx::SC_PROT_READ | vx::SC_PROT_WRITE;

void pointerCheck(benchmark::State& state, const void* record)
{
    vx::taskIdSelf(); // the caller's stack is known from here on
    for (auto _ : state) {
        benchmark::DoNotOptimize(vx::scMemValidate(record, 16, kReadWrite));
    }
}

// A record on the calling task's own stack, as the kernel calls' records
// are: no host call (its baseline is the cheapest one).
void BM_PointerCheckStack(benchmark::State& state)
{
    UINT32 record[4] = {};
    pointerCheck(state, record);
}
BENCHMARK(BM_PointerCheckStack);
[[maybe_unused]] const bool kStackCheckTarget =
    benchratio::setTarget("BM_PointerCheckStack", benchratio::withinTimes(1, "a host system call"));

void BM_PointerCheckStack_Baseline(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(syscall(SYS_getppid));
    }
}
BENCHMARK(BM_PointerCheckStack_Baseline);

// A record on memory a process mapped through the platform, as the heap's.
void BM_PointerCheckKnownMapping(benchmark::State& state)
{
    static void* mapped = vx::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    pointerCheck(state, mapped);
}
BENCHMARK(BM_PointerCheckKnownMapping);

// A record in the C library's heap, which only the host can vouch for.
void BM_PointerCheckHostMemory(benchmark::State& state)
{
    static void* allocated = malloc(16);
    pointerCheck(state, allocated);
}
BENCHMARK(BM_PointerCheckHostMemory);

} // namespace
