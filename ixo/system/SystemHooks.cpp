#include "ixo/system/SystemHooks.h"

#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/layout/LayoutManager.h"
#include "ixo/system/SystemManager.h"
#include "ixo/system/SystemPolicy.h"

namespace {

// The system manager's power state while the unit halts for over-temperature.
constexpr UINT32 kSystemOverTemperature = 2;

SystemManager& manager() { return *SystemManager::GetInstance(); }

class SystemForDisks : public DiskSystem {
public:
    bool ReadOnly() override { return manager().mReadOnlyMode; }
    EventLogManager* EventLog() override { return manager().mEventLog; }
    UserEventLogManager* UserEventLog() override { return manager().mUserEventLog; }
    bool StandbyAllowed() override { return manager().diskStandbyAllowed(); }
    bool RelayoutInProgress() override { return LayoutManager::GetInstance()->mRelayoutInProgress != 0; }
    bool OverTemperature() override { return manager().mPowerState == kSystemOverTemperature; }
    // The policy shows the failed disk; its status changes nothing for the disks.
    void DiskFail(unsigned short slot) override { (void)SystemPolicy::GetInstance()->DiskFail(slot); }
    void RemoveDisk(unsigned short slot) override { SystemPolicy::GetInstance()->RemoveDisk(slot); }
    void SetLEDOverTemp(bool on) override { SystemPolicy::GetInstance()->SetLEDOverTemp(on); }

protected:
    void RebootUnit(const char* reason) override { manager().Reboot(reason, true); }
};

} // namespace

void RegisterSystemHooks()
{
    // Never destroyed: the disk side may still ask while the process exits.
    static SystemForDisks* const disks = new SystemForDisks;
    Registered<DiskSystem>::Set(disks);
}
