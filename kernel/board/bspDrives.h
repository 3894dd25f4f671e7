// Drive presence and drive power per slot, read and driven through the
// expander tables (and the mSATA module's GPIO lines on the platforms that
// have one). Bitmaps: bit n is slot n.
#pragma once

#include "kernel/board/driveStates.h"

// Tick count of the last drive power change.
extern ULONG lastPowerTime;

// Bit n set while slot n holds a drive (its presence pin low); 0.
int bspGetDrivesDetected(UINT32* detected);
// Bit n set while slot n has power (its power pin high); 0.
int bspGetDrivesPowered(UINT32* powered);
// Drives every slot's power pin from its bit; the caller holds
// drivePowerSem. 0.
int bspSetDrivesPowered(UINT32 bits);
void bspCheckDrivesPowered(UINT32* detected, UINT32* powered);
// One slot's power on or off; -1 for a slot beyond the slots in use.
int bspSetDrivePower(int slot, int on);
// DISK_POWER_STATE_ON or DISK_POWER_STATE_OFF.
int bspGetDrivePower(int slot);

// Console: power every present drive up, blinking its LED; power every
// present drive down; show presence, power and the clear-disk button.
void bspPowerAllDrives();
void vpd();
void showDrivesDetected();

// What the disk stack asks mid-request. DRIVE_PRESENT, DRIVE_NOT_PRESENT,
// or DRIVE_PRESENCE_UNKNOWN when the presence pins cannot be read.
DiskPresence diskCheckPhysicalPresence(UINT32 slot);
// The drive number AHCI driver messages print for a controller's port.
int ahciDriveRemap(int unit, int port);

// The slots in use: the disk stack's slot table, which the disk stack
// above the board implements.
UINT32 driveSlotsInUse();
