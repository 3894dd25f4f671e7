/*
 * Schedules groups of threads by multilevel feedback: each level has a task priority and an
 * allotment of processor time, and a group that uses up its allotment drops one level. A thread
 * joins a group, calls start, then schedule at intervals, then stop, and leaves the group only
 * after that. Every schedule charges the time used to the thread, its group and the queue, and may
 * move the group, which changes the priority of its started threads. tick lifts the groups on
 * lower levels back to the top once per boost period. The levels, maps and counters are changed
 * under queueLock, while the pauser gates are passed outside it.
 */
#include "ixo/foundation/MLFQueue.h"

#include <utility>

#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "platform/vx/taskLib.h"

Trace MLFQTraceVRBL("mlfq", "vrbl", "flow", false);
Trace MLFQTraceVRBM("mlfq", "vrbm", "flow", false);
Trace MLFQTraceVRBH("mlfq", "vrbh", "flow", false);
Trace MLFQTraceInfo("mlfq", "info", "default", true);
Trace MLFQTraceWarn("mlfq", "warn", "default", true);
Trace MLFQTraceError("mlfq", "error", "default", true);

namespace {

constexpr unsigned long kQueueLockLevel = 89;
constexpr int kQueuePauserLevel = 26;
constexpr int kGroupPauserLevel = 27;
// Allotments are in microseconds of processor time, 1 ms to 100 ms. The constructor multiplies
// them by timebase_us() so that they compare directly with fast ticks.
constexpr UINT64 kShortestAllotmentUs = 1000;
constexpr UINT64 kLongestAllotmentUs = 100000;
constexpr UINT64 kWarnThresholdUs = 100000;
// One hour in microseconds, scaled to fast ticks where the limiter is built.
constexpr UINT64 kWarnIntervalUs = 3600000000ull;

const char* taskNameOf(int tid)
{
    const char* name = vx::taskName(tid);
    return name == nullptr ? "" : name;
}

} // namespace

UINT64 MLFQueue::Microseconds(UINT64 fastTicks) { return ticksToUs(fastTicks); }

MLFQueue::Hold::Hold(LockObject& lock) : mLock(lock)
{
    // The cast picks the overload of LockExclusive that takes no arguments. Release happens in the
    // destructor, so early returns such as the one in tick() still give the lock back.
    GenericLockPriorityCeiling<LockObject, static_cast<void (LockObject::*)()>(&LockObject::LockExclusive)>(mLock,
                                                                                                            mPriority);
}

MLFQueue::Hold::~Hold() { GenericLockReleasePriorityCeiling<LockObject, &LockObject::LockRelease>(mLock, mPriority); }

// Members are initialized in declaration order, so name must stay declared ahead of queueLock and
// queuePauser, whose own names are built from it.
MLFQueue::MLFQueue(unsigned long n, int t, int b, bool withPausers, std::string queueName)
    : ShortestAllotmentTicks(kShortestAllotmentUs * timebase_us()),
      LongestAllotmentTicks(kLongestAllotmentUs * timebase_us()), boostPeriodTicks(cached_sysclk_rate_get()),
      warnThresholdTicks(kWarnThresholdUs * timebase_us()), numQueues(static_cast<UINT32>(n)), topPriority(t),
      bottomPriority(b), name(std::move(queueName)), queueLock((name + "-l").c_str(), kQueueLockLevel),
      queuePauser(name + "-h", kQueuePauserLevel), usePauser(withPausers),
      diagnosticHandler(&MLFQueueDiagnosticHandler), diagnosticContext(this)
{
    diagnosticHandler->RegisterContext(&diagnosticContext);
    Hold hold(queueLock);
    IXO_ASSERT_CMP("ShortestAllotmentTicks", ShortestAllotmentTicks, <=, "LongestAllotmentTicks",
                   LongestAllotmentTicks);
    IXO_ASSERT_CMP("TopAllowedPriority", TopAllowedPriority, <=, "t", t);
    IXO_ASSERT_CMP("t", t, <=, "b", b);
    IXO_ASSERT_CMP("b", b, <, "BottomAllowedPriority", BottomAllowedPriority);
    IXO_ASSERT_CMP("n", n, !=, "0", 0ul);
    // Leaves room for a distinct priority per level: priorities 10 to 12 admit at most 3 levels.
    IXO_ASSERT_CMP("static_cast<int>(n)", static_cast<int>(n), <=, "b - t + 1", b - t + 1);
    addLevels();
    lastResetTime = static_cast<int>(tick_get_syscall());
}

// Spreads priorities and allotments evenly, multiplying before dividing to keep precision. With 4
// levels over priorities 100 to 120, they get 100, 105, 110 and 120, and allotments of 1, 25.75,
// 50.5 and 100 ms.
void MLFQueue::addLevels()
{
    const UINT32 span = static_cast<UINT32>(bottomPriority - topPriority);
    const UINT64 range = LongestAllotmentTicks - ShortestAllotmentTicks;
    for (UINT32 i = 0; i + 1 < numQueues; ++i) {
        queues.push_back(new PriQueue(i, topPriority + static_cast<int>(span * i / numQueues),
                                      ShortestAllotmentTicks + range * i / numQueues));
    }
    // The last level is added apart so that it gets the exact bottom priority and longest
    // allotment despite the rounding division. A queue with a single level consists of just this
    // one.
    queues.push_back(new PriQueue(numQueues - 1, bottomPriority, LongestAllotmentTicks));
}

// Every thread must have left and every group must be destroyed first, since groups keep a
// reference to this queue and unlink themselves from its levels.
MLFQueue::~MLFQueue()
{
    IXO_ASSERT("threads.empty()", threads.empty());
    IXO_ASSERT("task_groups_by_name.empty()", task_groups_by_name.empty());
    IXO_ASSERT_CMP("groupCount", groupCount, ==, "0", 0u);
    queues.clearAndDelete();
}

// Finds the calling thread's own entry by task id. The caller must hold queueLock, as the map
// changes when threads join or leave.
MLFQueue::Task* MLFQueue::callerTask(const char* foundText) const
{
    const int tid = vx::taskIdSelf();
    auto it = threads.find(tid);
    IXO_ASSERT(foundText, it != threads.end());
    if (it == threads.end()) {
        return nullptr;
    }
    IXO_ASSERT_CMP("it->first", it->first, ==, "tid", tid);
    return it->second;
}

MLFQueue::TaskGroup* MLFQueue::forward(void (Task::*operation)())
{
    Hold hold(queueLock);
    Task* task = callerTask("it != threads.end()");
    (task->*operation)();
    // The group stays valid after the lock is released, because the calling thread is still a
    // member and a group must have no tasks when it is destroyed.
    return &task->group;
}

void MLFQueue::start()
{
    if (usePauser) {
        queuePauser.enter();
    }
    // The group gate can only be entered afterwards, since the group is known once the lookup
    // under the lock has returned it. From here until stop() the thread counts as inside both
    // gates.
    TaskGroup* group = forward(&Task::start);
    if (usePauser) {
        group->groupPauser.enter();
    }
}

void MLFQueue::schedule()
{
    if (usePauser) {
        queuePauser.exit();
    }
    TaskGroup* group = forward(&Task::schedule);
    if (!usePauser) {
        return;
    }
    // A halted gate stops the thread here.
    group->groupPauser.exit();
    // Both gates are entered again in the same order as in start(), so the thread is back inside
    // them when schedule() returns.
    queuePauser.enter();
    group->groupPauser.enter();
}

void MLFQueue::stop()
{
    // The final accounting runs while the thread is still inside both gates.
    TaskGroup* group = forward(&Task::stop);
    if (usePauser) {
        queuePauser.exit();
        group->groupPauser.exit();
    }
}

void MLFQueue::tick()
{
    Hold hold(queueLock);
    Level top = queues.begin();
    IXO_ASSERT("top != queues.end()", top != queues.end());
    const UINT32 now = tick_get_syscall();
    // Measured from the last boost, so that a caller ticking more often than
    // once a period still boosts once a period; the difference survives the
    // wrap of the tick count.
    if (static_cast<int>(now - static_cast<UINT32>(lastResetTime)) < boostPeriodTicks) {
        return;
    }
    // Set to the current time, not advanced by one period, so a late tick causes one boost and no
    // burst of catching up.
    lastResetTime = static_cast<int>(now);
    Level level = top;
    // Starts below the top level: groups already there need no boost, and move() asserts that a
    // group sent to the top comes from another level.
    for (++level; level != queues.end(); ++level) {
        level->moveTaskGroups(top);
    }
}

void MLFQueue::halt()
{
    // Without pausers no thread enters the gate, so halting it would hold nobody.
    IXO_ASSERT("usePauser", usePauser);
    if (usePauser) {
        queuePauser.halt();
    }
}

void MLFQueue::resume()
{
    IXO_ASSERT("usePauser", usePauser);
    if (usePauser) {
        queuePauser.resume();
    }
}

MLFQueue::PriQueue::~PriQueue() { IXO_ASSERT("queue.empty()", queue.empty()); }

void MLFQueue::PriQueue::moveTaskGroups(Level to)
{
    // Moving into the same level would put each group back on the list being emptied, and the loop
    // below would not end.
    IXO_ASSERT("to.get() != this", to.get() != this);
    while (!queue.empty()) {
        // move() unlinks the group from this list, which is what makes the loop advance.
        queue.front()->move(to);
    }
}

MLFQueue::TaskGroup::TaskGroup(MLFQueue& queue, std::string groupName)
    : parent(queue), name(std::move(groupName)), groupPauser(name + "-h", kGroupPauserLevel),
      onprocWarnLimiter(kWarnIntervalUs * timebase_us())
{
    Hold hold(parent.queueLock);
    Level top = parent.queues.begin();
    IXO_ASSERT("top != parent.queues.end()", top != parent.queues.end());
    // A new group begins at the top level, with the shortest allotment when there are several
    // levels.
    top->queue.push_back(this);
    curPriQueue = top;
    ++parent.groupCount;
    IXO_ASSERT_CMP("parent.groupCount", parent.groupCount, !=, "0", 0u);
    // emplace leaves an existing entry alone, so a duplicate name keeps the first group in the map
    // and shows up as false here.
    const bool isNew = parent.task_groups_by_name.emplace(name, this).second;
    IXO_ASSERT("parent.task_groups_by_name.find(name) == parent.task_groups_by_name.end()", isNew);
}

MLFQueue::TaskGroup::~TaskGroup()
{
    Hold hold(parent.queueLock);
    IXO_ASSERT("tasks.empty()", tasks.empty());
    IXO_ASSERT_CMP("parent.groupCount", parent.groupCount, !=, "0", 0u);
    --parent.groupCount;
    IXO_ASSERT("curPriQueue != parent.queues.end()", curPriQueue != parent.queues.end());
    curPriQueue->queue.remove(this);
    auto itm = parent.task_groups_by_name.find(name);
    IXO_ASSERT("itm != parent.task_groups_by_name.end()", itm != parent.task_groups_by_name.end());
    if (itm != parent.task_groups_by_name.end()) {
        IXO_ASSERT_CMP("itm->second", itm->second, ==, "this", this);
        parent.task_groups_by_name.erase(itm);
    }
    IXO_ASSERT_CMP("dnode_next", dnode_next, ==, "__null", nullptr);
    IXO_ASSERT_CMP("dnode_previous", dnode_previous, ==, "__null", nullptr);
}

void MLFQueue::TaskGroup::join()
{
    Hold hold(parent.queueLock);
    const int tid = vx::taskIdSelf();
    auto& tgm = parent.threads;
    auto it = tgm.find(tid);
    // A thread belongs to at most one group of a queue, because the map has one entry per task id.
    IXO_ASSERT("it == tgm.end()", it == tgm.end());
    // Owned by the group's membership: leave() deletes it.
    auto* task = new Task(tid, *this);
    tgm.emplace(tid, task);
    tasks.push_back(task);
}

void MLFQueue::TaskGroup::leave()
{
    Hold hold(parent.queueLock);
    Task* task = parent.callerTask("it != tgm.end()");
    IXO_ASSERT("!task->started()", !task->started());
    // Unlinking from another group's list would corrupt both.
    IXO_ASSERT("task->isGroup(this)", task->isGroup(this));
    // Both the map entry and the list link must go before the delete; the erase still reads
    // task->tid, and the Task destructor asserts that its links are null.
    parent.threads.erase(task->tid);
    tasks.remove(task);
    delete task;
}

// Takes the lock itself, unlike callerTask(). The result remains usable after the release because
// a Task is deleted only by its own thread, in leave().
MLFQueue::Task* MLFQueue::TaskGroup::callingTask() const
{
    Hold hold(parent.queueLock);
    return parent.callerTask("it != tgm.end()");
}

bool MLFQueue::TaskGroup::callerStarted() const
{
    Task* task = callingTask();
    IXO_ASSERT("task->isGroup(this)", task->isGroup(this));
    return task->started();
}

// The caller may belong to another group, which gives false, but it must have joined some group of
// this queue.
bool MLFQueue::TaskGroup::callerInGroup() const { return callingTask()->isGroup(this); }

// Moves go either to the top from any lower level or down by exactly one. The caller holds
// queueLock.
void MLFQueue::TaskGroup::move(Level to)
{
    const UINT32 from = curPriQueue->getIndex();
    if (to == parent.queues.begin()) {
        IXO_ASSERT_CMP("curPriQueue->getIndex()", from, !=, "0", 0u);
        movedUpFrom.Add(from);
    } else {
        IXO_ASSERT_CMP("curPriQueue->getIndex() + 1", from + 1, ==, "to->getIndex()", to->getIndex());
        movedDownFrom.Add(from);
    }
    curPriQueue->queue.remove(this);
    curPriQueue = to;
    to->queue.push_back(this);
    // Time beyond the allotment is dropped.
    onprocSinceMove = 0;
    for (Task& task : tasks) {
        // Threads that have not started keep their own priority; start() gives them the level's
        // priority later.
        if (task.started()) {
            task.changePriority(to->priority);
        }
    }
}

void MLFQueue::TaskGroup::addTime(const std::string& threadName, int, UINT64 onprocTicks, UINT64 now)
{
    // The allotment is shared by the whole group: with 1 ms, two threads that use 600 us each
    // bring it to 1200 us, and the second call moves the group down.
    onprocSinceMove += onprocTicks;
    totalOnprocTicks += onprocTicks;
    parent.totalOnprocTicks += onprocTicks;
    IXO_ASSERT("next != parent.queues.end()", curPriQueue != parent.queues.end());
    if (onprocTicks > parent.warnThresholdTicks) {
        // Asked whether or not the message is written, so that its memory of
        // the last warning stays true.
        const bool warn = onprocWarnLimiter.warnNow(now, onprocTicks);
        // A warning held back by the limiter still goes to the verbose trace.
        Trace& trace = warn ? MLFQTraceWarn : MLFQTraceVRBL;
        if (Trace::IsEnabled() && trace.IsTracing()) {
            trace << std::dec << "[" << taskNameOf(vx::taskIdSelf()) << "] "
                  << "Thread " << threadName << " onproc for " << onprocTicks << " fast ticks ("
                  << TimeDumper(Microseconds(onprocTicks), 2) << ") between schedules (warning threshold "
                  << parent.warnThresholdTicks << " (" << TimeDumper(Microseconds(parent.warnThresholdTicks), 2)
                  << ")) at priority " << curPriQueue->priority << std::endl;
        }
    }
    Level next = curPriQueue;
    ++next;
    // One call moves the group down by one level at most, however long the thread ran. On the last
    // level there is no next, so the group stays until a boost.
    if (onprocSinceMove >= curPriQueue->allotmentTicks && next != parent.queues.end()) {
        move(next);
    }
}

void MLFQueue::TaskGroup::IncStartedThreads()
{
    ++numStartedThreads;
    // Zero right after an increment would mean that the counter had wrapped.
    IXO_ASSERT_CMP("numStartedThreads", numStartedThreads, !=, "0", 0u);
}

void MLFQueue::TaskGroup::DecStartedThreads()
{
    IXO_ASSERT_CMP("numStartedThreads", numStartedThreads, !=, "0", 0u);
    --numStartedThreads;
}

MLFQueue::Task::Task(int threadId, TaskGroup& taskGroup) : tid(threadId), group(taskGroup), name(taskNameOf(threadId))
{
    IXO_ASSERT_CMP("dnode_next", dnode_next, ==, "__null", nullptr);
    IXO_ASSERT_CMP("dnode_previous", dnode_previous, ==, "__null", nullptr);
}

MLFQueue::Task::~Task()
{
    IXO_ASSERT("!started()", !started());
    IXO_ASSERT_CMP("dnode_next", dnode_next, ==, "__null", nullptr);
    IXO_ASSERT_CMP("dnode_previous", dnode_previous, ==, "__null", nullptr);
}

void MLFQueue::Task::start()
{
    IXO_ASSERT("!onprocTimeWhenLastAccounted", !onprocTimeWhenLastAccounted);
    IXO_ASSERT("!ticksWhenLastAccounted", !ticksWhenLastAccounted);
    IXO_ASSERT("!savedPriority", !savedPriority);
    onprocTimeWhenLastAccounted = getOnProcTime(0);
    sampleMark = getOnProcTime(0);
    ticksWhenLastAccounted = getTimebase();
    int priority = 0;
    vxworks_task_priority_get(tid, &priority);
    // Must be read before changePriority() below, or stop() would restore the level's priority in
    // place of the thread's own.
    savedPriority = priority;
    group.IncStartedThreads();
    changePriority(group.curPriQueue->priority);
}

void MLFQueue::Task::schedule()
{
    IXO_ASSERT("onprocTimeWhenLastAccounted", onprocTimeWhenLastAccounted.has_value());
    IXO_ASSERT("ticksWhenLastAccounted", ticksWhenLastAccounted.has_value());
    const UINT64 onproc = getOnProcTime(0);
    // With no earlier reading, the fallback makes the interval zero.
    const UINT64 onprocTicks = Elapsed(onprocTimeWhenLastAccounted.value_or(onproc), onproc);
    // Reuses the reading just charged, so consecutive intervals join without gaps or double
    // counting.
    onprocTimeWhenLastAccounted = onproc;
    onprocBetweenSchedules.Add(accumulator::saturate32(Microseconds(Elapsed(sampleMark, getOnProcTime(0)))));
    // Read afresh after the sample is recorded, so the cost of recording it stays out of the next
    // sample.
    sampleMark = getOnProcTime(0);
    totalOnprocTicks += onprocTicks;
    const UINT64 now = getTimebase();
    // May move the group and so change this thread's priority before the call returns.
    group.addTime(name, tid, onprocTicks, now);
    const UINT64 wallTicks = Elapsed(ticksWhenLastAccounted.value_or(now), now);
    ticksWhenLastAccounted = now;
    totalWallTicks += wallTicks;
    group.totalWallTicks += wallTicks;
    group.parent.totalWallTicks += wallTicks;
}

void MLFQueue::Task::stop()
{
    IXO_ASSERT("onprocTimeWhenLastAccounted", onprocTimeWhenLastAccounted.has_value());
    IXO_ASSERT("ticksWhenLastAccounted", ticksWhenLastAccounted.has_value());
    IXO_ASSERT("savedPriority", savedPriority.has_value());
    // Charges the last interval, and must come before the resets because it needs both earlier
    // readings.
    schedule();
    onprocTimeWhenLastAccounted.reset();
    onprocBetweenSchedules.Add(accumulator::saturate32(Microseconds(Elapsed(sampleMark, getOnProcTime(0)))));
    ticksWhenLastAccounted.reset();
    // Copied out before the reset clears it, for the restore at the end.
    const int saved = savedPriority.value_or(0);
    savedPriority.reset();
    group.DecStartedThreads();
    // Whatever level the group reached meanwhile.
    vxworks_task_priority_set(tid, saved);
}

void MLFQueue::Task::changePriority(int newPriority)
{
    // start() saves the thread's own priority before calling this, so there is a value for stop()
    // to restore.
    IXO_ASSERT("started()", started());
    vxworks_task_priority_set(tid, newPriority);
}
