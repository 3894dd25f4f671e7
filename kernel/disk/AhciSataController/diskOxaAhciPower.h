// Power modes, APM, SMART and cache flush of an AHCI drive: each operation
// sends one ATA command and keeps the drive record's pmState in step. Every
// operation returns 1 when the drive index, the driver, the controller or
// the drive's state (ready) does not allow a command.
#pragma once

#include "kernel/disk/AhciSataController/diskOxaAhciStorage.h"
#include "kernel/disk/diskTypes.h"

int diskOxaAhciPmStandby(diskOxaAhciDrvCtrl* pCtrl, int drive);
int diskOxaAhciPmSleep(diskOxaAhciDrvCtrl* pCtrl, int drive);
int diskOxaAhciPmIdle(diskOxaAhciDrvCtrl* pCtrl, int drive);
int diskOxaAhciPmWake(diskOxaAhciDrvCtrl* pCtrl, int drive);
// Brings the drive to pmState 1 from whatever state it is in.
int diskOxaAhciPmActive(diskOxaAhciDrvCtrl* pCtrl, int drive);
// 3 asleep, 2 standby, 1 active or idle (or the command failed).
int diskOxaAhciCheckPowerMode(diskOxaAhciDrvCtrl* pCtrl, int drive);
int diskOxaAhciApmEnable(diskOxaAhciDrvCtrl* pCtrl, int drive, int level);
int diskOxaAhciApmDisable(diskOxaAhciDrvCtrl* pCtrl, int drive);
// The current APM level, or 0 with APM off.
int diskOxaAhciApmGet(diskOxaAhciDrvCtrl* pCtrl, int drive);
// IDENTIFY word 85 bit 0.
int diskOxaAhciSmartIsEnabled(diskOxaAhciDrvCtrl* pCtrl, int drive);
int diskOxaAhciCacheFlush(diskOxaAhciDrvCtrl* pCtrl, int drive);
int diskOxaAhciSmartEnable(diskOxaAhciDrvCtrl* pCtrl, int drive);
int diskOxaAhciSmartDisable(diskOxaAhciDrvCtrl* pCtrl, int drive);
int diskOxaAhciSmartSaveAttributes(diskOxaAhciDrvCtrl* pCtrl, int drive);
int diskOxaAhciSmartAutosaveEnable(diskOxaAhciDrvCtrl* pCtrl, int drive);
int diskOxaAhciSmartAutosaveDisable(diskOxaAhciDrvCtrl* pCtrl, int drive);
int diskOxaAhciSmartOfflineDiag(diskOxaAhciDrvCtrl* pCtrl, int drive, int subcmd);
// 0 when no threshold is exceeded, else 1 (a failed command too).
int diskOxaAhciSmartReturnStatus(diskOxaAhciDrvCtrl* pCtrl, int drive);
// One 512-byte SMART sector into `buffer`: 0, or 1 (buffer untouched).
int diskOxaAhciSmartRead(diskOxaAhciDrvCtrl* pCtrl, int drive, void* buffer, UINT8 smartCmd);
int diskOxaAhciSmartReadData(diskOxaAhciDrvCtrl* pCtrl, int drive, void* buffer);
int diskOxaAhciSmartReadThresholds(diskOxaAhciDrvCtrl* pCtrl, int drive, void* buffer);
