// The process-wide system manager: owner of the managers, the event logs,
// the pools and the system's standby state.
#pragma once

class EventLogManager;

class SystemManager {
public:
    static SystemManager* GetInstance();

    // The system event log; null until the logs are created at start-up.
    EventLogManager* mEventLog = nullptr;
    // Set while the system is in standby (and by the over-temperature halt).
    bool mInStandby = false;
    // The kernel's register device, open for the life of the process (-1
    // when the kernel has none).
    int mIxoRegisterFd = -1;

private:
    SystemManager();

    static void InitializeAllPools();
};
