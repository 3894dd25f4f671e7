// Power modes, APM, SMART and cache flush of an AHCI drive: each operation
// sends one ATA command and keeps the drive record's pmState in step. Every
// operation returns 1 when the drive index, the driver, the controller or
// the drive's state (ready) does not allow a command.
#pragma once

#include "kernel/disk/AhciSataController/diskOxaAhciStorage.h"
#include "kernel/disk/diskTypes.h"

constexpr UINT8 kAtaStandbyImmediate = 0xE0;
constexpr UINT8 kAtaIdleImmediate = 0xE1;
constexpr UINT8 kAtaCheckPowerMode = 0xE5;
constexpr UINT8 kAtaSleep = 0xE6;
constexpr UINT8 kAtaFlushCache = 0xE7;
constexpr UINT8 kAtaSetFeatures = 0xEF;
constexpr UINT8 kAtaSmart = 0xB0;
constexpr UINT8 kAtaSetFeaturesApmEnable = 0x05;
constexpr UINT8 kAtaSetFeaturesApmDisable = 0x85;
constexpr UINT8 kSmartReadData = 0xD0;
constexpr UINT8 kSmartReadThresholds = 0xD1;
constexpr UINT8 kSmartAutosave = 0xD2;
constexpr UINT8 kSmartSaveAttributes = 0xD3;
constexpr UINT8 kSmartOfflineDiag = 0xD4;
constexpr UINT8 kSmartEnable = 0xD8;
constexpr UINT8 kSmartDisable = 0xD9;
constexpr UINT8 kSmartReturnStatus = 0xDA;
// Every SMART command carries these in LBA mid and high.
constexpr UINT8 kSmartLbaMid = 0x4F;
constexpr UINT8 kSmartLbaHigh = 0xC2;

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
