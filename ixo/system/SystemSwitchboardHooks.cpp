/*
 * Lets the background scheduler ask about system state without knowing who holds it: one adapter
 * object forwards each question to a singleton when it is asked. Nothing is cached here, so an
 * answer is as fresh as its source.
 */
#include "ixo/system/SystemSwitchboardHooks.h"

#include "ixo/cat/LunDelete.h"
#include "ixo/diskpack/DiskUtilizationDaemon.h"
#include "ixo/scheduler/SwitchboardInputs.h"
#include "ixo/system/SystemManager.h"

namespace {

DiskUtilizationDaemon& dud() { return *DiskUtilizationDaemon::GetInstance(); }

class SystemForSwitchboard : public SwitchboardInputs {
public:
    bool PackLoaded() override { return SystemManager::GetInstance()->mDiskPackLoaded; }
    bool HostCapacityView() override { return dud().ShowsHostCapacityView(); }
    bool LunDeletesPending() override { return LunDelete::GetInstance()->deletesPending(); }
    UINT64 ArrayUsedBytes() override
    {
        UINT64 freeBytes = 0;
        UINT64 usedBytes = 0;
        UINT64 unprotectedBytes = 0;
        (void)dud().GetArrayCapacityInfo(freeBytes, usedBytes, unprotectedBytes); // without a capacity all stay 0
        return usedBytes;
    }
    UINT64 HostUsedBytes() override
    {
        // Starts at zero, so zero is the answer unless the daemon writes a figure.
        UINT64 usedBytes = 0;
        dud().GetHostUsedCapacityInfo(usedBytes);
        return usedBytes;
    }
};

} // namespace

void RegisterSystemSwitchboardHooks()
{
    // Never destroyed: background threads may still ask while the process exits.
    static SystemForSwitchboard* const switchboard = new SystemForSwitchboard;
    // A repeated call registers the same object again, because the static is initialised once.
    Registered<SwitchboardInputs>::Set(switchboard);
}
