// The system manager's answers to the hot-plug thread below it.
// Registered when the process image loads.
#include "ixo/diskpack/HotPlugSystem.h"
#include "ixo/foundation/Registration.h"
#include "ixo/system/SystemManager.h"

namespace {

SystemManager& manager() { return *SystemManager::GetInstance(); }

class SystemForHotPlug : public Registration<HotPlugSystem> {
public:
    bool hotPlugAllowed() override { return manager().hotPlugAllowed(); }
    bool hotPlugIgnore() override { return manager().hotPlugIgnore(); }
    void overTempHalt() override { (void)manager().overTempHalt(); } // the halt reports its own outcome
    void powerSwitchShutdown() override { manager().powerSwitchShutdown(); }
    void LogHardwareHealthStatus(UINT32 id, unsigned long bits) override
    {
        manager().LogHardwareHealthStatus(id, bits);
    }
    void ClearHardwareHealthStatus(UINT32 id, unsigned long bits) override
    {
        manager().ClearHardwareHealthStatus(id, bits);
    }
};

// Never destroyed: tHotPlug may still ask while the process exits.
SystemForHotPlug* const hotPlugSystemHook = new SystemForHotPlug;

} // namespace
