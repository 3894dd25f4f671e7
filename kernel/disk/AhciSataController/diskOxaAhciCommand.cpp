/*
 * Turns disk-interface transfer packets into AHCI commands and runs them on a port, either queued
 * or with the calling task waiting. diskAhciSendCommand fills a command record, and
 * diskOxaAhciCommandAsync takes the port's resources, picks a tag, builds the command in memory,
 * starts it and, for non-queued work, waits in syncWait. Ownership rests on muteSem and on the
 * credits of queueSlotSem, whose number in circulation follows queuedMode, while the spinlock
 * covers the started and async masks that register writes must agree with. Resources must be taken
 * before a tag's command table is written, and a port in error must be restarted before its next
 * non-queued command.
 */
#include "kernel/disk/AhciSataController/diskOxaAhciCommand.h"

#include <cstring>

#include "kernel/base/fastTicks.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/board/quickVirtToPhysTable.h"
#include "kernel/disk/AhciSataController/ahciTraceLog.h"
#include "kernel/disk/diskAtaCommands.h"
#include "kernel/disk/diskAtaPassThrough.h"
#include "kernel/disk/diskNames.h"
#include "kernel/disk/diskTurnTime.h"
#include "platform/vx/cacheLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

// Data buffers that start on a line of this size get cache maintenance.
constexpr UINT32 cacheLineSize = 32;

namespace {

// Fixed unit of an SGL element's count, for both the PRD table and cache maintenance: a count of 8
// stands for 4096 bytes.
constexpr int kSectorBytes = 512;
constexpr const char* kCommandName = "diskOxaAhciCommandAsync";

// Command header, first word.
constexpr UINT32 kHeaderFisDwords = 5;
constexpr UINT32 kHeaderAtapi = 0x20;
constexpr UINT32 kHeaderWrite = 0x40;
constexpr UINT32 kHeaderPrefetch = 0x80;
constexpr UINT32 kHeaderReset = 0x100;
// Set with the reset bit on the first half of a software reset: the controller then clears its
// busy state once that FIS is sent, so the second half can go out without a status from the drive.
constexpr UINT32 kHeaderClearBusy = 0x400;
constexpr unsigned kHeaderPrdShift = 16;

// Register Host-to-Device FIS.
constexpr UINT32 kFisBytes = 20;
constexpr UINT32 kAtapiBytes = 16;
// With this bit the drive takes the FIS as a new command. softResetIssue leaves it clear, so that
// only the control byte takes effect.
constexpr UINT8 kFisCommandUpdate = 0x80;
constexpr UINT8 kControlNormal = 0x08;
// kControlNormal plus the SRST bit: 0x08 | 0x04.
constexpr UINT8 kControlSrst = 0x0C;
constexpr UINT8 kDeviceLba = 0xE0;
constexpr UINT8 kDeviceChs = 0xA0;
constexpr UINT8 kDeviceFpdma = 0x40;
// Byte offsets within the 20-byte FIS. Offset 14 has no name here and stays zero from the memset
// that precedes each build.
enum : int {
    kFisType = 0,
    kFisFlags = 1,
    kFisCommand = 2,
    kFisFeatureLow = 3,
    kFisLba0 = 4,
    kFisLba1 = 5,
    kFisLba2 = 6,
    kFisDevice = 7,
    kFisLba3 = 8,
    kFisLba4 = 9,
    kFisLba5 = 10,
    kFisFeatureHigh = 11,
    kFisCountLow = 12,
    kFisCountHigh = 13,
    kFisControl = 15,
};

// Task-file status bits that mean the drive still holds the command.
constexpr UINT32 kTfdBusyOrDrq = kAtaStatusBsy | kAtaStatusDrq;

// Read poisoning: a read that leaves these bytes in place moved no data.
constexpr UINT8 kReadPoison[4] = {0x11, 0x22, 0x56, 0x78};
// Quick-table attribute of memory that needs no cache maintenance.
constexpr UINT32 kAttrNoCacheMaintenance = 0x80;

// One credit is the right to have one command on the port. In queued mode queueDepth credits
// circulate, in non-queued mode just one.
void creditTake(diskOxaAhciDrive* pDrive)
{
    (void)vx::semTake(pDrive->queueSlotSem, WAIT_FOREVER); // never deleted: an unlimited wait cannot fail
}

void creditGive(diskOxaAhciDrive* pDrive, int count)
{
    for (int n = 0; n < count; ++n) {
        vx::semGive(pDrive->queueSlotSem);
    }
}

// The answer may be stale as soon as the lock is given back, so waitForNonQueued asks again once
// it holds a credit.
bool queuedModeGet(diskOxaAhciDrive* pDrive)
{
    vx::spinLockIsrTake(&pDrive->spinlock);
    bool queued = pDrive->queuedMode != 0;
    vx::spinLockIsrGive(&pDrive->spinlock);
    return queued;
}

// Ends with one credit held and the port in queued mode. The first queued command after a
// non-queued phase takes the only credit and so makes the switch alone.
void waitForQueued(diskOxaAhciDrive* pDrive)
{
    creditTake(pDrive);
    vx::spinLockIsrTake(&pDrive->spinlock);
    if (pDrive->queuedMode != 0) {
        vx::spinLockIsrGive(&pDrive->spinlock);
        return;
    }
    pDrive->queuedMode = 1;
    vx::spinLockIsrGive(&pDrive->spinlock);
    // The credit already held counts towards the depth: at a depth of 32, 31 are given here, which
    // makes 32 in circulation.
    creditGive(pDrive, pDrive->queueDepth - 1);
}

// Holding muteSem: ends with the port's single credit in non-queued mode.
void waitForNonQueued(diskOxaAhciDrive* pDrive)
{
    // Loops because a queued command may switch the mode between the first look and the taking of
    // the credit.
    for (;;) {
        if (!queuedModeGet(pDrive)) {
            creditTake(pDrive);
            if (!queuedModeGet(pDrive)) {
                return;
            }
            // The mode changed meanwhile, so this is one of many credits and proves nothing about
            // the port being idle. It goes back, and the next pass drains the full depth.
            creditGive(pDrive, 1);
            continue;
        }
        // Every credit back means every queued command has completed.
        for (int n = 0; n < pDrive->queueDepth; ++n) {
            creditTake(pDrive);
        }
        vx::spinLockIsrTake(&pDrive->spinlock);
        if (pDrive->queuedMode == 0) {
            vx::spinLockIsrGive(&pDrive->spinlock);
            diskOxaAhciFatal("Another thread raced in to clear queuedMode despite our muteSem", __LINE__);
            return;
        }
        // The drained credits are kept, not given back: of 32 taken, the release returns one,
        // which is the single credit of non-queued mode. Queued callers block until then.
        pDrive->queuedMode = 0;
        vx::spinLockIsrGive(&pDrive->spinlock);
        return;
    }
}

// Commands flagged AHCI_NON_SEC_DATA take the LBA form whatever the drive supports, so they need
// no geometry. IDENTIFY DEVICE is sent this way.
bool usesLba(const diskOxaAhciDrive* pDrive, const diskOxaAhciCmd* cmd)
{
    return pDrive->okLba != 0 || (cmd->flags & AHCI_NON_SEC_DATA) != 0;
}

// Fills only the address bytes and the device byte. The CHS branch divides by heads and sectors,
// so both must be positive; diskOxaAhciCommandAsync checks this before any build.
void fisAddress(const diskOxaAhciDrive* pDrive, const diskOxaAhciCmd* cmd, UINT8* fis)
{
    UINT64 lba = cmd->cmd.ata.ataLba;
    if (usesLba(pDrive, cmd)) {
        fis[kFisLba0] = UINT8(lba);
        fis[kFisLba1] = UINT8(lba >> 8);
        fis[kFisLba2] = UINT8(lba >> 16);
        if (pDrive->okLba48 != 0) {
            fis[kFisDevice] = kDeviceLba;
            fis[kFisLba3] = UINT8(lba >> 24);
            fis[kFisLba4] = UINT8(lba >> 32);
            fis[kFisLba5] = UINT8(lba >> 40);
        } else {
            // A 28-bit address keeps its top four bits in the device byte: LBA 0x1234567 gives
            // 0x67, 0x45, 0x23 and device 0xE1.
            fis[kFisDevice] = UINT8(kDeviceLba | ((lba >> 24) & 0x0F));
        }
        return;
    }
    // Example with 16 heads and 63 sectors, LBA 2100: a cylinder holds 1008 sectors, so the
    // cylinder is 2 with 84 left over, which is head 1 and sector 84 % 63 + 1 = 22. Sectors count
    // from 1, heads and cylinders from 0.
    UINT64 perCylinder = UINT64(pDrive->heads) * UINT64(pDrive->sectors);
    UINT64 cylinder = lba / perCylinder;
    UINT64 inCylinder = lba % perCylinder;
    fis[kFisLba0] = UINT8(inCylinder % UINT64(pDrive->sectors) + 1);
    fis[kFisLba1] = UINT8(cylinder);
    fis[kFisLba2] = UINT8(cylinder >> 8);
    fis[kFisDevice] = UINT8(kDeviceChs | ((inCylinder / UINT64(pDrive->sectors)) & 0x0F));
}

// The caller must have settled `queued` through queuedDecide first, since the opcode in the
// command record and the field layout chosen here have to match.
void fisBuild(const diskOxaAhciDrive* pDrive, const diskOxaAhciCmd* cmd, bool queued, int tag, UINT8* fis)
{
    const diskOxaAhciAtaCmd& ata = cmd->cmd.ata;
    memset(fis, 0, kFisBytes);
    fis[kFisType] = kAhciFisRegH2D;
    fis[kFisFlags] = kFisCommandUpdate;
    fis[kFisCommand] = ata.ataCommand;
    fisAddress(pDrive, cmd, fis);
    // FPDMA commands carry the sector count in the feature bytes and the tag in bits 3 to 7 of the
    // count: tag 5 becomes 0x28. The caller's ataFeature does not go into the FIS here.
    if (queued) {
        fis[kFisFeatureLow] = UINT8(ata.ataCount);
        fis[kFisFeatureHigh] = UINT8(ata.ataCount >> 8);
        fis[kFisCountLow] = UINT8(tag << 3);
        // Must follow fisAddress, which has put the plain LBA value into the same byte.
        fis[kFisDevice] = kDeviceFpdma;
    } else {
        fis[kFisFeatureLow] = UINT8(ata.ataFeature);
        fis[kFisFeatureHigh] = UINT8(ata.ataFeature >> 8);
        fis[kFisCountLow] = UINT8(ata.ataCount);
        fis[kFisCountHigh] = UINT8(ata.ataCount >> 8);
    }
    fis[kFisControl] = kControlNormal;
}

// The two halves of a software reset: the caller owns the port and polls CI.
DiskInterfaceReturnCode softResetIssue(diskOxaAhciDrive* pDrive, const diskOxaAhciCmd* cmd)
{
    diskOxaAhciCmdTable* table = pDrive->commandTable;
    bool assert = (cmd->flags & AHCI_SRST_ON) != 0;
    memset(table->commandFis, 0, kFisBytes);
    table->commandFis[kFisType] = kAhciFisRegH2D;
    table->commandFis[kFisControl] = assert ? kControlSrst : kControlNormal;
    pDrive->commandList[0].flagsPrdLength =
        assert ? (kHeaderFisDwords | kHeaderReset | kHeaderClearBusy) : kHeaderFisDwords;
    pDrive->commandList[0].prdByteCount = 0;
    (void)vx::cacheFlush(DATA_CACHE, table->commandFis, kFisBytes); // coherent DMA: ordering only
    diskOxaAhciPortWrite(pDrive, kAhciRegPxCi, diskOxaAhciBitMask[0]);
    return DISK_OK;
}

// Round-robin search from nextTag for a tag not in cmdStarted. The caller holds a credit. At a
// depth of 32 with nextTag 31, tag 31 busy and tag 0 free, it returns 0 and leaves nextTag at 1.
int queuedTagChoose(diskOxaAhciDrive* pDrive)
{
    (void)vx::semTake(pDrive->tagMuteSem, WAIT_FOREVER); // never deleted: an unlimited wait cannot fail
    UINT32 started = pDrive->cmdStarted;
    int tag = pDrive->nextTag % pDrive->queueDepth;
    for (int n = 0; n < pDrive->queueDepth && (started & diskOxaAhciBitMask[tag]) != 0; ++n) {
        tag = (tag + 1) % pDrive->queueDepth;
    }
    // Moved past the chosen tag at once, because its cmdStarted bit is set only later, in
    // queuedStart. The next caller thus starts its search beyond it.
    pDrive->nextTag = (tag + 1) % pDrive->queueDepth;
    vx::semGive(pDrive->tagMuteSem);
    return tag;
}

// A non-queued write with 3 PRD entries gives 5 | 3 << 16 | 0x40 | 0x80 = 0x300C5. Queued commands
// leave prefetch out, which AHCI does not allow together with native queuing.
UINT32 headerWord(const diskOxaAhciCmd* cmd, bool queued, int prdEntries)
{
    UINT32 word = kHeaderFisDwords;
    if (cmd->direction != AHCI_NON_DATA) {
        word |= UINT32(prdEntries) << kHeaderPrdShift;
        word |= cmd->direction == AHCI_OUT_DATA ? kHeaderWrite : 0;
        word |= queued ? 0 : kHeaderPrefetch;
    }
    word |= (cmd->flags & AHCI_ATAPI) != 0 ? (kHeaderAtapi | kHeaderPrefetch) : 0;
    return word;
}

// Overwrites the first four bytes of each element, so it may run only after diskOxaAhciPrdSetup
// has refused empty elements, and before the command starts.
void readPoison(const DiskSglElement* sglElems, int numSglElems)
{
    for (int n = 0; n < numSglElems; ++n) {
        memcpy(sglElems[n].buffer, kReadPoison, sizeof kReadPoison);
    }
}

// The SGL element that a read left poisoned, or -1.
int readPoisonFind(const DiskSglElement* sglElems, int numSglElems)
{
    for (int n = 0; n < numSglElems; ++n) {
        if (memcmp(sglElems[n].buffer, kReadPoison, sizeof kReadPoison) == 0) {
            return n;
        }
    }
    return -1;
}

// Writes back outgoing data and discards cached lines of incoming data. A buffer is skipped when
// it does not start on a cache line or when the quick table marks it; one for which the lookup
// returns 0 is still maintained.
void sglCacheMaintain(const diskOxaAhciCmd* cmd, const DiskSglElement* sglElems, int numSglElems)
{
    for (int n = 0; n < numSglElems; ++n) {
        auto address = UINT32(reinterpret_cast<uintptr_t>(sglElems[n].buffer));
        UINT32 attributes = 0;
        if (address % cacheLineSize != 0 ||
            (getQuickVirtToAttr(address, &attributes) != 0 && (attributes & kAttrNoCacheMaintenance) != 0)) {
            continue;
        }
        size_t bytes = size_t(sglElems[n].count) * kSectorBytes;
        // The simulated memory is coherent: maintenance only orders accesses and cannot fail.
        if (cmd->direction == AHCI_OUT_DATA) {
            (void)vx::cacheFlush(DATA_CACHE, sglElems[n].buffer, bytes);
        } else {
            (void)vx::cacheInvalidate(DATA_CACHE, sglElems[n].buffer, bytes);
        }
    }
}

// Called with the spinlock held, before CI is written. A tag about to start must be absent from
// all four masks, and a queued command also needs the port in queued mode.
void bookkeepingCheck(const diskOxaAhciDrive* pDrive, UINT32 tagBit, bool queued)
{
    if ((pDrive->cmdStarted & tagBit) != 0) {
        diskOxaAhciFatal(queued ? "tagBit already set in cmdStarted for async command"
                                : "tagBit already set in cmdStarted for sync command",
                         __LINE__);
    }
    if ((pDrive->cmdCompleted & tagBit) != 0) {
        diskOxaAhciFatal(queued ? "tagBit already set in cmdCompleted for async command"
                                : "tagBit already set in cmdCompleted for sync command",
                         __LINE__);
    }
    if ((pDrive->cmdAsync & tagBit) != 0) {
        diskOxaAhciFatal(queued ? "tagBit already set in cmdAsync for async command"
                                : "tagBit set in cmdAsync for sync command",
                         __LINE__);
    }
    if ((pDrive->cmdTimedout & tagBit) != 0) {
        diskOxaAhciFatal(queued ? "tagBit set in cmdTimedout for async command"
                                : "tagBit set in cmdTimedout for sync command",
                         __LINE__);
    }
    if (queued && pDrive->queuedMode == 0) {
        diskOxaAhciFatal("queueing async command in non-queued mode", __LINE__);
    }
}

// Queued start; refused while an error of the port awaits its recovery,
// which could not run while queued commands hold the port.
DiskInterfaceReturnCode queuedStart(diskOxaAhciDrive* pDrive, const diskOxaAhciCmd* cmd, int tag, int timeout,
                                    DiskQueueId queueId, UINT64 seqno)
{
    UINT32 tagBit = diskOxaAhciBitMask[tag];
    vx::spinLockIsrTake(&pDrive->spinlock);
    // Checked under the same lock as the start, and before any register or mask is touched, so
    // after a refusal the caller has only its credit to give back.
    DiskInterfaceReturnCode pending = pDrive->portError;
    if (pending != DISK_OK) {
        vx::spinLockIsrGive(&pDrive->spinlock);
        return pending;
    }
    bookkeepingCheck(pDrive, tagBit, true);
    // SACT has to be set before CI: the controller must already know the tag as a queued one when
    // the command is issued.
    diskOxaAhciPortWrite(pDrive, kAhciRegPxSact, tagBit);
    (void)diskOxaAhciPortRead(pDrive, kAhciRegPxSact); // read back: the write has reached the port
    diskOxaAhciPortWrite(pDrive, kAhciRegPxCi, tagBit);
    (void)diskOxaAhciPortRead(pDrive, kAhciRegPxCi);
    // Masks and record are completed before the lock is released, so that code taking the same
    // lock cannot meet an issued tag whose queue id, sequence number or start time is still an old
    // one.
    pDrive->cmdStarted |= tagBit;
    pDrive->cmdAsync |= tagBit;
    asyncAhciCmd_s& record = pDrive->asyncCmds[tag];
    record.aac_msg.dicm_queueId = queueId;
    record.aac_msg.dicm_seqno = seqno;
    record.aac_msg.dicm_status = DISK_ERROR;
    record.aac_start = getFastTicks();
    record.aac_timeout_secs = UINT32(timeout);
    pDrive->lastCmd = cmd->cmd.ata.ataFeature;
    vx::spinLockIsrGive(&pDrive->spinlock);
    return DISK_OK;
}

// Needs no portError check of its own: the caller owns the port and has already tried to recover
// it.
void syncStart(diskOxaAhciDrive* pDrive, const diskOxaAhciCmd* cmd, int tag)
{
    UINT32 tagBit = diskOxaAhciBitMask[tag];
    vx::spinLockIsrTake(&pDrive->spinlock);
    bookkeepingCheck(pDrive, tagBit, false);
    diskOxaAhciPortWrite(pDrive, kAhciRegPxCi, tagBit);
    (void)diskOxaAhciPortRead(pDrive, kAhciRegPxCi); // read back: the write has reached the port
    pDrive->cmdStarted |= tagBit;
    pDrive->lastCmd = cmd->cmd.ata.ataFeature;
    vx::spinLockIsrGive(&pDrive->spinlock);
}

// The drive's slot is known once its controller has connected.
bool turnTimed(const diskOxaAhciDrive* pDrive)
{
    return pDrive->pCtrl->initialised != 0 && pDrive->slot != kAhciNoSlot;
}

void commandStartDone(diskOxaAhciDrive* pDrive, const diskOxaAhciCmd* cmd, int drive, int tag)
{
    if (turnTimed(pDrive)) {
        diskTurnTimeIn(pDrive->slot);
    }
    logprint4("diskOxaAhciCommand(tid=0x%x) command 0x%x sent to drive %d  tag: 0x%x\n", vx::taskIdSelf(),
              cmd->cmd.ata.ataCommand, ahciDriveNumber(pDrive->pCtrl, drive), tag);
}

// Wider than stateUsable: a drive whose initialisation failed may still be sent commands, yet
// syncWait reports DISK_ERROR_DISK_NOT_PRESENT unless the state has become usable by completion.
bool stateAccepts(UINT8 state)
{
    return state == kAhciStateReady || state == kAhciStateUndecided || state == kAhciStateInitFailed;
}

bool stateUsable(UINT8 state) { return state == kAhciStateReady || state == kAhciStateUndecided; }

// The drive number is the record's position in the controller's array, so pDrive must point into
// pCtrl->drives.
void monitorErrorPost(diskOxaAhciDrive* pDrive)
{
    diskOxaAhciMonPost(pDrive->pCtrl, int(pDrive - pDrive->pCtrl->drives), kAhciMsgError);
}

// A synchronous command that timed out: withdrawn from the port before
// slot 0 is used again. Its bit goes first so that the interrupt handler
// cannot complete it once the engine gives it up; a completion that won
// the race has given syncSem, which is drained so the next command does not
// find it. The drive may still write the data buffers until the engine has
// stopped; the PRD table stays untouched until then.
void timedOutWithdraw(diskOxaAhciDrive* pDrive, int tag)
{
    vx::spinLockIsrTake(&pDrive->spinlock);
    pDrive->cmdStarted &= ~diskOxaAhciBitMask[tag];
    vx::spinLockIsrGive(&pDrive->spinlock);
    STATUS restarted = diskOxaAhciPortRestart(pDrive);
    (void)vx::semTake(pDrive->syncSem[tag], NO_WAIT); // empty unless the completion raced the time-out
    // A drive still busy with the command needs the port reset.
    if (restarted != OK || (diskOxaAhciPortRead(pDrive, kAhciRegPxTfd) & kTfdBusyOrDrq) != 0) {
        // Handed to the port monitor instead of being dealt with here; the timed-out caller goes
        // on to release the port without waiting for the outcome.
        monitorErrorPost(pDrive);
    }
}

// The drive reported an error: the command that met it fails with it, and
// the port, which runs nothing after a task-file error, is restarted so
// that the next command runs.
void portErrorRecover(diskOxaAhciDrive* pDrive)
{
    // When the restart fails, portError stays set: queued commands keep being refused, and the
    // next non-queued command tries the recovery again.
    if (diskOxaAhciPortRestart(pDrive) != OK) {
        monitorErrorPost(pDrive);
        return;
    }
    vx::spinLockIsrTake(&pDrive->spinlock);
    pDrive->portError = DISK_OK;
    vx::spinLockIsrGive(&pDrive->spinlock);
}

// Waits for the slot 0 command and gives the port back on every path. Failures are judged in
// order: time-out, drive state, port error, then data left poisoned.
DiskInterfaceReturnCode syncWait(diskOxaAhciDrvCtrl* pCtrl, int drive, diskOxaAhciCmd* cmd, DiskSglElement* sglElems,
                                 int numSglElems, int timeout)
{
    diskOxaAhciDrive* pDrive = &pCtrl->drives[drive];
    constexpr int tag = 0;
    // Seconds to ticks: 20 s at a clock rate of 60 gives 1200.
    int ticks = timeout * vx::sysClkRateGet();
    if (vx::semTake(pDrive->syncSem[tag], ticks) != OK) {
        dumpDriveState(drive, pCtrl, cmd->cmd.ata.ataCommand);
        logprint("diskOxaAhciCommand TIMEOUT %d ticks\n", ticks);
        ++pDrive->timeoutErrorCount;
        // Comes before the release: the next owner reuses slot 0 and its command table, which the
        // engine must have let go of by then.
        timedOutWithdraw(pDrive, tag);
        diskOxaAhciCmdReleaseResource(pDrive, false);
        OxaPrintf("%s: Error %d returned from semTake() for drive %d\n", kCommandName, -1,
                  ahciDriveNumber(pCtrl, drive));
        return DISK_ERROR_CHANNEL_TIMEOUT;
    }
    if (turnTimed(pDrive)) {
        diskTurnTimeOut(pDrive->slot);
    }
    if (!stateUsable(pDrive->state)) {
        OxaPrintf("%s: Drive state invalid. state = %d for drive: %d  cmd was 0x%x\n", kCommandName, pDrive->state,
                  ahciDriveNumber(pCtrl, drive), cmd->cmd.ata.ataCommand);
        diskOxaAhciCmdReleaseResource(pDrive, false);
        return DISK_ERROR_DISK_NOT_PRESENT;
    }
    DiskInterfaceReturnCode portError = pDrive->portError;
    if (portError != DISK_OK) {
        OxaPrintf("%s: returning portError: %d for drive: %d  cmd was 0x%x\n", kCommandName, portError,
                  ahciDriveNumber(pCtrl, drive), cmd->cmd.ata.ataCommand);
        // Recovery runs while the port is still owned, so the next command does not meet a stopped
        // engine and this restart cannot withdraw someone else's command.
        portErrorRecover(pDrive);
        diskOxaAhciCmdReleaseResource(pDrive, false);
        return portError;
    }
    // The port can go now, because the check below looks only at the caller's buffers.
    diskOxaAhciCmdReleaseResource(pDrive, false);
    if (readVerifyEnabled != 0 && cmd->direction == AHCI_IN_DATA && sglElems != nullptr) {
        int index = readPoisonFind(sglElems, numSglElems);
        if (index >= 0) {
            OxaPrintf("%s: Read verify failure for SGL index %d\n", kCommandName, index);
            return DISK_ERROR_UNDERRUN;
        }
    }
    return DISK_OK;
}

// A READ/WRITE DMA EXT with a sequence number on an NCQ drive becomes its
// FPDMA QUEUED form.
bool queuedDecide(const diskOxaAhciDrive* pDrive, diskOxaAhciCmd* cmd, UINT64 seqno)
{
    UINT8& command = cmd->cmd.ata.ataCommand;
    if (seqno == 0 || pDrive->okNcq == 0 || (command != ATA_CMD_READ_DMA_EXT && command != ATA_CMD_WRITE_DMA_EXT)) {
        return false;
    }
    command = command == ATA_CMD_READ_DMA_EXT ? ATA_CMD_READ_FPDMA_QUEUED : ATA_CMD_WRITE_FPDMA_QUEUED;
    cmd->flags |= AHCI_NCQ;
    return true;
}

// The FIS, PRD table and header of slot `tag`, and the data buffers' cache
// maintenance; a PRD set-up failure is returned before anything starts.
DiskInterfaceReturnCode commandBuild(diskOxaAhciDrvCtrl* pCtrl, int drive, const diskOxaAhciCmd* cmd,
                                     DiskSglElement* sglElems, int numSglElems, bool queued, int tag)
{
    diskOxaAhciDrive* pDrive = &pCtrl->drives[drive];
    diskOxaAhciCmdTable* table = pDrive->commandTable + tag;
    diskOxaAhciCmdList* header = pDrive->commandList + tag;
    // Writing into the tag's table needs the port's resources and, for a queued command, a tag
    // from queuedTagChoose. Nothing reaches the drive until the tag's CI bit is written.
    fisBuild(pDrive, cmd, queued, tag, table->commandFis);
    int prdEntries = 0;
    if (cmd->direction != AHCI_NON_DATA) {
        DiskInterfaceReturnCode status = diskOxaAhciPrdSetup(table->prd, cmd, sglElems, numSglElems, kSectorBytes,
                                                             ahciDriveNumber(pCtrl, drive), &prdEntries);
        if (status != DISK_OK) {
            return status;
        }
    }
    header->flagsPrdLength = headerWord(cmd, queued, prdEntries);
    // The controller counts the transferred bytes here, so a value left by the slot's previous
    // command has to go.
    header->prdByteCount = 0;
    // The simulated memory is coherent: write-backs only order accesses and cannot fail.
    if ((cmd->flags & AHCI_ATAPI) != 0) {
        memcpy(table->atapiCommand, cmd->cmd.atapi.cmdPkt, kAtapiBytes);
        (void)vx::cacheFlush(DATA_CACHE, table->atapiCommand, kAtapiBytes);
    }
    (void)vx::cacheFlush(DATA_CACHE, header, sizeof header->flagsPrdLength);
    (void)vx::cacheFlush(DATA_CACHE, table->commandFis, kFisBytes);
    // Poison goes in after the PRD check and before the cache maintenance, so that the order of
    // accesses settled there covers it too.
    if (sglElems != nullptr && cmd->direction == AHCI_IN_DATA && readVerifyEnabled != 0) {
        readPoison(sglElems, numSglElems);
    }
    if (sglElems != nullptr && cmd->direction != AHCI_NON_DATA) {
        sglCacheMaintain(cmd, sglElems, numSglElems);
    }
    return DISK_OK;
}

} // namespace

// A drive without NCQ uses muteSem alone and no credits. Queued commands take only a credit, which
// lets several run side by side.
void diskOxaAhciCmdWaitForResource(diskOxaAhciDrive* pDrive, bool queued)
{
    if (pDrive->okNcq == 0) {
        (void)vx::semTake(pDrive->muteSem, WAIT_FOREVER); // never deleted: an unlimited wait cannot fail
        return;
    }
    if (queued) {
        waitForQueued(pDrive);
        return;
    }
    (void)vx::semTake(pDrive->muteSem, WAIT_FOREVER);
    // muteSem comes first so that one task at a time drains the credits: two tasks each holding
    // half of them would wait for each other for ever.
    waitForNonQueued(pDrive);
}

// `queued` must be the value used for the matching wait; otherwise muteSem stays taken or is given
// by a task that does not hold it.
void diskOxaAhciCmdReleaseResource(diskOxaAhciDrive* pDrive, bool queued)
{
    if (pDrive->okNcq == 0) {
        vx::semGive(pDrive->muteSem);
        return;
    }
    // A single credit also when the caller drained the whole depth: the port stays in non-queued
    // mode, and the next queued command puts the others back.
    creditGive(pDrive, 1);
    if (!queued) {
        vx::semGive(pDrive->muteSem);
    }
}

// Sleeps between polls, so it must run in a task and without the spinlock. On ERROR the start bit
// stays cleared and the error causes stay set.
STATUS diskOxaAhciPortRestart(diskOxaAhciDrive* pDrive)
{
    UINT32 command = diskOxaAhciPortRead(pDrive, kAhciRegPxCmd);
    // Clearing the start bit makes the controller drop its issued commands; only when its running
    // bit has gone too may the engine be started again.
    diskOxaAhciPortWrite(pDrive, kAhciRegPxCmd, command & ~kAhciPxCmdSt);
    _Vx_ticks_t start = vx::tickGet();
    while ((diskOxaAhciPortRead(pDrive, kAhciRegPxCmd) & kAhciPxCmdCr) != 0) {
        // The limit is in ticks. Taking the difference first keeps the comparison right when the
        // tick counter wraps.
        if (int(vx::tickGet() - start) > pDrive->pCtrl->wdgTimeout) {
            return ERROR;
        }
        (void)vx::taskDelay(1);
    }
    // Interrupt causes are cleared by writing ones, and this is done before the engine starts so
    // that an old error is not taken for one of the next command.
    diskOxaAhciPortWrite(pDrive, kAhciRegPxIs, kAhciPxIsTfes | kAhciPxIsFatalMask | kAhciPxIsOfs);
    diskOxaAhciPortWrite(pDrive, kAhciRegPxCmd, command | kAhciPxCmdFre | kAhciPxCmdSt);
    return OK;
}

DiskInterfaceReturnCode diskOxaAhciPrdSetup(diskOxaAhciPrd* prd, const diskOxaAhciCmd* cmd,
                                            const DiskSglElement* sglElems, int count, int sectorSize, int drive,
                                            int* numElems)
{
    static const char* const kName = "diskOxaAhciPrdSetup";
    if (sglElems == nullptr) {
        // Without an SGL there is one entry, from cmd->data and cmd->bufLength, whatever count the
        // caller passed.
        count = 1;
    }
    *numElems = count;
    // An SGL with no elements is accepted and yields a command with no PRD entries.
    if (count == 0) {
        return DISK_OK;
    }
    if (count < 0 || count > kAhciMaxPrdEntries) {
        OxaPrintf("%s: drive: %d invalid numElems: %d  max: %d sglElems: 0x%x sglElems[0].buffer: 0x%x  "
                  "sglElems[0].count: %d\n",
                  kName, drive, count, kAhciMaxPrdEntries, UINT32(reinterpret_cast<uintptr_t>(sglElems)),
                  UINT32(reinterpret_cast<uintptr_t>(sglElems != nullptr ? sglElems[0].buffer : cmd->data)),
                  sglElems != nullptr ? int(sglElems[0].count) : 0);
        *numElems = 0;
        return DISK_ERROR_COMMAND_BAD_PARAMS;
    }
    logprint2("diskOxaAhciPrdSetup() drive %d sglElems: 0x%x  SGL: \n", drive, reinterpret_cast<AhciLogArg>(sglElems));
    for (int n = 0; n < count; ++n) {
        const void* buffer = sglElems != nullptr ? sglElems[n].buffer : cmd->data;
        UINT32 busAddress = diskOxaAhciVirtToPciAddr(buffer);
        auto virt = UINT32(reinterpret_cast<uintptr_t>(buffer));
        // The controller needs data addresses on a 16-bit boundary, so an odd bus address is
        // refused, not rounded.
        if ((busAddress & 1) != 0) {
            if (sglElems != nullptr) {
                OxaPrintf("%s: SGL Buffer Alignment issue! [%u] 0x%08X -> 0x%08X\n", kName, unsigned(n), virt,
                          busAddress);
            } else {
                OxaPrintf("%s: Buffer Alignment issue!0x%08X -> 0x%08X\n", kName, virt, busAddress);
            }
            *numElems = 0;
            return DISK_ERROR_COMMAND_BUFFER_BAD_ALIGNMENT;
        }
        if (busAddress == 0) {
            *numElems = 0;
            return DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS;
        }
        // Computed in 64 bits so that a large element shows up as too long instead of wrapping to
        // a small size.
        UINT64 bytes = sglElems != nullptr ? UINT64(sectorSize) * sglElems[n].count : UINT64(cmd->bufLength);
        // An empty entry would wrap its byte count: refused like an over-long one.
        UINT64 countMinusOne = bytes - 1;
        // The hardware field holds the length minus one: 4096 bytes are stored as 4095. An element
        // of exactly kAhciPrdMaxBytes still passes, one byte more does not.
        if (bytes == 0 || countMinusOne >= kAhciPrdMaxBytes) {
            OxaPrintf("<diskOxaAhciPrdSetup>: byte count too long %x at sglIndex %d\n", UINT32(countMinusOne), n);
            *numElems = 0;
            return DISK_ERROR_COMMAND_BAD_PARAMS;
        }
        prd[n].dataBaseAddr = busAddress;
        prd[n].dataBaseAddrHigh = 0;
        prd[n].reserved = 0;
        // Only the last entry asks for an interrupt, so a list of three elements raises one at the
        // end and not three.
        prd[n].dataByteCountInterrupt = UINT32(countMinusOne) | (n == count - 1 ? kAhciPrdInterrupt : 0);
        logprint3("L:0x%08x H:0x%08x C:0x%08x\n", prd[n].dataBaseAddr, prd[n].dataBaseAddrHigh,
                  prd[n].dataByteCountInterrupt);
    }
    (void)vx::cacheFlush(DATA_CACHE, prd, size_t(count) * sizeof(diskOxaAhciPrd)); // coherent DMA: ordering only
    return DISK_OK;
}

// `cmd` and the SGL array are not kept after a queued start; the data buffers must stay valid
// until the completion arrives. Errors found before the start are returned directly, for queued
// commands as well.
DiskInterfaceReturnCode diskOxaAhciCommandAsync(diskOxaAhciDrvCtrl* pCtrl, int drive, diskOxaAhciCmd* cmd,
                                                DiskSglElement* sglElems, int numSglElems, int timeout,
                                                DiskQueueId queueId, UINT64 seqno)
{
    diskOxaAhciDrive* pDrive = &pCtrl->drives[drive];
    if (!stateAccepts(pDrive->state)) {
        OxaPrintf("%s: returning %s for drive %d.  current state = %d\n", kCommandName,
                  getDiskReturnStatusAsString(DISK_ERROR_DISK_NOT_PRESENT), ahciDriveNumber(pCtrl, drive),
                  pDrive->state);
        return DISK_ERROR_DISK_NOT_PRESENT;
    }
    // Without a geometry a CHS address cannot be formed.
    if (!usesLba(pDrive, cmd) && (pDrive->heads <= 0 || pDrive->sectors <= 0)) {
        return DISK_ERROR_COMMAND_BAD_PARAMS;
    }
    timeout = timeout != 0 ? timeout : kAhciDefaultTimeoutSecs;
    bool queued = queuedDecide(pDrive, cmd, seqno);
    // The caller already owns the port. On an NCQ drive it holds the single credit, so waiting for
    // the resources again here would not end.
    if ((cmd->flags & (AHCI_SRST_ON | AHCI_SRST_OFF)) != 0) {
        return softResetIssue(pDrive, cmd);
    }
    diskOxaAhciCmdWaitForResource(pDrive, queued);
    // An error that arrived while no command owned the port (a queued
    // command's, a host bus error) has left the engine stopped.
    if (!queued && pDrive->portError != DISK_OK) {
        portErrorRecover(pDrive);
    }
    // Slot 0 is free for a non-queued command, because taking the whole port has let every queued
    // one finish.
    int tag = queued ? queuedTagChoose(pDrive) : 0;
    DiskInterfaceReturnCode built = commandBuild(pCtrl, drive, cmd, sglElems, numSglElems, queued, tag);
    if (built != DISK_OK) {
        // The command was built only in part and not issued, so giving back the resources is all
        // the clean-up needed.
        diskOxaAhciCmdReleaseResource(pDrive, queued);
        OxaPrintf("%s: Error %s returned from diskOxaAhciPrdSetup() for drive %d\n", kCommandName,
                  getDiskReturnStatusAsString(built), ahciDriveNumber(pCtrl, drive));
        return built;
    }
    if (queued) {
        DiskInterfaceReturnCode refused = queuedStart(pDrive, cmd, tag, timeout, queueId, seqno);
        if (refused != DISK_OK) {
            diskOxaAhciCmdReleaseResource(pDrive, true);
            return refused;
        }
        commandStartDone(pDrive, cmd, drive, tag);
        // The credit is not released here: it stays with the running command and must come back on
        // its completion, or a later drain of the queue would block.
        return DISK_IO_PENDING;
    }
    syncStart(pDrive, cmd, tag);
    commandStartDone(pDrive, cmd, drive, tag);
    return syncWait(pCtrl, drive, cmd, sglElems, numSglElems, timeout);
}

DiskInterfaceReturnCode diskOxaAhciCommand(diskOxaAhciDrvCtrl* pCtrl, int drive, diskOxaAhciCmd* cmd,
                                           DiskSglElement* sglElems, int numSglElems, int timeout)
{
    // A seqno of 0 makes queuedDecide refuse queuing, so the queue id is not used.
    return diskOxaAhciCommandAsync(pCtrl, drive, cmd, sglElems, numSglElems, timeout, DISK_QUEUE_ID_UNSPECIFIED, 0);
}

// --- The adapter table's command entry ---

namespace {

// The task file of the packet: its own fields, or those an ATA PASS-THROUGH
// CDB carries. False for a CDB length the adapter does not know.
bool taskFileFromPacket(const DiskIoTransferPacket* txPacket, diskOxaAhciAtaCmd* ata)
{
    AtaPassThroughFields fields{.protocol = 0,
                                .flags = 0,
                                .feature = txPacket->feature,
                                .count = txPacket->count,
                                .lba = txPacket->lba,
                                .device = txPacket->device,
                                .command = txPacket->command};
    // The decoder overwrites the values preset from the packet. With a cdbLength of 0 it is not
    // called and the packet's own fields stand.
    if (txPacket->cdbLength != 0 && !diskAtaPassThroughDecode(txPacket->cdb, txPacket->cdbLength, &fields)) {
        return false;
    }
    // Protocol, flags and device are not passed on: the device byte is worked out in fisAddress,
    // and the direction comes from the packet's `dir`.
    ata->ataFeature = fields.feature;
    ata->ataCount = fields.count;
    ata->ataLba = fields.lba;
    ata->ataCommand = fields.command;
    return true;
}

// DMA and PIO are not told apart, as the command header records only whether data goes to the
// drive. Other values count as no data, so no PRD table is built for them.
AhciDirection directionOf(DiskDmaDataDir dir)
{
    switch (dir) {
    case DMA_TO_DEVICE:
    case PIO_TO_DEVICE:
        return AHCI_OUT_DATA;
    case DMA_FROM_DEVICE:
    case PIO_FROM_DEVICE:
        return AHCI_IN_DATA;
    default:
        return AHCI_NON_DATA;
    }
}

} // namespace

DiskInterfaceReturnCode diskAhciSendCommand(void* data, DiskIoTransferPacket* txPacket, int)
{
    // A record on the stack is enough even for a queued command: its contents are copied into the
    // command table and the tag's record before the call returns.
    diskOxaAhciCmd cmd{};
    if (!taskFileFromPacket(txPacket, &cmd.cmd.ata)) {
        OxaPrintf("%s: Invalid cdbLength: %u\n", __func__, unsigned(txPacket->cdbLength));
        return DISK_ERROR_COMMAND_BAD_PARAMS;
    }
    cmd.direction = directionOf(txPacket->dir);
    // IDENTIFY DEVICE is what supplies a drive's geometry, so it must be able to go out before one
    // is known; the flag makes usesLba true and skips the geometry check.
    cmd.flags = cmd.cmd.ata.ataCommand == ATA_CMD_IDENTIFY_DEVICE ? AHCI_NON_SEC_DATA : 0;
    cmd.bufLength = txPacket->dataLengthInBytes;
    cmd.data = nullptr; // the data always travels in the SGL
    return diskOxaAhciCommandAsync(static_cast<diskOxaAhciDrvCtrl*>(data), int(txPacket->channel), &cmd,
                                   txPacket->sglList, txPacket->numSglElements, int(txPacket->timeout),
                                   txPacket->txPacket_queueId, txPacket->txPacket_seqNo);
}

bool diskOxaAhciServesAdapter(const DiskAdapterInstance& adapter)
{
    // The entry is recognised by its send function. An adapter without a method table is not this
    // driver's.
    return adapter.functions != nullptr && adapter.functions->diskSendScsiCommand == diskAhciSendCommand;
}
