#include "ixo/foundation/DeadlockWatchdog.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <vector>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BaseHooks.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/IdleMonitor.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/ManualPerfSampler.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

Trace DeadlockWDVrbhFlow("deadlockwd", "vrbh", "flow", false);
Trace DeadlockWDVrbmFlow("deadlockwd", "vrbm", "flow", false);
Trace DeadlockWDVrblFlow("deadlockwd", "vrbl", "flow", false);
Trace DeadlockWDErrorFlow("deadlockwd", "error", "flow", true);

constexpr const char* kSourceName = "DeadlockWatchdog.cpp";
constexpr int kWatchdogPriority = 120;
constexpr int kMonitorPriority = 89;
constexpr int kSleepPriority = 113;
constexpr int kCycleSeconds = 60;
constexpr int kMonitorStartSeconds = 120;
constexpr int kMonitorPeriodSeconds = 60;
constexpr int kWorkerSliceSeconds = 30;
constexpr int kProvocationHoldSeconds = 360;
constexpr UINT32 kDelayComponents = 2;
constexpr const char* kRule = "*******************************";

int ticksOf(int seconds) { return seconds * cached_sysclk_rate_get(); }

UINT32 presentSecond() { return static_cast<UINT32>(getTimeSecond()); }

// Seconds from `last` to `now`. A pass recorded after `now` was read (by the
// watchdog thread on another core, or by switching the watchdog on while
// the monitor was stopped between its readings) is no delay at all.
UINT32 delaySince(UINT32 now, UINT32 last) { return now >= last ? now - last : 0; }

// The thread's place in its core's worker rotation, for as long as the
// object lives.
class WorkerRegistration {
public:
    explicit WorkerRegistration(unsigned long core) : mCore(core)
    {
        baseHooks().joinWorkerRotation(mCore, kWatchdogPriority, ticksOf(kWorkerSliceSeconds));
    }
    ~WorkerRegistration() { baseHooks().leaveWorkerRotation(mCore, kWatchdogPriority); }
    WorkerRegistration(const WorkerRegistration&) = delete;
    WorkerRegistration& operator=(const WorkerRegistration&) = delete;

private:
    unsigned long mCore;
};

// The thread out of its core's worker rotation, for as long as the object
// lives.
class WorkerLeave {
public:
    explicit WorkerLeave(unsigned long core) : mCore(core)
    {
        baseHooks().leaveWorkerRotation(mCore, kWatchdogPriority);
    }
    ~WorkerLeave() { baseHooks().joinWorkerRotation(mCore, kWatchdogPriority, ticksOf(kWorkerSliceSeconds)); }
    WorkerLeave(const WorkerLeave&) = delete;
    WorkerLeave& operator=(const WorkerLeave&) = delete;

private:
    unsigned long mCore;
};

// One sample of the time from its making to its end.
class ScopedSample {
public:
    explicit ScopedSample(PerfAccumulator& timings) : mSampler(&timings) { mSampler.start(); }
    ~ScopedSample() { mSampler.stop(); }
    ScopedSample(const ScopedSample&) = delete;
    ScopedSample& operator=(const ScopedSample&) = delete;

private:
    ManualPerfSamplerForcedGeneric<PerfAccumulator> mSampler;
};

// Puts the calling thread at the watchdog's priority; its own priority before.
int raiseToWatchdogPriority()
{
    int saved = kWatchdogPriority;
    vxworks_task_priority_get(vx::taskIdSelf(), &saved);
    vxworks_task_priority_set(vx::taskIdSelf(), kWatchdogPriority);
    return saved;
}

void waitProvocationHold()
{
    const _Vx_ticks_t start = vx::tickGet();
    const _Vx_ticks_t hold = static_cast<_Vx_ticks_t>(ticksOf(kProvocationHoldSeconds));
    while (vx::tickGet() - start < hold) {
        vx::taskDelay(1);
    }
}

// Made on the first registration, which may come from any file's static
// initialiser; only read once the watchdog's thread runs.
std::vector<DeadlockWatchdog::LockProbe>& keyLocks()
{
    static std::vector<DeadlockWatchdog::LockProbe>* probes = new std::vector<DeadlockWatchdog::LockProbe>;
    return *probes;
}

void writeBanner(const char* title, UINT32 delay, int line)
{
    DeadlockWDErrorFlow << std::endl;
    DeadlockWDErrorFlow << kRule << std::endl;
    DeadlockWDErrorFlow << title << std::endl;
    DeadlockWDErrorFlow << kRule << std::endl;
    DeadlockWDErrorFlow << kSourceName << ':' << line << ' ' << "DeadlockWatchdog has not run for "
                        << TimeDumper(delay * kMicrosecondsPerSecond, kDelayComponents) << std::endl;
}

bool createThread(int& tid, const char* name, int (*entry)(void*), int priority)
{
    if (vxworks_thread_create(&tid, name, reinterpret_cast<FUNCPTR>(entry), 0, priority) != 0) {
        tid = 0;
        return false;
    }
    return true;
}

// Set once the threads exist: a second watchdog in the process starts none.
bool threadsCreated = false;

} // namespace

void DeadlockWatchdog::WatchLock(LockProbe probe) { keyLocks().push_back(probe); }

DeadlockWatchdog* DeadlockWatchdog::GetInstance()
{
    // Destroyed at process exit, which deletes the threads first.
    static DeadlockWatchdog instance;
    return &instance;
}

DeadlockWatchdog::DeadlockWatchdog()
{
    timings.Reset();
    enabled = false;
    if (threadsCreated) {
        return;
    }
    threadsCreated = true;
    CreateThreads();
    enabled = watchdogTid != 0 && monitorTid != 0;
}

DeadlockWatchdog::~DeadlockWatchdog()
{
    for (int tid : {watchdogTid, monitorTid}) {
        if (tid != 0) {
            vx::taskDelete(tid);
        }
    }
    enabled = false;
}

void DeadlockWatchdog::CreateThreads()
{
    struct Spawn {
        int& tid;
        const char* name;
        int (*entry)(void*);
        int priority;
    };
    const Spawn spawns[] = {
        {watchdogTid, "tDeadlockWD", DeadlockWatchdogThread, kWatchdogPriority},
        {monitorTid, "tDeadlockWDm", DeadlockWatchdogMonitorThread, kMonitorPriority},
    };
    for (const Spawn& spawn : spawns) {
        if (!createThread(spawn.tid, spawn.name, spawn.entry, spawn.priority)) {
            DeadlockWDErrorFlow << kSourceName << ':' << __LINE__ << ' ' << spawn.name << " thread created failed"
                                << std::endl;
            continue;
        }
        DeadlockWDVrblFlow << spawn.name << " thread created" << std::endl;
    }
}

int DeadlockWatchdogThread(void*) { DeadlockWatchdog::GetInstance()->DeadlockWatchdogLoop(); }

int DeadlockWatchdogMonitorThread(void*) { DeadlockWatchdog::GetInstance()->DeadlockWatchdogMonitorLoop(); }

void DeadlockWatchdog::DeadlockWatchdogLoop()
{
    const unsigned long core = IdleMonitor::GetInstance()->GetCallingCoreId();
    WorkerRegistration registration(core);
    qvAtomicSet32(&lastRunTime, presentSecond());
    for (;;) {
        RunCycle(core);
    }
}

void DeadlockWatchdog::RunCycle(unsigned long core)
{
    ScopedSample sample(timings);
    {
        CodePathPriority sleeping(kSleepPriority);
        WorkerLeave leave(core);
        vx::taskDelay(ticksOf(kCycleSeconds));
    }
    baseHooks().fetchCatManager();
    for (LockProbe probe : keyLocks()) {
        probe();
    }

    const UINT32 now = presentSecond();
    if (Trace::IsEnabled() && DeadlockWDVrbhFlow.IsTracing()) {
        const UINT32 last = qvAtomicGet32(&lastRunTime);
        DeadlockWDVrbhFlow << "DeadlockWatchdog running, lastRunTime=" << last << " newRunTime=" << now
                           << " delta=" << now - last << std::endl;
    }
    qvAtomicSet32(&lastRunTime, now);
}

void DeadlockWatchdog::DeadlockWatchdogMonitorLoop()
{
    vx::taskDelay(ticksOf(kMonitorStartSeconds));
    for (;;) {
        vx::taskDelay(ticksOf(kMonitorPeriodSeconds));
        MonitorCycle();
    }
}

void DeadlockWatchdog::MonitorCycle()
{
    // The present first: a pass stored after it is read counts as no delay.
    const UINT32 now = presentSecond();
    UINT32 last = qvAtomicGet32(&lastRunTime);
    if (Trace::IsEnabled() && DeadlockWDVrbhFlow.IsTracing()) {
        DeadlockWDVrbhFlow << "DeadlockWatchdogMonitor running, lastRunTime=" << last << " currentTime=" << now
                           << " delta=" << now - last << std::endl;
    }
    if (baseHooks().inStandby()) {
        qvAtomicSet32(&lastRunTime, now);
        return;
    }
    // Without its thread nothing records a pass, and nothing is stuck.
    if (watchdogTid == 0) {
        return;
    }
    UINT32 delay = delaySince(now, last);
    if (delay > thresholdInSeconds) {
        ReportFailure(delay);
        // The watchdog thread may have got through while the banner was written.
        last = qvAtomicGet32(&lastRunTime);
        delay = delaySince(now, last);
        if (delay > thresholdInSeconds) {
            reportBinaryAssertion(__FILE__, __LINE__, "DeadlockWatchdogMonitorLoop", "currentTime - lastRunTime", delay,
                                  kAssertConnector, "<=", "DeadlockWatchdog::thresholdInSeconds", thresholdInSeconds);
        }
    }
    if (delay <= kWarningSeconds) {
        return;
    }
    ReportWarning(delay);
}

void DeadlockWatchdog::ReportFailure(UINT32 delay) { writeBanner("** DEADLOCK WATCHDOG FAILURE **", delay, __LINE__); }

void DeadlockWatchdog::ReportWarning(UINT32 delay)
{
    writeBanner("** DEADLOCK WATCHDOG WARNING **", delay, __LINE__);
    baseHooks().listRunningTasks();
    DeadlockWDErrorFlow << kSourceName << ':' << __LINE__ << ' '
                        << "Dumping the current contended LockObject state:" << std::endl;
    fflush(stdout);
    LockObject::Dump(std::cout, false);
    std::cout << std::endl;
    ReentrantLockObject::Dump(std::cout, false);
    std::cout << std::endl;
    ExtendingLockObject::Dump(std::cout, false);
    std::cout.flush();
}

void DeadlockWatchdog::PerfInfo(std::ostream& os, bool summary, bool reset)
{
    if (reset) {
        timings.Reset();
        return;
    }
    os << "DeadlockWatchdog timings:" << std::endl;
    timings.Dump(os, !summary, kDelayComponents);
}

void DeadlockWatchdog::causeLongZMCommandHandler()
{
    const int saved = raiseToWatchdogPriority();
    std::optional<ExtendingLockObject::ExclusiveLockInstance> hold;
    if (ExtendingLockObject* lock = baseHooks().zoneTableLock()) {
        hold.emplace(lock);
    }
    waitProvocationHold();
    // The priority goes back before the lock is released.
    vxworks_task_priority_set(vx::taskIdSelf(), saved);
}

void DeadlockWatchdog::causeLongCATMCommandHandler()
{
    const int saved = raiseToWatchdogPriority();
    baseHooks().fetchCatManager();
    waitProvocationHold();
    vxworks_task_priority_set(vx::taskIdSelf(), saved);
}

void DeadlockWatchdog::SwitchOn()
{
    qvAtomicSet32(&lastRunTime, presentSecond());
    for (int tid : {monitorTid, watchdogTid}) {
        if (tid != 0) {
            vx::taskResume(tid);
        }
    }
    enabled = watchdogTid != 0 && monitorTid != 0;
}

void DeadlockWatchdog::SwitchOff()
{
    // An id of 0 would stand for the calling thread.
    for (int tid : {monitorTid, watchdogTid}) {
        if (tid != 0) {
            vx::taskSuspend(tid);
        }
    }
    enabled = false;
}

namespace {

int deadlockWatchdogControl(int argc, char** argv, std::ostream& os)
{
    static DeadlockWatchdog* watchdog = DeadlockWatchdog::GetInstance();
    if (argc > 1 && strcmp(argv[1], "on") == 0) {
        watchdog->SwitchOn();
    } else if (argc > 1 && strcmp(argv[1], "off") == 0) {
        watchdog->SwitchOff();
    }
    os << "Deadlock watchdog is " << (watchdog->enabled ? "enabled" : "disabled") << std::endl;
    return 0;
}

int causeLongZMCommandHandler(int, char**, std::ostream&)
{
    DeadlockWatchdog::GetInstance()->causeLongZMCommandHandler();
    return 0;
}

int causeLongCATMCommandHandler(int, char**, std::ostream&)
{
    DeadlockWatchdog::GetInstance()->causeLongCATMCommandHandler();
    return 0;
}

ConsoleCommand watchdogCommand("watchdog", "Control deadlock watchdog [on|off]", deadlockWatchdogControl, "", false);
ConsoleCommand causeLongZMCommand("causeLongZM", "Deliberately causes a long ZM lock WATCHDOG detection event",
                                  causeLongZMCommandHandler, "", false);
ConsoleCommand causeLongCATMCommand("causeLongCATM", "Deliberately causes a long CATM lock WATCHDOG detection event",
                                    causeLongCATMCommandHandler, "", false);

} // namespace
