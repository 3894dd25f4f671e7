// The board's GPIO services: the journal memory's backup battery switch,
// the start-up question whether that memory must be wiped, and the inputs
// the register device reads.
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
// The journal memory's battery on or off; once the hibernation header
// exists, on marks its regions dirty and off marks them clean.
void bspEnablePsramBattery();
void bspDisablePsramBattery();
// 1 when every pin is as configured.
// TODO(gpio): check against the pin table.
int bspCheckGPIOPins();

// The PMU's standby request line (GPIO 30).
void bspSBReq(int level);
// Standby request at `level`, then the drive-detection re-check; 0.
int bspSetLowPower(int level);
// The drive presence re-check once the process runs.
// TODO(gpio): the re-check, with the drive presence interrupt.
void checkDiskDetected();
// The detected-drive and powered-drive bitmaps; 0 or -1. No drive is
// reported.
// TODO(gpio): read the drive presence and power lines.
[[nodiscard]] int getDisksDetected(UINT32* detected, UINT32* powered);

// The PMU's power-down request line (GPIO 40): 1 while requested.
int bspIsPowerDownReq();
// How far the storage process is: 0 the PMU not yet heard from, 1 the
// process not ready, 2 ready, 3 ready with the drives detected.
constexpr int kRtpStatusReady = 3;
int flagRtpStatus();
int flagPmuDetectedGet();
int flagPmuDetectedSet(int value);
int flagDiskDetectedGet();
int flagDiskDetectedSet(int value);
// Connects the PMU and button interrupt sources whose bit is set and
// disables the others; 0.
// TODO(gpio): connect the sources (only disabling is done here).
int bspGPIOInterruptSetup(UINT32 bits);
// Every slot's drive power from its bit; the caller holds drivePowerSem. 0.
// TODO(gpio): the drive power pins.
int bspSetDrivesPowered(UINT32 bits);
