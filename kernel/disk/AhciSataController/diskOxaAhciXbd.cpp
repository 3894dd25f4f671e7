#include "kernel/disk/AhciSataController/diskOxaAhciXbd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "kernel/base/oxaPrintf.h"
#include "kernel/board/bspDrives.h"
#include "kernel/disk/AhciSataController/ahciTraceLog.h"
#include "kernel/disk/AhciSataController/diskOxaAhciCommand.h"
#include "kernel/disk/AhciSataController/diskOxaAhciPort.h"
#include "kernel/disk/AhciSataController/diskOxaAhciPower.h"
#include "kernel/disk/diskAtaCommands.h"
#include "kernel/disk/diskBoardGlue.h"
#include "kernel/services/fsMonitor.h"
#include "platform/vx/erfLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

static_assert(std::is_standard_layout_v<diskOxaAhciDev> && offsetof(diskOxaAhciDev, blkDev) == 0);
static_assert(std::is_standard_layout_v<diskOxaAhci_xbd> && offsetof(diskOxaAhci_xbd, xbd) == 0);

const XBD_FUNCS diskOxaAhciXbdFuncs = {
    .xf_ioctl = diskOxaAhciXbdIoctl,
    .xf_strategy = diskOxaAhciXbdStrategy,
    .xf_dump = diskOxaAhciXbdDump,
};

namespace {

// The operating system's error numbers the XBD routines answer with.
constexpr int kXbdErrIo = 5;
constexpr int kXbdErrNoDevice = 6;
constexpr int kXbdErrInvalid = 22;
constexpr int kXbdErrNoSpace = 28;
constexpr int kXbdErrNotSupported = 35;

diskOxaAhciDev* devOf(BLK_DEV* pBlkDev) { return reinterpret_cast<diskOxaAhciDev*>(pBlkDev); }
diskOxaAhci_xbd* xbdOf(XBD* xbd) { return reinterpret_cast<diskOxaAhci_xbd*>(xbd); }

AhciLogArg arg(const void* p) { return reinterpret_cast<AhciLogArg>(p); }

int unitOf(const diskOxaAhciDrvCtrl* pCtrl) { return pCtrl->pDev != nullptr ? pCtrl->pDev->unitNumber : 0; }

bool driveUsable(const diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    return pCtrl != nullptr && drive >= 0 && drive < static_cast<int>(kAhciMaxDrivesPerController) &&
           drive < pCtrl->numImpPorts && diskOxaAhciDrvInstalled != 0 && pCtrl->installed != 0;
}

// The XBD's name as a string: the record keeps 10 characters, unterminated
// when all are used.
std::string xbdName(const diskOxaAhci_xbd& x) { return std::string(x.name, strnlen(x.name, sizeof x.name)); }

void xbdNameSet(diskOxaAhci_xbd& x, const char* name)
{
    size_t length = strnlen(name, sizeof x.name);
    memcpy(x.name, name, length);
    memset(x.name + length, 0, sizeof x.name - length);
}

void raise(UINT16 type, device_t dev)
{
    // Events for a device with no handler interested are not an error of the
    // driver; the device id is ours, so the raise itself cannot be refused.
    static_cast<void>(vx::xbdEventRaise(type, dev));
}

// Completes a request that moved `bytes` of its byte count.
void complete(bio* pBio, unsigned bytes, int error)
{
    pBio->bio_resid = pBio->bio_bcount - bytes;
    pBio->bio_bcount = bytes;
    vx::bio_done(pBio, error);
}

bio* takeQueued(diskOxaAhciDrive* pDrive)
{
    bio* pBio = pDrive->bioQueueh;
    if (pBio != nullptr) {
        pDrive->bioQueueh = pBio->bio_chain;
        pBio->bio_chain = nullptr;
        if (pDrive->bioQueueh == nullptr) {
            pDrive->bioQueuet = nullptr;
        }
    }
    return pBio;
}

// Fails every queued request with "no such device". Completions run after
// the queue is released: a completion may queue the next request.
void failQueued(diskOxaAhciDrive* pDrive)
{
    bio* failed = nullptr;
    if (vx::semTake(pDrive->xbdMuteSem, WAIT_FOREVER) == OK) {
        failed = std::exchange(pDrive->bioQueueh, nullptr);
        pDrive->bioQueuet = nullptr;
        vx::semGive(pDrive->xbdMuteSem);
    }
    while (failed != nullptr) {
        bio* next = std::exchange(failed->bio_chain, nullptr);
        complete(failed, 0, kXbdErrNoDevice);
        failed = next;
    }
}

void failChain(bio* pBio, int error)
{
    while (pBio != nullptr) {
        bio* next = std::exchange(pBio->bio_chain, nullptr);
        complete(pBio, 0, error);
        pBio = next;
    }
}

UINT64 availableBlocks(const diskOxaAhciDrvCtrl* pCtrl, const diskOxaAhciDrive* pDrive, int drive, int blkOffset)
{
    UINT64 geometry = static_cast<UINT64>(pDrive->cylinders) * pDrive->heads * pDrive->sectors;
    UINT64 capacity = geometry;
    if (pDrive->okLba48) {
        capacity = pCtrl->diskOxaAhciLba48TotalSecs[drive];
    } else if (pDrive->okLba && pCtrl->diskOxaAhciLbaTotalSecs[drive] != 0) {
        capacity = std::max<UINT64>(pCtrl->diskOxaAhciLbaTotalSecs[drive], geometry);
    }
    UINT64 offset = static_cast<UINT64>(blkOffset);
    return std::min<UINT64>(capacity > offset ? capacity - offset : 0, 0xFFFFFFFFu);
}

int serviceTask(_Vx_usr_arg_t pDrive)
{
    diskOxaAhciXbdService(reinterpret_cast<diskOxaAhciDrive*>(pDrive));
    return 0;
}

void spawnServiceTasks(diskOxaAhciDrvCtrl* pCtrl, diskOxaAhciDrive* pDrive, int drive, int taskCount, bool* ok)
{
    for (int i = 0; i < taskCount; i++) {
        if (pDrive->svcTaskId[i] != 0) {
            continue;
        }
        char name[32];
        snprintf(name, sizeof name, "tAhciSv%d%d%d", unitOf(pCtrl), drive, i);
        TASK_ID task = vx::taskSpawn(name, kAhciSvcTaskPriority, 0, kAhciSvcTaskStack,
                                     reinterpret_cast<FUNCPTR>(serviceTask), arg(pDrive));
        if (task == TASK_ID_ERROR) {
            *ok = false;
            return;
        }
        pDrive->svcTaskId[i] = task;
    }
}

STATUS rawBlkTransfer(BLK_DEV* pBlkDev, UINT64 lba, int numBlks, char* buffer, bool write)
{
    diskOxaAhciDev* pDev = devOf(pBlkDev);
    diskOxaAhciDrive* pDrive = pDev->pDrive;
    diskOxaAhciDrvCtrl* pCtrl = pDrive->pCtrl;
    const char* fn = write ? "oxaAhciRawBlkWr" : "oxaAhciBlkRawRd";
    if (pCtrl->installed == 0 || pDrive->state != kAhciStateReady || numBlks <= 0 || buffer == nullptr) {
        errno = kXbdErrIo;
        return DISK_ERROR;
    }
    logprint(write ? "oxaAhciRawBlkWr() called for drive %d\n" : "oxaAhciBlkRawRd() called for drive %d\n",
             pDev->drive);
    // A drive that cannot be woken would only time out every attempt.
    if (diskOxaAhciPmActive(pCtrl, pDev->drive) != 0) {
        errno = kXbdErrIo;
        return DISK_ERROR;
    }
    UINT64 end = lba + static_cast<UINT64>(numBlks);
    if (end > 0xFFFFFFFFu || end > pBlkDev->bd_nBlocks) {
        OxaPrintf("%s: Beyond end of device. startBlk=%d nBlks=%d: 0 - %d\n", fn, static_cast<int>(lba), numBlks,
                  static_cast<int>(pBlkDev->bd_nBlocks));
        errno = kXbdErrIo;
        return DISK_ERROR;
    }
    diskOxaAhciCmd cmd{};
    cmd.cmd.ata.ataCommand = write ? ATA_CMD_WRITE_DMA_EXT : ATA_CMD_READ_DMA_EXT;
    cmd.cmd.ata.ataFeature = 0;
    cmd.cmd.ata.ataCount = static_cast<UINT16>(numBlks);
    cmd.cmd.ata.ataLba = lba + static_cast<UINT64>(pDev->blkOffset);
    cmd.flags = 0;
    cmd.bufLength = static_cast<UINT32>(pDrive->bytes) * static_cast<UINT32>(numBlks);
    cmd.direction = write ? AHCI_OUT_DATA : AHCI_IN_DATA;
    cmd.data = buffer;
    DiskSglElement sgl{static_cast<UINT32>(numBlks), buffer};
    DiskInterfaceReturnCode status = DISK_ERROR;
    for (int attempt = 0; attempt < kAhciRawBlkAttempts && status != DISK_OK; attempt++) {
        if (attempt > 0) {
            vx::taskDelay(1);
        }
        status = diskOxaAhciCommand(pCtrl, pDev->drive, &cmd, &sgl, 1, 0);
    }
    // Every failure, not only DISK_ERROR, must reach the request as an error.
    if (status != DISK_OK) {
        errno = kXbdErrIo;
    }
    logprint2(write ? "oxaAhciRawBlkWr() complete for drive %d status: %d\n"
                    : "oxaAhciBlkRW() complete for drive %d status: %d\n",
              pDev->drive, status);
    return status;
}

} // namespace

// --- Naming and creation ---

int diskOxaAhciConfig(diskOxaAhciDrvCtrl* pCtrl, int drive, const char* devNames)
{
    logprint("diskOxaAhciConfig: ENTER for drive: %d\n", drive);
    if (pCtrl == nullptr || devNames == nullptr || devNames[0] == '\0' || drive < 0 ||
        drive >= static_cast<int>(kAhciMaxDrivesPerController)) {
        return 1;
    }
    std::string partName[kAhciMaxPartitionNames];
    std::string names(devNames);
    size_t start = 0;
    for (int i = 0; i < kAhciMaxPartitionNames && start <= names.size(); i++) {
        size_t comma = std::min(names.find(',', start), names.size());
        partName[i] = names.substr(start, comma - start);
        start = comma + 1;
    }
    char diskOxaAhciName[MAX_DEVNAME];
    snprintf(diskOxaAhciName, sizeof diskOxaAhciName, "/sata%.2d", ahciDriveRemap(unitOf(pCtrl), drive));
    char fsmName[MAX_DEVNAME + 8];
    logprint5("diskOxaAhciConfig: diskOxaAhciName: 0x%x  fsmName: 0x%x pDev: 0x%x  drive: 0x%x partName[0]: %d\n",
              arg(diskOxaAhciName), arg(fsmName), arg(pCtrl), drive, static_cast<AhciLogArg>(partName[0].size()));
    // A name that does not install leaves the volume its device's own name.
    snprintf(fsmName, sizeof fsmName, "%s:0", diskOxaAhciName);
    static_cast<void>(fsmNameInstall(fsmName, partName[0].empty() ? diskOxaAhciName : partName[0].c_str()));
    for (int i = 0; i < kAhciMaxPartitionNames; i++) {
        if (!partName[i].empty()) {
            snprintf(fsmName, sizeof fsmName, "%s:%d", diskOxaAhciName, i + 1);
            static_cast<void>(fsmNameInstall(fsmName, partName[i].c_str()));
        }
    }
    if (diskOxaAhciXbdDevCreate(pCtrl, drive, 0, 0, diskOxaAhciName) == NULLDEV) {
        logprint("diskOxaAhciConfig() returning NULLDEV from dev create drive %d\n", drive);
        return 1;
    }
    logprint("diskOxaAhciConfig() returning OK from dev create drive %d\n", drive);
    return 0;
}

BLK_DEV* diskOxaAhciDevCreate(diskOxaAhciDrvCtrl* pCtrl, int drive, int nBlocks, int blkOffset)
{
    if (!driveUsable(pCtrl, drive) || blkOffset < 0) {
        return nullptr;
    }
    diskOxaAhciDrive* pDrive = &pCtrl->drives[drive];
    if (pDrive->pAhciDev == nullptr) {
        pDrive->pAhciDev = new (std::nothrow) diskOxaAhciDev{};
        if (pDrive->pAhciDev == nullptr) {
            return nullptr;
        }
    }
    diskOxaAhciDev* pDev = pDrive->pAhciDev;
    pDev->pDrive = pDrive;
    pDev->diskOxaAhciXbd.pAhciDev = pDev;
    pDev->ctrl = unitOf(pCtrl);
    logprint2("diskOxaAhciDevCreate() called for drive: %d state: %d\n", drive, pDrive->state);
    if (pDrive->state != kAhciStateReady && pDrive->state != kAhciStateCreatingBlockDevice) {
        logprint2("diskOxaAhciDevCreate() returning NULL drive: %d state: %d\n", drive, pDrive->state);
        pDrive->state = kAhciStateNoDrive;
        return nullptr;
    }
    pDrive->state = kAhciStateCreatingBlockDevice;
    UINT64 available = availableBlocks(pCtrl, pDrive, drive, blkOffset);
    UINT64 blocks = nBlocks <= 0 || static_cast<UINT64>(nBlocks) > available ? available : nBlocks;
    BLK_DEV& blk = pDev->blkDev;
    blk.bd_blkRd = diskOxaAhciRawBlkRd;
    blk.bd_blkWrt = diskOxaAhciRawBlkWr;
    blk.bd_ioctl = nullptr;
    blk.bd_reset = diskOxaAhciReset;
    blk.bd_statusChk = diskOxaAhciStatus;
    blk.bd_removable = TRUE;
    blk.bd_nBlocks = static_cast<UINT32>(blocks);
    blk.bd_bytesPerBlk = static_cast<UINT32>(pDrive->bytes);
    blk.bd_blksPerTrack = static_cast<UINT32>(pDrive->sectors);
    blk.bd_nHeads = static_cast<UINT32>(pDrive->heads);
    blk.bd_retry = 1;
    blk.bd_mode = 2;
    blk.bd_readyChanged = TRUE;
    pDev->drive = drive;
    pDev->blkOffset = blkOffset;
    pDev->nBlocks = static_cast<int>(blocks); // the record's int: bd_nBlocks is the authority
    pDrive->state = kAhciStateReady;
    return &blk;
}

device_t diskOxaAhciXbdDevCreate(diskOxaAhciDrvCtrl* pCtrl, int drive, int nBlocks, int blkOffset, const char* name)
{
    logprint("diskOxaAhciXbdDevCreate: enter for drive %d\n", drive);
    if (!driveUsable(pCtrl, drive) || name == nullptr) {
        logprint2("diskOxaAhciXbdDevCreate: returning due to invalid conditions  diskOxaAhciDrvInstalled=%d  "
                  "pCtrl->installed\n",
                  diskOxaAhciDrvInstalled, pCtrl != nullptr ? pCtrl->installed : 0);
        return NULLDEV;
    }
    diskOxaAhciDrive* pDrive = &pCtrl->drives[drive];
    BLK_DEV* blkDev = diskOxaAhciDevCreate(pCtrl, drive, nBlocks, blkOffset);
    logprint("diskOxaAhciXbdDevCreate: blkDev=%d\n", arg(blkDev));
    diskOxaAhciDev* pAhciDev = pDrive->pAhciDev;
    if (blkDev == nullptr) {
        if (pAhciDev != nullptr) {
            xbdNameSet(pAhciDev->diskOxaAhciXbd, name);
        }
        logprint2("diskOxaAhciXbdDevCreate: returning NULLDEV for drive: %d  pAhciDev: 0x%x\n", drive, arg(pAhciDev));
        return NULLDEV;
    }
    pAhciDev->pDrive = pDrive;
    int taskCount = pDrive->okNcq ? std::clamp(pCtrl->svcTaskCount, 1, kAhciMaxCommandSlots) : 1;
    OxaPrintf("%s: taskCount = %d\n", "diskOxaAhciXbdDevCreate", taskCount);
    bool spawned = true;
    spawnServiceTasks(pCtrl, pDrive, drive, taskCount, &spawned);
    if (!spawned) {
        return NULLDEV;
    }
    diskOxaAhci_xbd& x = pAhciDev->diskOxaAhciXbd;
    if (x.xbdSemId == nullptr) {
        x.xbdSemId = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_EMPTY);
        if (x.xbdSemId == nullptr) {
            logprint("diskOxaAhciXbdDevCreate: returning due to invalid xbdSemId\n", 0);
        }
    }
    if (vx::erfHandlerRegister(xbdEventCategory, xbdEventInstantiated, diskOxaAhciXbdDevCreateSyncHandler, pAhciDev) !=
        OK) {
        logprint("diskOxaAhciXbdDevCreate: returning due to erfHandlerRegister() error\n", 0);
        return NULLDEV;
    }
    xbdNameSet(x, name);
    device_t device = NULLDEV;
    STATUS error = vx::xbdAttach(&x.xbd, &diskOxaAhciXbdFuncs, xbdName(x).c_str(), blkDev->bd_bytesPerBlk,
                                 blkDev->bd_nBlocks, &device);
    logprint2("diskOxaAhciXbdDevCreate: xbdAttach() complete for drive %d error=%d\n", drive, error);
    if (error != OK) {
        vx::erfHandlerUnregister(xbdEventCategory, xbdEventInstantiated, diskOxaAhciXbdDevCreateSyncHandler, pAhciDev);
        logprint("diskOxaAhciXbdDevCreate() returning NULL for drive %d\n", drive);
        return NULLDEV;
    }
    x.xbdInserted = blkDev->bd_nBlocks != 0 ? 1 : 0;
    blkDev->bd_readyChanged = FALSE;
    x.device = device;
    raise(xbdEventPrimaryInsert, device);
    if (x.xbdSemId == nullptr ||
        vx::semTake(x.xbdSemId, pCtrl->semTimeout * kAhciXbdCreateWaitFactor * vx::sysClkRateGet()) != OK) {
        // Unregistered here, or a later creation of this device could not register again.
        vx::erfHandlerUnregister(xbdEventCategory, xbdEventInstantiated, diskOxaAhciXbdDevCreateSyncHandler, pAhciDev);
        logprint("diskOxaAhciXbdDevCreate() semTake ERROR for drive %d\n", drive);
        return NULLDEV;
    }
    logprint("diskOxaAhciXbdDevCreate() complete for drive %d\n", drive);
    return device;
}

void diskOxaAhciXbdDevCreateSyncHandler(UINT16 category, UINT16 type, void* eventData, void* userData)
{
    auto* pAhciDev = static_cast<diskOxaAhciDev*>(userData);
    char name[MAX_DEVNAME];
    if (category != xbdEventCategory || type != xbdEventInstantiated ||
        vx::devName(vx::xbdEventDevice(eventData), name) != OK ||
        strncmp(name, pAhciDev->diskOxaAhciXbd.name, sizeof pAhciDev->diskOxaAhciXbd.name) != 0) {
        return;
    }
    vx::erfHandlerUnregister(xbdEventCategory, xbdEventInstantiated, diskOxaAhciXbdDevCreateSyncHandler, pAhciDev);
    vx::semGive(pAhciDev->diskOxaAhciXbd.xbdSemId);
}

// --- Block device routines ---

STATUS diskOxaAhciRawBlkRd(BLK_DEV* pDev, UINT64 lba, int numBlks, char* buffer)
{
    return rawBlkTransfer(pDev, lba, numBlks, buffer, false);
}

STATUS diskOxaAhciRawBlkWr(BLK_DEV* pDev, UINT64 lba, int numBlks, char* buffer)
{
    return rawBlkTransfer(pDev, lba, numBlks, buffer, true);
}

STATUS diskOxaAhciReset(BLK_DEV* pDev)
{
    diskOxaAhciDev* pAhciDev = devOf(pDev);
    diskOxaAhciDrive* pDrive = pAhciDev->pDrive;
    if (pDrive->pCtrl->installed == 0) {
        logprint2("CRITICAL oxaAhciReset() returning since not installed %d  initActive %d\n", pAhciDev->drive,
                  pDrive->initActive);
        return 1;
    }
    logprint2("CRITICAL oxaAhciReset() called for drive %d  initActive %d\n", pAhciDev->drive, pDrive->initActive);
    // A port that stays down is the port monitor's to report; the reset
    // itself was done.
    static_cast<void>(diskOxaAhciInit(pDrive->pCtrl, pAhciDev->drive, kAhciInitFromBlockDevice));
    logprint2("CRITICAL oxaAhciReset() complete for drive %d  initActive %d\n", pAhciDev->drive, pDrive->initActive);
    return 0;
}

STATUS diskOxaAhciStatus(BLK_DEV* pDev) { return devOf(pDev)->pDrive->pCtrl->installed != 0 ? 0 : 1; }

// --- XBD routines ---

int diskOxaAhciXbdStrategy(XBD* xbd, bio* pBio)
{
    diskOxaAhciDrive* pDrive = xbdOf(xbd)->pAhciDev->pDrive;
    int test = diskOxaAhciXbdTest(xbd);
    if (test != 0) {
        // Every request of the chain: one left uncompleted would wait forever.
        failChain(pBio, test);
        return test;
    }
    if (vx::semTake(pDrive->xbdMuteSem, WAIT_FOREVER) != OK) {
        failChain(pBio, kXbdErrIo);
        return -1;
    }
    while (pBio != nullptr) {
        bio* next = std::exchange(pBio->bio_chain, nullptr);
        (pDrive->bioQueuet != nullptr ? pDrive->bioQueuet->bio_chain : pDrive->bioQueueh) = pBio;
        pDrive->bioQueuet = pBio;
        vx::semGive(pDrive->diskOxaAhciBioReadySem);
        pBio = next;
    }
    vx::semGive(pDrive->xbdMuteSem);
    return 0;
}

void diskOxaAhciXbdService(diskOxaAhciDrive* pDrive)
{
    while (vx::semTake(pDrive->diskOxaAhciBioReadySem, WAIT_FOREVER) == OK) {
        for (bio* pBio = diskOxaAhciGetNextBio(pDrive); pBio != nullptr; pBio = diskOxaAhciGetNextBio(pDrive)) {
            diskOxaAhciExecBio(pDrive, pBio, pDrive->pAhciDev->drive);
        }
    }
}

bio* diskOxaAhciGetNextBio(diskOxaAhciDrive* pDrive)
{
    if (vx::semTake(pDrive->xbdMuteSem, WAIT_FOREVER) != OK) {
        return nullptr;
    }
    bio* pBio = takeQueued(pDrive);
    vx::semGive(pDrive->xbdMuteSem);
    return pBio;
}

void diskOxaAhciExecBio(diskOxaAhciDrive* pDrive, bio* pBio, int)
{
    diskOxaAhciDev* pDev = pDrive->pAhciDev;
    const XBD& xbd = pDev->diskOxaAhciXbd.xbd;
    if (pBio->bio_blkno >= xbd.xbd_nblocks) {
        complete(pBio, 0, kXbdErrNoSpace);
        return;
    }
    sector_t blocks = std::min<sector_t>(pBio->bio_bcount / xbd.xbd_blocksize, xbd.xbd_nblocks - pBio->bio_blkno);
    unsigned bytes = static_cast<unsigned>(blocks * xbd.xbd_blocksize);
    pBio->bio_bcount = bytes;
    if (blocks == 0) {
        complete(pBio, 0, 0);
        return;
    }
    BLK_DEV* blk = &pDev->blkDev;
    auto* data = static_cast<char*>(pBio->bio_data);
    STATUS status = ERROR;
    errno = kXbdErrInvalid; // a request that is neither a read nor a write
    if (pBio->bio_flags & BIO_READ) {
        status = blk->bd_blkRd(blk, pBio->bio_blkno, static_cast<int>(blocks), data);
    } else if (pBio->bio_flags & BIO_WRITE) {
        status = blk->bd_blkWrt(blk, pBio->bio_blkno, static_cast<int>(blocks), data);
    }
    if (status != 0) {
        complete(pBio, 0, errno != 0 ? errno : kXbdErrIo);
        return;
    }
    complete(pBio, bytes, 0);
}

int diskOxaAhciXbdMediaTest(XBD* xbd)
{
    BLK_DEV* blk = &xbdOf(xbd)->pAhciDev->blkDev;
    int status = blk->bd_statusChk != nullptr ? blk->bd_statusChk(blk) : 0;
    bool changed = std::exchange(blk->bd_readyChanged, FALSE) != FALSE;
    return status != 0 || changed ? 1 : 0;
}

int diskOxaAhciXbdTest(XBD* xbd)
{
    int changed = diskOxaAhciXbdMediaTest(xbd);
    if (xbdOf(xbd)->xbdInserted != 0) {
        // A removed drive fails its requests in the raw transfer; re-inserted,
        // it serves them again on the same device.
        return 0;
    }
    if (changed != 0 && diskOxaAhciXbdMediaTest(xbd) != 0) {
        return kXbdErrNoSpace;
    }
    diskOxaAhciXbdEject(xbd);
    return S_ioLib_MEDIA_CHANGED;
}

void diskOxaAhciXbdEject(XBD* xbd)
{
    diskOxaAhci_xbd* x = xbdOf(xbd);
    diskOxaAhciDev* pDev = x->pAhciDev;
    raise(xbdEventMediaChanged, x->device);
    vx::xbdDetach(&x->xbd);
    failQueued(pDev->pDrive);
    UINT32 blocks = diskOxaAhciXbdMediaTest(xbd) != 0 ? 0 : pDev->blkDev.bd_nBlocks;
    device_t device = NULLDEV;
    if (vx::xbdAttach(&x->xbd, &diskOxaAhciXbdFuncs, xbdName(*x).c_str(), pDev->blkDev.bd_bytesPerBlk, blocks,
                      &device) != OK) {
        x->xbdInserted = 0;
        return;
    }
    x->xbdInserted = blocks != 0 ? 1 : 0;
    x->device = device;
    raise(xbdEventPrimaryInsert, device);
}

int diskOxaAhciXbdIoctl(XBD* xbd, int command, void* arg)
{
    int test = diskOxaAhciXbdTest(xbd);
    if (test == S_ioLib_MEDIA_CHANGED) {
        return test;
    }
    diskOxaAhci_xbd* x = xbdOf(xbd);
    const BLK_DEV& blk = x->pAhciDev->blkDev;
    switch (command) {
    case XBD_GETGEOMETRY: {
        auto* geometry = static_cast<XBD_GEOMETRY*>(arg);
        if (geometry == nullptr) {
            return kXbdErrInvalid;
        }
        geometry->heads = blk.bd_nHeads;
        geometry->secs_per_track = blk.bd_blksPerTrack;
        geometry->total_blocks = blk.bd_nBlocks;
        geometry->blocksize = blk.bd_bytesPerBlk;
        // A drive reporting no geometry has no cylinders, not a fault.
        geometry->cylinders = blk.bd_blksPerTrack == 0 || blk.bd_nHeads == 0
                                  ? 0
                                  : static_cast<unsigned>(blk.bd_nBlocks / blk.bd_blksPerTrack / blk.bd_nHeads);
        return 0;
    }
    case XBD_SYNC:
        return 0;
    case XBD_SOFT_EJECT:
    case XBD_HARD_EJECT:
        raise(xbdEventRemove, x->device);
        raise(command == XBD_SOFT_EJECT ? xbdEventSoftInsert : xbdEventPrimaryInsert, x->device);
        return 0;
    case XBD_GETBASENAME:
        if (arg == nullptr || vx::devName(x->device, static_cast<char*>(arg)) != OK) {
            return errno;
        }
        return 0;
    case XBD_TEST:
        return 0;
    case XBD_STACK_COMPLETE:
        if (x->xbdInstantiated == 0) {
            x->xbdInstantiated = 1;
            raise(xbdEventInstantiated, x->device);
        }
        return 0;
    default:
        return kXbdErrNotSupported;
    }
}

int diskOxaAhciXbdDump(XBD*, sector_t, void*, size_t) { return kXbdErrInvalid; }

int diskOxaAhciXbdDevRemove(diskOxaAhciDrvCtrl* pCtrl, int drive)
{
    if (!driveUsable(pCtrl, drive) || pCtrl->drives[drive].pAhciDev == nullptr) {
        return 1;
    }
    diskOxaAhciDrive* pDrive = &pCtrl->drives[drive];
    diskOxaAhci_xbd& x = pDrive->pAhciDev->diskOxaAhciXbd;
    if (x.xbdInstantiated == 0) {
        return 1;
    }
    raise(xbdEventRemove, x.device);
    vx::xbdDetach(&x.xbd);
    // Requests queued before the detach are still arriving from submitters
    // that found the device attached.
    do {
        failQueued(pDrive);
        vx::taskDelay(1);
    } while (pDrive->bioQueueh != nullptr);
    x.device = NULLDEV;
    for (int& task : pDrive->svcTaskId) {
        if (task != 0) {
            vx::taskDelete(task);
            task = 0;
        }
    }
    x.xbdInstantiated = 0;
    return 0;
}
