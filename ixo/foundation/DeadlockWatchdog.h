// The deadlock watchdog: catches a key lock of the storage engine that stays
// held or blocked for minutes. One thread takes the key locks one after the
// other once a minute and records when it got through; a more urgent
// monitor thread checks once a minute how long ago that was, warns with the
// ready threads and the contended locks after two minutes, and after four
// fails an assertion, which freezes and reports the whole process. The key
// locks are the engine's, registered from above the base (WatchLock); what
// else it reaches there (the standby, the thread list, the dispatcher's
// worker rotation, the provocations' targets) comes through BaseHooks.
#pragma once

#include <ostream>

#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/qvAtomic.h"

class DeadlockWatchdog {
public:
    // Seconds without a pass through the locks after which the monitor fails.
    static constexpr UINT32 thresholdInSeconds = 240;
    // Seconds without a pass after which the monitor warns.
    static constexpr UINT32 kWarningSeconds = 120;

    // A key lock of the storage engine: taken exclusively and released at
    // once, blocking while another thread holds it.
    using LockProbe = void (*)();
    // Adds a key lock. The system manager registers the engine's when the
    // image loads, before the watchdog exists; each cycle probes them in
    // the order registered.
    static void WatchLock(LockProbe probe);

    // Built on the first call, which starts both threads.
    static DeadlockWatchdog* GetInstance();
    ~DeadlockWatchdog();
    DeadlockWatchdog(const DeadlockWatchdog&) = delete;
    DeadlockWatchdog& operator=(const DeadlockWatchdog&) = delete;

    StatusCode Initialize() { return StatusCode::Success; }

    [[noreturn]] void DeadlockWatchdogLoop();
    [[noreturn]] void DeadlockWatchdogMonitorLoop();

    // With reset, empties the timings and prints nothing.
    void PerfInfo(std::ostream& os, bool summary, bool reset);

    // Hold the zone table lock (or only the calling thread) for six minutes,
    // to show a detection.
    void causeLongZMCommandHandler();
    void causeLongCATMCommandHandler();

    // The console's switch. Switching on restarts the measurement, so that
    // the time spent switched off never counts as a stuck lock.
    void SwitchOn();
    void SwitchOff();

    // 0 when the thread could not be created.
    int watchdogTid = 0;
    int monitorTid = 0;
    // Seconds since start at which the watchdog thread last got through all
    // its locks; 0 until the thread starts.
    QV_ATOMIC32 lastRunTime = 0;
    // Microseconds of each cycle, from the start of its sleep to the end of
    // its last lock.
    PerfAccumulator timings;
    // Both threads exist and the watchdog is switched on.
    bool enabled = false;

private:
    DeadlockWatchdog();

    void CreateThreads();
    void RunCycle(unsigned long core);
    void MonitorCycle();
    void ReportFailure(UINT32 delay);
    void ReportWarning(UINT32 delay);
};

// The thread entries; the argument is null and ignored.
int DeadlockWatchdogThread(void*);
int DeadlockWatchdogMonitorThread(void*);
