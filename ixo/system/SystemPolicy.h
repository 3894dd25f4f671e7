// The system policy manager: decides what the front panel shows from the
// slots' disks, the system state and the pack's utilisation. Here it keeps
// the system state.
// TODO(system): the slot records, the LED evaluation, identify mode and its thread.
#pragma once

#include <atomic>

#include "platform/vx/vxTypes.h"

// The system's states as the front panel reflects them.
enum sysStateType : INT32 {
    kSysStateBooting = 0,
    kSysStateNoValidDiskPack = 1,
    kSysStateValidDiskPack = 2,
    kSysStateStandby = 3,
    kSysStateResuming = 4,
    kSysStateShuttingDown = 5,
};

class SystemPolicy {
public:
    static SystemPolicy* GetInstance();

    void SetSysState(sysStateType state);

private:
    SystemPolicy() = default;

    std::atomic<sysStateType> mSystemState{kSysStateBooting};
};
