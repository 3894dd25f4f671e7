// A worker's join and leave of its core's worker list while seven others
// are busy there, beside a lock and unlock of a host mutex.
#include <benchmark/benchmark.h>

#include "bench/KernelServices.h"
#include "bench/PiMutex.h"
#include "bench/RatioTable.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/hostrequest/Dispatcher.h"
#include "ixo/system/SystemManager.h"
#include "platform/vx/semLib.h"

namespace {

constexpr unsigned long kCore = 1;
constexpr int kBusyWorkers = 7;
constexpr int kWriterPriority = 120;
constexpr int kReaderPriority = 118;
constexpr long kNeverAges = 1L << 30;

Dispatcher::PerCpuWorkerList& benchList()
{
    static Dispatcher::PerCpuWorkerList* list = new Dispatcher::PerCpuWorkerList(*Dispatcher::GetInstance());
    return *list;
}

// A writer that joins the list and stays busy for the rest of the program.
int busyWriter(_Vx_usr_arg_t joinedArg)
{
    benchList().AddToWorkerList(kCore, kWriterPriority, kNeverAges);
    (void)vx::semGive(reinterpret_cast<SEM_ID>(joinedArg));
    SEM_ID never = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    (void)vx::semTake(never, WAIT_FOREVER);
    return 0;
}

// The pools, a priority record for the benchmark's thread, and the seven
// busy writers, made once.
void sevenBusyWriters()
{
    static const bool ready = [] {
        benchkernel::install();
        SystemManager::GetInstance();
        SEM_ID joined = vx::semCCreate(vx::SEM_Q_FIFO, 0);
        for (int i = 0; i < kBusyWorkers; ++i) {
            int tid = 0;
            if (vxworks_thread_create(&tid, "tBenchBusy", reinterpret_cast<FUNCPTR>(busyWriter),
                                      reinterpret_cast<_Vx_usr_arg_t>(joined), kWriterPriority) != 0) {
                return false;
            }
            (void)vx::semTake(joined, WAIT_FOREVER);
        }
        return true;
    }();
    if (!ready) {
        abort();
    }
    thread_local const bool recorded = (vxworks_task_priority_set(0, 100), true);
    benchmark::DoNotOptimize(recorded);
}

// A reader that overtakes every busy writer: the longest walk of the list.
void joinAndLeave(benchmark::State& state)
{
    sevenBusyWriters();
    Dispatcher::PerCpuWorkerList& list = benchList();
    for (auto _ : state) {
        list.AddToWorkerList(kCore, kReaderPriority, 2);
        list.RemoveFromWorkerList(kCore, kReaderPriority);
    }
}

BENCHMARK(joinAndLeave)->Name("BM_WorkerListJoinLeave")->UseRealTime();
BENCHMARK(benchpi::piMutexPair)->Name("BM_WorkerListJoinLeave_Baseline")->UseRealTime();

[[maybe_unused]] const bool kTarget =
    benchratio::setTarget("BM_WorkerListJoinLeave", benchratio::withinTimes(4, "a PI mutex pair"));

} // namespace
