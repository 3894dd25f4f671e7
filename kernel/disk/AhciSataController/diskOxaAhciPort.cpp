// Port reset, drive initialisation and the port monitor of the AHCI driver.
// Every register wait of a port reset is a watched poll: a watchdog limits
// it to the controller's poll time, so a port that never answers costs
// seconds, not the task.
#include "kernel/disk/AhciSataController/diskOxaAhciPort.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "kernel/base/oxaPrintf.h"
#include "kernel/base/rtpEvent.h"
#include "kernel/board/bspDrives.h"
#include "kernel/board/bspPlatform.h"
#include "kernel/disk/AhciSataController/ahciTraceLog.h"
#include "kernel/disk/AhciSataController/diskOxaAhciCommand.h"
#include "kernel/disk/diskAtaCommands.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskNames.h"
#include "kernel/disk/diskNewDisk.h"
#include "platform/vx/cacheLib.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "platform/vx/wdLib.h"

using namespace vx;

int forceFailInsert1 = 0;
int forceFailInsert2 = 0;
int skipAhciInit1 = 0;
int skipAhciInit2 = 0;

namespace {

constexpr UINT32 kPxCmdStopMask = 0x17; // ST, SUD, POD, FRE
constexpr UINT32 kPxCmdStartAll = 0x10000017;
constexpr UINT32 kSctlNoLimit = 0x00;
constexpr UINT32 kSctlGen1 = 0x10;
constexpr UINT32 kSctlGen2 = 0x20;
constexpr UINT32 kSctlComreset = 0x1;
constexpr UINT32 kSpeedShift = 4;
constexpr UINT32 kSpeedMask = 0xF;
constexpr UINT32 kSstsDetMask = 0xF;
constexpr UINT32 kSstsDetPresent = 0x3;
constexpr UINT32 kCiSlot0 = 0x1;
constexpr int kComresetTicks = 60;
constexpr int kStopPollTicks = 3;
constexpr int kPollTicks = 1;
constexpr int kInsertRetries = 3;
constexpr int kParamReadAttempts = 3;
constexpr int kPowerSettleCheckTicks = 30;
constexpr UINT32 kSigAtapiLbaMid = 0x14;
constexpr UINT32 kSigAtapiLbaHigh = 0xEB;
constexpr UINT16 kApmLevel = 0xFE;
constexpr DiskFlags kInsertedSataFlags =
    DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_DRIVE_READY_PENDING | DISK_FLAG_DRIVE_SATA_DRIVE;
static_assert(kInsertedSataFlags == 0x91);
constexpr DiskFlags kLinkRateFlags = DISK_FLAG_LINK_RATE_1_5G | DISK_FLAG_LINK_RATE_3_0G | DISK_FLAG_LINK_RATE_6_0G;

int displayNumber(const diskOxaAhciDrvCtrl* pCtrl, int drive) { return ahciDriveRemap(pCtrl->pDev->unitNumber, drive); }

AhciLogArg now() { return AhciLogArg(tickGet()); }

// The watchdog clears the flag from the timer's context while the poll reads it.
std::atomic_ref<int> watchFlag(diskOxaAhciDrive* pDrive) { return std::atomic_ref<int>(pDrive->wdgOkay); }

// Waits, re-reading the port register every `delayTicks`, until
// (value & mask) == want; false when the watchdog ended the wait first.
bool watchedPoll(diskOxaAhciDrive* pDrive, UINT32 offset, UINT32 mask, UINT32 want, int delayTicks)
{
    watchFlag(pDrive).store(1);
    auto routine = reinterpret_cast<FUNCPTR>(reinterpret_cast<void (*)()>(diskOxaAhciWdog));
    if (wdStart(pDrive->wdgId, pDrive->pCtrl->wdgTimeout, routine, reinterpret_cast<_Vx_usr_arg_t>(pDrive)) != OK) {
        return (diskOxaAhciPortRead(pDrive, offset) & mask) == want;
    }
    bool met = false;
    for (;;) {
        if ((diskOxaAhciPortRead(pDrive, offset) & mask) == want) {
            met = true;
            break;
        }
        if (watchFlag(pDrive).load() == 0) {
            break;
        }
        (void)taskDelay(delayTicks);
    }
    (void)wdCancel(pDrive->wdgId);
    return met;
}

// The platform's link speed limit into PxSCTL; with DET 0 this also ends a
// COMRESET pulse.
void setLinkSpeed(diskOxaAhciDrive* pDrive)
{
    if (bspCheckPlatformIs8Slot() || bspCheckPlatformIsTolven()) {
        OxaPrintf("\n\n%s: Configuring AHCI for GEN 3 speeds.\n", "diskOxaAhciInit");
        diskOxaAhciPortWrite(pDrive, kAhciRegPxSctl, kSctlNoLimit);
        return;
    }
    if (diskOxaAhciNoLimit != 0) {
        logprint("Removing SATA speed limitation\n", 0);
        diskOxaAhciPortWrite(pDrive, kAhciRegPxSctl, kSctlNoLimit);
    }
    if (diskOxaAhciLimitToGen1 != 0) {
        logprint("Limit SATA speed to GEN1\n", 0);
        diskOxaAhciPortWrite(pDrive, kAhciRegPxSctl, kSctlGen1);
    }
    if (diskOxaAhciLimitToGen2 != 0) {
        logprint("Limit SATA speed to GEN2\n", 0);
        diskOxaAhciPortWrite(pDrive, kAhciRegPxSctl, kSctlGen2);
    }
}

// One half of the software reset; the port reset already owns the port.
bool softReset(diskOxaAhciDrvCtrl* pCtrl, int drive, int flag)
{
    diskOxaAhciCmd cmd{};
    cmd.direction = AHCI_NON_DATA;
    cmd.flags = flag;
    // A refused reset leaves PxCI clear; the poll below then passes at once.
    (void)diskOxaAhciCommandAsync(pCtrl, drive, &cmd, nullptr, 0, 0, DISK_QUEUE_ID_UNSPECIFIED, 0);
    return watchedPoll(&pCtrl->drives[drive], kAhciRegPxCi, kCiSlot0, 0, kPollTicks);
}

// Forgets every command of the port: the reset has withdrawn them all.
void clearCommandState(diskOxaAhciDrive* pDrive)
{
    for (int n = 0; n < pDrive->queueDepth && n < kAhciMaxCommandSlots; ++n) {
        while (semTake(pDrive->syncSem[n], NO_WAIT) == OK) {}
    }
    spinLockIsrTake(&pDrive->spinlock);
    pDrive->cmdStarted = pDrive->cmdAsync = pDrive->cmdCompleted = pDrive->cmdTimedout = 0;
    pDrive->queuedMode = 0;
    spinLockIsrGive(&pDrive->spinlock);
}

} // namespace

void diskOxaAhciWdog(diskOxaAhciDrive* pDrive) { watchFlag(pDrive).store(0); }

STATUS diskOxaAhciInit(diskOxaAhciDrvCtrl* pCtrl, int drive, int from)
{
    diskOxaAhciDrive* pDrive = &pCtrl->drives[drive];
    const AhciLogArg number = displayNumber(pCtrl, drive);
    diskOxaAhciCmdWaitForResource(pDrive, false);
    logprint3("CRITICAL [%d] diskOxaAhciInit() called for drive %d from %d\n", now(), number, from);
    logprint3("CRITICAL [%d] diskOxaAhciInit() setting initActive for drive %d from %d\n", now(), number, from);
    pDrive->initActive = 1;

    // Every poll must pass: a port whose link never came up is not reset,
    // however quickly its software reset is acknowledged.
    diskOxaAhciPortWrite(pDrive, kAhciRegPxCmd, diskOxaAhciPortRead(pDrive, kAhciRegPxCmd) & ~kPxCmdStopMask);
    bool ok = watchedPoll(pDrive, kAhciRegPxCmd, kAhciPxCmdCr, 0, kStopPollTicks);

    OxaPrintf("\n\nSETTING SATA LINK SPEEDS\n\n");
    setLinkSpeed(pDrive);
    diskOxaAhciPortWrite(pDrive, kAhciRegPxSctl, kSctlComreset);
    (void)taskDelay(kComresetTicks);
    setLinkSpeed(pDrive);
    OxaPrintf("SATA speed mask for controller %p drive %p is 0x%x\n", static_cast<void*>(pCtrl),
              static_cast<void*>(pDrive), (diskOxaAhciPortRead(pDrive, kAhciRegPxSctl) >> kSpeedShift) & kSpeedMask);
    ok = watchedPoll(pDrive, kAhciRegPxSsts, kSstsDetMask, kSstsDetPresent, kPollTicks) && ok;

    logprint5("Restarting Port unit: %d  drive: %d slot: %d portIntr: 0x%x sataStatus: 0x%x\n", pCtrl->pDev->unitNumber,
              number, AhciLogArg(pDrive->slot), 0, 0);
    diskOxaAhciPortWrite(pDrive, kAhciRegPxCmd, kPxCmdStartAll);
    (void)taskDelay(sysClkRateGet() / 4);

    ok = softReset(pCtrl, drive, AHCI_SRST_ON) && ok;
    ok = softReset(pCtrl, drive, AHCI_SRST_OFF) && ok;

    clearCommandState(pDrive);
    logprint3("[%d] diskOxaAhciInit() clearing initActive for drive %d from %d\n", now(), number, from);
    pDrive->initActive = 0;
    diskOxaAhciCmdReleaseResource(pDrive, false);
    if (!ok) {
        logprint3("CRITICAL [%d] oxaAhciInit() FAIL timeout for drive %d from %d\n", now(), number, from);
        return 1;
    }
    logprint3("[%d] diskOxaAhciInit() success for drive %d from %d\n", now(), number, from);
    return OK;
}

// --- Drive initialisation ---

DiskInterfaceReturnCode diskOxaAhciNoDataCmd(diskOxaAhciDrvCtrl* pCtrl, int drive, UINT8 cmd, UINT16 feature,
                                             UINT16 sectorCount, UINT8 lbaLow, UINT8 lbaMid, UINT8 lbaHigh, int flags)
{
    diskOxaAhciCmd command{};
    command.cmd.ata.ataCommand = cmd;
    command.cmd.ata.ataFeature = feature;
    command.cmd.ata.ataCount = sectorCount;
    command.cmd.ata.ataLba = UINT64(lbaLow) | UINT64(lbaMid) << 8 | UINT64(lbaHigh) << 16;
    command.direction = AHCI_NON_DATA;
    command.flags = flags | AHCI_NON_SEC_DATA;
    logprint3("oxaAhciNoDataCmd() cmd: 0x%x  unit: %d  drive %d\n", cmd, pCtrl->pDev->unitNumber, drive);
    return diskOxaAhciCommand(pCtrl, drive, &command, nullptr, 0, 0);
}

STATUS diskOxaAhciParamRead(diskOxaAhciDrvCtrl* pCtrl, int drive, void* buffer)
{
    diskOxaAhciDrive* pDrive = &pCtrl->drives[drive];
    diskOxaAhciCmd command{};
    command.cmd.ata.ataCommand = ATA_CMD_IDENTIFY_DEVICE;
    command.direction = AHCI_IN_DATA;
    command.bufLength = sizeof pDrive->alignedDmaBuffer;
    command.data = pDrive->alignedDmaBuffer;
    command.flags = AHCI_NON_SEC_DATA;
    DiskSglElement element{1, pDrive->alignedDmaBuffer};
    logprint5("oxaAhciParamRead() cmd: 0x%x  unit: %d  drive %d alignedDmaBuffer: 0x%x buffer: 0x%x\n",
              ATA_CMD_IDENTIFY_DEVICE, pCtrl->pDev->unitNumber, drive,
              reinterpret_cast<AhciLogArg>(pDrive->alignedDmaBuffer), reinterpret_cast<AhciLogArg>(buffer));
    DiskInterfaceReturnCode status = diskOxaAhciCommand(pCtrl, drive, &command, &element, 1, 0);
    if (status != DISK_OK) {
        OxaPrintf("%s: Error %s returned from diskOxaAhciCommand() for drive %d\n", __func__,
                  getDiskReturnStatusAsString(status), displayNumber(pCtrl, drive));
        return 1;
    }
    (void)cacheInvalidate(DATA_CACHE, pDrive->alignedDmaBuffer, sizeof pDrive->alignedDmaBuffer);
    memcpy(buffer, pDrive->alignedDmaBuffer, sizeof pDrive->alignedDmaBuffer);
    return OK;
}

namespace {

UINT16 word(const diskOxaAhciDrive* pDrive, int index) { return pDrive->param.words[index]; }

// The number of the highest set bit of `bits`, 0 when none is set.
INT16 highestMode(UINT32 bits) { return bits == 0 ? 0 : INT16(31 - std::countl_zero(bits)); }

UINT8 deviceType(const diskOxaAhciDrive* pDrive)
{
    UINT32 sig = diskOxaAhciPortRead(pDrive, kAhciRegPxSig);
    bool atapi = ((sig >> 16) & 0xFF) == kSigAtapiLbaMid && ((sig >> 24) & 0xFF) == kSigAtapiLbaHigh;
    return atapi ? kAhciTypeAtapi : kAhciTypeAta;
}

// IDENTIFY with its diagnostic: 1 identified, 0 IDENTIFY failed, -1 the
// diagnostic failed (the drive initialisation ends).
int identify(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    diskOxaAhciDrive* pDrive = &pCtrl->drives[drive];
    if (diskOxaAhciParamRead(pCtrl, drive, &pDrive->param) != OK) {
        OxaPrintf("%s: Error %s from diskOxaAhciParamRead() for drive %d - RETRYING\n", "diskOxaAhciDriveInit",
                  getDiskReturnStatusAsString(DISK_ERROR), displayNumber(pCtrl, drive));
        return 0;
    }
    DiskInterfaceReturnCode diag =
        diskOxaAhciNoDataCmd(pCtrl, drive, ATA_CMD_EXECUTE_DEVICE_DIAGNOSTIC, 0, 0, 0, 0, 0, 0);
    if (diag != DISK_OK) {
        OxaPrintf("%s: Error %s from diskOxaAhciNoDataCmd() for drive %d\n", "diskOxaAhciDriveInit",
                  getDiskReturnStatusAsString(diag), displayNumber(pCtrl, drive));
        return -1;
    }
    pDrive->cylinders = int(word(pDrive, kIdentifyCylinders)) - 1;
    pDrive->heads = word(pDrive, kIdentifyHeads);
    pDrive->sectors = word(pDrive, kIdentifySectors);
    if ((word(pDrive, kIdentifyCapabilities) & 0x200) != 0 && drive < int(kAhciMaxDrivesPerController)) {
        pCtrl->diskOxaAhciLbaTotalSecs[drive] =
            UINT32(word(pDrive, kIdentifyLbaCapacity)) | UINT32(word(pDrive, kIdentifyLbaCapacity + 1)) << 16;
    }
    return 1;
}

void readCapabilities(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    diskOxaAhciDrive* pDrive = &pCtrl->drives[drive];
    const UINT16 caps = word(pDrive, kIdentifyCapabilities);
    pDrive->multiSecs = INT16(word(pDrive, kIdentifyMultipleCount) & 0x3FF);
    pDrive->okMulti = pDrive->multiSecs != 0;
    pDrive->okIordy = (caps & 0x800) != 0;
    pDrive->okLba = (caps & 0x200) != 0;
    pDrive->okDma = (caps & 0x100) != 0;

    const UINT32 config = pCtrl->configType[drive];
    const UINT16 sataCaps = word(pDrive, kIdentifySataCapabilities);
    pDrive->okNcq = INT16(pCtrl->okNcq != 0 && (config & kAhciConfigNcq) != 0 && (sataCaps & 0x100) != 0);
    pDrive->queueDepth =
        pDrive->okNcq != 0 ? std::min(int(word(pDrive, kIdentifyQueueDepth)) + 1, pCtrl->numCommandSlots) : 1;
    OxaPrintf("Setting okNcq for drive %d to %d, queueDepth %d; sataCapabilities=%hx\n", displayNumber(pCtrl, drive),
              pDrive->okNcq, pDrive->queueDepth, sataCaps);
    if (pDrive->queueDepth > kAhciMaxCommandSlots) {
        diskOxaAhciFatal("ACHI drive queue depth overflows AHCI_MAX_CMD_SLOTS", __LINE__);
    }

    const bool lba48 = (word(pDrive, kIdentifyCommandSetsEnabled2) & 0x400) != 0;
    pDrive->okLba48 = lba48;
    UINT64 capacity = 0;
    for (int w = 3; lba48 && w >= 0; --w) {
        capacity = capacity << 16 | word(pDrive, kIdentifyLba48Capacity + w);
    }
    if (drive < int(kAhciMaxDrivesPerController)) {
        pCtrl->diskOxaAhciLba48TotalSecs[drive] = capacity;
    }
    pDrive->maxSectors = lba48 ? 65536 : 256;
}

void readTransferModes(diskOxaAhciDrive* pDrive)
{
    const bool timingValid = (word(pDrive, kIdentifyValidity) & 0x2) != 0;
    pDrive->pioMode = INT16((word(pDrive, kIdentifyPioTiming) >> 8) & 0x3);
    if (pDrive->pioMode > 2) {
        pDrive->pioMode = 0;
    }
    if (pDrive->okIordy != 0 && timingValid) {
        const UINT16 advanced = word(pDrive, kIdentifyAdvancedPio);
        pDrive->pioMode = (advanced & 0x2) != 0 ? 4 : (advanced & 0x1) != 0 ? 3 : pDrive->pioMode;
    }
    if (pDrive->okDma == 0 || !timingValid) {
        return;
    }
    pDrive->singleDmaMode = INT16((word(pDrive, kIdentifyDmaTiming) >> 8) & 0x3);
    if (pDrive->singleDmaMode > 1) {
        pDrive->singleDmaMode = 0;
    }
    if ((word(pDrive, kIdentifySingleDma) & 0x7) != 0) {
        pDrive->singleDmaMode = highestMode(word(pDrive, kIdentifySingleDma) & 0x7);
    }
    pDrive->multiDmaMode = highestMode(word(pDrive, kIdentifyMultiDma) & 0x7);
    pDrive->ultraDmaMode = highestMode(word(pDrive, kIdentifyUltraDma) & 0x7F);
}

constexpr UINT32 kConfigPioMask = 0x300;
constexpr UINT32 kConfigDmaMask = 0xC00;
constexpr UINT32 kConfigDmaSingle = 0x400;
constexpr UINT32 kConfigDmaMulti = 0x800;
constexpr UINT32 kConfigDmaUltra = 0xC00;
constexpr UINT32 kConfigPioMulti = 0x200;
constexpr UINT32 kConfigPioSingle = 0x100;
constexpr INT16 kModePioBase = 8;
constexpr INT16 kModeSingleBase = 16;
constexpr INT16 kModeMultiBase = 32;
constexpr INT16 kModeUltraBase = 64;
constexpr INT16 kModeAuto = 23;

// A DMA mode of the configured kind: at most `limit` (or the drive's best
// with no limit), as the mode number the drive's SET FEATURES would take.
INT16 dmaMode(diskOxaAhciDrive* pDrive, int limit)
{
    auto capped = [limit](INT16 best) { return limit < 0 ? best : INT16(std::min<int>(limit, best)); };
    switch (pDrive->rwDma) {
    case kConfigDmaSingle:
        return INT16(capped(pDrive->singleDmaMode) + kModeSingleBase);
    case kConfigDmaMulti:
        return INT16(capped(pDrive->multiDmaMode) + kModeMultiBase);
    case kConfigDmaUltra:
        if (word(pDrive, kIdentifyUltraDma) == 0) {
            if (limit < 0) {
                pDrive->rwDma = kConfigDmaMulti;
            }
            return INT16(capped(pDrive->multiDmaMode) + kModeMultiBase);
        }
        return INT16(capped(pDrive->ultraDmaMode) + kModeUltraBase);
    default:
        return INT16(limit < 0 ? kModeAuto : limit + kModeSingleBase); // no DMA kind: as configured
    }
}

void chooseReadWriteMode(diskOxaAhciDrive* pDrive, UINT32 config)
{
    pDrive->rwPio = INT16(config & kConfigPioMask);
    pDrive->rwDma = int(config & kConfigDmaMask);
    const int mode = int(config & 0xFF);
    if (mode == 13) {
        pDrive->rwMode = INT16(pDrive->pioMode + kModePioBase);
    } else if (mode >= 16 && mode <= 22) {
        pDrive->rwMode = dmaMode(pDrive, mode - kModeSingleBase);
    } else if (mode == int(kModeAuto)) {
        pDrive->rwMode = dmaMode(pDrive, -1);
    } else {
        pDrive->rwMode = INT16(mode);
    }
}

// SET FEATURES as the drive supports them; a drive that refuses one still serves.
void configureFeatures(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    diskOxaAhciDrive* pDrive = &pCtrl->drives[drive];
    const UINT16 sets1 = word(pDrive, kIdentifyCommandSets1);
    (void)diskOxaAhciNoDataCmd(pCtrl, drive, ATA_CMD_SET_FEATURES, ATA_FEAT_SET_TRANSFER_MODE, 0, 0, 0, 0, 0);
    if ((sets1 & 0x40) != 0) {
        (void)diskOxaAhciNoDataCmd(pCtrl, drive, ATA_CMD_SET_FEATURES, ATA_FEAT_ENABLE_LOOK, 0, 0, 0, 0, 0);
    }
    if ((sets1 & 0x20) != 0) {
        (void)diskOxaAhciNoDataCmd(pCtrl, drive, ATA_CMD_SET_FEATURES, ATA_FEAT_ENABLE_WCACHE, 0, 0, 0, 0, 0);
    }
    if ((word(pDrive, kIdentifyCommandSets2) & 0x8) != 0) {
        (void)diskOxaAhciNoDataCmd(pCtrl, drive, ATA_CMD_SET_FEATURES, ATA_FEAT_ENABLE_APM, kApmLevel, 0, 0, 0, 0);
    }
    if (pDrive->type != kAhciTypeAta || pDrive->rwPio != INT16(kConfigPioMulti)) {
        return;
    }
    if (pDrive->okMulti != 0) {
        (void)diskOxaAhciNoDataCmd(pCtrl, drive, ATA_CMD_SET_MULTIPLE_MODE, 0, UINT16(pDrive->multiSecs & 0xFF), 0, 0,
                                   0, 0);
    } else {
        pDrive->rwPio = INT16(kConfigPioSingle);
    }
}

} // namespace

STATUS diskOxaAhciDriveInit(diskOxaAhciDrvCtrl* pCtrl, int drive, int from)
{
    if (pCtrl->installed == 0) {
        return 1;
    }
    diskOxaAhciDrive* pDrive = &pCtrl->drives[drive];
    logprint3("[%d] diskOxaAhciDriveInit() called for drive %d  from %d\n", now(), displayNumber(pCtrl, drive), from);
    (void)semTake(pDrive->muteSem, WAIT_FOREVER);
    pDrive->type = deviceType(pDrive);
    pDrive->bytes = 512;
    pDrive->Reset = diskOxaAhciInit;

    int identified = 0;
    int attempt = 0;
    while (attempt < kParamReadAttempts && identified == 0) {
        identified = identify(pCtrl, drive);
        ++attempt;
    }
    if (identified < 0) {
        semGive(pDrive->muteSem);
        return 1;
    }
    if (identified == 0) {
        OxaPrintf("%s: Too many ParamRead attempts (%d) for drive %d - FAIL drive\n", __func__, attempt,
                  displayNumber(pCtrl, drive));
        pDrive->state = kAhciStateInitFailed;
    } else {
        readCapabilities(pCtrl, drive);
        readTransferModes(pDrive);
        chooseReadWriteMode(pDrive, pCtrl->configType[drive]);
        configureFeatures(pCtrl, drive);
        pDrive->state = kAhciStateReady;
        pDrive->pmState = kAhciPmActive;
    }
    semGive(pDrive->muteSem);
    logprint4("[%d] diskOxaAhciDriveInit() complete for drive %d state: %d  from %d\n", now(),
              displayNumber(pCtrl, drive), pDrive->state, from);
    return pDrive->state == kAhciStateReady ? OK : 1;
}

void diskOxaReadConnectionSpeed(diskOxaAhciDrive* pDrive)
{
    const UINT32 speed = (diskOxaAhciPortRead(pDrive, kAhciRegPxSsts) >> kSpeedShift) & kSpeedMask;
    const DiskFlags rate = speed == 1   ? DISK_FLAG_LINK_RATE_1_5G
                           : speed == 2 ? DISK_FLAG_LINK_RATE_3_0G
                           : speed == 3 ? DISK_FLAG_LINK_RATE_6_0G
                                        : 0;
    if (rate != 0 && pDrive->slot != kAhciNoSlot) {
        // One rate at a time: a drive that renegotiated keeps no stale rate.
        (void)diskChangeDiskFlags(pDrive->slot, rate, kLinkRateFlags & ~rate);
    }
    OxaPrintf("Connection SATA speed for drive %p is 0x%x\n", static_cast<void*>(pDrive), speed << kSpeedShift);
}

// --- Port monitor ---

namespace {

// Every port with a slot got its block-device record at connect, so a
// drive inserted into a bay empty at boot reaches the new-disk
// configuration too.
bool hasBlockDevice(const diskOxaAhciDrive* pDrive) { return pDrive->slot != kAhciNoSlot; }

// Drive power changes leave the drive this long to settle.
void waitForPowerSettle()
{
    while (tickGet() - _Vx_ticks_t(lastPowerTime) < _Vx_ticks_t(kAhciPowerSettleTicks)) {
        (void)taskDelay(kPowerSettleCheckTicks);
    }
}

// Takes a test switch: true (and cleared) when it was set.
bool takeSwitch(int* flag)
{
    if (*flag == 0) {
        return false;
    }
    *flag = 0;
    return true;
}

// Port reset of an insertion, retried; false when it never succeeded.
bool insertPortReset(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    const UINT32 slot = pCtrl->drives[drive].slot;
    if (takeSwitch(&skipAhciInit1)) {
        OxaPrintf("%s: diskOxaAhciInit(,, 3) SKIP AHCI INIT 1 for slot %u\n", "diskOxaAhciMon", slot);
    } else {
        for (int attempt = 0; attempt < kInsertRetries; ++attempt) {
            STATUS status = diskOxaAhciInit(pCtrl, drive, kAhciInitFromInsert);
            if (takeSwitch(&forceFailInsert1)) {
                break;
            }
            if (status == OK) {
                return true;
            }
        }
    }
    OxaPrintf("%s: diskOxaAhciInit(,, 3) retry limit exceeded for slot %u\n", "diskOxaAhciMon", slot);
    return false;
}

// Drive initialisation of an insertion, retried; false when it never succeeded.
bool insertDriveInit(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    const UINT32 slot = pCtrl->drives[drive].slot;
    if (takeSwitch(&skipAhciInit2)) {
        OxaPrintf("%s: diskOxaAhciDriveInit(,, 2) SKIP AHCI INIT 2 for slot %u\n", "diskOxaAhciMon", slot);
        return false;
    }
    for (int attempt = 0; attempt < kInsertRetries; ++attempt) {
        STATUS status = diskOxaAhciDriveInit(pCtrl, drive, kAhciDriveInitFromInsert);
        if (takeSwitch(&forceFailInsert2)) {
            break;
        }
        if (status == OK) {
            return true;
        }
    }
    OxaPrintf("%s: diskOxaAhciDriveInit(,, 2) retry limit exceeded for slot %u\n", "diskOxaAhciMon", slot);
    return false;
}

void driveAttached(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    diskOxaAhciDrive* pDrive = &pCtrl->drives[drive];
    if (pDrive->state != kAhciStateNoDrive) {
        return;
    }
    waitForPowerSettle();
    pDrive->state = kAhciStateUndecided;
    // A drive whose link never came up is not asked who it is.
    const bool failed = !insertPortReset(pCtrl, drive) || !insertDriveInit(pCtrl, drive);
    if (!hasBlockDevice(pDrive)) {
        return;
    }
    pDrive->state = kAhciStateReady;
    (void)diskChangeDiskFlags(pDrive->slot, 0, DISK_FLAG_DRIVE_ALL);
    (void)diskChangeDiskFlags(pDrive->slot, kInsertedSataFlags, 0);
    diskOxaReadConnectionSpeed(pDrive);
    if (diskConfigureNewDisk(pDrive->slot, 0, failed ? 1 : 0) != 0) {
        OxaPrintf("%s: Failed to post drive insert of slot %u\n", "diskOxaAhciMon", pDrive->slot);
    }
}

void portErrorRecovery(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    // A reset that times out leaves the port for the next error or insertion.
    (void)diskOxaAhciInit(pCtrl, drive, kAhciInitFromError);
    pCtrl->drives[drive].portError = DISK_OK;
}

void driveRemoved(diskOxaAhciDrive* pDrive)
{
    if (!hasBlockDevice(pDrive) || diskCheckAnyDiskFlags(pDrive->slot, DISK_FLAG_FLUSH_TEST_ACTIVE)) {
        return;
    }
    if (rtpEventNotifyDiskRemove(0, pDrive->slot) != 1) {
        return; // the storage process knows already
    }
    (void)diskChangeDiskFlags(pDrive->slot, DISK_FLAG_DRIVE_REMOVAL_PENDING,
                              DISK_FLAG_DRIVE_READY | DISK_FLAG_INIT_ERROR);
}

void handleMessage(const vxbAhciMsg& msg)
{
    diskOxaAhciDrvCtrl* pCtrl = msg.pCtrl;
    const int drive = msg.drive;
    if (pCtrl == nullptr || drive >= pCtrl->numImpPorts) {
        return;
    }
    diskOxaAhciDrive* pDrive = &pCtrl->drives[drive];
    logprint2("diskOxaAhciMon() msgId: %d received for slot %d\n", msg.msgId, AhciLogArg(pDrive->slot));
    switch (msg.msgId) {
    case kAhciMsgAttach:
        driveAttached(pCtrl, drive);
        break;
    case kAhciMsgError:
        portErrorRecovery(pCtrl, drive);
        break;
    case kAhciMsgRemove:
        driveRemoved(pDrive);
        break;
    default:
        return;
    }
    if (stop_log_on_error != 0) {
        stopl = 1;
    }
    logprint2("CRITICAL oxaAhciMon() msgId %d processing complete drive %d\n", msg.msgId, displayNumber(pCtrl, drive));
}

} // namespace

void diskOxaAhciMon()
{
    for (;;) {
        vxbAhciMsg msg{};
        if (msgQReceive(diskOxaAhciMonQueue, reinterpret_cast<char*>(&msg), sizeof msg, WAIT_FOREVER) !=
            ssize_t(sizeof msg)) {
            continue;
        }
        handleMessage(msg);
    }
}
