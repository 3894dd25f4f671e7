// What the process's base (foundation and memory) asks of the layers above
// it, which it may not include: a table of functions that the system
// manager fills in when the process image is loaded, before main runs and
// before any manager exists. Until then, and in a program of the base
// alone, each entry does what its default does (said beside it): the base
// runs without what it stands for.
#pragma once

#include <ostream>

class ExtendingLockObject;
class IOTrackerJournal;

struct BaseHooks {
    // The debug service's halt of every other thread of the process, which
    // lists them; none is halted by default.
    void (*haltOtherTasks)() = [] {};
    // The list of the threads that are ready to run; none by default.
    void (*listRunningTasks)() = [] {};

    // The diagnostics report: whether one is being written, and the full
    // report with the event logs. None by default.
    bool (*diagnosticsInProgress)() = [] { return false; };
    void (*generateDiagnostics)(std::ostream& os) = [](std::ostream&) {};

    // The host application's time zone, ending the "TimeZone" line of a
    // failure banner; by default the line ends there.
    void (*printTimeZone)() = [] {};

    // The software's version, its build date and the time since start as
    // a failure banner shows them, in the system manager's own buffers (a
    // report may run with the heap exhausted); empty texts by default.
    const char* (*versionText)() = [] { return ""; };
    const char* (*buildDateText)() = [] { return ""; };
    const char* (*uptimeText)() = [] { return ""; };
    // Stops the kernel's event-trace logging, so that the trace ends at a
    // failure; by default the trace runs on.
    void (*stopEventTrace)() = [] {};
    // Hands a time-stamped reason to the kernel for the next reboot; by
    // default nothing is recorded.
    void (*recordRebootReason)(const char* stampedReason) = [](const char*) {};
    // Reboots the unit with the disks flushed, recording the reason, and
    // does not return; by default the caller carries on.
    void (*reboot)(const char* reason) = [](const char*) {};
    // The descriptor of the kernel's register device that the system
    // manager keeps open; by default none, and every request on it fails.
    int (*registerDevice)() = [] { return -1; };
    // The system is in standby; never, by default.
    bool (*inStandby)() = [] { return false; };
    // Posts a line to the system event log; by default the line is lost.
    void (*postEvent)(const char* text) = [](const char*) {};

    // The background scheduler's total run time in microseconds; 0 by
    // default.
    unsigned long long (*backgroundRunTime)() = [] { return 0ull; };

    // The dispatcher's per-core rotation of worker threads; by default a
    // thread stays out of it.
    void (*joinWorkerRotation)(unsigned long core, int priority, long timeSlice) = [](unsigned long, int, long) {};
    void (*leaveWorkerRotation)(unsigned long core, int priority) = [](unsigned long, int) {};

    // The CAT manager's instance, which the deadlock watchdog fetches
    // before its key locks and "causeLongCATM" fetches; nothing by default.
    void (*fetchCatManager)() = [] {};
    // The zone manager's zone table lock, which "causeLongZM" holds; none
    // by default, and the command holds nothing while it waits.
    ExtendingLockObject* (*zoneTableLock)() = []() -> ExtendingLockObject* { return nullptr; };

    // The metadata journal of the I/O transactions; by default none: a
    // transaction has no journal set, and its commit stages nothing and
    // releases its locks.
    IOTrackerJournal* (*ioTrackerJournal)() = []() -> IOTrackerJournal* { return nullptr; };
};

// The table in force.
const BaseHooks& baseHooks();
// Replaces the whole table: the system manager's start-up, or a test's
// fixture standing in for the layers above.
void setBaseHooks(const BaseHooks& hooks);
