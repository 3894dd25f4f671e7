#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdEpData.h"

#include <algorithm>
#include <cstring>

#include "kernel/base/memoryDump.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcd.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdDma.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdIsr.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdLog.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdProcess.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdRequest.h"
#include "kernel/transport/usb3/massStorage/usbMsc.h"
#include "kernel/transport/usb3/massStorage/usbMscBot.h"
#include "kernel/transport/usb3/massStorage/usbMscWrite.h"
#include "platform/board/usb3382Regs.h"
#include "platform/vx/semLib.h"
#include "platform/vx/usbDescrLib.h"

using namespace vx;

UINT32 lastFirst4BytesSent = 0;
UINT32 previousFirst4BytesSent = 0;
UINT32 lastSentSize = 0;
UINT32 previousSentSize = 0;

usbMscCbw lastFirstCBWBytesReceived = {};
usbMscCbw previousFirstCBWBytesReceived = {};
int lastRxDmaIrqWasDmaActive = 0;
UINT32 lastRxDmaIrqCount = 0;
UINT32 lastRxDmaIrqEpAvail = 0;
UINT32 lastRxDmaIrqEpStat = 0;
UINT64 lastRxDmaLongIOSeqno = 0;
UINT64 lastRxDmaIrqEpCompleteSeqno = 0;
UINT64 lastRxEpIrqDmaActiveReturnSeqno = 0;
UINT32 lastRxDmaIrqEpCompleteXferSize = 0;
UINT32 lastRxDmaIrqEpCompleteCurXferLength = 0;
UINT32 lastRxDmaIrqEpCompleteActLength = 0;
UINT32 lastDmaCountReg = 0;
UINT32 lastDmaStat = 0;
UINT32 lastIsrEpStat = 0;
UINT32 lastIsrEpAvail = 0;
UINT32 lastIsrEpDmaCount = 0;
UINT32 lastIsrEpDmaStat = 0;

namespace {

// The buffer an OUT DMA interrupt decodes when no request is pending.
const usbMscCbw zeroBuf = {};

// An OUT step ends normally with exactly the done bit in DMASTAT.
constexpr UINT32 kDmaStatNormalEnd = kPlxDmaStatDone;
// The controller receives OUT data only into buffers on a cache line.
constexpr uintptr_t kRxBufferAlignment = 32;

unsigned word(const void* pointer) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer)); }

ERP_CALLBACK callbackOf(const usb_plx_tcd_request* pRequest)
{
    return pRequest->pErp != nullptr ? pRequest->pErp->targCallback : nullptr;
}

void* callbackWord(ERP_CALLBACK callback) { return reinterpret_cast<void*>(callback); }

bool inRecentUnusualWindow(UINT64 irqSeqno) { return irqSeqno <= lastUnusualSeqno + USB_PLX_UNUSUAL_LOG_SPAN; }

// The missing record of a handler's arguments, or null.
const char* missingOf(const usb_plx_tcd_data* pTCDData, const usb_plx_tcd_pipe* pTCDPipe)
{
    if (pTCDData == nullptr) {
        return "pTCDData";
    }
    if (pTCDData->pPlxCtrl == nullptr) {
        return "pPlxCtrl";
    }
    return pTCDPipe == nullptr ? "pTCDPipe" : nullptr;
}

bool handlerArgsValid(const usb_plx_tcd_data* pTCDData, const usb_plx_tcd_pipe* pTCDPipe, const char* handler)
{
    const char* missing = missingOf(pTCDData, pTCDPipe);
    if (missing != nullptr) {
        usbPlxTcdInvalidParam(handler, missing);
        return false;
    }
    return true;
}

// Live reads of a data endpoint and its DMA channel.
struct LiveEp {
    UINT32 uEpStat;
    UINT32 uEpAvail;
    UINT32 uCount;
};

LiveEp liveEp(usb_plx_ctrl* pPlxCtrl, const usb_plx_tcd_pipe* pTCDPipe)
{
    return {usbPlxTcdRegRead(pPlxCtrl, plxEpReg(pTCDPipe->uPhyEpAddr, kPlxEpStat)),
            usbPlxTcdRegRead(pPlxCtrl, plxEpReg(pTCDPipe->uPhyEpAddr, kPlxEpAvail)),
            usbPlxTcdRegRead(pPlxCtrl, plxDmaReg(pTCDPipe->uDmaChannel, kPlxDmaCount)) & kPlxDmaCountMask};
}

UINT32 le32(const UINT8* bytes)
{
    return static_cast<UINT32>(bytes[0]) | static_cast<UINT32>(bytes[1]) << 8 | static_cast<UINT32>(bytes[2]) << 16 |
           static_cast<UINT32>(bytes[3]) << 24;
}

// The first four bytes of the IN step; in scatter-gather mode only a CSW
// is recognised (by its send callback).
UINT32 firstFourBytesOf(const usb_plx_tcd_request* pRequest)
{
    if (pRequest->pCurrentBuffer != nullptr) {
        return le32(pRequest->pCurrentBuffer);
    }
    return callbackOf(pRequest) == usbTgtMscBulkInErpCallbackCSW ? kUsbMscCswSignature : 0;
}

void printCbw(const char* title, const usbMscCbw& cbw)
{
    OxaPrintf("...%s: signature %x, tag %x, length %x, flags %x, LUN %x, CB length %x\n", title, cbw.dCBWSignature,
              cbw.dCBWTag, cbw.dCBWDataTransferLength, cbw.bmCBWFlags, cbw.bCBWLUN, cbw.bCBWCBLength);
}

void printTxUnusual(const char* why, UINT64 irqSeqno, UINT32 uIrqStat0, UINT32 uIrqStat1, const LiveEp& live,
                    UINT32 first4, const usb_plx_tcd_request* pRequest)
{
    OxaPrintf("%s: logging because of %s; seqno %llu, uIrqStat0 %x, uIrqStat1 %x, uEpStat %x, uEpAvail %x, uCount "
              "%x, xferSize %x, first4Bytes %x, lastFirst4BytesSent %x (size %x), previousFirst4BytesSent %x (size "
              "%x)\n",
              "usbPlxTcdTxDmaIrqHandler", why, irqSeqno, uIrqStat0, uIrqStat1, live.uEpStat, live.uEpAvail, live.uCount,
              pRequest->uXferSize, first4, lastFirst4BytesSent, lastSentSize, previousFirst4BytesSent,
              previousSentSize);
    printCbw("lastFirstCBWBytesReceived", lastFirstCBWBytesReceived);
    printCbw("previousFirstCBWBytesReceived", previousFirstCBWBytesReceived);
}

// The OUT buffer's command block from its 16th byte, decoded as a write.
struct WriteParams {
    UINT64 startLBA;
    UINT32 numBlks;
};

WriteParams writeParamsOf(const UINT8* buffer)
{
    WriteParams params{};
    (void)usbGetWriteParamsRaw(buffer + offsetof(usbMscCbw, CBWCB), &params.startLBA, &params.numBlks); // reports only
    return params;
}

// The snapshot of an OUT DMA interrupt, as the interrupt service routine read it.
struct RxDmaSample {
    UINT32 uEpStat;
    UINT32 uEpAvail;
    UINT32 uDmaCountReg;
    UINT32 uCount;
    UINT32 uDmaStat;
};

RxDmaSample rxDmaSampleOf(const usb_plx_ctrl_ep_reg& snapshot)
{
    return {snapshot.uEpStat, snapshot.uEpAvail, snapshot.uEpDmaCount, snapshot.uEpDmaCount & kPlxDmaCountMask,
            snapshot.uEpDmaStat};
}

bool rxDmaUnusual(const RxDmaSample& sample, const usb_plx_tcd_request* pRequest)
{
    return sample.uCount != 0 || sample.uDmaStat != kDmaStatNormalEnd ||
           (pRequest->uXferSize != kUsbMscCbwSize && sample.uEpAvail != 0) ||
           (sample.uEpStat & kPlxEpStatOutDiscarded) != 0;
}

void reportRxDmaUnusual(const usb_plx_tcd_request* pRequest, const UINT8* buffer, const RxDmaSample& sample,
                        UINT64 irqSeqno)
{
    const WriteParams params = writeParamsOf(buffer);
    OxaPrintf("%s: unusual uEpAvail/uCount/uDmaStat/uEpStat/xferSize; seqno %llu, request %p, targCallback %p, "
              "bDmaActive %d, xferSize %x, curXferLength %x, actLength %x; ISR sample: uEpStat %x, uEpAvail %x, "
              "uDmaCountReg %x, uDmaStat %x; last ISR sample: uEpStat %x, uEpAvail %x, uDmaCountReg %x, uDmaStat %x; "
              "lastDmaCountReg %x, lastDmaStat %x; lastFirst4BytesSent %x, previousFirst4BytesSent %x, "
              "lastSetCSWTag %x; startLBA %llu, numBlks %u\n",
              "usbPlxTcdRxDmaIrqHandler", irqSeqno, static_cast<const void*>(pRequest),
              callbackWord(callbackOf(pRequest)), pRequest->bDmaActive, pRequest->uXferSize, pRequest->uCurXferLength,
              pRequest->uActLength, sample.uEpStat, sample.uEpAvail, sample.uDmaCountReg, sample.uDmaStat,
              lastIsrEpStat, lastIsrEpAvail, lastIsrEpDmaCount, lastIsrEpDmaStat, lastDmaCountReg, lastDmaStat,
              lastFirst4BytesSent, previousFirst4BytesSent, lastSetCSWTag, params.startLBA, params.numBlks);
    printCbw("current buffer", *reinterpret_cast<const usbMscCbw*>(buffer));
    printCbw("lastFirstCBWBytesReceived", lastFirstCBWBytesReceived);
    printCbw("previousFirstCBWBytesReceived", previousFirstCBWBytesReceived);
    usbPlxTcdStateReport("...");
    lastUnusualSeqno = irqSeqno;
    // Unsigned: a count above the step's length dumps the whole block.
    hexDump("Received: ", buffer,
            static_cast<int>(std::min<UINT32>(pRequest->uCurXferLength - sample.uCount, kUsbMscCbwSize)));
    hexDump("Previous Received: ", &previousFirstCBWBytesReceived, kUsbMscCbwSize);
    hexDump("Last Received: ", &lastFirstCBWBytesReceived, kUsbMscCbwSize);
}

void printCalledWithoutDmaActive(const usb_plx_tcd_request* pRequest, UINT64 irqSeqno, const char* handler)
{
    OxaPrintf("%s: Calling usbTgtMscBulkOutErpCallbackData() without bDmaActive; uXferSize=%lx, irqSeqno=%llu, "
              "bDmaActive=%d\n",
              handler, static_cast<unsigned long>(pRequest->uXferSize), irqSeqno, pRequest->bDmaActive);
}

// An OUT request is taken only whole, by one DMA step, into a buffer on a
// cache line; every failed condition is reported.
bool rxDmaAcceptable(const usb_plx_tcd_request* pRequest, const RxDmaSample& sample, UINT64 irqSeqno)
{
    constexpr const char* handler = "usbPlxTcdRxDmaIrqHandler";
    bool accepted = true;
    if (sample.uCount != 0) {
        OxaPrintf("%s: uCount != 0; canceling request (irqSeqno %llu)\n", handler, irqSeqno);
        accepted = false;
    }
    if (pRequest->bDmaActive == 0) {
        OxaPrintf("%s: pRequest->bDmaActive is FALSE; canceling request (irqSeqno %llu)\n", handler, irqSeqno);
        accepted = false;
    }
    if (pRequest->uCurXferLength != pRequest->uXferSize) {
        OxaPrintf("%s: uCurXferLength != uXferSize; canceling request (irqSeqno %llu)\n", handler, irqSeqno);
        accepted = false;
    }
    if (pRequest->uActLength != 0) {
        OxaPrintf("%s: uActLength != 0 upon entry; canceling request (irqSeqno %llu)\n", handler, irqSeqno);
        accepted = false;
    }
    if (reinterpret_cast<uintptr_t>(pRequest->pCurrentBuffer) % kRxBufferAlignment != 0) {
        OxaPrintf("%s: pCurrentBuffer not cacheline-aligned (%p); canceling request irqSeqno %llu)\n", handler,
                  static_cast<void*>(pRequest->pCurrentBuffer), irqSeqno);
        accepted = false;
    }
    return accepted;
}

void completeRxDma(usb_plx_ctrl* pPlxCtrl, usb_plx_tcd_pipe* pTCDPipe, usb_plx_tcd_request* pRequest,
                   const RxDmaSample& sample, UINT64 irqSeqno, int debugPrint)
{
    lastRxDmaIrqCount = sample.uCount;
    lastRxDmaIrqEpAvail = sample.uEpAvail;
    pRequest->bDmaActive = 0;
    USBPLX_VDBG("usbPlxTcdRxDmaIrqHandler():need %x uCount %x uEpAvail %x\n", pRequest->uCurXferLength, sample.uCount,
                sample.uEpAvail);
    lastRxDmaLongIOSeqno = irqSeqno;
    const UINT32 received = pRequest->uCurXferLength - sample.uCount;
    pRequest->uCurXferLength = received;
    pRequest->uActLength += received;
    pRequest->pCurrentBuffer += received;
    lastRxDmaIrqEpStat = sample.uEpStat;
    USBPLX_DBG("usbPlxTcdRxDmaIrqHandler():Callback uActLength %x Xfer %x\n", pRequest->uActLength,
               pRequest->uXferSize);
    usbPlxTcdRegWrite(pPlxCtrl, plxEpReg(pTCDPipe->uPhyEpAddr, kPlxEpStat), sample.uEpStat);
    if (debugPrint != 0) {
        OxaPrintf("%s: completing req from irqSeqno %llu with xfersize %x, actLen %x, status success, case 1\n",
                  "usbPlxTcdRxDmaIrqHandler", irqSeqno, pRequest->uXferSize, pRequest->uActLength);
    }
    lastRxDmaIrqEpCompleteSeqno = irqSeqno;
    lastRxDmaIrqEpCompleteXferSize = pRequest->uXferSize;
    lastRxDmaIrqEpCompleteCurXferLength = pRequest->uCurXferLength;
    lastRxDmaIrqEpCompleteActLength = pRequest->uActLength;
    usbPlxTcdRequestComplete(pRequest, S_usbTgtTcdLib_ERP_SUCCESS);
}

// The Rx DMA diagnostics of a DMA end that found a request.
void recordRxDma(const usb_plx_tcd_request* pRequest, const UINT8* buffer, const RxDmaSample& sample, UINT64 irqSeqno)
{
    lastIsrEpStat = sample.uEpStat;
    lastIsrEpAvail = sample.uEpAvail;
    lastIsrEpDmaCount = sample.uDmaCountReg;
    lastIsrEpDmaStat = sample.uDmaStat;
    if (callbackOf(pRequest) == usbTgtMscBulkOutErpCallbackData && pRequest->bDmaActive == 0) {
        printCalledWithoutDmaActive(pRequest, irqSeqno, "usbPlxTcdRxDmaIrqHandler");
    }
    lastRxDmaIrqCallback = callbackWord(callbackOf(pRequest));
    lastRxDmaIrqWasDmaActive = pRequest->bDmaActive;
    previousFirstCBWBytesReceived = lastFirstCBWBytesReceived;
    memcpy(&lastFirstCBWBytesReceived, buffer, kUsbMscCbwSize);
    lastDmaCountReg = sample.uDmaCountReg;
    lastDmaStat = sample.uDmaStat;
}

// The pipe of a data endpoint interrupt, held, or an empty hold after the
// message.
UsbPlxPipeHold dataPipeOf(usb_plx_tcd_data* pTCDData, UINT8 uEpIndex, const char* handler, UINT64 irqSeqno,
                          bool withSeqno)
{
    const char* missing = nullptr;
    if (pTCDData == nullptr) {
        missing = "pTCDData";
    } else if (pTCDData->pPlxCtrl == nullptr) {
        missing = "pPlxCtrl";
    } else if (uEpIndex == 0) {
        missing = "uEpIndex";
    } else if (UsbPlxPipeHold pipe = usbPlxTcdPipeFind(pTCDData, uEpIndex)) {
        return pipe;
    } else {
        missing = "pTCDPipe";
    }
    if (withSeqno) {
        OxaPrintf("%s: Invalid parameter %s is NULL (uEpIndex %x, seqno %llu)\n", handler, missing, uEpIndex, irqSeqno);
    } else {
        usbPlxTcdInvalidParam(handler, missing);
    }
    return {};
}

} // namespace

void usbPlxTcdEpIrqHandler(usb_plx_tcd_data* pTCDData, UINT8 uEpIndex, UINT64 irqSeqno, UINT32 uIrqStat0,
                           UINT32 uIrqStat1, usb_plx_ctrl_ep_reg* epReg)
{
    const UsbPlxPipeHold held = dataPipeOf(pTCDData, uEpIndex, __func__, irqSeqno, false);
    if (!held) {
        return;
    }
    usb_plx_tcd_pipe* pTCDPipe = held.get();
    if (pTCDPipe->uEpDir == USB_ENDPOINT_IN) {
        usbPlxTcdTxEpIrqHandler(pTCDData, pTCDPipe, irqSeqno, uIrqStat0, uIrqStat1, epReg);
    } else {
        usbPlxTcdRxEpIrqHandler(pTCDData, pTCDPipe, irqSeqno, uIrqStat0, uIrqStat1, epReg);
    }
}

void usbPlxTcdDmaIrqHandler(usb_plx_tcd_data* pTCDData, UINT8 uEpIndex, UINT64 irqSeqno, int debugPrint,
                            UINT32 uIrqStat0, UINT32 uIrqStat1, usb_plx_ctrl_ep_reg* epReg)
{
    if (pTCDData != nullptr && pTCDData->pPlxCtrl != nullptr && uEpIndex != 0) {
        USBPLX_VDBG("usbPlxTcdDmaIrqHandler in DMASTAT %x of channel %x\n",
                    usbPlxTcdRegRead(pTCDData->pPlxCtrl, plxDmaReg(uEpIndex, kPlxDmaStat)), uEpIndex);
    }
    const UsbPlxPipeHold held = dataPipeOf(pTCDData, uEpIndex, __func__, irqSeqno, true);
    if (!held) {
        return;
    }
    usb_plx_tcd_pipe* pTCDPipe = held.get();
    const bool in = pTCDPipe->uEpDir == USB_ENDPOINT_IN;
    if (debugPrint != 0) {
        OxaPrintf("%s: calling %s DMA Irq handler for seqno %llu\n", __func__, in ? "TX" : "RX", irqSeqno);
    }
    (void)usbPlxTcdDmaStop(pTCDData, pTCDPipe); // a failed stop is reported by it
    if (in) {
        usbPlxTcdTxDmaIrqHandler(pTCDData, pTCDPipe, irqSeqno, debugPrint, uIrqStat0, uIrqStat1, epReg);
    } else {
        usbPlxTcdRxDmaIrqHandler(pTCDData, pTCDPipe, irqSeqno, debugPrint, uIrqStat0, uIrqStat1, epReg);
    }
}

void usbPlxTcdTxDmaIrqHandler(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe, UINT64 irqSeqno, int debugPrint,
                              UINT32 uIrqStat0, UINT32 uIrqStat1, usb_plx_ctrl_ep_reg* /*epReg*/)
{
    if (!handlerArgsValid(pTCDData, pTCDPipe, __func__)) {
        return;
    }
    usb_plx_ctrl* pPlxCtrl = pTCDData->pPlxCtrl;
    lastTxDmaIrqSeqno = irqSeqno;
    const LiveEp live = liveEp(pPlxCtrl, pTCDPipe);
    usb_plx_tcd_request* pRequest = usbPlxTcdFirstPendingReqGet(pTCDPipe);
    if (pRequest == nullptr) {
        OxaPrintf("%s: No Request pending (irqSeqno %llu, uEpAddr %x, uPhyEpAddr %x, uIrqStat0 %x, uIrqStat1 %x, "
                  "uEpStat %x, uEpAvail %x, uCount %x)\n",
                  __func__, irqSeqno, pTCDPipe->uEpAddr, pTCDPipe->uPhyEpAddr, uIrqStat0, uIrqStat1, live.uEpStat,
                  live.uEpAvail, live.uCount);
        return;
    }
    lastTxDmaIrqCallback = callbackWord(callbackOf(pRequest));
    if (pRequest->bDmaActive == 0) {
        OxaPrintf("%s: request %p no DMA active at irqSeqno %llu\n", __func__, static_cast<void*>(pRequest), irqSeqno);
    }
    pRequest->bDmaActive = 0;
    USBPLX_VDBG("usbPlxTcdTxDmaIrqHandler(): uEpStat %x uEpAvail %x DMAADDR %x C %x\n", live.uEpStat, live.uEpAvail,
                usbPlxTcdRegRead(pPlxCtrl, plxDmaReg(pTCDPipe->uDmaChannel, kPlxDmaAddr)),
                usbPlxTcdRegRead(pPlxCtrl, plxDmaReg(pTCDPipe->uDmaChannel, kPlxDmaCount)));
    const UINT32 first4 = firstFourBytesOf(pRequest);
    if (inRecentUnusualWindow(irqSeqno)) {
        printTxUnusual("recent unusual parameters or SRR", irqSeqno, uIrqStat0, uIrqStat1, live, first4, pRequest);
    } else if (live.uCount != 0) {
        printTxUnusual("unusual uCount or uEpAvail or uEpStat vs.size", irqSeqno, uIrqStat0, uIrqStat1, live, first4,
                       pRequest);
        lastUnusualSeqno = irqSeqno;
    }
    previousFirst4BytesSent = lastFirst4BytesSent;
    previousSentSize = lastSentSize;
    lastFirst4BytesSent = first4;
    lastSentSize = pRequest->uXferSize;

    pRequest->uActLength += pRequest->uCurXferLength;
    if (pRequest->pCurrentBuffer != nullptr) {
        pRequest->pCurrentBuffer += pRequest->uCurXferLength;
    }
    (void)semTake(pTCDPipe->pPipeSyncMutex, WAIT_FOREVER); // a mutex taken without time-out
    pTCDPipe->status &= ~USBTGT_PIPE_STATUS_PROCESSING;
    (void)semGive(pTCDPipe->pPipeSyncMutex);

    // A full step with bytes left continues; a short step ends the transfer.
    if (pRequest->uCurXferLength >= pTCDPipe->uMaxPacketSize && pRequest->uActLength != pRequest->uXferSize) {
        OxaPrintf("%s: didn't complete request %p seqno %llu xferSize=%x curXferLength=%x actLength=%x "
                  "maxPacketSize=%x\n",
                  __func__, static_cast<void*>(pRequest), irqSeqno, pRequest->uXferSize, pRequest->uCurXferLength,
                  pRequest->uActLength, pTCDPipe->uMaxPacketSize);
    } else {
        USBPLX_VDBG("usbPlxTcdTxDmaIrqHandler callback uActLength %x uXferSize %x\n", pRequest->uActLength,
                    pRequest->uXferSize);
        if (debugPrint != 0 || pRequest->uActLength != pRequest->uXferSize) {
            OxaPrintf("%s: completing req from irqSeqno %llu with xfersize %x, actLen %x, status success\n", __func__,
                      irqSeqno, pRequest->uXferSize, pRequest->uActLength);
        }
        usbPlxTcdRequestComplete(pRequest, S_usbTgtTcdLib_ERP_SUCCESS);
    }
    if (usbPlxTcdFirstPendingReqGet(pTCDPipe) != nullptr) {
        (void)usbPlxTcdPipeProcessStart(pTCDData, pTCDPipe); // it reports its own failures
    }
}

void usbPlxTcdTxEpIrqHandler(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe, UINT64 irqSeqno, UINT32 uIrqStat0,
                             UINT32 uIrqStat1, usb_plx_ctrl_ep_reg* epReg)
{
    if (!handlerArgsValid(pTCDData, pTCDPipe, __func__)) {
        return;
    }
    usb_plx_ctrl* pPlxCtrl = pTCDData->pPlxCtrl;
    lastTxEpIrqSeqno = irqSeqno;
    usb_plx_tcd_request* pRequest = usbPlxTcdFirstPendingReqGet(pTCDPipe);
    if (pRequest == nullptr) {
        USBPLX_VDBG("usbPlxTcdTxEpIrqHandler(): No Request pending\n");
        OxaPrintf("%s: no request found on endpoint %x, TCD data %x, irqSeqno %llu\n", __func__, pTCDPipe->uPhyEpAddr,
                  word(pTCDData), irqSeqno);
        return;
    }
    lastTxEpIrqCallback = callbackWord(callbackOf(pRequest));
    OxaPrintf("%s: Is this rare?  irqSeqno=%llu, uIrqStat0=%x, uIrqStat1=%x\n", __func__, irqSeqno, uIrqStat0,
              uIrqStat1);
    USBPLX_VDBG("usbPlxTcdTxEpIrqHandler(): uEpStat %x uEpAvail %x Ep %x [%x]\n",
                usbPlxTcdRegRead(pPlxCtrl, plxEpReg(pTCDPipe->uPhyEpAddr, kPlxEpStat)),
                usbPlxTcdRegRead(pPlxCtrl, plxEpReg(pTCDPipe->uPhyEpAddr, kPlxEpAvail)), pTCDPipe->uPhyEpAddr,
                pTCDPipe->uEpAddr);
    if ((epReg[pTCDPipe->uPhyEpAddr].uEpStat & kPlxEpStatTransmitted) == 0) {
        return;
    }
    pRequest->uActLength += pRequest->uCurXferLength;
    pRequest->pCurrentBuffer += pRequest->uCurXferLength;
    if (pRequest->uCurXferLength < pTCDPipe->uMaxPacketSize || pRequest->uActLength == pRequest->uXferSize) {
        USBPLX_VDBG("usbPlxTcdTxEpIrqHandler(): callback [Cur %x Max %x Act %x Xfer %x ]\n", pRequest->uCurXferLength,
                    pTCDPipe->uMaxPacketSize, pRequest->uActLength, pRequest->uXferSize);
        usbPlxTcdRequestComplete(pRequest, S_usbTgtTcdLib_ERP_SUCCESS);
        if (usbPlxTcdFirstPendingReqGet(pTCDPipe) != nullptr) {
            OxaPrintf("%s: Issued a second request\n", __func__);
            (void)usbPlxTcdPipeProcessStart(pTCDData, pTCDPipe); // it reports its own failures
        }
        return;
    }
    pRequest->uCurXferLength = std::min<UINT32>(pRequest->uXferSize - pRequest->uActLength, pTCDPipe->uMaxPacketSize);
    USBPLX_VDBG("usbPlxTcdTxEpIrqHandler(): Issue more data %x\n", pRequest->uCurXferLength);
    usbPlxTcdFIFOWrite(pPlxCtrl, pRequest->pCurrentBuffer, pRequest->uCurXferLength, pTCDPipe->uPhyEpAddr);
}

void usbPlxTcdRxEpIrqHandler(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe, UINT64 irqSeqno, UINT32 uIrqStat0,
                             UINT32 uIrqStat1, usb_plx_ctrl_ep_reg* /*epReg*/)
{
    if (!handlerArgsValid(pTCDData, pTCDPipe, __func__)) {
        return;
    }
    lastRxEpIrqSeqno = irqSeqno;
    usb_plx_tcd_request* pRequest = usbPlxTcdFirstPendingReqGet(pTCDPipe);
    if (pRequest == nullptr) {
        // The data stays in the FIFO until a request is started.
        USBPLX_VDBG("usbPlxTcdRxEpIrqHandler(): No Request pending \n");
        OxaPrintf("%s: no request found on endpoint %x, TCD data %x, irqSeqno %llu (but not setting "
                  "USBTGT_PIPE_STATUS_DATA_PENDING)\n",
                  __func__, pTCDPipe->uPhyEpAddr, word(pTCDData), irqSeqno);
        return;
    }
    lastRxEpIrqCallback = callbackWord(callbackOf(pRequest));
    if (pRequest->bDmaActive != 0) {
        // The DMA interrupt finishes the request.
        lastRxEpIrqDmaActiveReturnSeqno = irqSeqno;
        USBPLX_DBG("usbPlxTcdRxEpIrqHandler(): DMA for this request is pending\n");
        return;
    }
    const LiveEp live = liveEp(pTCDData->pPlxCtrl, pTCDPipe);
    if (live.uCount != 0) {
        OxaPrintf("%s: unusual uCount; seqno %llu, uIrqStat0 %x, uIrqStat1 %x, targCallback=%p, bDmaActive=%d, "
                  "curLen=%x, actLen=%x, xferSize=%x, uEpStat=%x, uEpAvail=%x, uEpCount=%x\n",
                  __func__, irqSeqno, uIrqStat0, uIrqStat1, callbackWord(callbackOf(pRequest)), pRequest->bDmaActive,
                  pRequest->uCurXferLength, pRequest->uActLength, pRequest->uXferSize, live.uEpStat, live.uEpAvail,
                  live.uCount);
        usbPlxTcdStateReport("...");
    }
    if (callbackOf(pRequest) == usbTgtMscBulkOutErpCallbackData) {
        printCalledWithoutDmaActive(pRequest, irqSeqno, __func__);
    }
    OxaPrintf("%s: Called without bDmaActive; targCallback=%p, uXferSize=%lx, irqSeqno=%llu, bDmaActive=%d\n", __func__,
              callbackWord(callbackOf(pRequest)), static_cast<unsigned long>(pRequest->uXferSize), irqSeqno,
              pRequest->bDmaActive);
    usbPlxTcdRequestComplete(pRequest, S_usbTgtTcdLib_ERP_CANCELED);
}

void usbPlxTcdRxDmaIrqHandler(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe, UINT64 irqSeqno, int debugPrint,
                              UINT32 uIrqStat0, UINT32 uIrqStat1, usb_plx_ctrl_ep_reg* epReg)
{
    if (!handlerArgsValid(pTCDData, pTCDPipe, __func__)) {
        return;
    }
    usb_plx_ctrl* pPlxCtrl = pTCDData->pPlxCtrl;
    lastRxDmaIrqSeqno = irqSeqno;
    const RxDmaSample sample = rxDmaSampleOf(epReg[pTCDPipe->uPhyEpAddr]);
    usb_plx_tcd_request* pRequest = usbPlxTcdFirstPendingReqGet(pTCDPipe);
    const UINT8* buffer = pRequest != nullptr && pRequest->pCurrentBuffer != nullptr
                              ? pRequest->pCurrentBuffer
                              : reinterpret_cast<const UINT8*>(&zeroBuf);
    if (inRecentUnusualWindow(irqSeqno)) {
        const WriteParams params = writeParamsOf(buffer);
        OxaPrintf("%s: logging because of recent unusual parameters or SRR; seqno %llu, uIrqStat0 %x, uIrqStat1 %x, "
                  "uEpStat=%x, uEpAvail=%x, uEpCount=%x, uDmaCountReg=%x, uDmaStat=%x, lastDmaCountReg=%x, "
                  "lastDmaStat=%x, startLBA %llu, numBlks %u\n",
                  __func__, irqSeqno, uIrqStat0, uIrqStat1, sample.uEpStat, sample.uEpAvail, sample.uCount,
                  sample.uDmaCountReg, sample.uDmaStat, lastDmaCountReg, lastDmaStat, params.startLBA, params.numBlks);
        printCbw("buffer", *reinterpret_cast<const usbMscCbw*>(buffer));
    }
    if (pRequest == nullptr) {
        OxaPrintf("%s: No Request pending (irqSeqno %llu, uEpAddr %x, uPhyEpAddr %x), but not setting "
                  "USBTGT_PIPE_STATUS_DATA_PENDING\n",
                  __func__, irqSeqno, pTCDPipe->uEpAddr, pTCDPipe->uPhyEpAddr);
        // The next arriving packet raises an endpoint interrupt again.
        usbPlxTcdRegWrite(pPlxCtrl, plxEpReg(pTCDPipe->uPhyEpAddr, kPlxEpIrqEnb), kPlxEpIrqEnbOut);
        usbPlxTcdRegModify(pPlxCtrl, kPlxPciIrqEnb0, 0, plxIrq0Ep(pTCDPipe->uPhyEpAddr));
        lastDmaCountReg = sample.uDmaCountReg;
        lastDmaStat = sample.uDmaStat;
        return;
    }
    if (rxDmaUnusual(sample, pRequest)) {
        reportRxDmaUnusual(pRequest, buffer, sample, irqSeqno);
    }
    recordRxDma(pRequest, buffer, sample, irqSeqno);
    if (rxDmaAcceptable(pRequest, sample, irqSeqno)) {
        completeRxDma(pPlxCtrl, pTCDPipe, pRequest, sample, irqSeqno, debugPrint);
        return;
    }
    OxaPrintf("%s: ERROR: DMA did not complete normally; uEpAvail=0 (%x), uCount %x, uEpStat %x, seqno %llu; "
              "canceling request with xferSize %x, curXferLength %x, and callback %p...\n",
              __func__, sample.uEpAvail, sample.uCount, sample.uEpStat, irqSeqno, pRequest->uXferSize,
              pRequest->uCurXferLength, callbackWord(callbackOf(pRequest)));
    usbPlxTcdStateReport("...");
    usbPlxTcdRequestComplete(pRequest, S_usbTgtTcdLib_ERP_CANCELED);
}
