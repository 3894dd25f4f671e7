// The board's side of the disk interface: which controller and port serve
// each drive slot, drive power by slot, and system shutdown. It also
// answers what the board asks of the disk stack above it (the slots in
// use, the drive event queues; bspDrives.h, sysHwInit.h).
#pragma once

#include "kernel/disk/diskInterface.h"

// Slots behind a SAS expander; no board has one.
extern UINT32 expSlotTotalCount;

// Fills the adapter and slot tables and their counts for this board; on
// battery power every count is 0, so the unit starts without its drives.
void bspDiskConfigureDiskTable();

// Shuts the system down, except on battery power.
void diskForceShutdown();

// DISK_POWER_STATE_ON or DISK_POWER_STATE_OFF.
int bspDiskGetDrivePowerModeBySlot(UINT32 slot);
// ON, OFF or CYCLE the slot's drive power; DISK_OK (also for a mode that
// does nothing) or DISK_ERROR.
DiskInterfaceReturnCode bspDiskSetDrivePowerModeBySlot(UINT32 slot, DiskPowerState mode);

// The board's debug stage.
enum DiskBoardType : UINT32 { EVT = 0, DVT = 1, MVT = 2 };
BOOL bspDiskBoardType(DiskBoardType type);
