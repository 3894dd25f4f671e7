#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdIsr.h"

#include <atomic>

#include "kernel/base/oxaPrintf.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdBusEvents.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdEp0.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdEpData.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdLog.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdProcess.h"
#include "kernel/transport/usb3/massStorage/usbMscRequestState.h"
#include "platform/vx/logLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

UINT64 nextIrqSeqno = 0;
UINT64 lastResetSeqno = 0;
UINT64 lastUnusualSeqno = 0;

namespace {
constexpr const char* kNoHandler = "none";
// Records queued before this many have been taken print an "early IRQ" line.
constexpr UINT64 kEarlyIrqRecords = 3;
constexpr UINT8 kDmaChannels = 4;
} // namespace

const char* currentlyRunningHandler = kNoHandler;
const char* previouslyRunningHandler = kNoHandler;
UINT64 currentlyHandlingSeqno = 0;
UINT32 currentlyHandlingStat0 = 0;
UINT32 currentlyHandlingStat1 = 0;
UINT64 previouslyHandledSeqno = 0;
UINT32 previouslyHandledStat0 = 0;
UINT32 previouslyHandledStat1 = 0;

UINT64 lastTxEpIrqSeqno = 0;
UINT64 lastRxEpIrqSeqno = 0;
UINT64 lastTxDmaIrqSeqno = 0;
UINT64 lastRxDmaIrqSeqno = 0;
void* lastTxEpIrqCallback = nullptr;
void* lastRxEpIrqCallback = nullptr;
void* lastTxDmaIrqCallback = nullptr;
void* lastRxDmaIrqCallback = nullptr;

UINT64 getCurrentPlxTcdInterruptSeqno() { return currentlyHandlingSeqno; }
UINT32 getCurrentPlxTcdInterruptStat0() { return currentlyHandlingStat0; }
UINT32 getCurrentPlxTcdInterruptStat1() { return currentlyHandlingStat1; }
const char* getCurrentPlxTcdInterruptHandler() { return currentlyRunningHandler; }
UINT64 getPreviousPlxTcdInterruptSeqno() { return previouslyHandledSeqno; }
UINT32 getPreviousPlxTcdInterruptStat0() { return previouslyHandledStat0; }
UINT32 getPreviousPlxTcdInterruptStat1() { return previouslyHandledStat1; }
const char* getPreviousPlxTcdInterruptHandler() { return previouslyRunningHandler; }
UINT64 getLastTxEpIrqSeqno() { return lastTxEpIrqSeqno; }
UINT64 getLastRxEpIrqSeqno() { return lastRxEpIrqSeqno; }
UINT64 getLastTxDmaIrqSeqno() { return lastTxDmaIrqSeqno; }
UINT64 getLastRxDmaIrqSeqno() { return lastRxDmaIrqSeqno; }
void* getLastTxEpIrqCallback() { return lastTxEpIrqCallback; }
void* getLastTxDmaIrqCallback() { return lastTxDmaIrqCallback; }
void* getLastRxEpIrqCallback() { return lastRxEpIrqCallback; }
void* getLastRxDmaIrqCallback() { return lastRxDmaIrqCallback; }

void usbPlxTcdStateReport(const char* firstLinePrefix)
{
    OxaPrintf("%sirqSeqno=%llu, originSeqno=%llu, uIrqStat0=%x, uIrqStat1=%x, prevIrqSeqno=%llu, prevIrqStat0=%x, "
              "prevIrqStat1=%x, handler=%s, prevHandler=%s, lastDataInCompleteSeqno=%llu, "
              "lastDataInOriginSeqno=%llu, lastCSWInCompleteSeqno=%llu, lastCSWInOriginSeqno=%llu, "
              "lastCBWOutCompleteSeqno=%llu, lastCBWOutOriginSeqno=%llu, lastDataOutCompleteSeqno=%llu, "
              "lastDataOutOriginSeqno=%llu, lastTxEpIrqSeqno=%llu, lastTxEpIrqCallback=%p, lastRxEpIrqSeqno=%llu, "
              "lastRxEpIrqCallback=%p, lastTxDmaIrqSeqno=%llu, lastTxDmaIrqCallback=%p, lastRxDmaIrqSeqno=%llu, "
              "lastRxDmaIrqCallback=%p\n",
              firstLinePrefix, currentlyHandlingSeqno, getCompletingReqOriginSeqno(), currentlyHandlingStat0,
              currentlyHandlingStat1, previouslyHandledSeqno, previouslyHandledStat0, previouslyHandledStat1,
              currentlyRunningHandler, previouslyRunningHandler, lastDataInCompleteSeqno, lastDataInOriginSeqno,
              lastCSWInCompleteSeqno, lastCSWInOriginSeqno, lastCBWOutCompleteSeqno, lastCBWOutOriginSeqno,
              lastDataOutCompleteSeqno, lastDataOutOriginSeqno, lastTxEpIrqSeqno, lastTxEpIrqCallback, lastRxEpIrqSeqno,
              lastRxEpIrqCallback, lastTxDmaIrqSeqno, lastTxDmaIrqCallback, lastRxDmaIrqSeqno, lastRxDmaIrqCallback);
    usbPlxTcdRxReport();
}

void usbPlxTcdRxReport()
{
    OxaPrintf("...lastRxDmaIrqWasDmaActive=%d, lastRxDmaIrqCount=%x, lastRxDmaIrqEpAvail=%x, lastRxDmaIrqEpStat=%x, "
              "lastRxDmaLongIOSeqno=%llu, lastRxDmaIrqEpCompleteSeqno=%llu, lastRxEpIrqDmaActiveReturnSeqno=%llu, "
              "lastDmaCountReg=%x, lastDmaStat=%x, lastIsrEpStat=%x, lastIsrEpAvail=%x, lastIsrEpDmaCount=%x, "
              "lastIsrEpDmaStat=%x\n",
              lastRxDmaIrqWasDmaActive, lastRxDmaIrqCount, lastRxDmaIrqEpAvail, lastRxDmaIrqEpStat,
              lastRxDmaLongIOSeqno, lastRxDmaIrqEpCompleteSeqno, lastRxEpIrqDmaActiveReturnSeqno, lastDmaCountReg,
              lastDmaStat, lastIsrEpStat, lastIsrEpAvail, lastIsrEpDmaCount, lastIsrEpDmaStat);
    OxaPrintf("...erpCallbackBeforeLatest=%x, latestErpCallback = %x, lastRxDmaIrqEpCompleteXferSize = %x, "
              "lastRxDmaIrqEpCompleteCurXferLength = %x, lastRxDmaIrqEpCompleteActLength = %x, pCurrentBuffer=%p\n",
              static_cast<UINT32>(reinterpret_cast<uintptr_t>(erpCallbackBeforeLatest)),
              static_cast<UINT32>(reinterpret_cast<uintptr_t>(latestErpCallback)), lastRxDmaIrqEpCompleteXferSize,
              lastRxDmaIrqEpCompleteCurXferLength, lastRxDmaIrqEpCompleteActLength, completingRequestBuffer);
}

// --- The interrupt service routine ---

namespace {

UINT32 maskedIrqStat1(const usb_plx_ctrl* pPlxCtrl)
{
    return usbPlxTcdRegRead(pPlxCtrl, vx::kPlxIrqStat1) & pPlxCtrl->uIrqMask1;
}

// Endpoint 0's registers into the controller record, and its three values
// for the record; a data-packet interrupt also has its packet bits
// acknowledged.
void isrEp0Snapshot(usb_plx_ctrl* pPlxCtrl, UINT32 uIrqStat0, usb_plx_irq_box& box)
{
    auto keep = [&] {
        (void)usbPlxTcdEpRegRead(pPlxCtrl, 0); // endpoint 0 always exists
        box.uEp0Stat = pPlxCtrl->epReg[0].uEpStat;
        box.uEp0Rsp = pPlxCtrl->epReg[0].uEpRsp;
        box.uEp0Avail = pPlxCtrl->epReg[0].uEpAvail;
    };
    if ((uIrqStat0 & vx::kPlxIrq0Setup) != 0) {
        keep();
    }
    if ((uIrqStat0 & vx::kPlxIrq0Ep0) != 0) {
        keep();
        for (UINT32 bit : {vx::kPlxEpStatTransmitted, vx::kPlxEpStatReceived}) {
            if ((box.uEp0Stat & bit) != 0) {
                usbPlxTcdRegWrite(pPlxCtrl, vx::plxEpReg(0, vx::kPlxEpStat), bit);
            }
        }
    }
}

// Snapshots of the data endpoints and DMA channels that interrupted, and
// their acknowledgement. An OUT endpoint's interrupt stays off until its
// next transfer is taken up.
void isrDataSnapshots(usb_plx_ctrl* pPlxCtrl, UINT32 uIrqStat0, UINT32 uIrqStat1, usb_plx_irq_box& box)
{
    for (UINT8 n = 1; n < USB_PLX_MAX_PHY_EPS; ++n) {
        if ((uIrqStat0 & vx::plxIrq0Ep(n)) != 0 || (uIrqStat1 & vx::plxIrq1Dma(n)) != 0) {
            (void)usbPlxTcdEpRegReadStruct(pPlxCtrl, n, box.epReg); // reports an endpoint the chip lacks
        }
    }
    for (UINT8 n = 1; n < USB_PLX_MAX_PHY_EPS; ++n) {
        if ((uIrqStat0 & vx::plxIrq0Ep(n)) == 0) {
            continue;
        }
        if ((box.epReg[n].uEpCfg & vx::kPlxEpCfgDirIn) == 0) {
            usbPlxTcdRegWrite(pPlxCtrl, vx::plxEpReg(n, vx::kPlxEpStat), vx::kPlxEpStatOutIsrAck);
            usbPlxTcdRegModify(pPlxCtrl, vx::kPlxPciIrqEnb0, vx::plxIrq0Ep(n), 0);
        } else {
            usbPlxTcdRegWrite(pPlxCtrl, vx::plxEpReg(n, vx::kPlxEpStat), box.epReg[n].uEpStat);
        }
    }
    for (UINT8 c = 1; c <= kDmaChannels; ++c) {
        if ((uIrqStat1 & vx::plxIrq1Dma(c)) != 0) {
            usbPlxTcdRegModify(pPlxCtrl, vx::plxDmaReg(c, vx::kPlxDmaCtl), vx::kPlxDmaCtlEnable, 0);
            usbPlxTcdRegModify(pPlxCtrl, vx::plxDmaReg(c, vx::kPlxDmaStat), 0, vx::kPlxDmaStatDone);
        }
    }
}

void isrDiagnostics(const usb_plx_ctrl* pPlxCtrl, UINT32 uIrqStat0, UINT32 uIrqStat1)
{
    if (nextIrqSeqno <= kEarlyIrqRecords) {
        OxaPrintf("usbPlxTcdIsr(): early IRQ: CPU %d Interrupt status uIrqStat0 0x%X uIrqStat1 0x%X new IRQ stat1 "
                  "register 0x%X irqSeqno %llu\n",
                  static_cast<int>(vx::vxCpuIndexGet()), uIrqStat0, uIrqStat1, maskedIrqStat1(pPlxCtrl), nextIrqSeqno);
    }
    if (nextIrqSeqno <= lastUnusualSeqno + USB_PLX_UNUSUAL_LOG_SPAN) {
        OxaPrintf("%s: Logging because of recent unusual parameters or SRR; seqno %llu, uIrqStat0 %x, uIrqStat1 %x\n",
                  "usbPlxTcdIsr", nextIrqSeqno, uIrqStat0, uIrqStat1);
    }
}

// A reset, suspend or resume, or the loss of VBUS, abandons the
// mass-storage function's pending request.
void isrBusEvents(usb_plx_ctrl* pPlxCtrl, UINT32 uIrqStat0, UINT32 uIrqStat1)
{
    if ((uIrqStat1 & vx::kPlxIrq1ResetSuspendResume) != 0) {
        OxaPrintf("usbPlxTcdIsr(): CPU %d Interrupt status uIrqStat0 0x%X uIrqStat1 0x%X new IRQ stat1 register 0x%X "
                  "nextIrqSeqno %llu lastResetSeqno %llu\n",
                  static_cast<int>(vx::vxCpuIndexGet()), uIrqStat0, uIrqStat1, maskedIrqStat1(pPlxCtrl), nextIrqSeqno,
                  lastResetSeqno);
        lastUnusualSeqno = nextIrqSeqno;
        usbMscAbortPendingRequest();
        UINT32 usbCtl = usbPlxTcdRegRead(pPlxCtrl, vx::kPlxUsbCtl);
        UINT32 usbStat = usbPlxTcdRegRead(pPlxCtrl, vx::kPlxUsbStat);
        if (gIgnoreInterrupts == 0) {
            vx::logMsg("USB isr got reset/suspend/resume: aborting pending request! USBCTL = 0x%X USBSTAT = 0x%X\n",
                       usbCtl, usbStat);
        }
    }
}

void isrVbusLoss(const usb_plx_ctrl* pPlxCtrl, UINT32 uIrqStat1)
{
    if ((uIrqStat1 & vx::kPlxIrq1Vbus) != 0 &&
        (usbPlxTcdRegRead(pPlxCtrl, vx::kPlxUsbCtl) & vx::kPlxUsbCtlVbusPresent) == 0) {
        usbMscAbortPendingRequest();
        if (gIgnoreInterrupts == 0) {
            vx::logMsg("USB isr got disconnect: aborting pending request!\n");
        }
    }
}

// The record for the task, or the reset-storm reaction when none is free:
// that interrupt's events are then lost (already acknowledged).
void isrQueue(usb_plx_ctrl* pPlxCtrl, usb_plx_irq_box& box)
{
    usb_plx_tcd_data* pTCDData = pPlxCtrl->pTCDData;
    if (pTCDData == nullptr) {
        return;
    }
    vx::spinLockIsrTake(&pPlxCtrl->spinLock);
    DL_NODE* node = vx::dllGet(&pTCDData->irqBoxFreeList);
    if (node != nullptr) {
        if (box.includesReset != 0) {
            __usbMscRecordReset(__FILE__, __LINE__);
        }
        box.irqSeqno = nextIrqSeqno++;
        box.queuedAtNs = vx::timeBaseGet();
        usb_plx_irq_box* free = usbPlxIrqBoxOf(node);
        box.irqNode = free->irqNode;
        *free = box;
        vx::dllAdd(&pTCDData->irqBoxPendList, node);
    } else {
        usbPlxTcdIsrIrqBoxExhausted();
    }
    vx::spinLockIsrGive(&pPlxCtrl->spinLock);
    (void)vx::semGive(pTCDData->isrEventId); // the instance's own semaphore
}

} // namespace

void usbPlxTcdIsr(usb_plx_ctrl* pPlxCtrl)
{
    if (pPlxCtrl == nullptr || pPlxCtrl->pDev == nullptr) {
        OxaPrintf("%s: Invalid parameter, %s is NULL\n", "usbPlxTcdIsr",
                  pPlxCtrl == nullptr ? "pPlxCtrl" : "pPlxCtrl->pDev");
        return;
    }
    if (pPlxCtrl->uMagicCode != USB_PLX_MAGIC_ENABLED) {
        OxaPrintf("usbPlxTcdIsr():ISR not active, maybe shared?\n");
        return;
    }
    usbPlxTcdRegModify(pPlxCtrl, vx::kPlxPciIrqEnb1, vx::kPlxIrq1MasterEnable, 0);

    UINT32 uIrqStat0 = usbPlxTcdRegRead(pPlxCtrl, vx::kPlxIrqStat0) & pPlxCtrl->uIrqMask0;
    pPlxCtrl->uIrqStat0 = static_cast<INT32>(uIrqStat0);
    usbPlxTcdRegWrite(pPlxCtrl, vx::kPlxIrqStat0, uIrqStat0);
    UINT32 uIrqStat1 = maskedIrqStat1(pPlxCtrl);
    pPlxCtrl->uIrqStat1 = static_cast<INT32>(uIrqStat1);
    usbPlxTcdRegWrite(pPlxCtrl, vx::kPlxIrqStat1, uIrqStat1 & ~vx::kPlxIrq1SuspendRequest);

    usb_plx_irq_box box{};
    box.uIrqStat0 = uIrqStat0;
    box.uIrqStat1 = uIrqStat1;
    isrEp0Snapshot(pPlxCtrl, uIrqStat0, box);
    isrDataSnapshots(pPlxCtrl, uIrqStat0, uIrqStat1, box);
    isrDiagnostics(pPlxCtrl, uIrqStat0, uIrqStat1);
    usbPlxTcdIsrPendingResetCheck(uIrqStat0, uIrqStat1, nextIrqSeqno);
    if (uIrqStat0 != 0 || uIrqStat1 != 0) {
        USBPLX_VDBG("usbPlxTcdIsr():Interrupt status uIrqStat0 0x%X uIrqStat1 0x%X", uIrqStat0, uIrqStat1);
        isrBusEvents(pPlxCtrl, uIrqStat0, uIrqStat1);
        box.includesReset = usbPlxTcdIsrResetBookkeeping(pPlxCtrl, uIrqStat0, uIrqStat1, nextIrqSeqno, &lastResetSeqno);
        isrVbusLoss(pPlxCtrl, uIrqStat1);
        isrQueue(pPlxCtrl, box);
    }
    usbPlxTcdRegModify(pPlxCtrl, vx::kPlxPciIrqEnb1, 0, vx::kPlxIrq1MasterEnable);
}

// --- The interrupt task ---

namespace {

// The handler's name stays visible to the diagnostics while it runs.
template <class Call>
void runHandler(const char* name, Call call)
{
    currentlyRunningHandler = name;
    call();
    previouslyRunningHandler = currentlyRunningHandler;
    currentlyRunningHandler = kNoHandler;
}

// The next pending record, copied and already back on the free list; false
// with none. `morePending` tells whether another waits behind it.
bool recordTake(usb_plx_tcd_data* pTCDData, usb_plx_irq_box* copy, bool* morePending)
{
    usb_plx_ctrl* pPlxCtrl = pTCDData->pPlxCtrl;
    vx::spinLockIsrTake(&pPlxCtrl->spinLock);
    DL_NODE* node = vx::dllGet(&pTCDData->irqBoxPendList);
    if (node != nullptr) {
        usb_plx_irq_box* box = usbPlxIrqBoxOf(node);
        *copy = *box;
        box->uIrqStat0 = 0;
        box->uIrqStat1 = 0;
        vx::dllAdd(&pTCDData->irqBoxFreeList, node);
    }
    *morePending = !vx::dllEmpty(&pTCDData->irqBoxPendList);
    vx::spinLockIsrGive(&pPlxCtrl->spinLock);
    return node != nullptr;
}

// Written by the task alone; read by the show.
std::atomic<UINT64> irqServed{0};
std::atomic<UINT64> irqWaitedNs{0};
std::atomic<UINT64> irqLongestNs{0};

void recordNoteWait(const usb_plx_irq_box& box)
{
    const UINT64 waited = vx::timeBaseGet() - box.queuedAtNs;
    irqServed.fetch_add(1, std::memory_order_relaxed);
    irqWaitedNs.fetch_add(waited, std::memory_order_relaxed);
    if (waited > irqLongestNs.load(std::memory_order_relaxed)) {
        irqLongestNs.store(waited, std::memory_order_relaxed);
    }
}

void recordNoteCurrent(const usb_plx_irq_box& box)
{
    recordNoteWait(box);
    currentlyRunningHandler = kNoHandler;
    previouslyHandledSeqno = currentlyHandlingSeqno;
    previouslyHandledStat0 = currentlyHandlingStat0;
    previouslyHandledStat1 = currentlyHandlingStat1;
    currentlyHandlingSeqno = box.irqSeqno;
    currentlyHandlingStat0 = box.uIrqStat0;
    currentlyHandlingStat1 = box.uIrqStat1;
}

void taskBusReset(usb_plx_tcd_data* pTCDData, const usb_plx_irq_box& box, bool morePending)
{
    usbPlxTcdStateReport("usbPlxTcdInterruptHandler: Got reset: ");
    USBPLX_VDBG("usbPlxTcdInterruptHandler(): handle the root-port reset ");
    OxaPrintf("%s: handling reset with seqno %llu\n", "usbPlxTcdInterruptHandler", box.irqSeqno);
    int alone = box.uIrqStat0 == 0 && box.uIrqStat1 == vx::kPlxIrq1BusReset && !morePending;
    runHandler("reset", [&] { (void)usbPlxTcdResetEventHandler(pTCDData->pTcd, alone); });
    if ((box.uIrqStat1 & vx::kPlxIrq1Resume) == 0) {
        runHandler("resume", [&] { (void)usbPlxTcdResumeEventHandler(pTCDData->pTcd); });
    }
}

void taskVbusChange(usb_plx_tcd_data* pTCDData)
{
    if ((usbPlxTcdRegRead(pTCDData->pPlxCtrl, vx::kPlxUsbCtl) & vx::kPlxUsbCtlVbusPresent) != 0) {
        USBPLX_VDBG("usbPlxTcdInterruptHandler(): device connected ");
        usbPlxTcdEnableDataEpsAsZero(pTCDData->pPlxCtrl);
    } else {
        USBPLX_VDBG("usbPlxTcdInterruptHandler(): device disconnected ");
        runHandler("disconnect", [&] { (void)usbPlxTcdDisconnectEventHandler(pTCDData->pTcd); });
    }
}

void taskEp0(usb_plx_tcd_data* pTCDData, const usb_plx_irq_box& box)
{
    usb_plx_ctrl_ep_reg& ep0 = pTCDData->pPlxCtrl->epReg[0];
    ep0.uEpRsp = box.uEp0Rsp;
    ep0.uEpStat = box.uEp0Stat;
    ep0.uEpAvail = box.uEp0Avail;
    OxaPrintf("%s: calling usbPlxTcdEp0InterruptHandler with pTCDData=%x; uIrqStat0=%x, uIrqStat1=%x, irqSeqno=%llu, "
              "epRsp=%x, epStat=%x, epAvail=%x\n",
              "usbPlxTcdInterruptHandler", static_cast<UINT32>(reinterpret_cast<uintptr_t>(pTCDData)), box.uIrqStat0,
              box.uIrqStat1, box.irqSeqno, box.uEp0Rsp, box.uEp0Stat, box.uEp0Avail);
    runHandler("ep0", [&] { usbPlxTcdEp0InterruptHandler(pTCDData, box.uIrqStat0, box.irqSeqno); });
}

void taskDataEndpoints(usb_plx_tcd_data* pTCDData, usb_plx_irq_box& box, bool busEventHandled)
{
    for (UINT8 n = 1; n < USB_PLX_MAX_PHY_EPS; ++n) {
        if ((box.uIrqStat0 & vx::plxIrq0Ep(n)) != 0) {
            USBPLX_VDBG("usbPlxTcdInterruptHandler(): uEpIndex 0x%X", n);
            runHandler("usbPlxTcdEpIrqHandler", [&] {
                usbPlxTcdEpIrqHandler(pTCDData, n, box.irqSeqno, box.uIrqStat0, box.uIrqStat1, box.epReg);
            });
        }
    }
    for (UINT8 c = 1; c <= kDmaChannels; ++c) {
        if ((box.uIrqStat1 & vx::plxIrq1Dma(c)) != 0) {
            runHandler("usbPlxTcdDmaIrqHandler", [&] {
                usbPlxTcdDmaIrqHandler(pTCDData, c, box.irqSeqno, busEventHandled ? 1 : 0, box.uIrqStat0, box.uIrqStat1,
                                       box.epReg);
            });
        }
    }
}

bool isSuspend(UINT32 uIrqStat1)
{
    return (uIrqStat1 & (vx::kPlxIrq1Resume | vx::kPlxIrq1Suspend)) == vx::kPlxIrq1Suspend;
}

void taskSuspend(usb_plx_tcd_data* pTCDData)
{
    OxaPrintf("%s: beginning suspend handling\n", "usbPlxTcdInterruptHandler");
    runHandler("suspend", [&] { (void)usbPlxTcdSuspendEventHandler(pTCDData->pTcd); });
    OxaPrintf("%s: finished suspend handling\n", "usbPlxTcdInterruptHandler");
}

void taskReportStillPending(usb_plx_tcd_data* pTCDData, const usb_plx_irq_box& box)
{
    usb_plx_ctrl* pPlxCtrl = pTCDData->pPlxCtrl;
    vx::spinLockIsrTake(&pPlxCtrl->spinLock);
    int count = vx::dllCount(&pTCDData->irqBoxPendList);
    usb_plx_irq_box next{};
    if (DL_NODE* node = vx::dllFirst(&pTCDData->irqBoxPendList); node != nullptr) {
        next = *usbPlxIrqBoxOf(node);
    }
    vx::spinLockIsrGive(&pPlxCtrl->spinLock);
    OxaPrintf("%s: performed reset/resume/suspend (with irqSeqno %llu) with %u IRQ(s) still pending (first "
              "uIrqStat0=%x uIrqStat1=%x seqno=%llu)\n",
              "usbPlxTcdInterruptHandler", box.irqSeqno, static_cast<unsigned>(count), next.uIrqStat0, next.uIrqStat1,
              next.irqSeqno);
}

// Serves one record in the fixed order: reset, VBUS, resume, endpoint 0,
// data endpoints, DMA channels, suspend.
void recordServe(usb_plx_tcd_data* pTCDData, usb_plx_irq_box& box, bool morePending)
{
    USBPLX_VDBG("usbPlxTcdInterruptHandler(): uIrqStat0 0x%X uIrqStat1 0x%X", box.uIrqStat0, box.uIrqStat1);
    bool busEventHandled = false;
    if ((box.uIrqStat1 & vx::kPlxIrq1BusReset) != 0) {
        taskBusReset(pTCDData, box, morePending);
        busEventHandled = true;
    }
    if ((box.uIrqStat1 & vx::kPlxIrq1Vbus) != 0) {
        taskVbusChange(pTCDData);
    }
    if ((box.uIrqStat1 & vx::kPlxIrq1Resume) != 0) {
        runHandler("resume", [&] { (void)usbPlxTcdResumeEventHandler(pTCDData->pTcd); });
        busEventHandled = true;
    }
    if ((box.uIrqStat0 & (vx::kPlxIrq0Ep0 | vx::kPlxIrq0Setup)) != 0) {
        taskEp0(pTCDData, box);
    }
    taskDataEndpoints(pTCDData, box, busEventHandled);
    if (isSuspend(box.uIrqStat1)) {
        taskSuspend(pTCDData);
        busEventHandled = true;
    }
    if (box.includesReset != 0) {
        __usbMscClearReset(__FILE__, __LINE__);
    }
    if (morePending && busEventHandled) {
        taskReportStillPending(pTCDData, box);
    }
}

bool taskWanted(usb_plx_tcd_data* pTCDData)
{
    return std::atomic_ref<int>(pTCDData->isrHandlerThread).load() != USB_PLX_ISR_TASK_STOPPING;
}

// Every record queued so far, one at a time.
void recordsDrain(usb_plx_tcd_data* pTCDData)
{
    usb_plx_irq_box box;
    bool morePending = true;
    while (morePending && recordTake(pTCDData, &box, &morePending)) {
        recordNoteCurrent(box);
        if (gIgnoreInterrupts != 0) {
            if (box.includesReset != 0) {
                __usbMscClearReset(__FILE__, __LINE__);
            }
            continue;
        }
        recordServe(pTCDData, box, morePending);
    }
}

} // namespace

UsbPlxTcdIrqStats usbPlxTcdIrqStats()
{
    return {irqServed.load(std::memory_order_relaxed), irqWaitedNs.load(std::memory_order_relaxed),
            irqLongestNs.load(std::memory_order_relaxed)};
}

void usbPlxTcdIrqStatsClear()
{
    irqServed.store(0, std::memory_order_relaxed);
    irqWaitedNs.store(0, std::memory_order_relaxed);
    irqLongestNs.store(0, std::memory_order_relaxed);
}

int usbPlxTcdInterruptHandler(usb_plx_tcd_data* pTCDData)
{
    (void)vx::taskCpuAffinitySet(vx::taskIdSelf(), 1); // the interrupt's own CPU; CPU 0 always exists
    const char* missing = pTCDData == nullptr             ? "pTCDData"
                          : pTCDData->pPlxCtrl == nullptr ? "pPlxCtrl"
                          : pTCDData->pTcd == nullptr     ? "pTcd"
                                                          : nullptr;
    if (missing != nullptr) {
        usbPlxTcdInvalidParam("usbPlxTcdInterruptHandler", missing);
        return ERROR;
    }
    // The instance's unload marks the task's id as stopping, then wakes it.
    while (vx::semTake(pTCDData->isrEventId, WAIT_FOREVER) == OK && taskWanted(pTCDData)) {
        recordsDrain(pTCDData);
    }
    return OK;
}
