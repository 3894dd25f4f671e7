/*
 * Carries bus reset, suspend, resume and disconnect to the target layer: each handler checks the
 * instance, updates its flags and the chip, and notifies last, so the target layer finds the new
 * state in place. The interrupt-level checks work earlier, on the raw status words. They discard
 * queued records and either request a reconnect, which the next reset handled with nothing else
 * pending carries out, or ask for a reboot. The request flag and the two record lists join both
 * sides and are touched under the controller's spinLock, which is not recursive, so callers must
 * not hold it.
 */
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdBusEvents.h"

#include "kernel/base/oxaPrintf.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcd.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdLog.h"
#include "kernel/transport/usb3/massStorage/usbMscRequestState.h"
#include "kernel/transport/usb3/target/usbTgtBusEvents.h"
#include "kernel/transport/usb3/target/usbTgtPipe.h"
#include "platform/board/usb3382Regs.h"
#include "platform/vx/logLib.h"
#include "platform/vx/spinLockLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

using namespace vx;

int usbSuspendEnable = 0;
int usbPlxResetSpamReconnectRequested = 0;

namespace {

// The instance behind pTcd with its controller record, or null after the
// message naming the first missing item.
usb_plx_tcd_data* instanceOf(usbtgt_tcd* pTcd, const char* handler)
{
    const char* missing = nullptr;
    usb_plx_tcd_data* pTCDData = nullptr;
    // The tests go from the outside in because each pointer is reached through the one before. The
    // assignment inside the second condition supplies the value the third one dereferences.
    if (pTcd == nullptr) {
        missing = "pTcd";
    } else if ((pTCDData = static_cast<usb_plx_tcd_data*>(pTcd->pTcdSpecific)) == nullptr) {
        missing = "pTcdSpecific";
    } else if (pTCDData->pPlxCtrl == nullptr) {
        missing = "pTCDData->pPlxCtrl";
    }
    if (missing != nullptr) {
        usbPlxTcdInvalidParam(handler, missing);
        return nullptr;
    }
    return pTCDData;
}

// The link speed USBSTAT reports, in the words of the speed lines.
struct LinkSpeed {
    UINT8 uSpeed;
    const char* text; // null: unknown
    bool belowSuperSpeed;
};

// The first matching bit wins, in the order high, full, super. With none set, as for a status of
// 0, the result is SuperSpeed with a null text and belowSuperSpeed false, so an unknown speed
// never uses up a reconnect.
LinkSpeed linkSpeedOf(UINT32 uUsbStat)
{
    if ((uUsbStat & kPlxUsbStatHighSpeed) != 0) {
        return {USB_SPEED_HIGH, "High speed detected ", true};
    }
    if ((uUsbStat & kPlxUsbStatFullSpeed) != 0) {
        return {USB_SPEED_FULL, "Full speed detected", true};
    }
    if ((uUsbStat & kPlxUsbStatSuperSpeed) != 0) {
        return {USB_SPEED_SUPER, "Super speed detected", false};
    }
    return {USB_SPEED_SUPER, nullptr, false};
}

// USBSTAT's bit 9 is cleared by writing it back.
UINT32 usbStatTaken(usb_plx_ctrl* pPlxCtrl)
{
    UINT32 uUsbStat = usbPlxTcdRegRead(pPlxCtrl, kPlxUsbStat);
    if ((uUsbStat & kPlxUsbStatLinkEvent) != 0) {
        usbPlxTcdRegWrite(pPlxCtrl, kPlxUsbStat, kPlxUsbStatLinkEvent);
    }
    // This is the value read before the clearing write, so callers still see the link event bit if
    // it was set.
    return uUsbStat;
}

// Waits, a tick at a time, for the link to report a speed; returns the
// ticks waited.
UINT32 resetWait(usb_plx_ctrl* pPlxCtrl)
{
    // A fifth of a second in ticks: at 60 ticks a second this allows 12 delays. The register is
    // read before the first delay, so a status that is already non-zero costs no wait.
    const UINT32 maxWaits = static_cast<UINT32>(sysClkRateGet() / 5);
    UINT32 waits = 0;
    while (usbPlxTcdRegRead(pPlxCtrl, kPlxUsbStat) == 0 && waits < maxWaits) {
        (void)taskDelay(1); // a failed delay only shortens the wait
        ++waits;
    }
    return waits;
}

// The speed after a reset, logged whatever the trace level.
UINT8 resetSpeed(UINT32 uUsbStat)
{
    LinkSpeed speed = linkSpeedOf(uUsbStat);
    if (speed.text != nullptr) {
        // logMsg formats its arguments later, in the logging task, so the string must outlive this
        // call; the texts are literals and do.
        logMsg("INFO: usbPlx - Reset: %s\n", reinterpret_cast<_Vx_usr_arg_t>(speed.text));
    } else {
        logMsg("INFO: usbPlx - Reset: Unknown speed of the hardware, with uUsbStat 0x%08X - default to Super "
               "speed\n",
               uUsbStat);
    }
    return speed.uSpeed;
}

// Below SuperSpeed with a retry left, the controller re-makes the link
// and the target layer is not told of this reset. Returns true then.
bool retriedBelowSuperSpeed(usb_plx_tcd_data* pTCDData, UINT32 uUsbStat)
{
    if (!linkSpeedOf(uUsbStat).belowSuperSpeed) {
        // Only a reported SuperSpeed gives the retry back. An unknown speed also returns false but
        // leaves the count alone.
        if ((uUsbStat & kPlxUsbStatSuperSpeed) != 0) {
            pTCDData->uSpeedRetries = 0;
        }
        return false;
    }
    // With maxSpeedRetries at 1, the first reset at high speed raises the count to 1 and
    // reconnects; the second finds 1 < 1 false and the lower speed is accepted.
    // usbPlxTcdSoftConnect spends the same count, so a retry used there leaves none here.
    if (pTCDData->uSpeedRetries < maxSpeedRetries) {
        ++pTCDData->uSpeedRetries;
        logMsg("INFO: usbPlx - %s: Not super speed so retrying (%u)\n",
               reinterpret_cast<_Vx_usr_arg_t>("usbPlxTcdResetEventHandler"), pTCDData->uSpeedRetries);
        usbPlxTcdRegModify(pTCDData->pPlxCtrl, kPlxUsbCtl, 0, kPlxUsbCtlReconnect);
        return true;
    }
    logMsg("INFO: usbPlx - %s: Maximum retries reached - giving up on Super Speed\n",
           reinterpret_cast<_Vx_usr_arg_t>("usbPlxTcdResetEventHandler"));
    return false;
}

} // namespace

STATUS usbPlxTcdResetEventHandler(usbtgt_tcd* pTcd, int noOtherIRQsPending)
{
    usb_plx_tcd_data* pTCDData = instanceOf(pTcd, __func__);
    if (pTCDData == nullptr) {
        return ERROR;
    }
    usb_plx_ctrl* pPlxCtrl = pTCDData->pPlxCtrl;
    // The requested reconnect runs before USBSTAT is read, so the speed taken below belongs to the
    // link as it stands afterwards.
    if (noOtherIRQsPending) {
        usbPlxCheckForResetSpamReconnect(pTcd, pPlxCtrl);
    }
    OxaPrintf("%s: Before reset wait\n", __func__);
    UINT32 waits = 0;
    // The wait can hold the interrupt task for a fifth of a second, so it is skipped while other
    // work is queued. USBSTAT is then used as it is, and a value of 0 is taken as SuperSpeed.
    if (usbMscNumPendingSRR() >= 2 || !noOtherIRQsPending) {
        OxaPrintf("%s: Skipping reset waits because of other outstanding IRQs\n", __func__);
    } else {
        waits = resetWait(pPlxCtrl);
    }
    UINT32 uUsbStat = usbStatTaken(pPlxCtrl);
    OxaPrintf("%s: After reset wait (%u wait(s), uUsbStat=%x)\n", __func__, waits, uUsbStat);
    // Stored before the retry test, so the speed changes even when the early return leaves the
    // address, the flags and the endpoint 0 stage untouched.
    pTcd->uSpeed = resetSpeed(uUsbStat);
    if (retriedBelowSuperSpeed(pTCDData, uUsbStat)) {
        return OK;
    }
    // A USB device answers at address 0 after a bus reset until the host assigns a new one. This
    // and the flags below must be set before the notification, since the target layer may act on
    // them at once.
    pTcd->uAddrToSet = 0;
    pTcd->uDeviceAddress = 0;
    pTcd->DeviceInfo.uDeviceFeature = 1;
    pTCDData->isDeviceSuspend = 0;
    pTCDData->isSoftConnected = 1;
    pTCDData->ep0Stage = USB_TCD_EP0_STAGE_IDLE;
    usbTgtTcdEventNotify(pTcd, USBTGT_NOTIFY_RESET_EVENT);
    return OK;
}

STATUS usbPlxTcdSuspendEventHandler(usbtgt_tcd* pTcd)
{
    usb_plx_tcd_data* pTCDData = instanceOf(pTcd, __func__);
    if (pTCDData == nullptr) {
        return ERROR;
    }
    // usbPlxTcdRemoteWakeUp signals a resume only while this flag is set. Clearing the retry count
    // as well lets the next reset try for SuperSpeed again.
    pTCDData->isDeviceSuspend = 1;
    pTCDData->uSpeedRetries = 0;
    OxaPrintf("usbPlxTcdSuspendEventHandler(): notify suspend event\n");
    if (usbSuspendEnable != 0) {
        usbPlxTcdRegWrite(pTCDData->pPlxCtrl, kPlxIrqStat1, kPlxIrq1SuspendRequest);
    }
    usbPlxTcdRegModify(pTCDData->pPlxCtrl, kPlxUsbCtl, 0, kPlxUsbCtlSuspendEnable);
    usbTgtTcdEventNotify(pTcd, USBTGT_NOTIFY_SUSPEND_EVENT);
    return OK;
}

STATUS usbPlxTcdResumeEventHandler(usbtgt_tcd* pTcd)
{
    usb_plx_tcd_data* pTCDData = instanceOf(pTcd, __func__);
    if (pTCDData == nullptr) {
        return ERROR;
    }
    pTCDData->isDeviceSuspend = 0;
    OxaPrintf("usbPlxTcdResumeEventHandler(): notify resume event\n");
    UINT32 uUsbStat = usbStatTaken(pTCDData->pPlxCtrl);
    // The speed is decoded only for the trace here; pTcd->uSpeed keeps the value from the last
    // connect or reset.
    LinkSpeed speed = linkSpeedOf(uUsbStat);
    if (speed.text != nullptr) {
        OxaPrintf("%s: %s\n", __func__, speed.text);
    } else {
        OxaPrintf("%s: Unknown speed of the hardware, with uUsbStat 0x%08X\n", __func__, uUsbStat);
    }
    usbTgtTcdEventNotify(pTcd, USBTGT_NOTIFY_RESUME_EVENT);
    return OK;
}

STATUS usbPlxTcdDisconnectEventHandler(usbtgt_tcd* pTcd)
{
    usb_plx_tcd_data* pTCDData = instanceOf(pTcd, __func__);
    if (pTCDData == nullptr) {
        return ERROR;
    }
    usb_plx_ctrl* pPlxCtrl = pTCDData->pPlxCtrl;
    pTCDData->isSoftConnected = 0;
    pTCDData->uSpeedRetries = 0;
    usbPlxTcdRegModify(pPlxCtrl, kPlxDevInit, 0, kPlxDevInitDisconnectResets);
    USBPLX_VDBG("usbPlxTcdDisconnectEventHandler(): notify TML disconnect event\n");
    usbTgtTcdEventNotify(pTcd, USBTGT_NOTIFY_DISCONNECT_EVENT);
    return OK;
}

void usbMscEmptyPendingInterruptList(usb_plx_ctrl* pPlxCtrl)
{
    usb_plx_tcd_data* pTCDData = pPlxCtrl->pTCDData;
    if (pTCDData == nullptr) {
        return;
    }
    // Resets are counted under the lock and cleared after it is released. With three queued
    // records of which two include a reset, all three return to the free list and the clearing
    // call runs twice.
    unsigned resets = 0;
    spinLockIsrTake(&pPlxCtrl->spinLock);
    while (DL_NODE* node = dllGet(&pTCDData->irqBoxPendList)) {
        usb_plx_irq_box* box = usbPlxIrqBoxOf(node);
        OxaPrintf("%s: emptying IRQ %llu from pending list without acting on it (uIrqStat0 %x uIrqStat1 %x)\n",
                  __func__, box->irqSeqno, box->uIrqStat0, box->uIrqStat1);
        resets += box->includesReset != 0 ? 1 : 0;
        dllAdd(&pTCDData->irqBoxFreeList, node);
    }
    spinLockIsrGive(&pPlxCtrl->spinLock);
    // The pending-reset count is kept under intLock, which the interrupt
    // routine holds while it waits for the spinlock above: taken inside it,
    // from the task, the two would wait for each other.
    for (; resets > 0; --resets) {
        __usbMscClearReset(__FILE__, __LINE__);
    }
}

void usbPlxResetSpamReconnect(usbtgt_tcd* pTcd, usb_plx_ctrl* pPlxCtrl)
{
    // The queue is emptied only once the link is down; after a failed disconnect the records stay
    // for the task. The connect below is tried in either case, so a failure here does not by
    // itself leave the device off the bus.
    if (usbTgtTcdSoftConnect(pTcd, FALSE) == OK) {
        OxaPrintf("%s: Soft-disconnected\n", __func__);
        usbMscEmptyPendingInterruptList(pPlxCtrl);
    } else {
        OxaPrintf("%s: Soft-disconnect attempt failed\n", __func__);
    }
    if (usbTgtTcdSoftConnect(pTcd, TRUE) == OK) {
        OxaPrintf("%s: Soft-(re)connected\n", __func__);
    } else {
        OxaPrintf("%s: Soft-(re)connect attempt failed\n", __func__);
    }
}

void usbPlxRequestResetSpamReconnect(usb_plx_ctrl* pPlxCtrl)
{
    spinLockIsrTake(&pPlxCtrl->spinLock);
    usbPlxResetSpamReconnectRequested = 1;
    spinLockIsrGive(&pPlxCtrl->spinLock);
}

int usbPlxClearResetSpamReconnect(usb_plx_ctrl* pPlxCtrl)
{
    spinLockIsrTake(&pPlxCtrl->spinLock);
    // Read and clear share one hold of the lock, so a request made at interrupt level cannot fall
    // between them and be lost.
    int was = usbPlxResetSpamReconnectRequested;
    usbPlxResetSpamReconnectRequested = 0;
    spinLockIsrGive(&pPlxCtrl->spinLock);
    return was;
}

void usbPlxCheckForResetSpamReconnect(usbtgt_tcd* pTcd, usb_plx_ctrl* pPlxCtrl)
{
    // The request is cleared before the reconnect starts, so one raised while it runs is kept for
    // a later reset.
    if (usbPlxClearResetSpamReconnect(pPlxCtrl) != 0) {
        OxaPrintf("%s: Performing requested USB reset spam reconnect (KTW-12697)\n", __func__);
        usbPlxResetSpamReconnect(pTcd, pPlxCtrl);
    }
}

void usbPlxTcdIsrPendingResetCheck(UINT32 uIrqStat0, UINT32 uIrqStat1, UINT64 nextIrqSeqno)
{
    UINT32 pending = usbMscNumPendingSRR();
    if (pending == 0) {
        return;
    }
    OxaPrintf("%s: Interrupt with %u pending SRRs; uIrqStat0 0x%X uIrqStat1 0x%X, nextIrqSeqno %llu\n", __func__,
              pending, uIrqStat0, uIrqStat1, nextIrqSeqno);
    // Both conditions are needed: 99 pending resets, or 100 with an interrupt that carries no bus
    // reset, are only reported.
    if (pending >= kUsbPlxPendingResetLimit && (uIrqStat1 & kPlxIrq1BusReset) != 0) {
        OxaPrintf("%s: Reset with %u pending SRRs; assuming USB reset spam (KTW-12697) and requesting reset spam "
                  "reboot\n",
                  __func__, pending);
        usbMscRequestResetSpamReboot();
    }
}

int usbPlxTcdIsrResetBookkeeping(usb_plx_ctrl* pPlxCtrl, UINT32 uIrqStat0, UINT32 uIrqStat1, UINT64 nextIrqSeqno,
                                 UINT64* lastResetSeqno)
{
    const bool reset = (uIrqStat1 & kPlxIrq1BusReset) != 0;
    if (reset) {
        usbMscEmptyPendingInterruptList(pPlxCtrl);
        // Resets numbered 60 and 61 request a reconnect, while 60 and 62 do not, because another
        // interrupt came between. At the tolerance of 50, the pair 49 and 50 is ignored and the
        // pair 50 and 51 counts.
        if (nextIrqSeqno > earlyConsecutiveResetTolerance && nextIrqSeqno == *lastResetSeqno + 1) {
            OxaPrintf("%s: Consecutive resets with IrqSeqnos %llu and %llu; requesting USB reset reconnect "
                      "(KTW-12697)\n",
                      __func__, *lastResetSeqno, nextIrqSeqno);
            usbPlxRequestResetSpamReconnect(pPlxCtrl);
        }
        *lastResetSeqno = nextIrqSeqno;
    }
    // This runs after the reset branch, so a reset that arrives together with another cause
    // cancels even the request made just above.
    const bool otherCause = uIrqStat0 != 0 || (uIrqStat1 & ~kPlxIrq1BusReset) != 0;
    if (otherCause && usbPlxClearResetSpamReconnect(pPlxCtrl) != 0) {
        OxaPrintf("%s: irqSeqno %llu has uIrqStat0 %x uIrqStat1 %x; last reset had irqSeqno %llu; clearing "
                  "requested USB reset reconnect (KTW-12697)\n",
                  __func__, nextIrqSeqno, uIrqStat0, uIrqStat1, *lastResetSeqno);
    }
    return reset ? 1 : 0;
}

void usbPlxTcdIsrIrqBoxExhausted()
{
    OxaPrintf("%s: irqBoxFreeList exhausted; assuming USB reset spam (KTW-12697) and requesting reset spam reboot\n",
              __func__);
    usbMscRequestResetSpamReboot();
}
