#include "kernel/disk/AhciSataController/diskOxaAhciPower.h"

#include <cstring>

#include "kernel/base/oxaPrintf.h"
#include "kernel/disk/AhciSataController/diskOxaAhciCommand.h"
#include "kernel/disk/AhciSataController/diskOxaAhciPort.h"
#include "kernel/disk/diskAtaCommands.h"

namespace {

constexpr int kRefused = 1;
constexpr UINT32 kSmartSectorBytes = 512;
// Bytes of the received D2H register FIS.
constexpr int kD2hLbaMid = 5;
constexpr int kD2hLbaHigh = 6;
constexpr int kD2hCount = 12;
// IDENTIFY bits.
constexpr UINT16 kApmSupported = 0x8; // word 83
constexpr UINT16 kApmEnabled = 0x8;   // word 86
constexpr UINT16 kSmartEnabled = 0x1; // word 85

// The drive record when a command may go to it: a drive index within the
// controller's records, driver and controller installed, the drive ready.
diskOxaAhciDrive* usableDrive(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    if (drive < 0 || UINT32(drive) >= kAhciMaxDrivesPerController || diskOxaAhciDrvInstalled == 0 || pCtrl == nullptr ||
        pCtrl->installed == 0 || drive >= pCtrl->numImpPorts) {
        return nullptr;
    }
    diskOxaAhciDrive* pDrive = &pCtrl->drives[drive];
    return pDrive->state == kAhciStateReady ? pDrive : nullptr;
}

// One non-data command, announced with the operation's name and line.
DiskInterfaceReturnCode noData(const char* caller, int line, diskOxaAhciDrvCtrl* pCtrl, int drive, UINT8 command,
                               UINT16 feature, UINT16 count, UINT8 lbaLow = 0, UINT8 lbaMid = 0, UINT8 lbaHigh = 0,
                               int flags = 0)
{
    OxaPrintf("%s: %u :diskOxaAhciNoDataCmd\n", caller, unsigned(line));
    return diskOxaAhciNoDataCmd(pCtrl, drive, command, feature, count, lbaLow, lbaMid, lbaHigh, flags);
}

// A SMART sub-command without data: LBA mid and high carry the SMART signature.
int smartNoData(const char* caller, int line, diskOxaAhciDrvCtrl* pCtrl, int drive, UINT8 feature, UINT16 count = 0,
                UINT8 lbaLow = 0)
{
    if (usableDrive(pCtrl, drive) == nullptr) {
        return kRefused;
    }
    return noData(caller, line, pCtrl, drive, ATA_CMD_SMART, feature, count, lbaLow, kAtaSmartLbaMid, kAtaSmartLbaHigh);
}

const UINT8* receivedD2h(const diskOxaAhciDrive* pDrive) { return pDrive->recvFis->d2hRegisterFis; }

UINT16 identifyWord(const diskOxaAhciDrive* pDrive, int word) { return pDrive->param.words[word]; }

// Re-reads IDENTIFY into the drive's param; false when it failed.
bool identifyRead(diskOxaAhciDrvCtrl* pCtrl, int drive, diskOxaAhciDrive* pDrive)
{
    return diskOxaAhciParamRead(pCtrl, drive, &pDrive->param) == OK;
}

} // namespace

int diskOxaAhciPmStandby(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    diskOxaAhciDrive* pDrive = usableDrive(pCtrl, drive);
    if (pDrive == nullptr) {
        return kRefused;
    }
    DiskInterfaceReturnCode code = noData(__func__, __LINE__, pCtrl, drive, ATA_CMD_STANDBY_IMMEDIATE, 0, 0);
    if (code == DISK_OK) {
        pDrive->pmState = kAhciPmStandby;
    }
    return code;
}

int diskOxaAhciPmSleep(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    diskOxaAhciDrive* pDrive = usableDrive(pCtrl, drive);
    if (pDrive == nullptr) {
        return kRefused;
    }
    DiskInterfaceReturnCode code = noData(__func__, __LINE__, pCtrl, drive, ATA_CMD_SLEEP, 0, 0);
    if (code == DISK_OK) {
        pDrive->pmState = kAhciPmSleep;
    }
    return code;
}

int diskOxaAhciPmIdle(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    diskOxaAhciDrive* pDrive = usableDrive(pCtrl, drive);
    if (pDrive == nullptr) {
        return kRefused;
    }
    if (pDrive->pmState == kAhciPmSleep) {
        return diskOxaAhciPmWake(pCtrl, drive); // a sleeping drive hears only a reset
    }
    DiskInterfaceReturnCode code =
        noData(__func__, __LINE__, pCtrl, drive, ATA_CMD_IDLE_IMMEDIATE, 0, 0, 0, 0, 0, AHCI_WAIT_SPINUP);
    if (code == DISK_OK) {
        // It prints its own failure; the drive's state then says what became of it.
        (void)diskOxaAhciDriveInit(pCtrl, drive, kAhciDriveInitFromIdle);
        (void)diskOxaAhciCheckPowerMode(pCtrl, drive);
        pDrive->pmState = kAhciPmActive;
    }
    return code;
}

int diskOxaAhciPmWake(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    diskOxaAhciDrive* pDrive = usableDrive(pCtrl, drive);
    if (pDrive == nullptr) {
        return kRefused;
    }
    // A failed reset shows in the idle command that follows.
    (void)diskOxaAhciInit(pCtrl, drive, kAhciInitFromPowerWake);
    pDrive->pmState = kAhciPmActive;
    return diskOxaAhciPmIdle(pCtrl, drive);
}

int diskOxaAhciPmActive(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    diskOxaAhciDrive* pDrive = usableDrive(pCtrl, drive);
    if (pDrive == nullptr) {
        return kRefused;
    }
    switch (pDrive->pmState) {
    case kAhciPmActive:
        return 0;
    case kAhciPmStandby:
        return diskOxaAhciPmIdle(pCtrl, drive);
    case kAhciPmSleep:
        return diskOxaAhciPmWake(pCtrl, drive);
    default:
        return kRefused;
    }
}

int diskOxaAhciCheckPowerMode(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    diskOxaAhciDrive* pDrive = usableDrive(pCtrl, drive);
    if (pDrive == nullptr) {
        return kRefused;
    }
    if (pDrive->pmState == kAhciPmSleep) {
        return kAhciPmSleep; // asking would wake it
    }
    DiskInterfaceReturnCode code = noData(__func__, __LINE__, pCtrl, drive, ATA_CMD_CHECK_POWER_MODE, 0, 0);
    if (code != DISK_OK || receivedD2h(pDrive)[kD2hCount] != 0) {
        return kAhciPmActive;
    }
    return kAhciPmStandby;
}

int diskOxaAhciApmEnable(diskOxaAhciDrvCtrl* pCtrl, int drive, int level)
{
    diskOxaAhciDrive* pDrive = usableDrive(pCtrl, drive);
    if (pDrive == nullptr || (identifyWord(pDrive, kIdentifyCommandSets2) & kApmSupported) == 0) {
        return kRefused;
    }
    return noData(__func__, __LINE__, pCtrl, drive, ATA_CMD_SET_FEATURES, ATA_FEAT_ENABLE_APM, UINT16(level & 0xFF));
}

int diskOxaAhciApmDisable(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    diskOxaAhciDrive* pDrive = usableDrive(pCtrl, drive);
    if (pDrive == nullptr || (identifyWord(pDrive, kIdentifyCommandSets2) & kApmSupported) == 0) {
        return kRefused;
    }
    return noData(__func__, __LINE__, pCtrl, drive, ATA_CMD_SET_FEATURES, ATA_FEAT_DISABLE_APM, 0);
}

int diskOxaAhciApmGet(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    diskOxaAhciDrive* pDrive = usableDrive(pCtrl, drive);
    if (pDrive == nullptr) {
        return kRefused;
    }
    // Without IDENTIFY data the level is unknown: reported as APM off.
    const bool enabled =
        identifyRead(pCtrl, drive, pDrive) && (identifyWord(pDrive, kIdentifyCommandSetsEnabled2) & kApmEnabled) != 0;
    if (!enabled || !identifyRead(pCtrl, drive, pDrive)) {
        return 0;
    }
    return identifyWord(pDrive, kIdentifyApmLevel) & 0xFF;
}

int diskOxaAhciSmartIsEnabled(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    diskOxaAhciDrive* pDrive = usableDrive(pCtrl, drive);
    if (pDrive == nullptr) {
        return kRefused;
    }
    if (!identifyRead(pCtrl, drive, pDrive)) {
        return 0; // not known to be enabled
    }
    return identifyWord(pDrive, kIdentifyCommandSetsEnabled1) & kSmartEnabled;
}

int diskOxaAhciCacheFlush(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    if (usableDrive(pCtrl, drive) == nullptr) {
        return kRefused;
    }
    return noData(__func__, __LINE__, pCtrl, drive, ATA_CMD_FLUSH_CACHE, 0, 0);
}

int diskOxaAhciSmartEnable(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    return smartNoData(__func__, __LINE__, pCtrl, drive, SATA_FEATURE_SMART_ENABLE_OPS);
}

int diskOxaAhciSmartDisable(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    return smartNoData(__func__, __LINE__, pCtrl, drive, SATA_FEATURE_SMART_DISABLE_OPS);
}

int diskOxaAhciSmartSaveAttributes(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    return smartNoData(__func__, __LINE__, pCtrl, drive, SATA_FEATURE_SMART_SAVE_ATTRIBUTE_VALUES);
}

int diskOxaAhciSmartAutosaveEnable(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    return smartNoData(__func__, __LINE__, pCtrl, drive, SATA_FEATURE_SMART_ATTRIBUTE_SAVE, 1);
}

int diskOxaAhciSmartAutosaveDisable(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    return smartNoData(__func__, __LINE__, pCtrl, drive, SATA_FEATURE_SMART_ATTRIBUTE_SAVE, 0);
}

int diskOxaAhciSmartOfflineDiag(diskOxaAhciDrvCtrl* pCtrl, int drive, int subcmd)
{
    return smartNoData(__func__, __LINE__, pCtrl, drive, SATA_FEATURE_SMART_EXECUTE_OFFLINE_IMMEDIATE, 0,
                       UINT8(subcmd));
}

int diskOxaAhciSmartReturnStatus(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    diskOxaAhciDrive* pDrive = usableDrive(pCtrl, drive);
    if (pDrive == nullptr || noData(__func__, __LINE__, pCtrl, drive, ATA_CMD_SMART, SATA_FEATURE_SMART_GET_STATUS, 0,
                                    0, kAtaSmartLbaMid, kAtaSmartLbaHigh) != DISK_OK) {
        return 1;
    }
    const UINT8* fis = receivedD2h(pDrive);
    return fis[kD2hLbaMid] == kAtaSmartLbaMid && fis[kD2hLbaHigh] == kAtaSmartLbaHigh ? 0 : 1;
}

int diskOxaAhciSmartRead(diskOxaAhciDrvCtrl* pCtrl, int drive, void* buffer, UINT8 smartCmd)
{
    diskOxaAhciDrive* pDrive = usableDrive(pCtrl, drive);
    if (pDrive == nullptr || buffer == nullptr) {
        return 1;
    }
    diskOxaAhciCmd cmd{};
    cmd.cmd.ata.ataCommand = ATA_CMD_SMART;
    cmd.cmd.ata.ataFeature = smartCmd;
    cmd.cmd.ata.ataCount = 1;
    cmd.cmd.ata.ataLba = UINT64(kAtaSmartLbaHigh) << 16 | UINT64(kAtaSmartLbaMid) << 8;
    cmd.direction = AHCI_IN_DATA;
    cmd.bufLength = kSmartSectorBytes;
    cmd.flags = AHCI_NON_SEC_DATA;
    DiskSglElement sgl{1, pDrive->alignedDmaBuffer};
    if (diskOxaAhciCommand(pCtrl, drive, &cmd, &sgl, 1, 0) != DISK_OK) {
        return 1;
    }
    memcpy(buffer, pDrive->alignedDmaBuffer, kSmartSectorBytes);
    return 0;
}

int diskOxaAhciSmartReadData(diskOxaAhciDrvCtrl* pCtrl, int drive, void* buffer)
{
    return diskOxaAhciSmartRead(pCtrl, drive, buffer, SATA_FEATURE_SMART_READ_DATA);
}

int diskOxaAhciSmartReadThresholds(diskOxaAhciDrvCtrl* pCtrl, int drive, void* buffer)
{
    return diskOxaAhciSmartRead(pCtrl, drive, buffer, SATA_FEATURE_SMART_READ_THRESHOLDS);
}
