// Port bring-up of the AHCI driver: the port reset (stop, link speed,
// COMRESET, restart, software reset), the drive initialisation that learns
// a drive from IDENTIFY DEVICE and configures it, and the port monitor
// "tAhciMon", the one task that handles insertions, port errors and
// removals after set-up.
#pragma once

#include "kernel/disk/AhciSataController/diskOxaAhciStorage.h"
#include "kernel/disk/diskTypes.h"

constexpr int kAhciMonTaskPriority = 49;
constexpr int kAhciMonTaskStack = 8192;
// Monitor insertions wait this many ticks after a drive power change.
constexpr int kAhciPowerSettleTicks = 300;

// Who asked for a port reset (only logged).
enum : int {
    kAhciInitFromBlockDevice = 1,
    kAhciInitFromSetup = 2,
    kAhciInitFromInsert = 3,
    kAhciInitFromError = 4,
    kAhciInitFromPowerWake = 5,
};
// Who asked for a drive initialisation (only logged).
enum : int {
    kAhciDriveInitFromSetup = 1,
    kAhciDriveInitFromInsert = 2,
    kAhciDriveInitFromIdle = 3,
};

// Test switches, each cleared when used: fail, or skip, the next
// insertion's port reset (1) or drive initialisation (2).
extern int forceFailInsert1;
extern int forceFailInsert2;
extern int skipAhciInit1;
extern int skipAhciInit2;

// Port reset: 0, or 1 when its last register poll timed out.
[[nodiscard]] STATUS diskOxaAhciInit(diskOxaAhciDrvCtrl* pCtrl, int drive, int from);
// Drive initialisation: 0 when the drive ended ready (state 1), else 1.
[[nodiscard]] STATUS diskOxaAhciDriveInit(diskOxaAhciDrvCtrl* pCtrl, int drive, int from);
// IDENTIFY DEVICE into `buffer` (512 bytes): 0 or 1.
[[nodiscard]] STATUS diskOxaAhciParamRead(diskOxaAhciDrvCtrl* pCtrl, int drive, void* buffer);
// One non-data ATA command.
DiskInterfaceReturnCode diskOxaAhciNoDataCmd(diskOxaAhciDrvCtrl* pCtrl, int drive, UINT8 cmd, UINT16 feature,
                                             UINT16 sectorCount, UINT8 lbaLow, UINT8 lbaMid, UINT8 lbaHigh, int flags);
// Watchdog routine of a watched poll: ends the poll.
void diskOxaAhciWdog(diskOxaAhciDrive* pDrive);
// Records the port's negotiated link rate as the slot's link-rate flag.
void diskOxaReadConnectionSpeed(diskOxaAhciDrive* pDrive);
// Body of "tAhciMon"; never returns.
void diskOxaAhciMon();
