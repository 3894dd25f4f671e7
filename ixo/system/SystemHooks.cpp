#include "ixo/system/SystemHooks.h"

#include "ixo/debug/SystemStateQueries.h"
#include "ixo/eventlog/EventLogHost.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/hostapp/CalServ.h"
#include "ixo/hostapp/HAManager.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/system/EventLogZoneStore.h"
#include "ixo/system/SystemManager.h"

namespace {

SystemManager& system() { return *SystemManager::GetInstance(); }

constexpr SystemStateQueries kStateQueries{
    .diskPackLoaded = [] { return system().mDiskPackLoaded; },
    .readOnlyMode = [] { return system().mReadOnlyMode; },
    .inStandby = [] { return system().mInStandby.load(); },
};

// The event logs' questions, answered by the host request manager, the host
// management manager and the calendar.
class EventLogHostAnswers final : public EventLogHost {
public:
    StatusCode GetSerialNumber(char* buffer, unsigned long size) override
    {
        return HRManager::GetInstance()->getSerialNumber(buffer, size);
    }
    StatusCode GetPMUFlagsState(int& flags) override { return HRManager::GetInstance()->getPMUFlagsState(flags); }
    StatusCode GetPlatformType(unsigned long& type) override { return HAManager::GetInstance()->GetPlatformType(type); }
    StatusCode GetPlatformName(const char** name) override { return HAManager::GetInstance()->GetPlatformName(name); }
    StatusCode RegisterBootAlarm(unsigned long source, unsigned long seconds) override
    {
        return CalServ::GetInstance()->registerAlarm(source, CalServ::ONE_SHOT_SINGLE_BOOT, seconds);
    }
    bool IsAlarmExpired(unsigned long source) override { return CalServ::GetInstance()->isAlarmExpired(source); }
};

constinit EventLogHostAnswers eventLogHostAnswers;

SystemEventLogs findEventLogs() { return {system().mEventLog, system().mUserEventLog, system().mDiskLog}; }

} // namespace

void installSystemHooks()
{
    SetSystemStateQueries(kStateQueries);
    SetSystemEventLogsFinder(findEventLogs);
    SetEventLogStore(&EventLogZoneStore::GetInstance());
    SetEventLogHost(&eventLogHostAnswers);
}
