#include "kernel/disk/AhciSataController/diskOxaAhciIntr.h"

#include <cerrno>
#include <cstring>

#include "kernel/base/fastTicks.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/disk/AhciSataController/ahciTraceLog.h"
#include "kernel/disk/AhciSataController/diskAhciInterface.h"
#include "kernel/disk/AhciSataController/diskOxaAhciCommand.h"
#include "kernel/disk/AhciSataController/diskOxaAhciXbd.h"
#include "kernel/disk/diskAtaCommands.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskTurnTime.h"
#include "kernel/services/kernelRtpInterface.h"
#include "platform/vx/logLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

constexpr UINT32 kTfdStatusMask = 0xFF;
constexpr unsigned kTfdErrorShift = 8;

// What the handler read from a port in one pass.
struct PortSnapshot {
    UINT32 ctrlIntr;
    UINT32 sataIntr;
    UINT32 portIntr;
    UINT32 taskStatus;
    UINT32 sataStatus;
    UINT32 cmdActive;
    UINT32 sataActive;
};

UINT32 ipmOf(UINT32 sataStatus) { return (sataStatus & kAhciSstsIpmMask) >> kAhciSstsIpmShift; }

AhciLogArg arg(UINT32 value) { return AhciLogArg(value); }

// Reads and acknowledges the port's causes.
PortSnapshot portAcknowledge(diskOxaAhciDrvCtrl* pCtrl, diskOxaAhciDrive* pDrive, UINT32 ctrlIntr, UINT32 pendingBit)
{
    PortSnapshot s{};
    s.ctrlIntr = ctrlIntr;
    // Both read before either is cleared: PhyRdy change in PxIS mirrors its
    // PxSERR bit and goes with it.
    s.sataIntr = diskOxaAhciPortRead(pDrive, kAhciRegPxSerr);
    s.portIntr = diskOxaAhciPortRead(pDrive, kAhciRegPxIs);
    diskOxaAhciPortWrite(pDrive, kAhciRegPxSerr, s.sataIntr);
    diskOxaAhciPortWrite(pDrive, kAhciRegPxIs, s.portIntr);
    diskOxaAhciWrite(pCtrl, kAhciRegIs, pendingBit);
    s.taskStatus = diskOxaAhciPortRead(pDrive, kAhciRegPxTfd);
    s.sataStatus = diskOxaAhciPortRead(pDrive, kAhciRegPxSsts);
    s.cmdActive = diskOxaAhciPortRead(pDrive, kAhciRegPxCi);
    s.sataActive = diskOxaAhciPortRead(pDrive, kAhciRegPxSact);
    return s;
}

void startedComplete(diskOxaAhciDrive* pDrive, DiskInterfaceReturnCode code)
{
    for (int n = 0; n < pDrive->queueDepth; ++n) {
        if ((pDrive->cmdStarted & diskOxaAhciBitMask[n]) != 0) {
            completeCommand(pDrive, n, code);
        }
    }
}

void finishedComplete(diskOxaAhciDrive* pDrive, int number, UINT32 active)
{
    for (int n = 0; n < pDrive->queueDepth; ++n) {
        UINT32 bit = diskOxaAhciBitMask[n];
        if ((pDrive->cmdStarted & bit) != 0 && (active & bit) == 0) {
            logprint4("----diskOxaAhciIntr() SATA Drive %d command complete  depth: %d  slotbit: 0x%x active: 0x%x\n",
                      number, pDrive->queueDepth, arg(bit), arg(active));
            completeCommand(pDrive, n, pDrive->portError);
        }
    }
}

DiskInterfaceReturnCode taskFileError(UINT32 errorByte)
{
    if ((errorByte & kAtaErrorMediaBits) != 0) {
        return DISK_ERROR_CHANNEL_MEDIA;
    }
    return (errorByte & kAtaErrorNm) != 0 ? DISK_ERROR_DISK_NOT_PRESENT : DISK_ERROR_CHANNEL_FAILED;
}

void errorLog(const char* text, diskOxaAhciDrive* pDrive, const PortSnapshot& s)
{
    (void)vx::logMsg(text, arg(s.portIntr), arg(s.sataIntr), arg(s.sataStatus), arg(s.taskStatus),
                     arg(pDrive->cmdStarted), arg(pDrive->cmdAsync));
}

// The drive was inserted. False when the port's handling is over.
bool insertionHandle(diskOxaAhciDrvCtrl* pCtrl, diskOxaAhciDrive* pDrive, int drive, int number, const PortSnapshot& s)
{
    if (pDrive->initActive != 0) {
        logprint("----diskOxaAhciIntr() insert ignored since initActive is true for drive %d\n", number);
        pDrive->portError = DISK_OK;
        return true;
    }
    logprint3("----CRITICAL oxaAhciIntr() SATA Drive %d inserted portIntr: 0x%x  sataStatus: 0x%x\n", number,
              arg(s.portIntr), arg(s.sataStatus));
    (void)vx::logMsg("AHCI Drive Inserted unit: %d  drive: %d slot: %d portIntr: 0x%x sataStatus: 0x%x\n",
                     pCtrl->pDev != nullptr ? pCtrl->pDev->unitNumber : 0, number, AhciLogArg(pDrive->slot),
                     arg(s.portIntr), arg(s.sataStatus), 0);
    diskOxaAhciMonPost(pCtrl, drive, kAhciMsgAttach);
    return false;
}

void removalHandle(diskOxaAhciDrvCtrl* pCtrl, diskOxaAhciDrive* pDrive, int drive, int number, const PortSnapshot& s)
{
    if (pDrive->initActive != 0) {
        logprint("----CRITICAL oxaAhciIntr() remove ignored since initActive drive %d\n", number);
        return;
    }
    logprint3("----diskOxaAhciIntr() SATA Drive %d removed portIntr: 0x%x  sataStatus: 0x%x\n", number, arg(s.portIntr),
              arg(s.sataStatus));
    (void)vx::logMsg("AHCI Drive Removed unit: %d  drive: %d slot: %d portIntr: 0x%x sataStatus: 0x%x\n",
                     pCtrl->pDev != nullptr ? pCtrl->pDev->unitNumber : 0, number, AhciLogArg(pDrive->slot),
                     arg(s.portIntr), arg(s.sataStatus), 0);
    pDrive->type = kAhciTypeNone;
    pDrive->state = kAhciStateNoDrive;
    if (pDrive->pAhciDev != nullptr) {
        pDrive->pAhciDev->blkDev.bd_readyChanged = TRUE;
    }
    startedComplete(pDrive, DISK_ERROR_DISK_NOT_PRESENT);
    diskOxaAhciMonPost(pCtrl, drive, kAhciMsgRemove);
}

// Error causes. False when the port's handling is over.
bool errorHandle(diskOxaAhciDrvCtrl* pCtrl, diskOxaAhciDrive* pDrive, int drive, int number, const PortSnapshot& s)
{
    if ((s.portIntr & kAhciPxIsTfes) != 0) {
        pDrive->portError = taskFileError(s.taskStatus >> kTfdErrorShift & kTfdStatusMask);
        ++pDrive->taskFileErrorCount;
        errorLog("----diskOxaAhciIntr() -> task file error-1 portIntr: 0x%x  sataIntr: 0x%x sataStatus: 0x%x "
                 "taskStatus: 0x%x cmdStarted: 0x%x cmdAsync: 0x%x\n",
                 pDrive, s);
        if (pDrive->queuedMode == 0) {
            return true; // the command that met it fails with it; its issuer restarts the port
        }
        // The port halted with queued commands outstanding: none of them
        // will complete, and only the monitor can recover the port.
        startedComplete(pDrive, pDrive->portError);
        diskOxaAhciMonPost(pCtrl, drive, kAhciMsgError);
        return false;
    }
    if ((s.portIntr & kAhciPxIsFatalMask) != 0) {
        logprint4(
            "----diskOxaAhciIntr() SATA Drive %d task file error portIntr: 0x%x  sataIntr: 0x%x sataStatus: 0x%x\n",
            number, arg(s.portIntr), arg(s.sataIntr), arg(s.sataStatus));
        errorLog("----diskOxaAhciIntr() -> Port Interrupt Status portIntr: 0x%x  sataIntr: 0x%x sataStatus: 0x%x "
                 "taskStatus: 0x%x cmdStarted: 0x%x cmdAsync: 0x%x\n",
                 pDrive, s);
        pDrive->portError = DISK_ERROR_CHANNEL_FAILED;
        ++pDrive->taskFileErrorCount;
        startedComplete(pDrive, DISK_ERROR_CHANNEL_FAILED);
        diskOxaAhciMonPost(pCtrl, drive, kAhciMsgError);
        return false;
    }
    if ((s.portIntr & kAhciPxIsOfs) != 0) {
        errorLog("----diskOxaAhciIntr() -> Port Interrupt Status: Overflow  portIntr: 0x%x  sataIntr: 0x%x sataStatus: "
                 "0x%x taskStatus: 0x%x cmdStarted: 0x%x cmdAsync: 0x%x\n",
                 pDrive, s);
    }
    return true;
}

// One port's causes, under its spinlock.
void portService(diskOxaAhciDrvCtrl* pCtrl, int drive, UINT32 ctrlIntr, UINT32 pendingBit)
{
    diskOxaAhciDrive* pDrive = &pCtrl->drives[drive];
    int number = ahciDriveNumber(pCtrl, drive);
    ++pDrive->intCount;
    PortSnapshot s = portAcknowledge(pCtrl, pDrive, ctrlIntr, pendingBit);
    pDrive->intStatus = s.taskStatus & kTfdStatusMask;
    pDrive->intError = s.taskStatus >> kTfdErrorShift & kTfdStatusMask;
    logprint8(
        "----diskOxaAhciIntr() INTR for drive %d ctrlIntr: 0x%x cmdActive: 0x%x  sataActive: 0x%x sataIntr: 0x%x  "
        "portIntr: 0x%x taskStatus: 0x%x sataStatus; 0x%x\n",
        number, arg(s.ctrlIntr), arg(s.cmdActive), arg(s.sataActive), arg(s.sataIntr), arg(s.portIntr),
        arg(s.taskStatus), arg(s.sataStatus));
    UINT32 active = pDrive->queuedMode != 0 ? s.sataActive : s.cmdActive;
    if ((s.portIntr & kAhciPxIsPrcs) != 0) {
        UINT32 ipm = ipmOf(s.sataStatus);
        if (ipm == kAhciIpmActive) {
            if (insertionHandle(pCtrl, pDrive, drive, number, s)) {
                finishedComplete(pDrive, number, active);
            }
            return;
        }
        if (ipm == kAhciIpmNoDevice) {
            removalHandle(pCtrl, pDrive, drive, number, s);
            return;
        }
    }
    if (errorHandle(pCtrl, pDrive, drive, number, s)) {
        finishedComplete(pDrive, number, active);
    }
}

// A port without a slot is not served, but its causes must go or the
// controller's status never clears.
void portDismiss(diskOxaAhciDrvCtrl* pCtrl, diskOxaAhciDrive* pDrive, UINT32 pendingBit)
{
    UINT32 sataIntr = diskOxaAhciPortRead(pDrive, kAhciRegPxSerr);
    UINT32 portIntr = diskOxaAhciPortRead(pDrive, kAhciRegPxIs);
    diskOxaAhciPortWrite(pDrive, kAhciRegPxSerr, sataIntr);
    diskOxaAhciPortWrite(pDrive, kAhciRegPxIs, portIntr);
    diskOxaAhciWrite(pCtrl, kAhciRegIs, pendingBit);
}

void queuedGuard(bool holds, const char* text, int line)
{
    if (!holds) {
        diskOxaAhciFatal(text, line);
    }
}

bool queueIdValid(UINT32 queueId) { return queueId != DISK_QUEUE_ID_INVALID && queueId < DISK_QUEUE_ID_NUM_VALID_IDS; }

// The stored report of a queued command, checked as tAhciCmp takes it.
void completionCheck(const diskOxaAhciDrive* pDrive, UINT32 bit, const zelko::abi::DiskIOCompleteMessage& message)
{
    queuedGuard(pDrive->slot < kDiskSlotsMax, "invalid slot in diskOxaAhciCmp()", __LINE__);
    queuedGuard(pDrive->okNcq != 0, "completing async command on non-NCQ drive", __LINE__);
    queuedGuard(pDrive->queuedMode != 0, "completing async command in non-queued mode", __LINE__);
    queuedGuard((pDrive->cmdCompleted & bit) != 0, "internal completion message on non-completed command", __LINE__);
    queuedGuard((pDrive->cmdStarted & bit) != 0, "internal completion message on non-started command", __LINE__);
    queuedGuard((pDrive->cmdAsync & bit) != 0, "internal completion message on synchronous command", __LINE__);
    queuedGuard(message.dicm_queueId != DISK_QUEUE_ID_INVALID, "DISK_QUEUE_ID_INVALID in diskOxaAhciCmp()", __LINE__);
    queuedGuard(message.dicm_queueId < DISK_QUEUE_ID_NUM_VALID_IDS, "invalid queue ID in diskOxaAhciCmp()", __LINE__);
    queuedGuard(message.dicm_seqno != 0, "invalid sequence number in diskOxaAhciCmp()", __LINE__);
    if ((pDrive->cmdTimedout & bit) != 0) {
        queuedGuard(message.dicm_status == DISK_IO_TIMEOUT_NOTIFY, "unexpected status in timed-out async command",
                    __LINE__);
    }
}

void completionReport(const ahciCommandCompletionMsg_s& internal)
{
    diskOxaAhciDrive* pDrive = internal.accm_drive;
    UINT32 index = internal.accm_index;
    UINT32 bit = diskOxaAhciBitMask[index % kAhciMaxCommandSlots];
    vx::spinLockIsrTake(&pDrive->spinlock);
    asyncAhciCmd_s& record = pDrive->asyncCmds[index % kAhciMaxCommandSlots];
    completionCheck(pDrive, bit, record.aac_msg);
    bool wasLate = (pDrive->cmdTimedout & bit) != 0;
    record.aac_msg.dicm_status = UINT32(internal.accm_code);
    zelko::abi::DiskIOCompleteMessage message = record.aac_msg;
    record = asyncAhciCmd_s{};
    pDrive->cmdAsync &= ~bit;
    pDrive->cmdStarted &= ~bit;
    pDrive->cmdCompleted &= ~bit;
    pDrive->cmdTimedout &= ~bit;
    vx::spinLockIsrGive(&pDrive->spinlock);
    diskOxaAhciCmdReleaseResource(pDrive, true);
    diskTurnTimeOut(pDrive->slot);
    if (wasLate) {
        OxaPrintf("Eventually completed timed-out async NCQ I/O on slot %u: queueId %u, seqno 0x%llx, status code %d\n",
                  pDrive->slot, message.dicm_queueId, static_cast<unsigned long long>(message.dicm_seqno),
                  int(message.dicm_status));
    }
    if (vx::msgQSend(DiskIOCompleteQ[pDrive->slot], reinterpret_cast<const char*>(&message), sizeof message,
                     WAIT_FOREVER, vx::MSG_PRI_NORMAL) != OK) {
        diskOxaAhciFatal("WAIT_FOREVER msgQSend() on kernel->RTP disk I/O completion queue failed", __LINE__);
    }
}

// A queued command past its time-out: the storage process hears of it
// while the command stays outstanding. Called and returns with the spinlock
// held; lets it go around the print and the blocking send.
void lateReport(diskOxaAhciDrvCtrl* pCtrl, diskOxaAhciDrive* pDrive, int index, UINT32 now)
{
    static const char* const kName = "diskOxaAhciTmo";
    queuedGuard(pDrive->slot < kDiskSlotsMax, "invalid slot in diskOxaAhciTmo()", __LINE__);
    queuedGuard(pDrive->okNcq != 0, "timing out async command on non-NCQ drive", __LINE__);
    queuedGuard(pDrive->queuedMode != 0, "timing out async command in non-queued mode", __LINE__);
    asyncAhciCmd_s& record = pDrive->asyncCmds[index];
    queuedGuard(record.aac_msg.dicm_queueId != DISK_QUEUE_ID_INVALID, "DISK_QUEUE_ID_INVALID in diskOxaAhciTmo()",
                __LINE__);
    queuedGuard(record.aac_msg.dicm_queueId < DISK_QUEUE_ID_NUM_VALID_IDS, "invalid queue ID in diskOxaAhciTmo()",
                __LINE__);
    queuedGuard(record.aac_msg.dicm_seqno != 0, "invalid sequence number in diskOxaAhciTmo()", __LINE__);
    record.aac_msg.dicm_status = DISK_IO_TIMEOUT_NOTIFY;
    pDrive->cmdTimedout |= diskOxaAhciBitMask[index];
    zelko::abi::DiskIOCompleteMessage message = record.aac_msg;
    UINT32 waited = now - fastTicksToSecs(record.aac_start);
    UINT32 timeoutSecs = record.aac_timeout_secs;
    UINT32 ctrlIntr = diskOxaAhciRead(pCtrl, kAhciRegIs);
    UINT32 sataIntr = diskOxaAhciPortRead(pDrive, kAhciRegPxSerr);
    UINT32 portIntr = diskOxaAhciPortRead(pDrive, kAhciRegPxIs);
    UINT32 cmdActive = diskOxaAhciPortRead(pDrive, kAhciRegPxCi);
    UINT32 sataActive = diskOxaAhciPortRead(pDrive, kAhciRegPxSact);
    UINT32 started = pDrive->cmdStarted, async = pDrive->cmdAsync, late = pDrive->cmdTimedout,
           completed = pDrive->cmdCompleted;
    vx::spinLockIsrGive(&pDrive->spinlock);
    OxaPrintf(
        "%s: sending DISK_IO_TIMEOUT_NOTIFY for ioc %p command %p index %u slot %u queueId %d seqno %llu after "
        "%u-second wait with %u-second timeout (pDrive %p ctrlIntr 0x%x sataIntr 0x%x portIntr 0x%x cmdActive 0x%x "
        "sataActive 0x%x cmdStarted 0x%x cmdAsync 0x%x cmdTimedout 0x%x cmdCompleted 0x%x)\n",
        kName, static_cast<void*>(pCtrl), static_cast<void*>(&record), unsigned(index), pDrive->slot,
        int(message.dicm_queueId), static_cast<unsigned long long>(message.dicm_seqno), waited, timeoutSecs,
        static_cast<void*>(pDrive), ctrlIntr, sataIntr, portIntr, cmdActive, sataActive, started, async, late,
        completed);
    if (vx::msgQSend(DiskIOCompleteQ[pDrive->slot], reinterpret_cast<const char*>(&message), sizeof message,
                     WAIT_FOREVER, vx::MSG_PRI_NORMAL) != OK) {
        OxaPrintf("%s: msgQSend() on ioc %p slot %u DiskIOCompleteQ %d failed with errno %x\n", kName,
                  static_cast<void*>(pCtrl), pDrive->slot, int(pDrive->slot), unsigned(errno));
        diskOxaAhciFatal("timeout msgQSend() on kernel->RTP completion queue failed", __LINE__);
    }
    vx::spinLockIsrTake(&pDrive->spinlock);
}

bool isLate(const diskOxaAhciDrive* pDrive, int index, UINT32 now)
{
    UINT32 bit = diskOxaAhciBitMask[index];
    if ((pDrive->cmdStarted & bit) == 0 || (pDrive->cmdAsync & bit) == 0 || (pDrive->cmdCompleted & bit) != 0 ||
        (pDrive->cmdTimedout & bit) != 0) {
        return false;
    }
    const asyncAhciCmd_s& record = pDrive->asyncCmds[index];
    return UINT64(fastTicksToSecs(record.aac_start)) + record.aac_timeout_secs < now;
}

void driveLateScan(diskOxaAhciDrvCtrl* pCtrl, diskOxaAhciDrive* pDrive, UINT32 now)
{
    vx::spinLockIsrTake(&pDrive->spinlock);
    for (int n = 0; n < kAhciMaxCommandSlots; ++n) {
        if (isLate(pDrive, n, now)) {
            lateReport(pCtrl, pDrive, n, now);
        }
    }
    vx::spinLockIsrGive(&pDrive->spinlock);
}

void lateScan(UINT32 now)
{
    for (UINT32 a = 0; a < diskAdapterTotalCount && a < MAX_POSSIBLE_SATA_ADAPTERS; ++a) {
        const DiskAdapterInstance& adapter = diskAdapterTable[a];
        auto* pCtrl = static_cast<diskOxaAhciDrvCtrl*>(adapter.controllerDataPointer);
        if (!diskOxaAhciServesAdapter(adapter) || pCtrl == nullptr) {
            continue;
        }
        for (int d = 0; d < pCtrl->numImpPorts; ++d) {
            if (pCtrl->drives[d].slot != kAhciNoSlot) {
                driveLateScan(pCtrl, &pCtrl->drives[d], now);
            }
        }
    }
}

UINT32 nowSecs() { return fastTicksToSecs(getFastTicks()); }

} // namespace

void diskOxaAhciIntr(diskOxaAhciDrvCtrl* pCtrl)
{
    logprint("----diskOxaAhciIntr() interrupt received\n", 0);
    int processCount = 0;
    int lastNumber = 0;
    for (UINT32 is = diskOxaAhciRead(pCtrl, kAhciRegIs); is != 0; is = diskOxaAhciRead(pCtrl, kAhciRegIs)) {
        ++processCount;
        for (int d = 0; d < pCtrl->numImpPorts; ++d) {
            diskOxaAhciDrive* pDrive = &pCtrl->drives[d];
            UINT32 pendingBit = is & diskOxaAhciBitMask[pDrive->portNum % kAhciMaxCommandSlots];
            if (pDrive->slot == kAhciNoSlot) {
                if (pendingBit != 0) {
                    portDismiss(pCtrl, pDrive, pendingBit);
                }
                continue;
            }
            vx::spinLockIsrTake(&pDrive->spinlock);
            if (pendingBit != 0) {
                portService(pCtrl, d, is, pendingBit);
                lastNumber = ahciDriveNumber(pCtrl, d);
            }
            vx::spinLockIsrGive(&pDrive->spinlock);
        }
    }
    logprint2("----diskOxaAhciIntr() interrupt processing complete processCount: %d for drive: %d\n", processCount,
              lastNumber);
}

void completeCommand(diskOxaAhciDrive* pDrive, int index, DiskInterfaceReturnCode code)
{
    if (index < 0 || index >= kAhciMaxCommandSlots) {
        diskOxaAhciFatal("invalid index in completeCommand", __LINE__);
        return;
    }
    UINT32 bit = diskOxaAhciBitMask[index];
    queuedGuard((pDrive->cmdStarted & bit) != 0, "completing non-started AHCI command", __LINE__);
    bool queued = (pDrive->cmdAsync & bit) != 0;
    if ((pDrive->cmdCompleted & bit) != 0) {
        queuedGuard(queued, "deferred completion on synchronous command", __LINE__);
        return;
    }
    if (!queued) {
        // The slot is free before its waiter runs: it may issue at once.
        pDrive->cmdAsync &= ~bit;
        pDrive->cmdStarted &= ~bit;
        pDrive->cmdTimedout &= ~bit;
        vx::semGive(pDrive->syncSem[index]);
        return;
    }
    const zelko::abi::DiskIOCompleteMessage& stored = pDrive->asyncCmds[index].aac_msg;
    queuedGuard(diskOxaAhciCompletionStarted != 0, "async I/O before completion thread started", __LINE__);
    queuedGuard(pDrive->slot < kDiskSlotsMax, "invalid slot in completeCommand()", __LINE__);
    queuedGuard(pDrive->okNcq != 0, "completing async command on non-NCQ drive", __LINE__);
    queuedGuard(pDrive->queuedMode != 0, "completing async command in non-queued mode", __LINE__);
    queuedGuard(stored.dicm_queueId != DISK_QUEUE_ID_INVALID, "DISK_QUEUE_ID_INVALID in completeCommand()", __LINE__);
    queuedGuard(queueIdValid(stored.dicm_queueId), "invalid queue ID in completeCommand()", __LINE__);
    queuedGuard(stored.dicm_seqno != 0, "invalid sequence number in completeCommand()", __LINE__);
    ahciCommandCompletionMsg_s message{pDrive, UINT32(index), code};
    if (vx::msgQSend(diskOxaAhciCompletionQueue, reinterpret_cast<const char*>(&message), sizeof message, NO_WAIT,
                     vx::MSG_PRI_NORMAL) != OK) {
        diskOxaAhciFatal("inline msgQSend() on AHCI command completion queue failed", __LINE__);
    }
    pDrive->cmdCompleted |= bit;
}

void diskOxaAhciCmp()
{
    OxaPrintf("%s: AHCI completion thread started\n", "diskOxaAhciCmp");
    for (;;) {
        ahciCommandCompletionMsg_s internal{};
        ssize_t length = vx::msgQReceive(diskOxaAhciCompletionQueue, reinterpret_cast<char*>(&internal),
                                         sizeof internal, WAIT_FOREVER);
        if (length != ssize_t(sizeof internal)) {
            diskOxaAhciFatal("WAIT_FOREVER msgQReceive() failed on internal AHCI command completion queue", __LINE__);
            continue;
        }
        completionReport(internal);
    }
}

void diskOxaAhciTmo(_Vx_usr_arg_t /*ignored*/)
{
    OxaPrintf("%s: AHCI timeout thread started\n", "diskOxaAhciTmo");
    for (;;) {
        (void)vx::taskDelay(vx::sysClkRateGet());
        if (diskAdapterTotalCount != 0) {
            lateScan(nowSecs());
        }
    }
}
