#include "ixo/system/SystemHooks.h"

#include "ixo/debug/SystemStateQueries.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/system/EventLogZoneStore.h"
#include "ixo/system/SystemManager.h"

namespace {

SystemManager& system() { return *SystemManager::GetInstance(); }

constexpr SystemStateQueries kStateQueries{
    .diskPackLoaded = [] { return system().mDiskPackLoaded; },
    .readOnlyMode = [] { return system().mReadOnlyMode; },
    .inStandby = [] { return system().mInStandby.load(); },
};

SystemEventLogs findEventLogs() { return {system().mEventLog, system().mUserEventLog, system().mDiskLog}; }

} // namespace

void installSystemHooks()
{
    SetSystemStateQueries(kStateQueries);
    SetSystemEventLogsFinder(findEventLogs);
    SetEventLogStore(&EventLogZoneStore::GetInstance());
}
