/*
 * Lets threads do background work only while their process owns the current chunk. A unit of work
 * enters through start, which blocks until that is so, and leaves through stop, where the last
 * thread out may hand the chunk on; the halt points in between do both when a halt or the clock
 * asks. Threads that must wait, halters included, link a stack-held waiter into a process's list
 * and sleep on a task event. The scheduler lock guards the chunk owner, the halt counts and the
 * registries, while the queue's start, stop and schedule are called without it.
 */
#include "ixo/scheduler/BgSched.h"

#include <climits>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "platform/vx/taskLib.h"

Trace BgSchedTraceVRBL("bgsched", "vrbl", "flow", false);
Trace BgSchedTraceVRBM("bgsched", "vrbm", "flow", false);
Trace BgSchedTraceVRBH("bgsched", "vrbh", "flow", false);
Trace BgSchedTraceSwitchboard("bgsched", "switchboard", "flow", false);
Trace BgSchedTraceInfo("bgsched", "info", "default", true);
Trace BgSchedTraceWarn("bgsched", "warn", "default", true);
Trace BgSchedTraceError("bgsched", "error", "default", true);

namespace {

constexpr unsigned long kLockLevel = 88;
// In VxWorks a smaller number is more urgent, so 100 ranks above the whole queue range of 117 to
// 202.
constexpr int kLockPriority = 100;
constexpr unsigned long kQueueLevels = 24;
constexpr int kQueueTopPriority = 117;
constexpr int kQueueBottomPriority = 202;
// Sent to a thread blocked on a process when its wait may be over.
constexpr int kChunkEvent = 8;
// These lengths are in microseconds; the constructor multiplies them by timebase_us(), so the
// fields it fills are in time base ticks and compare directly with getTimebase().
constexpr UINT64 kOneSecondUs = 1000000;
constexpr UINT64 kThreeSecondsUs = 3000000;
constexpr UINT64 kChunkLengthUs = 5000000;
constexpr UINT64 kWarningThresholdUs = 10000000;
constexpr UINT64 kWarningPeriodUs = 3600000000ull;

constexpr const char* kCommandUsage =
    "Perform operations on the (new, multi-level-feedback-queue-based) background scheduler.\n"
    "Usage is \"ixo bgsched <subcommand>\", where <subcommand> is one of the following:\n"
    "\tstate: Display diagnostic information\n"
    "\thalt: Halt all background processes\n"
    "\thalt <bgpname>: Halt the background process with name <bgpname>\n"
    "\tresume: Resume all background processes\n"
    "\tresume <bgpname>: Resume the background process with name <bgpname>\n"
    "\tperf [reset]: Display/reset performance accumulators";

} // namespace

// ---- The singleton ---------------------------------------------------------

BgSched* BgSched::GetInstance()
{
    // Never destroyed: background threads may still run while the process exits.
    static const std::string* schedulerName = new std::string("gbgs");
    static BgSched* instance = new BgSched(*schedulerName);
    // Made with the singleton, so the command exists from start-up on.
    [[maybe_unused]] static const ConsoleCommand* command = new ConsoleCommand(
        "bgsched", "Perform operations on the (new, multi-level-feedback-queue-based) background scheduler",
        bgSchedCommandHandler, kCommandUsage, true);
    return instance;
}

BgSched::BgSched(const std::string& schedulerName)
    : name(schedulerName), lock((name + "-l").c_str(), kLockLevel),
      queue(kQueueLevels, kQueueTopPriority, kQueueBottomPriority, false, name + "-q"),
      oneSecond(kOneSecondUs * timebase_us()), threeSeconds(kThreeSecondsUs * timebase_us()),
      chunkLength(kChunkLengthUs * timebase_us()), warningThreshold(kWarningThresholdUs * timebase_us()),
      diagnosticContext(this)
{
    BgSchedDiagnosticHandler.RegisterContext(&diagnosticContext);
}

BgSched::~BgSched()
{
    IXO_ASSERT_CMP("curProc", curProc, ==, "__null", nullptr);
    IXO_ASSERT("bgps.empty()", bgps.empty());
    IXO_ASSERT("bgps_by_name.empty()", bgps_by_name.empty());
    IXO_ASSERT("bgps_by_id.empty()", bgps_by_id.empty());
    IXO_ASSERT_CMP("haltCount", haltCount, ==, "0", 0);
}

void BgSched::lockAtPriority(int& priority)
{
    priority = kLockPriority;
    GenericLockPriorityCeiling<LockObject, static_cast<void (LockObject::*)()>(&LockObject::LockExclusive)>(lock,
                                                                                                            priority);
}

void BgSched::unlockAtPriority(int& priority)
{
    GenericLockReleasePriorityCeiling<LockObject, &LockObject::LockRelease>(lock, priority);
}

void BgSched::sleepUnlocked()
{
    // Callers link their waiter before this, so a wake-up sent once the lock is free still finds
    // them. The plain lock calls leave the caller's priority record alone. Waking proves nothing
    // about the chunk, so callers test their condition again.
    lock.LockRelease();
    vxworks_event_receive(kChunkEvent);
    lock.LockExclusive();
}

// ---- Background processes --------------------------------------------------

BgSched::BackgroundProcess::ChunkWaiter::~ChunkWaiter()
{
    // Holds because wakeChunkWaiters unlinks a waiter before it sends the event that lets the
    // waiter's scope end.
    IXO_ASSERT_CMP("dnode_next", dnode_next, ==, "__null", nullptr);
    IXO_ASSERT_CMP("dnode_previous", dnode_previous, ==, "__null", nullptr);
}

BgSched::BackgroundProcess::BackgroundProcess(bgp_id processId, const std::string& processName)
    : BackgroundProcess(processId, processName, BgSched::GetInstance())
{
}

BgSched::BackgroundProcess::BackgroundProcess(bgp_id processId, const std::string& processName, BgSched* owner)
    : id(processId), name(processName), scheduler(owner), group(owner->queue, processName),
      warnLimiter(kWarningPeriodUs * timebase_us())
{
    init();
}

void BgSched::BackgroundProcess::init()
{
    int priority = 0;
    scheduler->lockAtPriority(priority);
    IXO_ASSERT_CMP("dnode_next", dnode_next, ==, "__null", nullptr);
    IXO_ASSERT_CMP("dnode_previous", dnode_previous, ==, "__null", nullptr);
    scheduler->bgps.push_back(this);
    IXO_ASSERT("scheduler.bgps_by_name.find(name) == scheduler.bgps_by_name.end()",
               scheduler->bgps_by_name.find(name) == scheduler->bgps_by_name.end());
    IXO_ASSERT("scheduler.bgps_by_id.find(id) == scheduler.bgps_by_id.end()",
               scheduler->bgps_by_id.find(id) == scheduler->bgps_by_id.end());
    // A map's emplace leaves an existing entry in place, so names and ids must be unique for
    // lookup and removal to reach the right process.
    scheduler->bgps_by_name.emplace(name, this);
    scheduler->bgps_by_id.emplace(id, this);
    scheduler->unlockAtPriority(priority);
}

BgSched::BackgroundProcess::~BackgroundProcess()
{
    int priority = 0;
    scheduler->lockAtPriority(priority);
    scheduler->bgps.remove(this);
    auto byName = scheduler->bgps_by_name.find(name);
    IXO_ASSERT("itn != scheduler.bgps_by_name.end()", byName != scheduler->bgps_by_name.end());
    if (byName != scheduler->bgps_by_name.end()) {
        IXO_ASSERT_CMP("itn->second", byName->second, ==, "this", this);
        scheduler->bgps_by_name.erase(byName);
    }
    auto byId = scheduler->bgps_by_id.find(id);
    IXO_ASSERT("iti != scheduler.bgps_by_id.end()", byId != scheduler->bgps_by_id.end());
    if (byId != scheduler->bgps_by_id.end()) {
        IXO_ASSERT_CMP("iti->second", byId->second, ==, "this", this);
        scheduler->bgps_by_id.erase(byId);
    }
    // Waiters point back at this object, so none may be left when it goes, and its own halts must
    // have been resumed.
    IXO_ASSERT("waiters.empty()", waiters.empty());
    IXO_ASSERT_CMP("haltCount", haltCount, ==, "0", 0);
    scheduler->unlockAtPriority(priority);
}

bool BgSched::BackgroundProcess::shouldHalt() const { return haltCount + scheduler->haltCount > 0; }

void BgSched::BackgroundProcess::wakeChunkWaiters()
{
    while (!waiters.empty()) {
        ChunkWaiter* waiter = waiters.front();
        waiters.remove(waiter);
        // The waiter's memory belongs to its thread from here on.
        vxworks_event_send(waiter->tid, kChunkEvent);
    }
}

void BgSched::BackgroundProcess::IncStartedThreads()
{
    ++numStartedThreads;
    IXO_ASSERT("IncStartedThreads", numStartedThreads != 0);
}

void BgSched::BackgroundProcess::DecStartedThreads()
{
    // Tested before the decrement: 0 minus 1 would wrap to 4294967295 and the chunk would look
    // busy.
    IXO_ASSERT("DecStartedThreads", numStartedThreads != 0);
    --numStartedThreads;
}

// ---- Units of work ---------------------------------------------------------

void BgSched::waitForChunk(BackgroundProcess* bgp)
{
    while (curProc != bgp || bgp->shouldHalt()) {
        BackgroundProcess::ChunkWaiter waiter(bgp, vx::taskIdSelf());
        bgp->waiters.push_back(&waiter);
        // An idle scheduler is set going by the thread that wants work. Its waiter is linked first
        // because only a process with waiters can be chosen; if it wins, its own event has been
        // sent before it goes to sleep.
        if (curProc == nullptr && !switchboardRunning) {
            scheduleNext();
        }
        sleepUnlocked();
    }
}

void BgSched::start(BackgroundProcess* bgp, bool lockHeld, int* oldPriorityIfHeld)
{
    IXO_ASSERT("oldPriorityIfHeld", lockHeld == (oldPriorityIfHeld != nullptr));
    int priority = 0;
    int* record = lockHeld ? oldPriorityIfHeld : &priority;
    if (!lockHeld) {
        lockAtPriority(*record);
    }
    waitForChunk(bgp);
    // Counted before the lock is released, so that no one can see the chunk as unused and end it
    // in between.
    bgp->IncStartedThreads();
    unlockAtPriority(*record);
    queue.start();
}

void BgSched::stop(BackgroundProcess* bgp, bool endChunk, bool releaseLock, int* oldPriority)
{
    IXO_ASSERT("oldPriority", releaseLock == (oldPriority == nullptr));
    queue.stop();
    int priority = 0;
    lockAtPriority(priority);
    IXO_ASSERT_CMP("bgp", bgp, ==, "curProc", curProc);
    bgp->DecStartedThreads();
    // Within stop, only the last thread out can end the chunk. With two threads started, the first
    // stop takes the count from 2 to 1 and its endChunk has no effect; the second reaches 0 and
    // decides.
    if (bgp->NumStartedThreads() == 0) {
        // Comes before scheduleNext, which resets the start time that the warning is measured
        // from.
        checkForWarning(bgp, endChunk);
        if (endChunk) {
            scheduleNext();
        }
    }
    if (releaseLock) {
        unlockAtPriority(priority);
        return;
    }
    *oldPriority = priority;
}

void BgSched::yieldChunk(BackgroundProcess* bgp)
{
    int saved = 0;
    // The lock taken inside stop is released inside start, through the same record. While other
    // threads of the process are still started the chunk stays, and start then goes straight on
    // unless a halt is in force.
    stop(bgp, true, false, &saved);
    start(bgp, true, &saved);
}

void BgSched::schedule(BackgroundProcess* bgp)
{
    queue.schedule();
    int priority = 0;
    lockAtPriority(priority);
    const bool halted = bgp->shouldHalt();
    unlockAtPriority(priority);
    // The answer may be out of date once the lock is gone. waitForChunk tests the halt counts
    // again, so a halt lifted meanwhile costs at most a wait for another chunk.
    if (halted) {
        yieldChunk(bgp);
    }
}

void BgSched::scheduleMaybeChunkComplete(BackgroundProcess* bgp)
{
    queue.schedule();
    int priority = 0;
    lockAtPriority(priority);
    // A chunk is used up only past its full length: at exactly 5 seconds it still runs on.
    const bool yield = bgp->shouldHalt() || chunkUsedUp(getTimebase());
    unlockAtPriority(priority);
    if (yield) {
        yieldChunk(bgp);
    }
}

bool BgSched::timeToCompleteChunk(BackgroundProcess*)
{
    int priority = 0;
    lockAtPriority(priority);
    const bool usedUp = chunkUsedUp(getTimebase());
    unlockAtPriority(priority);
    return usedUp;
}

void BgSched::accountOnProcTime(BackgroundProcess*) { queue.schedule(); }

UINT64 BgSched::getTotalBackgroundRunTime() const
{
    // The queue's total is 64 bits wide: read it whole, under its lock.
    LockObject::SharedLockInstance hold(&queue.queueLock);
    return queue.totalOnprocTicks / timebase_us();
}

// ---- Halting ---------------------------------------------------------------

void BgSched::halt(BackgroundProcess* bgp)
{
    int priority = 0;
    lockAtPriority(priority);
    haltLocked(bgp);
    unlockAtPriority(priority);
}

void BgSched::resume(BackgroundProcess* bgp)
{
    int priority = 0;
    lockAtPriority(priority);
    resumeLocked(bgp);
    unlockAtPriority(priority);
}

void BgSched::haltLocked(BackgroundProcess* bgp)
{
    // The caller must not be inside a started unit of the work it halts: the chunk ends only once
    // the started count is 0, so it would wait for itself.
    INT32& count = bgp == nullptr ? haltCount : bgp->haltCount;
    IXO_ASSERT_CMP("haltCount", count, <, "INT_MAX", INT_MAX);
    // Raised before the wait, so that no further thread of a halted process gets through
    // waitForChunk; those already working go on until their next halt point or stop.
    ++count;
    // The end of the running chunk wakes every waiter of its process.
    while (bgp == nullptr ? curProc != nullptr : curProc == bgp) {
        BackgroundProcess::ChunkWaiter waiter(curProc, vx::taskIdSelf());
        curProc->waiters.push_back(&waiter);
        sleepUnlocked();
    }
}

void BgSched::resumeLocked(BackgroundProcess* bgp)
{
    if (bgp != nullptr) {
        IXO_ASSERT("(bgp->GetHaltCount() <= 0) || (curProc != bgp)", bgp->GetHaltCount() <= 0 || curProc != bgp);
    } else {
        IXO_ASSERT("(haltCount <= 0) || (curProc == NULL)", haltCount <= 0 || curProc == nullptr);
    }
    INT32& count = bgp == nullptr ? haltCount : bgp->haltCount;
    // A resume without a halt is dropped, so that it cannot cancel a later halt.
    if (count > 0) {
        // Halts nest: after two, the count goes 2, 1, 0 and only the second resume takes effect.
        // No waiter is woken here; with the scheduler idle, tick makes a new decision once three
        // seconds have passed.
        --count;
    }
}
