// The hang watchdog: CPU timer 4 counts down with reset-out on, and a
// routine at the system clock's interrupt level reloads it every second.
// A system that stops servicing its clock interrupt for the expiry time is
// reset.
#pragma once

#include "platform/vx/vxTypes.h"
#include "platform/vx/wdLib.h"

constexpr UINT32 hardwareWatchdogFrequency = 25000000; // timer 4's clock, Hz
constexpr int hardwareWatchdogResetPeriod = 1;         // seconds between reloads

extern WDOG_ID hardwareWd;
extern UINT32 hardwareWatchdogTimeout; // timer counts

// Enables (with the expiry in seconds) or disables the watchdog; 0 or -1.
int bspSetHangWatchdog(int enable, int seconds);
// The reload, run by the operating system's watchdog timer.
void resetHardwareWatchdogTimer();
