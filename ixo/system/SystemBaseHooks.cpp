// Wires the process's base to the layers above it: the table of BaseHooks
// and the deadlock watchdog's key locks. Set when the image is loaded,
// before main and before any manager exists, so that a failure report, a
// clock reading or a console command at any point of start-up finds them;
// each reaches its manager through GetInstance, which makes it on first
// use.
#include "ixo/cat/CATManager.h"
#include "ixo/debug/DebugClass.h"
#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/foundation/BaseHooks.h"
#include "ixo/foundation/DeadlockWatchdog.h"
#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/hostapp/HAManager.h"
#include "ixo/hostrequest/Dispatcher.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/reclaim/BitmapBlockUpdatesMonitor.h"
#include "ixo/scheduler/BgSched.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"

namespace {

SystemManager& manager() { return *SystemManager::GetInstance(); }

Dispatcher::PerCpuWorkerList& workers() { return Dispatcher::GetInstance()->mWorkerList; }

const BaseHooks kHooks{
    .haltOtherTasks = [] { DebugClass::GetInstance()->HaltAllTasks(1); },
    .listRunningTasks = [] { DebugClass::GetInstance()->ListRunningTasks(); },
    .diagnosticsInProgress = [] { return DiagnosticsManager::GetInstance()->DiagsInProgress(); },
    .generateDiagnostics = [](std::ostream& os) { DiagnosticsManager::GetInstance()->GenerateDiagnostics(os, false); },
    .printTimeZone = [] { HAManager::GetInstance()->PrintGMTOffset(); },
    .versionText = [] { return manager().mVersion.c_str(); },
    .buildDateText = [] { return manager().mBuildDate.c_str(); },
    .uptimeText = [] { return manager().getUptimeString().c_str(); },
    .stopEventTrace = [] { (void)manager().ControlWvLogging(0); }, // a refused stop leaves nothing to do
    .recordRebootReason = [](const char* reason) { manager().SetLastRebootReason(reason); },
    .reboot = [](const char* reason) { manager().Reboot(reason, true); },
    .registerDevice = [] { return manager().mRegisterFd; },
    .inStandby = [] { return manager().mInStandby.load(); },
    .postEvent =
        [](const char* text) {
            // The log exists once start-up has made it.
            if (EventLogManager* log = manager().mEventLog) {
                log->PostEvent(text);
            }
        },
    .backgroundRunTime = [] { return BgSched::GetInstance()->getTotalBackgroundRunTime(); },
    .joinWorkerRotation = [](unsigned long core, int priority,
                             long timeSlice) { workers().AddToWorkerList(core, priority, timeSlice); },
    .leaveWorkerRotation = [](unsigned long core, int priority) { workers().RemoveFromWorkerList(core, priority); },
    .fetchCatManager = [] { CATManager::GetInstance(); },
    .zoneTableLock = [] { return &ZoneManager::GetInstance()->m_zone_table_lock; },
    .ioTrackerJournal = []() -> IOTrackerJournal* { return J2Manager::GetInstance(); },
};

void takeAndReleaseLRULock(CacheRangeTracker* tracker)
{
    // A cache that start-up has not created yet has no LRU to wait for.
    if (tracker != nullptr) {
        tracker->AcquireAndReleaseLRULock();
    }
}

// The key locks, in the order the watchdog takes them.
const DeadlockWatchdog::LockProbe kKeyLocks[] = {
    [] {
        ExtendingLockObject& lock = ZoneManager::GetInstance()->m_zone_table_lock;
        (void)lock.LockExclusive(); // the zone table's lock is never deleted
        lock.LockRelease();
    },
    [] {
        LockObject& lock = BitmapBlockUpdatesMonitor::GetInstance()->mLock;
        lock.LockExclusive();
        lock.LockRelease();
    },
    [] { takeAndReleaseLRULock(manager().pHostLbaCacheTracker); },
    [] { takeAndReleaseLRULock(manager().pMetaDataTracker); },
};

class BaseWiring {
public:
    BaseWiring()
    {
        setBaseHooks(kHooks);
        for (DeadlockWatchdog::LockProbe probe : kKeyLocks) {
            DeadlockWatchdog::WatchLock(probe);
        }
    }
};

BaseWiring wiring;

} // namespace
