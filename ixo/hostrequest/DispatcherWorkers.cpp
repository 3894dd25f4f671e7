/*
 * Keeps a list for each core of the threads at work there and gives every listed thread a
 * different priority. A thread adds itself before a piece of work and removes itself before it
 * waits for the next, both under the core's lock. The recorded priorities fall strictly from the
 * front of the list to the back, and a smaller number is more urgent. Each thread also notes what
 * it is doing in a word of its thread-local record; the list node points to that record, so the
 * console display can show the states of other threads.
 */
#include "ixo/hostrequest/Dispatcher.h"

#include <algorithm>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/DbgStream.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/ThreadLocalStore.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/hostrequest/Orderer.h"
#include "ixo/memory/ThreadCachedRecord.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

// Index of the word in the thread's record that holds its WorkerState. The owning thread writes it
// without a lock, so a display may catch it in the middle of a change.
constexpr int kWorkerStateWord = 4;
// The display runs above every worker, so that it sees a still list.
constexpr int kDisplayPriority = 113;
// The display counts against the full complement of write threads.
constexpr unsigned kWriteThreadsShown = 12;

} // namespace

void Dispatcher::SetCallerWorkerState(WorkerState state) { ThreadLocalStore::Record()[kWorkerStateWord] = state; }

Dispatcher::WorkerState Dispatcher::GetCallerWorkerState()
{
    return static_cast<WorkerState>(ThreadLocalStore::Record()[kWorkerStateWord]);
}

// Swaps the two states: the new one goes into the thread's record and the caller's variable
// receives the old one. The same variable must go to PopWorkerState, which lets such pairs nest.
void Dispatcher::PushWorkerState(WorkerState& state)
{
    const WorkerState previous = GetCallerWorkerState();
    SetCallerWorkerState(state);
    state = previous;
}

void Dispatcher::PopWorkerState(WorkerState& state) { SetCallerWorkerState(state); }

// Returns the state that was in force before the wait. The caller has to keep it and pass it to
// EndDiskWait on the same thread, since the state is stored per thread.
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

Dispatcher::PerCpuWorkerList::PerCpuWorkerList(Dispatcher& dispatcher) : mDispatcher(dispatcher)
{
    for (unsigned cpu = 0; cpu < kCores; ++cpu) {
        const std::string name = "lThreadL" + std::to_string(cpu);
        mCpus[cpu].lock = new ReentrantLockObject(name.c_str(), kLockLevel);
    }
}

Dispatcher::PerCpuWorkerList::~PerCpuWorkerList()
{
    for (PerCpu& cpu : mCpus) {
        delete cpu.lock;
        cpu.list.clearAndDelete();
    }
}

// Should the assertion return, an index that is too large falls back to core 0's entry, so the
// array is not read past its end.
Dispatcher::PerCpuWorkerList::PerCpu& Dispatcher::PerCpuWorkerList::Of(unsigned long cpu)
{
    IXO_ASSERT_CMP("cpu", cpu, <, "kCores", static_cast<unsigned long>(kCores));
    return mCpus[cpu < kCores ? cpu : 0];
}

namespace {

using WorkerNode = Dispatcher::PerCpuWorkerList::Node;

// Where a new worker goes: its priority and the node it goes in front of
// (null: at the end, as the most urgent).
struct Placement {
    int priority;
    WorkerNode* before;
};

// A newcomer may pass a busy worker only if its class priority is more urgent than both the
// worker's class and its present priority. A worker listed for ticksBeforeAging ticks or longer
// can no longer be passed: with a limit of 10 and a start at tick 100, that holds from tick 110.
bool mayOvertake(const Dispatcher::PerCpuWorkerList::THREAD_STATE& busy, int defaultPriority, int now)
{
    const bool aged = static_cast<long>(now) - busy.startTick >= busy.ticksBeforeAging;
    return defaultPriority < busy.defaultPriority && defaultPriority < busy.currentPriority && !aged;
}

// Walks from the least urgent worker at the front towards the back. With one fresh worker of class
// and present priority 130, a newcomer of class 130 gets 131 in front of it, while one of class
// 120 passes it and gets 120 at the end.
Placement place(const Dispatcher::PerCpuWorkerList::List& list, int defaultPriority, int now)
{
    WorkerNode* n = list.front();
    if (n == nullptr) {
        return {defaultPriority, nullptr};
    }
    // The starting answer, which stands if nobody can be passed: one step less urgent than the
    // front worker, or the newcomer's own class if that is less urgent still.
    Placement at{std::max(defaultPriority, n->mValue.currentPriority + 1), n};
    while (mayOvertake(n->mValue, defaultPriority, now)) {
        auto* m = static_cast<WorkerNode*>(n->dnode_next);
        if (m == nullptr) {
            return {defaultPriority, nullptr};
        }
        // A place between n and m exists only if a number is free between theirs. With n at 130
        // and m at 120, class 125 gets 125 in front of m. With n at 121 there is no room, so the
        // last place found is kept, even though n may be passed.
        if (m->mValue.currentPriority + 1 < n->mValue.currentPriority) {
            at = {std::max(defaultPriority, m->mValue.currentPriority + 1), m};
        }
        n = m;
    }
    return at;
}

// A worker's own priority, most often already what it asks for (a worker
// alone on its core keeps its class priority): the recorded priority is
// what the operating system was given, so an equal one needs no call.
void setOwnPriority(int self, int priority)
{
    if (ThreadPriority::GetInstance()->GetThreadPriority(self) != priority) {
        vxworks_task_priority_set(self, priority);
    }
}

// Changes another task's priority on the list's behalf and records it.
void setListedPriority(Dispatcher::PerCpuWorkerList::THREAD_STATE& worker, int priority)
{
    vxworks_task_priority_set(worker.taskId, priority);
    worker.currentPriority = priority;
}

} // namespace

// Must be called by the worker itself, as the node takes the caller's task id and record. The
// caller may not be listed already, because RemoveFromWorkerList takes out a single node.
void Dispatcher::PerCpuWorkerList::AddToWorkerList(unsigned long cpu, int defaultPriority, long ticksBeforeAging)
{
    INT32* const record = ThreadLocalStore::Record();
    record[kWorkerStateWord] = WorkerLockingToAdd;
    PerCpu& entry = Of(cpu);
    const ReentrantLockObject::LockInstance hold(entry.lock);
    record[kWorkerStateWord] = WorkerAdding;
    const int now = static_cast<int>(vx::tickGet());
    const Placement at = place(entry.list, defaultPriority, now);
    IXO_ASSERT_CMP("newPriority", at.priority, <=, "kWorkerPriorityTop", kWorkerPriorityTop);
    IXO_ASSERT_CMP("newPriority", at.priority, >=, "defaultPriority", defaultPriority);
    // A worker joins and leaves around every piece of work: it reuses its node.
    void* place = ThreadCachedRecord<Node>::Take(sizeof(Node));
    // The chosen priority is recorded as the current one before the operating system is told; the
    // lock held here keeps other threads from acting on the list in between.
    auto* node =
        ::new (place) Node(THREAD_STATE{vx::taskIdSelf(), defaultPriority, at.priority, now, ticksBeforeAging, record});
    (void)entry.list.insert(List::iterator(at.before, &entry.list), node);
    setOwnPriority(node->mValue.taskId, at.priority);
    // Numbers creep up, because a newcomer in front takes one more than the front worker even
    // after more urgent ones have left. Once the top number is given out the list is renumbered;
    // otherwise the next worker in front would exceed the limit asserted above.
    if (at.priority == kWorkerPriorityTop) {
        RearrangeWorkerPriorities(entry.list);
    }
    record[kWorkerStateWord] = WorkerActive;
}

// Numbers the list afresh from the back, keeping its order, with each worker at its class priority
// or one step behind its neighbour. Classes P, P and P+5, counted from the back, become P, P+1 and
// P+5. The caller must hold the core's lock.
void Dispatcher::PerCpuWorkerList::RearrangeWorkerPriorities(List& list)
{
    if (list.empty()) {
        return;
    }
    int q = list.back()->mValue.defaultPriority;
    for (Node* node = list.back(); node != nullptr; node = static_cast<Node*>(node->dnode_previous)) {
        q = std::max(q, node->mValue.defaultPriority);
        IXO_ASSERT_CMP("newPriority", q, !=, "0", 0);
        IXO_ASSERT_CMP("newPriority", q, <=, "kWorkerPriorityTop", kWorkerPriorityTop);
        // Only workers whose number changes cost a call to the operating system.
        if (q != node->mValue.currentPriority) {
            setListedPriority(node->mValue, q);
        }
        ++q;
    }
}

// Called by the worker itself with the priority it is to run at once off the list. While it waits
// for the lock it is still listed, so the display can show it as "locking threadlist to remove".
void Dispatcher::PerCpuWorkerList::RemoveFromWorkerList(unsigned long cpu, int priority)
{
    INT32* const record = ThreadLocalStore::Record();
    record[kWorkerStateWord] = WorkerLockingToRemove;
    PerCpu& entry = Of(cpu);
    const ReentrantLockObject::LockInstance hold(entry.lock);
    record[kWorkerStateWord] = WorkerRemoving;
    const int self = vx::taskIdSelf();
    Node* node = entry.list.back();
    while (node != nullptr && node->mValue.taskId != self) {
        node = static_cast<Node*>(node->dnode_previous);
    }
    if (node != nullptr) {
        entry.list.remove(node);
        // The node was built in place in a cached record, so it is destroyed by hand and its
        // memory given back for the next AddToWorkerList to use.
        node->~Node();
        ThreadCachedRecord<Node>::Give(node, sizeof(Node));
    } else {
        dbgStream
            << "DispatcherPerLun.cpp"
            << ": "
            << "Dispatcher::RemoveFromWorkerList - FATAL: Failed to find the current thread in the worker list - '"
            << selfThreadName() << "'\n"
            << std::flush;
        reportUnaryAssertion(__FILE__, __LINE__, __func__, "found");
    }
    // The worker now at the back has nobody more urgent beside it, so it returns to its class
    // priority. This only lowers its number, so the order holds and the others can keep theirs.
    Node* oldest = entry.list.back();
    if (oldest != nullptr && oldest->mValue.currentPriority > oldest->mValue.defaultPriority) {
        setListedPriority(oldest->mValue, oldest->mValue.defaultPriority);
    }
    setOwnPriority(self, priority);
    record[kWorkerStateWord] = WorkerIdle;
}

// Prints the most urgent worker first. Holding the lock keeps the nodes in place, and also keeps
// workers of this core from joining or leaving until the output is done.
void Dispatcher::PerCpuWorkerList::DisplayPerCoreWorkerList(std::ostream& os, unsigned long cpu)
{
    const CodePathPriority urgent(kDisplayPriority);
    PerCpu& entry = Of(cpu);
    const ReentrantLockObject::LockInstance hold(entry.lock);
    os << "Active Worker Thread Priorities (core " << cpu << "):" << std::endl << std::string(41, '=') << std::endl;
    for (Node* node = entry.list.back(); node != nullptr; node = static_cast<Node*>(node->dnode_previous)) {
        const THREAD_STATE& worker = node->mValue;
        // Asked from the system, as the present priority differs from the recorded one whenever
        // something other than the list has changed it.
        int present = 0;
        (void)vxworks_task_priority_raw_get(worker.taskId, &present); // a task gone shows 0
        const auto state = static_cast<WorkerState>(worker.threadLocals[kWorkerStateWord]);
        os << "Thread '" << threadNameOf(worker.taskId) << "' (" << std::hex << worker.taskId << std::dec
           << ") has priority " << present << " (last set to " << worker.currentPriority << "), default priority "
           << worker.defaultPriority << ", start tick " << worker.startTick << ", ticks before aging "
           << worker.ticksBeforeAging << ", worker state '" << WorkerStateString(state)
           << "', and order instance index " << Orderer::OrderInstance::IndexIn(worker.threadLocals) << std::endl;
    }
    os << std::string(32, '=') << std::endl;
}

void Dispatcher::DisplayWorkers(std::ostream& os)
{
    os << "writebackOrderer nextEnterIndex = " << mWritebackOrderer->NextEnterIndex() << std::endl;
    os << "writebackOrderer nextLeaveIndex = " << mWritebackOrderer->NextLeaveIndex() << std::endl;
    os << "readaheadOrderer nextEnterIndex = " << mReadaheadOrderer->NextEnterIndex() << std::endl;
    os << "readaheadOrderer nextLeaveIndex = " << mReadaheadOrderer->NextLeaveIndex() << std::endl;
    for (unsigned long cpu = 0; cpu < PerCpuWorkerList::kCores; ++cpu) {
        mWorkerList.DisplayPerCoreWorkerList(os, cpu);
    }
}

// The counters are read one after the other without a lock, so the figures are a snapshot. A
// reader counts as active from receiving a message until its read-ahead is finished.
void Dispatcher::DisplayThreadActivity(std::ostream& os)
{
    os << "Thread Activity:" << std::endl
       << "================" << std::endl
       << std::endl
       << "Active Reader threads = " << mActiveReaders.load() << " / " << kReadThreads << std::endl
       << "Active Writer threads = " << mActiveWriters.load() << " / " << kWriteThreadsShown << std::endl;
}

std::string Dispatcher::WorkerStateString(WorkerState state)
{
    // Indexed by the value of WorkerState, so the texts must stay in the order of the enumeration.
    // A value beyond the table reads "unknown".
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

namespace {

int displayWorkersCommand(int, char**, std::ostream& out)
{
    Dispatcher::GetInstance()->DisplayWorkers(out);
    return 0;
}

int threadActivityCommand(int, char**, std::ostream& out)
{
    Dispatcher::GetInstance()->DisplayThreadActivity(out);
    return 0;
}

void dispatcherDiags(std::ostream& os) { os << "These are the diags for the Dispatcher" << std::endl; }

// Made on first use: the dispatcher, made by whoever first asks for it,
// may register its context before this file's statics are made.
DiagnosticHandler& dispatcherDiagnosticsHandler()
{
    // The handler is not deleted, so that contexts can still use it while the process shuts down.
    static DiagnosticHandler* const handler = new DiagnosticHandler(dispatcherDiags, "Dispatcher", 45);
    return *handler;
}

// Registered when the process loads, with the other handlers.
[[maybe_unused]] DiagnosticHandler& registeredDispatcherDiagnosticsHandler = dispatcherDiagnosticsHandler();

} // namespace

Dispatcher::DispatcherPerLunDiagnosticContext::DispatcherPerLunDiagnosticContext(Dispatcher& dispatcher)
    : mDispatcher(dispatcher)
{
    dispatcherDiagnosticsHandler().RegisterContext(this);
}

ConsoleCommand displayWorkersConsoleCommand("displayWorkers", "Displays the priority of all the active worker threads",
                                            displayWorkersCommand, "", false);
ConsoleCommand threadActivityConsoleCommand("threadActivity",
                                            "Displays the number of currently active read/write threads",
                                            threadActivityCommand, "", false);
