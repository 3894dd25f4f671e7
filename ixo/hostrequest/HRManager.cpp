#include "ixo/hostrequest/HRManager.h"

#include "abi/systemCallArgs.h"

HRManager* HRManager::GetInstance()
{
    // Never destroyed: threads may still ask for it while the process exits.
    static HRManager* instance = new HRManager;
    return instance;
}

// No host request is admitted yet, so none was in the last second.
// TODO(hostrequest): count the requests admitted in the last second.
unsigned long HRManager::getIOPS() const { return 0; }

StatusCode HRManager::getBattBootState(bool& onBattery)
{
    constexpr UINT32 kStartedOnBattery = 0x2;
    UINT32 state = 0;
    if (zelko::abi::ixoSyscall(zelko::abi::kGetBattBootStateScSlot, zelko::abi::ixoSyscallArg(&state)) < 0) {
        return StatusCode::InternalError;
    }
    onBattery = (state & kStartedOnBattery) != 0;
    return StatusCode::Success;
}
