// The board's GPIO services: for now the journal memory's backup battery
// switch, the start-up question whether that memory must be wiped, and the
// inputs the register device reads.
#pragma once

#include "platform/vx/vxTypes.h"

extern int gBatteryBackupStatus;

// Switches the journal memory's backup battery; 0.
int bspPsramBattery(int on);
// 1 when the journal memory lost its content and must be wiped, else 0.
int bspWipePSRAMOnBootup();

// GPIO data-in: 1 when any bit of `mask` is set in the group's register.
int bspGetGPIO(UINT32 group, UINT32 mask);
// The clear-disk button (GPIO 65 low): 1 while pressed.
int bspGetClearDiskButtonState();
// The PMU's over-temperature line (GPIO 57): 1 while over temperature.
int bspIsOverTemp();
// The journal memory's battery on or off (marking the hibernation regions
// dirty or clean comes with hibernation).
void bspEnablePsramBattery();
void bspDisablePsramBattery();
// 1 when every pin is as configured (the pin table comes with the GPIO set-up).
int bspCheckGPIOPins();

// The PMU's standby request line (GPIO 30).
void bspSBReq(int level);
// Standby request at `level`, then the drive-detection re-check; 0.
int bspSetLowPower(int level);
// The drive presence re-check once the process runs (with the drive
// presence interrupt, which comes with the GPIO interrupts: nothing yet).
void checkDiskDetected();
// The detected-drive and powered-drive bitmaps; 0 or -1. The presence and
// power lines come with the drive power set-up: no drive is reported yet.
[[nodiscard]] int getDisksDetected(UINT32* detected, UINT32* powered);
