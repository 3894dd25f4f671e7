// Night mode: darkens the steady green slot LEDs and lets the utilisation
// daemon dim the capacity meter, while the pack shows no capacity warning.
#include "ixo/diskpack/DiskUtilizationDaemon.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/system/SystemCommands.h"
#include "ixo/system/SystemManager.h"

namespace {

constexpr UINT32 kNightModeToggleBit = 0x20;

// The daemon redraws the capacity meter and the policy the slot LEDs.
void toggleNightMode(SystemManager& manager)
{
    bool on = manager.mNightMode.load();
    while (!manager.mNightMode.compare_exchange_weak(on, !on)) {}
    DiskUtilizationDaemon* daemon = DiskUtilizationDaemon::GetInstance();
    daemon->WakeDUD();
    // A full queue drops the redraw; the next utilisation report redraws.
    (void)EventManager::GetInstance()->NewEvent(CAPACITY_STATUS_EVENT, true,
                                                static_cast<unsigned long>(daemon->mWatermarkStatus));
}

const char* effectiveText(const SystemManager& manager) { return manager.getNightMode() ? "ENABLED" : "DISABLED"; }

} // namespace

bool SystemManager::getNightMode() const
{
    return mNightMode && DiskUtilizationDaemon::GetInstance()->mWatermarkStatus == 0;
}

void SystemManager::processSpecialPurposeBits(UINT32 bits)
{
    if ((bits & kNightModeToggleBit) != 0) {
        toggleNightMode(*this);
    }
}

int toggleNightModeCommandHandler(int, char**, std::ostream& out)
{
    SystemManager& manager = *SystemManager::GetInstance();
    out << "NightMode was effectively " << effectiveText(manager) << std::endl;
    toggleNightMode(manager);
    out << "NightMode is now effectively " << effectiveText(manager) << std::endl;
    return 0;
}
