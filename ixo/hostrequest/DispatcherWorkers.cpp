#include "ixo/hostrequest/Dispatcher.h"

#include "ixo/foundation/ThreadLocalStore.h"
#include "ixo/foundation/ThreadPriority.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr int kWorkerStateWord = 4;

} // namespace

void Dispatcher::SetCallerWorkerState(WorkerState state) { ThreadLocalStore::Record()[kWorkerStateWord] = state; }

Dispatcher::WorkerState Dispatcher::GetCallerWorkerState()
{
    return static_cast<WorkerState>(ThreadLocalStore::Record()[kWorkerStateWord]);
}

void Dispatcher::PushWorkerState(WorkerState& state)
{
    const WorkerState previous = GetCallerWorkerState();
    SetCallerWorkerState(state);
    state = previous;
}

void Dispatcher::PopWorkerState(WorkerState& state) { SetCallerWorkerState(state); }

INT32 Dispatcher::BeginDiskWait()
{
    WorkerState state = WorkerDiskWait;
    PushWorkerState(state);
    return state;
}

void Dispatcher::EndDiskWait(INT32 previous)
{
    WorkerState state = static_cast<WorkerState>(previous);
    PopWorkerState(state);
}

// With nobody listed ahead, the caller takes `priority` and gives the
// processor to the threads of equal urgency before it goes on.
// TODO(hostrequest): the per-core worker lists.
void Dispatcher::PerCpuWorkerList::AddToWorkerList(unsigned long /*core*/, int priority, long /*timeSlice*/)
{
    vxworks_task_priority_set(vx::taskIdSelf(), priority);
    vx::taskDelay(0);
}

void Dispatcher::PerCpuWorkerList::RemoveFromWorkerList(unsigned long /*core*/, int priority)
{
    vxworks_task_priority_set(vx::taskIdSelf(), priority);
}

std::string Dispatcher::WorkerStateString(WorkerState state)
{
    static const char* const kTexts[] = {"idle",
                                         "locking threadlist to add",
                                         "locking threadlist to remove",
                                         "adding to threadlist",
                                         "removing from threadlist",
                                         "active",
                                         "XOR/PQ-wait",
                                         "disk-wait",
                                         "locking HLBAT",
                                         "CATManager::WriteData",
                                         "WriteJournal::PostWriteComplete"};
    const auto index = static_cast<size_t>(state);
    return index < std::size(kTexts) ? kTexts[index] : "unknown";
}
