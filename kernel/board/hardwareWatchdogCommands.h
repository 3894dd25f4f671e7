// The storage process's hardware watchdog commands, which this board does
// not support: every command is answered WATCHDOG_NOT_SUPPORTED.
#pragma once

#include "abi/ixoRegisterRecords.h"

using zelko::abi::WatchDogTimerControl;

WatchDogTimerControl setWatchDogForReset();
WatchDogTimerControl setWatchDogForNMI(UINT32 argument);
WatchDogTimerControl setWatchDogTimeoutInms(const UINT32* milliseconds);
WatchDogTimerControl watchDogEnable();
WatchDogTimerControl watchDogDisable();
WatchDogTimerControl watchDogHeartBeat();

// Runs the record's command and writes its result into `command`.
void processHardwareWatchdogCommands(zelko::abi::WatchDogCommand* record);
