// The PMU's commands that act: clear its counters, shut the unit down now,
// tell it the CPU is awake, abort or snooze a pending shutdown, its
// shutdown timer, and whether the unit runs on battery.
#pragma once

#include "platform/vx/vxTypes.h"

// Boot-line flag: leave the PMU alone (no wake-up, thermal abort at boot).
constexpr int kBootFlagPmuQuiet = 0x8000;
constexpr int kPmuShutdownTimerNone = 65535;

extern int PMU_RunningOnBattery;

// 0 on the expected answer, else -1.
int pmuCountsClear();
int clearPmuCounts();
int pmuShutdownNow();
// The CPU-awake message ("K"), unless the boot line's flags say not to.
int pmuCpuAwake();
int sendPmuCpuAwake();
int pmuShutdownAbort();
int pmuSnooze();
// n >= 1 writes the snooze delay (hundredths of a second), otherwise reads it.
int pmuSnoozeDelay(int n);
// Hundredths of a second left, -1 when no shutdown is pending.
int pmuShutdownTimerRemaining();
// Aborts a pending shutdown, then for v >= 0 writes the thermal abort setting.
int pmuThermalAbort(int v);
BOOL pmuRunningOnBattery();
