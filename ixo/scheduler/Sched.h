// The job scheduler: a cooperative scheduler for long-running jobs. A
// thread becomes a job by constructing a JobControlBlock; one job at a
// time holds the processor slot and the others wait on their own
// semaphores until a scheduling round, run when the holder yields, pauses
// or leaves, chooses them by priority ageing. Each job's class maps to an
// operating-system priority, low classes are boosted while a higher class
// competes, and the run time of each class is accounted and throttled:
// CRITICAL jobs always, the others while the host is doing I/O.
#pragma once

#include <list>
#include <ostream>
#include <string>

#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/qvAtomic.h"
#include "ixo/scheduler/HostActivity.h"
#include "platform/vx/semLib.h"
#include "platform/vx/vxTypes.h"

class Sched;

class JobControlBlock {
public:
    enum Priority : UINT32 {
        MINIMAL = 0,
        REDUCED = 1,
        NORMAL = 2,
        RELAYOUT = 3,
        ELEVATED = 4,
        CRITICAL = 5,
    };
    static constexpr UINT32 kNumPriorities = 6;

    // Returns once the calling thread, now a job, holds the slot.
    JobControlBlock(Priority priority, const std::string& jobName);
    // On the job's own thread, while it holds the slot.
    virtual ~JobControlBlock();
    JobControlBlock(const JobControlBlock&) = delete;
    JobControlBlock& operator=(const JobControlBlock&) = delete;

    void schedule();
    // Gives up the slot and runs on outside the scheduler's control.
    void pause();
    // Asks for the slot again; returns once it holds it.
    void resume();
    Priority setPri(Priority newPri);
    // The eight-character class name.
    static std::string stringFromPri(Priority priority);

    std::string name;
    UINT32 basePri = 0;
    // The ageing counter; 0 while paused.
    UINT32 curPri = 0;
    UINT8 boosted = 0;
    UINT8 resuming = 0;
    int osPri = 0;
    Priority extPri;
    SEM_ID wakeSem = nullptr;
    int threadId;
    PerfAccumulator runTimes;
    PerfAccumulator* runTimesInUse = &runTimes;
    UINT64 runStart = 0;
};

class Sched {
public:
    // Above it a class is throttled; above the second the run is an error.
    static constexpr UINT32 kThrottleThresholdUs = 50000;
    static constexpr UINT32 kErrorThresholdUs = 1000000;
    static constexpr UINT64 kCriticalSleepDivisor = 3000000;
    static constexpr UINT64 kNonCriticalSleepDivisor = 1000000;
    static constexpr UINT32 kMaxJobs = 0x3FFFFFFF;

    static Sched* GetInstance();
    virtual ~Sched();
    Sched(const Sched&) = delete;
    Sched& operator=(const Sched&) = delete;

    void insert(JobControlBlock* job);
    void remove(JobControlBlock* job);
    // One scheduling round; a null caller gives up the slot without
    // waiting for it again.
    void schedule(JobControlBlock* caller);
    void adjustOsPriority(JobControlBlock* hint);
    static UINT32 mapExternalPri(JobControlBlock::Priority priority);
    JobControlBlock* whoOnProc();

    // Both flags are accepted and ignored.
    void Dump(std::ostream& os, bool full, bool verbose);
    void PerfInfo(std::ostream& os, bool summary, bool reset);

    JobControlBlock* onProc = nullptr;
    // Newest job first.
    std::list<JobControlBlock*> anchor;
    LockObject listLock;
    UINT32 criticalRunTime = 0;
    UINT32 nonCriticalRunTime = 0;
    UINT32 criticalSchedules = 0;
    UINT32 nonCriticalSchedules = 0;
    UINT32 maxCriticalRunTime = 0;
    UINT32 maxNonCriticalRunTime = 0;
    UINT32 criticalDelays = 0;
    UINT32 nonCriticalDelays = 0;
    UINT64 lastScheduleTime = 0;
    QV_ATOMIC64 totalScheduledTime = 0;

    // The run of `job` since its run start, added to its accumulator.
    static void addRun(JobControlBlock* job);

private:
    Sched();

    // The calling job holds the slot from now.
    void startRun(JobControlBlock* job);
    JobControlBlock* ageAndChoose();
    void clearClassTotals();
    // Under the list lock: the class accounting and the throttling sleeps.
    void accountAndThrottle(JobControlBlock* caller, JobControlBlock* chosen, UINT64 interval);
    void throttleCritical();
    void throttleNonCritical();
    // Waits for the slot on the job's own semaphore.
    static void waitForSlot(JobControlBlock* job);
};

// The "Sched" diagnostic dump.
void SchedDiags(std::ostream& os);
