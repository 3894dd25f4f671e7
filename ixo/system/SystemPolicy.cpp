#include "ixo/system/SystemPolicy.h"

#include "ixo/debug/Trace.h"

namespace {

Trace spmmTraceVRBLFlow("spmm", "vrbl", "flow", true);

} // namespace

SystemPolicy* SystemPolicy::GetInstance()
{
    // Never destroyed: the shutdown paths may still set the state while the process exits.
    static SystemPolicy* instance = new SystemPolicy;
    return instance;
}

SystemPolicy::SystemPolicy() = default;

void SystemPolicy::SetSysState(sysStateType state)
{
    mState.mSystemState = state;
    spmmTraceVRBLFlow << "SPMM: SetSysState  " << static_cast<int>(state) << std::endl;
}
