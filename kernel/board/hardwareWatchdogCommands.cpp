#include "kernel/board/hardwareWatchdogCommands.h"

using namespace zelko::abi;

WatchDogTimerControl setWatchDogForReset() { return WATCHDOG_NOT_SUPPORTED; }
WatchDogTimerControl setWatchDogForNMI(UINT32) { return WATCHDOG_NOT_SUPPORTED; }
WatchDogTimerControl setWatchDogTimeoutInms(const UINT32*) { return WATCHDOG_NOT_SUPPORTED; }
WatchDogTimerControl watchDogEnable() { return WATCHDOG_NOT_SUPPORTED; }
WatchDogTimerControl watchDogDisable() { return WATCHDOG_NOT_SUPPORTED; }
WatchDogTimerControl watchDogHeartBeat() { return WATCHDOG_NOT_SUPPORTED; }

void processHardwareWatchdogCommands(WatchDogCommand* record)
{
    WatchDogTimerControl result = WATCHDOG_NOT_SUPPORTED;
    switch (record->command) {
    case WATCHDOG_USE_RESET:
        result = setWatchDogForReset();
        break;
    case WATCHDOG_USE_NMI:
        result = setWatchDogForNMI(record->argument);
        break;
    case WATCHDOG_SET_TIMEOUT_IN_ms:
        result = setWatchDogTimeoutInms(&record->argument);
        break;
    case WATCHDOG_ENABLE:
        result = watchDogEnable();
        break;
    case WATCHDOG_DISABLE:
        result = watchDogDisable();
        break;
    case WATCHDOG_HEART_BEAT:
        result = watchDogHeartBeat();
        break;
    default:
        break;
    }
    record->command = result;
}
