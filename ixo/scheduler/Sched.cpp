/*
 * Passes one processor slot between jobs by semaphore hand-over: a round picks the next holder,
 * writes it to onProc and gives that job's semaphore, after which the yielding job waits on its
 * own. Construction and resume() ask for the slot, schedule() from the holder runs a round, and
 * pause() and destruction run one with a null caller. The list lock guards the choice of holder
 * and is let go before a thread waits for the slot. curPri is both the ageing score and, when 0,
 * the mark of a paused job, so rounds and adjustOsPriority() agree on who competes. Run time
 * counts from startRun() and feeds the per-job accumulators and the class totals behind the
 * throttling sleeps.
 */
#include "ixo/scheduler/Sched.h"

#include <algorithm>
#include <iomanip>
#include <stdexcept>

#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/taskLib.h"

Trace schedTraceVrblFlow("Sched", "vrbl", "flow", false);
Trace schedTraceVrbmFlow("Sched", "vrbm", "flow", false);
Trace schedTraceVrbhFlow("Sched", "vrbh", "flow", false);
Trace schedTraceAllWarn("Sched", "warn", "flow", true);
Trace schedTraceAllError("Sched", "error", "flow", true);
Trace schedTracePriChange("Sched", "pri", "flow", false);

// Hands SchedDiags over as the dump for "Sched"; the scheduler itself never calls it.
DiagnosticHandler ScheDiagnosticsHandler(SchedDiags, "Sched", 100);

namespace {

constexpr unsigned long kListLockLevel = 25;
// Starting score of a new job, high enough to win its first round unless a waiter has aged past
// it. A NORMAL newcomer scores 10000 + 1011 = 11011 there, which a NORMAL waiter that began at 1
// passes only in its eleventh round, with 11122.
constexpr UINT32 kInsertedPri = 10000;
// VxWorks task priorities run downwards: the smaller number is the more urgent, so 117 preempts
// 120 and 120 preempts 195.
constexpr int kMinorOsPri = 195;
constexpr int kElevatedOsPri = 120;
constexpr int kCriticalOsPri = 117;
constexpr UINT32 kDurationComponents = 2;
// The line the long-run error of CRITICAL jobs has always named.
constexpr int kCriticalErrorLine = 599;

struct ClassInfo {
    const char* padded;
    const char* plain;
    UINT32 basePri;
    int osPri;
};

// Indexed by JobControlBlock::Priority, so the rows must keep the order of the enum. REDUCED and
// RELAYOUT age equally fast at 511 and differ in their operating-system priority, 195 against 120.
constexpr ClassInfo kClasses[JobControlBlock::kNumPriorities] = {
    {"MINIMAL ", "MINIMAL", 1, kMinorOsPri},        {"REDUCED ", "REDUCED", 511, kMinorOsPri},
    {"NORMAL  ", "NORMAL", 1011, kMinorOsPri},      {"RELAYOUT", "RELAYOUT", 511, kElevatedOsPri},
    {"ELEVATED", "ELEVATED", 1511, kElevatedOsPri}, {"CRITICAL", "CRITICAL", 2011, kCriticalOsPri},
};

// Guards each index into kClasses. The enum's underlying type is unsigned, so the upper bound is
// the only one to test.
bool validClass(JobControlBlock::Priority priority) { return priority < JobControlBlock::kNumPriorities; }
bool critical(const JobControlBlock* job) { return job->extPri == JobControlBlock::CRITICAL; }

bool tracing(Trace& trace) { return Trace::IsEnabled() && trace.IsTracing(); }

const char* ownThreadName()
{
    const char* name = vx::taskName(vx::taskIdSelf());
    return name == nullptr ? "" : name;
}

const char* nameOf(const JobControlBlock* job) { return job == nullptr ? "NULL" : job->name.c_str(); }

const char* setPriName(JobControlBlock::Priority priority)
{
    return validClass(priority) ? kClasses[priority].plain : "unknownPri";
}

// The throttling sleep in ticks; the product is formed in 64 bits, since
// run times above about 71 seconds wrap it in 32.
int sleepTicks(UINT32 runTimeUs, UINT64 divisor)
{
    // With 1000 ticks a second, a run of 60000 us gives 60 ticks for the divisor 1000000, a sleep
    // as long as the run, and 20 ticks for 3000000, a third of it. Fractions of a tick are
    // dropped.
    return static_cast<int>(static_cast<UINT64>(cached_sysclk_rate_get()) * runTimeUs / divisor);
}

UINT64 clockTicksToUs(int ticks)
{
    return static_cast<UINT64>(ticks) * kMicrosecondsPerSecond / cached_sysclk_rate_get();
}

TimeDumper duration(UINT64 us) { return TimeDumper(us, kDurationComponents); }

} // namespace

// ---- Jobs ------------------------------------------------------------------

JobControlBlock::JobControlBlock(Priority priority, const std::string& jobName)
    : name(jobName), extPri(priority), threadId(vx::taskIdSelf())
{
    const int created = vxworks_binary_init(&wakeSem, name.c_str());
    IXO_ASSERT("created", created);
    // Takes the semaphore once up front so that it is empty; otherwise the first waitForSlot()
    // would return at once, without the slot having been handed over.
    vxworks_lock(wakeSem);
    // Must come before insert(): adjustOsPriority() compares osPri with the class priority and
    // changes the thread only where they differ.
    vxworks_task_priority_get(threadId, &osPri);
    Sched::GetInstance()->insert(this);
}

JobControlBlock::~JobControlBlock()
{
    // The job leaves the list before its semaphore goes, so no later round can choose it and give
    // a destroyed semaphore.
    Sched::GetInstance()->remove(this);
    vxworks_destroy(wakeSem);
}

void JobControlBlock::schedule() { Sched::GetInstance()->schedule(this); }

void JobControlBlock::pause()
{
    if (tracing(schedTraceVrbmFlow)) {
        schedTraceVrbmFlow << "JobControlBlock::pause: on " << name << std::endl;
    }
    Sched& sched = *Sched::GetInstance();
    JobControlBlock* holder = sched.whoOnProc();
    if (holder != this) {
        if (tracing(schedTraceAllError)) {
            schedTraceAllError << "JCB::pause: this = " << name
                               << " on proc = " << (holder == nullptr ? "" : holder->name) << std::endl;
        }
        IXO_ASSERT_CMP("this", this, ==, "sched.whoOnProc ()", holder);
    }
    // Books the run here because the round below gets a null caller and so books nothing for this
    // job.
    Sched::addRun(this);
    // From here on the job neither ages nor counts as active. This has to precede
    // adjustOsPriority(), which would otherwise still see it competing and keep the low classes
    // boosted on its account.
    curPri = 0;
    // The paused thread runs at 120 whatever its class. osPri is left alone and keeps the value
    // that resume() puts back.
    vxworks_task_priority_set(threadId, kElevatedOsPri);
    if (extPri >= RELAYOUT) {
        sched.adjustOsPriority(nullptr);
    }
    sched.schedule(nullptr);
}

void JobControlBlock::resume()
{
    if (tracing(schedTraceVrbmFlow)) {
        schedTraceVrbmFlow << "JobControlBlock::resume: on " << name << std::endl;
    }
    Sched& sched = *Sched::GetInstance();
    // curPri is still 0 at this point, so this flag is what makes adjustOsPriority() treat the job
    // as active.
    resuming = 1;
    // Undoes the 120 set by pause(). adjustOsPriority() would not do it, since it skips the system
    // call when osPri already equals the class priority.
    vxworks_task_priority_set(threadId, osPri);
    // A pass skips paused jobs, so a boost from before the pause may outlive its reason; a boosted
    // job therefore has its priority worked out again even in a low class.
    if (extPri >= RELAYOUT || boosted) {
        sched.adjustOsPriority(this);
    }
    sched.schedule(this);
    // By now schedule() has set curPri to 1, so the job stays active without the flag.
    resuming = 0;
}

JobControlBlock::Priority JobControlBlock::setPri(Priority newPri)
{
    const Priority oldPri = extPri;
    if (newPri == oldPri) {
        if (tracing(schedTraceAllWarn)) {
            schedTraceAllWarn << "[" << ownThreadName() << "] "
                              << "JobControlBlock::setPri: WARNING: " << name << " old pri == new pri "
                              << static_cast<UINT32>(oldPri) << std::endl;
        }
        return oldPri;
    }
    if (tracing(schedTraceVrbmFlow)) {
        schedTraceVrbmFlow << "[" << ownThreadName() << "] "
                           << "JobControlBlock::setPri: "
                           << "changing from " << static_cast<UINT32>(oldPri) << " to " << static_cast<UINT32>(newPri)
                           << " on " << name << std::endl;
    }
    if (tracing(schedTracePriChange)) {
        schedTracePriChange << "[" << ownThreadName() << "] "
                            << "JobControlBlock::setPri: "
                            << " changing from " << setPriName(oldPri) << "(" << static_cast<UINT32>(oldPri) << ")"
                            << " to " << setPriName(newPri) << "(" << static_cast<UINT32>(newPri) << ")"
                            << " on " << name << std::endl;
    }
    extPri = newPri;
    // Applied to the thread directly because adjustOsPriority() only records the new value for a
    // paused job. A change to a low class has no branch here: an active job gets it from the pass
    // below, a paused one from resume().
    if (newPri == RELAYOUT || newPri == ELEVATED) {
        vxworks_task_priority_set(threadId, kElevatedOsPri);
    } else if (newPri == CRITICAL) {
        vxworks_task_priority_set(threadId, kCriticalOsPri);
    }
    // Only the rate of ageing changes; the score already collected in curPri is kept, and the new
    // rate counts from the next round.
    basePri = Sched::mapExternalPri(newPri);
    Sched::GetInstance()->adjustOsPriority(this);
    return oldPri;
}

std::string JobControlBlock::stringFromPri(Priority priority)
{
    return validClass(priority) ? kClasses[priority].padded : "UNKNOWN EXTERNAL PRIORITY ON THREAD!";
}

// ---- The scheduler ---------------------------------------------------------

Sched* Sched::GetInstance()
{
    // Never destroyed: jobs may still yield while the process exits.
    static Sched* instance = new Sched;
    return instance;
}

Sched::Sched() : listLock("lSchedChainList", kListLockLevel) {}

// The jobs belong to their threads; the list's nodes go with the list.
Sched::~Sched() = default;

// Gives the amount by which a job of this class ages per round. An unknown class is reported and
// yields 0, so the score of such a job stands still while the others grow.
UINT32 Sched::mapExternalPri(JobControlBlock::Priority priority)
{
    if (validClass(priority)) {
        return kClasses[priority].basePri;
    }
    if (tracing(schedTraceAllError)) {
        schedTraceAllError << "Sched::mapExternalPri: UNKNOWN PRIORITY" << std::endl;
    }
    reportUnaryAssertion("sched", __LINE__, "mapExternalPri", "false");
    return 0;
}

// The answer can be out of date as soon as the lock is released, unless the caller itself holds
// the slot, as pause() expects.
JobControlBlock* Sched::whoOnProc()
{
    LockObject::SharedLockInstance hold(&listLock);
    return onProc;
}

// Blocks until a round gives this job's semaphore. Call it without the list lock, because the
// holder needs that lock to run the round that ends the wait. A hand-over that comes before the
// wait starts is not lost: the semaphore stays given and the wait returns at once.
void Sched::waitForSlot(JobControlBlock* job) { vxworks_lock(job->wakeSem); }

void Sched::addRun(JobControlBlock* job)
{
    const UINT64 now = getOnProcTime(0);
    // The difference is unsigned, so a clock reading not past the start counts as 0 instead of
    // wrapping to a huge run.
    const UINT64 run = now > job->runStart ? now - job->runStart : 0;
    job->runTimesInUse->Add(static_cast<UINT32>(run / timebase_us()));
}

// Called once the slot is held, so the time spent waiting for it is not booked as run time.
// lastScheduleTime is shared and marks the start of the interval that the next round charges to a
// class.
void Sched::startRun(JobControlBlock* job)
{
    const UINT64 now = getOnProcTime(0);
    job->runStart = now;
    lastScheduleTime = now;
}

void Sched::insert(JobControlBlock* job)
{
    listLock.LockExclusive();
    if (!validClass(job->extPri)) {
        if (tracing(schedTraceAllError)) {
            schedTraceAllError << "Sched::insert: adding " << job->name << " with priority "
                               << "UNKNOWN!!" << std::endl;
        }
    } else if (tracing(schedTraceVrbmFlow)) {
        schedTraceVrbmFlow << "Sched::insert: adding " << job->name << " with priority " << kClasses[job->extPri].plain
                           << std::endl;
    }
    if (anchor.size() >= kMaxJobs) {
        // The lock was taken by hand, so it has to be released by hand before the throw.
        listLock.LockRelease();
        throw std::length_error("slist<T> too long");
    }
    anchor.push_front(job);
    job->curPri = kInsertedPri;
    job->basePri = mapExternalPri(job->extPri);
    // adjustOsPriority() takes the list lock itself, hence the release here and a second locking
    // below.
    listLock.LockRelease();
    adjustOsPriority(nullptr);

    listLock.LockExclusive();
    // The first job takes a free slot without waiting. The holder may have run a round since the
    // job was listed and already chosen it; onProc is then this job, and waitForSlot() returns on
    // the semaphore given by that round.
    if (onProc == nullptr) {
        onProc = job;
        listLock.LockRelease();
    } else {
        listLock.LockRelease();
        waitForSlot(job);
    }
    startRun(job);
}

void Sched::remove(JobControlBlock* job)
{
    if (tracing(schedTraceVrbhFlow)) {
        schedTraceVrbhFlow << "Sched::remove: removing job " << job->name << " with base/cur pri = " << job->basePri
                           << "/" << job->curPri << std::endl;
    }
    addRun(job);
    listLock.LockExclusive();
    IXO_ASSERT_CMP("job", job, ==, "onProc", onProc);
    IXO_ASSERT("!anchor.empty ()", !anchor.empty());
    anchor.remove(job);
    listLock.LockRelease();
    // The list may have lost its last high-class job, in which case the boosts of the others end
    // here.
    adjustOsPriority(nullptr);
    // Passes the slot on; if the list is now empty, this sets onProc to null.
    schedule(nullptr);
}

// Works in two passes: the first returns the active jobs, and the hint even if paused, to their
// class priority, the second boosts low classes where a higher one competes. With an ELEVATED and
// a REDUCED job active, REDUCED goes to 195 and then to 120. Without the boost a holder at 195
// could be kept off the processor by unrelated threads while the ELEVATED job waits for its slot.
void Sched::adjustOsPriority(JobControlBlock* hint)
{
    // The pass writes every job's flags and priorities: exclusive.
    LockObject::ExclusiveLockInstance hold(&listLock);
    UINT32 active = 0;
    UINT32 highest = JobControlBlock::MINIMAL;
    for (JobControlBlock* job : anchor) {
        const bool isActive = job->curPri != 0 || job->resuming;
        if (!isActive && job != hint) {
            continue;
        }
        if (!validClass(job->extPri)) {
            if (tracing(schedTraceAllError)) {
                schedTraceAllError << "Sched::adjustOsPriority: UNKNOWN PRIORITY" << std::endl;
            }
            reportUnaryAssertion("sched", __LINE__, "adjustOsPriority", "false");
            continue;
        }
        // Paused jobs reach this point only as the hint and must not count, or a paused CRITICAL
        // job would cause boosts.
        if (isActive) {
            ++active;
            highest = std::max<UINT32>(highest, job->extPri);
        }
        const int classPri = kClasses[job->extPri].osPri;
        if (tracing(schedTraceVrbmFlow)) {
            const char* to = classPri == kMinorOsPri      ? " to NORMAL"
                             : classPri == kElevatedOsPri ? " to ELEVATED"
                                                          : " to CRITICAL";
            schedTraceVrbmFlow << "Sched::adjustOsPriority: "
                               << "setting " << job->name << to << std::endl;
        }
        job->boosted = 0;
        if (job->osPri != classPri) {
            job->osPri = classPri;
            // For a paused hint the new value is only recorded; its thread stays as it is until
            // resume() applies osPri.
            if (isActive) {
                vxworks_task_priority_set(job->threadId, classPri);
            }
        }
    }
    // A boost needs an active job of RELAYOUT or above and at least one other active job beside
    // it.
    if (highest < JobControlBlock::RELAYOUT || active <= 1) {
        return;
    }
    for (JobControlBlock* job : anchor) {
        const bool isActive = job->curPri != 0 || job->resuming;
        if (!isActive || job->extPri > JobControlBlock::NORMAL || job->boosted) {
            continue;
        }
        if (tracing(schedTraceVrbmFlow)) {
            schedTraceVrbmFlow << "Sched::adjustOsPriority: "
                               << "boosting " << job->name << " to ELEVATED" << std::endl;
        }
        job->boosted = 1;
        vxworks_task_priority_set(job->threadId, kElevatedOsPri);
        job->osPri = kElevatedOsPri;
    }
}

// Call with the list lock held. A waiting job gains its base each round while a yielding one
// restarts from 1, so low classes are delayed but not starved. With a CRITICAL holder and a NORMAL
// waiter at 1, the first round gives 2012 to 1012 and CRITICAL goes on; the second gives 2012 to
// 2023 and NORMAL gets the slot.
JobControlBlock* Sched::ageAndChoose()
{
    JobControlBlock* chosen = nullptr;
    for (JobControlBlock* job : anchor) {
        if (job->curPri == 0) {
            continue;
        }
        job->curPri += job->basePri;
        // Strictly larger: among equals the newest job wins.
        if (chosen == nullptr || job->curPri > chosen->curPri) {
            chosen = job;
        }
    }
    return chosen;
}

// Used when no job is left to run. The maxima and the delay counts are reports and survive.
void Sched::clearClassTotals()
{
    criticalRunTime = 0;
    criticalSchedules = 0;
    nonCriticalRunTime = 0;
    nonCriticalSchedules = 0;
}

// Takes one of three routes: a caller without the slot claims it or waits for it, and no round is
// run; the holder runs a round and returns when it is chosen again; a null caller runs a round and
// returns straight after the hand-over.
void Sched::schedule(JobControlBlock* caller)
{
    if (tracing(schedTraceVrbhFlow)) {
        schedTraceVrbhFlow << "Sched::schedule: called from " << nameOf(caller) << std::endl;
    }
    listLock.LockExclusive();
    // The last job has been removed, so the slot is marked free for the next insert().
    if (anchor.empty()) {
        onProc = nullptr;
        listLock.LockRelease();
        return;
    }
    if (caller != nullptr) {
        // Drops the score the caller collected while waiting, and brings a resuming job back into
        // the ageing, since 1 is not 0.
        caller->curPri = 1;
    }
    if (caller != nullptr && caller != onProc) {
        if (onProc == nullptr) {
            onProc = caller;
            listLock.LockRelease();
        } else {
            listLock.LockRelease();
            waitForSlot(caller);
        }
        if (tracing(schedTraceVrbhFlow)) {
            schedTraceVrbhFlow << "Sched::schedule: about to resume " << caller->name << std::endl;
        }
        startRun(caller);
        return;
    }
    // With a null caller, pause() or remove() has already booked the run.
    if (caller != nullptr) {
        addRun(caller);
    }
    // Time since the latest holder started, in microseconds. It has to be read before startRun()
    // moves lastScheduleTime.
    const UINT64 interval = (getOnProcTime(0) - lastScheduleTime) / timebase_us();
    qvAtomicAdd64(interval, &totalScheduledTime);

    JobControlBlock* chosen = ageAndChoose();
    if (tracing(schedTraceVrbhFlow)) {
        schedTraceVrbhFlow << "Sched::schedule: about to schedule " << nameOf(chosen) << std::endl;
    }
    // Happens only with a null caller, when the remaining jobs are all paused. The slot stays
    // free, and the next insert() or resume() takes it directly.
    if (chosen == nullptr) {
        onProc = nullptr;
        clearClassTotals();
        listLock.LockRelease();
        return;
    }
    // Comes before the hand-over, so a throttling sleep delays the chosen job as well, and with
    // the list lock held no other round can start meanwhile.
    accountAndThrottle(caller, chosen, interval);

    if (chosen == caller) {
        listLock.LockRelease();
        // Lets the other ready threads of this priority run once.
        vx::taskDelay(0);
    } else {
        // Set before the wake-up, so that the chosen job already finds itself the holder when it
        // runs.
        onProc = chosen;
        listLock.LockRelease();
        vxworks_unlock(chosen->wakeSem);
        if (caller == nullptr) {
            return;
        }
        waitForSlot(caller);
    }
    startRun(caller);
}

void Sched::accountAndThrottle(JobControlBlock* caller, JobControlBlock* chosen, UINT64 interval)
{
    const UINT32 sample = static_cast<UINT32>(interval);
    // A pausing or leaving job arrives here as null, so its last run goes to neither class total.
    if (caller != nullptr && critical(caller)) {
        criticalRunTime += sample;
        ++criticalSchedules;
    }
    // The CRITICAL total grows only over an unbroken series of CRITICAL choices. Two runs of 30000
    // us followed by another CRITICAL choice make 60000, above the limit of 50000, and cause a
    // sleep; choosing a NORMAL job instead clears the total without one.
    if (critical(chosen)) {
        maxCriticalRunTime = std::max(maxCriticalRunTime, criticalRunTime);
        if (criticalRunTime > kThrottleThresholdUs) {
            throttleCritical();
        }
    } else {
        criticalRunTime = 0;
        criticalSchedules = 0;
    }
    if (caller != nullptr && !critical(caller)) {
        nonCriticalRunTime += sample;
        ++nonCriticalSchedules;
    }
    if (tracing(schedTraceVrbhFlow)) {
        schedTraceVrbhFlow << "Sched::schedule: thread " << nameOf(caller) << " ran for: " << interval << "us"
                           << " (~" << duration(interval) << ")" << std::endl;
    }
    if (critical(chosen) && !chosen->boosted) {
        nonCriticalRunTime = 0;
        nonCriticalSchedules = 0;
        return;
    }
    maxNonCriticalRunTime = std::max(maxNonCriticalRunTime, nonCriticalRunTime);
    if (nonCriticalRunTime > kThrottleThresholdUs) {
        throttleNonCritical();
    }
}

void Sched::throttleCritical()
{
    if (criticalRunTime > kErrorThresholdUs) {
        if (tracing(schedTraceAllError)) {
            schedTraceAllError << "sched"
                               << ":" << kCriticalErrorLine << " "
                               << "Sched::schedule: Critical threads ran for a long time: " << criticalRunTime << "us"
                               << " (~" << duration(criticalRunTime) << ") in " << criticalSchedules << " schedules"
                               << std::endl;
        }
    } else if (tracing(schedTraceVrblFlow)) {
        schedTraceVrblFlow << "Sched::schedule: CRITICAL threads accumulated run time: " << criticalRunTime << "us"
                           << " (~" << duration(criticalRunTime) << ") in " << criticalSchedules << " schedules"
                           << std::endl;
    }
    // Unlike the other classes, CRITICAL jobs sleep without asking whether the host is busy.
    const int ticks = sleepTicks(criticalRunTime, kCriticalSleepDivisor);
    if (tracing(schedTraceVrbhFlow)) {
        schedTraceVrbhFlow << "Sched::schedule: Sleeping Critical threads for " << duration(clockTicksToUs(ticks))
                           << std::endl;
    }
    vx::taskDelay(ticks);
    criticalSchedules = 0;
    ++criticalDelays;
    // Starts the next count from zero, so the same run time is not paid for twice.
    criticalRunTime = 0;
}

void Sched::throttleNonCritical()
{
    // Picks the trace and the wording only; the length of the run does not change whether the
    // sleep follows.
    const bool longRun = nonCriticalRunTime > kErrorThresholdUs;
    Trace& trace = longRun ? schedTraceAllError : schedTraceVrblFlow;
    if (tracing(trace)) {
        trace << "[" << ownThreadName() << "] "
              << (longRun ? "Sched::schedule: non-CRITICAL threads ran for a long time: "
                          : "Sched::schedule: non-CRITICAL threads accumulated run time: ")
              << nonCriticalRunTime << "us"
              << " (~" << duration(nonCriticalRunTime) << ") in " << nonCriticalSchedules << " schedules ("
              << anchor.size() << " jcb)" << std::endl;
    }
    if (Registered<HostActivity>::Get().Busy()) {
        const int ticks = sleepTicks(nonCriticalRunTime, kNonCriticalSleepDivisor);
        if (tracing(schedTraceVrblFlow)) {
            schedTraceVrblFlow << "[" << ownThreadName() << "] "
                               << "Sched::schedule: Sleeping non-CRITICAL threads for "
                               << duration(clockTicksToUs(ticks)) << std::endl;
        }
        vx::taskDelay(ticks);
        ++nonCriticalDelays;
    }
    // Cleared even when the host is idle and no sleep took place, so run time from an idle period
    // is not charged once the host becomes busy.
    nonCriticalRunTime = 0;
    nonCriticalSchedules = 0;
}

// ---- Reports ---------------------------------------------------------------

void Sched::Dump(std::ostream& os, bool, bool)
{
    FormatSaver saved(os);
    os << "Non-CRITICAL delays = " << nonCriticalDelays << ", CRITICAL delays = " << criticalDelays << std::endl;
    os << "Current non-CRITICAL run time = " << nonCriticalRunTime << " (" << duration(nonCriticalRunTime) << "), "
       << "Current CRITICAL run time = " << criticalRunTime << " (" << duration(criticalRunTime) << ")" << std::endl;
    os << "    Max non-CRITICAL run time = " << maxNonCriticalRunTime << " (" << duration(maxNonCriticalRunTime)
       << "), "
       << "Max CRITICAL run time = " << maxCriticalRunTime << " (" << duration(maxCriticalRunTime) << ")" << std::endl;
    os << "Thread name       base pri  current pri        external pri     run time      delta time" << std::endl;
    os << std::string(88, '-') << std::endl;

    LockObject::ExclusiveLockInstance hold(&listLock);
    // Each dump restarts the maxima, so the printed values cover the time since the previous dump.
    maxCriticalRunTime = 0;
    maxNonCriticalRunTime = 0;
    if (anchor.empty()) {
        os << "NO BACKGROUND THREADS" << std::endl;
        return;
    }
    os << std::setfill(' ');
    for (JobControlBlock* job : anchor) {
        os << std::left << std::setw(17) << job->name << std::right << " " << std::setw(8) << job->basePri << "  "
           << std::setw(8) << job->curPri;
        if (job->curPri != 0) {
            os << (job->boosted ? " (BOOSTED) " : "           ");
        } else {
            os << (job->resuming ? " (RESUME)  " : " (PAUSED)  ");
        }
        int recorded = 0;
        // Asks the system for the thread's real priority instead of printing osPri. The two can
        // differ: a paused NORMAL job may show 120 while its osPri is 195.
        vxworks_task_priority_get(job->threadId, &recorded);
        os << JobControlBlock::stringFromPri(job->extPri) << " (" << std::setw(3) << recorded << ") ";
        if (validClass(job->extPri)) {
            job->runTimesInUse->PrintTotal(os);
            job->runTimesInUse->PrintLastDelta(os);
            if (job == onProc) {
                os << "  <== ON PROC";
            }
        }
        os << std::endl;
    }
}

void Sched::PerfInfo(std::ostream& os, bool summary, bool reset)
{
    // A reset writes the accumulators: exclusive.
    LockObject::ExclusiveLockInstance hold(&listLock);
    if (anchor.empty()) {
        os << "NO BACKGROUND THREADS" << std::endl;
        return;
    }
    os << std::endl
       << "Thread name"
       << "\t"
       << " performance counter info " << std::endl;
    os << std::string(60, '-') << " " << std::endl;
    for (JobControlBlock* job : anchor) {
        // With reset set, the counters are cleared and no job's figures are printed; only the
        // heading appears.
        if (reset) {
            job->runTimesInUse->Reset();
            continue;
        }
        os << job->name << "\t";
        job->runTimesInUse->Dump(os, !summary, 2);
    }
}

void SchedDiags(std::ostream& os)
{
    os << "These are the diags for the background scheduler" << std::endl << std::endl << std::endl;
    Sched::GetInstance()->Dump(os, false, false);
}
