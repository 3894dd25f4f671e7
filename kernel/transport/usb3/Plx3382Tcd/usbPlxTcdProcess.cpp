// Request processing of the PLX controller driver: the scheduler, the
// endpoint-0 stage machine's submission side, IN and OUT data requests, the
// FIFO routines, flushing a pipe and turning the data endpoints off.
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdProcess.h"

#include <cstdint>

#include "kernel/base/oxaPrintf.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcd.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdDma.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdLog.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdRequest.h"
#include "kernel/transport/usb3/massStorage/usbMscBot.h"
#include "kernel/transport/usb3/target/usbTgtLock.h"
#include "platform/board/usb3382Regs.h"
#include "platform/vx/cacheLib.h"

UINT8 uCvCase10Flag = 0;
UINT32 lastSentCSWTag = 0;

namespace {

constexpr UINT32 kWordBytes = 4;
constexpr UINT8 kSetAddressRequest = 5;
constexpr UINT8 kAddressToApply = 0x80;
constexpr UINT8 kDirectionIn = 0x80;
constexpr UINT32 kSetupLength = 8;
constexpr UINT32 kEp0PlainFullPacket = 64;
constexpr int kCase10Polls = 1000;
constexpr UINT8 kCase10Armed = 1;
constexpr UINT8 kCase10Fired = 2;
constexpr UINT8 kCase10Ep = 1;
constexpr UINT32 kDataEpFirst = 1;
constexpr UINT32 kDataEpLast = 4;
constexpr UINT32 kDedicatedEpRegs[] = {vx::kPlxCfgOutDepCfg, vx::kPlxCfgInDepCfg,  vx::kPlxPciOutDepCfg,
                                       vx::kPlxPciInDepCfg,  vx::kPlxStatInDepCfg, vx::kPlxDedicatedLast};

// What every processing step needs: the instance with its controller and
// TCD records, the pipe and the request.
bool processable(const char* function, const usb_plx_tcd_data* data, const usb_plx_tcd_pipe* pipe,
                 const usb_plx_tcd_request* request)
{
    return usbPlxTcdPresent(function, data, "pTCDData") &&
           usbPlxTcdPresent(function, data->pPlxCtrl, "pTCDData->pPlxCtrl") &&
           usbPlxTcdPresent(function, data->pTcd, "pTCDData->pTcd") && usbPlxTcdPresent(function, pipe, "pTCDPipe") &&
           usbPlxTcdPresent(function, request, "pRequest");
}

UINT32 bytesLeft(const usb_plx_tcd_request* request) { return request->uXferSize - request->uActLength; }

UINT32 packetOf(const usb_plx_tcd_request* request, const usb_plx_tcd_pipe* pipe)
{
    UINT32 left = bytesLeft(request);
    return left < pipe->uMaxPacketSize ? left : pipe->uMaxPacketSize;
}

void advance(usb_plx_tcd_request* request, UINT32 bytes)
{
    request->uActLength += bytes;
    request->pCurrentBuffer += bytes;
}

UINT64 currentSeqno() { return getCurrentPlxTcdInterruptSeqno(); }

void* targCallbackOf(const usb_plx_tcd_request* request)
{
    return request->pErp != nullptr ? reinterpret_cast<void*>(request->pErp->targCallback) : nullptr;
}

// The endpoint's interrupt on again for the FIFO path.
void endpointIrqOn(const usb_plx_ctrl* ctrl, UINT8 ep, UINT32 enable)
{
    usbPlxTcdRegWrite(ctrl, vx::plxEpReg(ep, vx::kPlxEpIrqEnb), enable);
    usbPlxTcdRegModify(ctrl, vx::kPlxPciIrqEnb0, 0, vx::plxIrq0Ep(ep));
}

// --- Endpoint 0 ---

// The SETUP packet into the request's buffer, and the stage it leads to.
void takeSetup(usb_plx_tcd_data* data, usb_plx_tcd_request* request)
{
    const usb_plx_ctrl* ctrl = data->pPlxCtrl;
    UINT32 setup0123 = usbPlxTcdRegRead(ctrl, vx::kPlxSetup0123);
    UINT32 setup4567 = usbPlxTcdRegRead(ctrl, vx::kPlxSetup4567);
    UINT8 packet[kSetupLength];
    for (UINT32 i = 0; i < kWordBytes; ++i) {
        packet[i] = UINT8(setup0123 >> (8 * i));
        packet[kWordBytes + i] = UINT8(setup4567 >> (8 * i));
    }
    // A buffer shorter than the packet takes what fits.
    UINT32 bytes = request->uXferSize < kSetupLength ? request->uXferSize : kSetupLength;
    for (UINT32 i = 0; i < bytes && request->pCurrentBuffer != nullptr; ++i) {
        request->pCurrentBuffer[i] = packet[i];
    }
    request->uActLength = bytes;
    if (request->pCurrentBuffer != nullptr) {
        request->pCurrentBuffer += kWordBytes;
    }
    UINT8 requestType = UINT8(setup0123);
    UINT8 bRequest = UINT8(setup0123 >> 8);
    UINT16 wValue = UINT16(setup0123 >> 16);
    UINT16 wLength = UINT16(setup4567 >> 16);
    if (wLength == 0) {
        data->ep0Stage = USB_TCD_EP0_STAGE_STATUS_IN;
        if (bRequest == kSetAddressRequest) {
            data->pTcd->uAddrToSet = UINT8(wValue | kAddressToApply);
        }
    } else if ((requestType & kDirectionIn) != 0) {
        data->ep0Stage = USB_TCD_EP0_STAGE_DATA_IN;
    } else {
        data->ep0Stage = USB_TCD_EP0_STAGE_DATA_OUT;
    }
    usbPlxTcdRegWrite(ctrl, vx::plxEpReg(0, vx::kPlxEpStat), ctrl->epReg[0].uEpStat);
}

// OUT data of a control transfer that arrived before its request.
void takeEp0Data(usb_plx_tcd_data* data, usb_plx_tcd_pipe* pipe, usb_plx_tcd_request* request)
{
    usb_plx_ctrl* ctrl = data->pPlxCtrl;
    UINT32 latched = ctrl->epReg[0].uEpStat;
    if ((latched & vx::kPlxEpStatFifoCountOrFull) == 0 && ctrl->epReg[0].uEpAvail == kEp0PlainFullPacket) {
        return;
    }
    OxaPrintf("%s: Reading %x bytes from FIFO for request %p (targCallback %p, uXferSize %x) irqSeqno %llu\n", __func__,
              bytesLeft(request), static_cast<void*>(request), targCallbackOf(request), request->uXferSize,
              static_cast<unsigned long long>(currentSeqno()));
    request->uCurXferLength = usbPlxTcdFIFORead(ctrl, request->pCurrentBuffer, bytesLeft(request), 0);
    usbPlxTcdRegWrite(ctrl, vx::plxEpReg(0, vx::kPlxEpStat), latched);
    advance(request, request->uCurXferLength);
    if (request->uCurXferLength >= pipe->uMaxPacketSize && request->uActLength < request->uXferSize) {
        return;
    }
    data->ep0Stage = USB_TCD_EP0_STAGE_STATUS_IN;
    (void)usbPlxTcdRequestComplete(request, S_usbTgtTcdLib_ERP_SUCCESS);
}

// --- IN data ---

// The diagnostic switch's look for a packet waiting on endpoint 1; true when
// it found one and sent the request back.
bool case10Restarted(const usb_plx_ctrl* ctrl, usb_plx_tcd_request* request)
{
    if (uCvCase10Flag != kCase10Armed) {
        return false;
    }
    for (int i = 0; i < kCase10Polls; ++i) {
        UINT32 stat = usbPlxTcdRegRead(ctrl, vx::plxEpReg(kCase10Ep, vx::kPlxEpStat));
        UINT32 avail = usbPlxTcdRegRead(ctrl, vx::plxEpReg(kCase10Ep, vx::kPlxEpAvail));
        if (avail != 0 || (stat & vx::kPlxEpStatFifoEmpty) == 0) {
            USBPLX_DBG(" We received packet in EP 1 with length as 0x%X?", avail);
            uCvCase10Flag = kCase10Fired;
            (void)usbPlxTcdRequestComplete(request, S_usbTgtTcdLib_ERP_RESTART);
            return true;
        }
    }
    return false;
}

// --- OUT data ---

// OUT data already waiting in the FIFO, taken without DMA.
void takePendingOut(usb_plx_tcd_data* data, usb_plx_tcd_pipe* pipe, usb_plx_tcd_request* request)
{
    const usb_plx_ctrl* ctrl = data->pPlxCtrl;
    UINT8 ep = pipe->uPhyEpAddr;
    {
        UsbTgtLock lock(pipe->pPipeSyncMutex);
        pipe->status &= ~USBTGT_PIPE_STATUS_DATA_PENDING;
    }
    UINT32 stat = usbPlxTcdRegRead(ctrl, vx::plxEpReg(ep, vx::kPlxEpStat));
    UINT32 avail = usbPlxTcdRegRead(ctrl, vx::plxEpReg(ep, vx::kPlxEpAvail));
    USBPLX_VDBG("usbPlxTcdRxRequestProcess() Get the Avail %x", avail);
    request->uCurXferLength = usbPlxTcdFIFORead(data->pPlxCtrl, request->pCurrentBuffer, bytesLeft(request), ep);
    OxaPrintf("%s: ERROR: transferring %x bytes to data-out request, seqno %llu\n", __func__, request->uCurXferLength,
              static_cast<unsigned long long>(currentSeqno()));
    advance(request, request->uCurXferLength);
    if (request->uActLength != 0 && request->uActLength % pipe->uMaxPacketSize == 0 &&
        request->uActLength < request->uXferSize) {
        return;
    }
    endpointIrqOn(ctrl, ep, vx::kPlxEpIrqEnbOut);
    usbPlxTcdRegWrite(ctrl, vx::plxEpReg(ep, vx::kPlxEpStat), stat);
    if (request->uActLength == 0) {
        OxaPrintf("%s: uActLength 0, uCurXferLength %u, uXferSize %u\n", __func__, request->uCurXferLength,
                  request->uXferSize);
    }
    (void)usbPlxTcdRequestComplete(request, S_usbTgtTcdLib_ERP_SUCCESS);
}

} // namespace

STATUS usbPlxTcdSchedule(usb_plx_tcd_data* pTCDData)
{
    if (!usbPlxTcdPresent(__func__, pTCDData, "pTCDData")) {
        return ERROR;
    }
    DL_NODE* node = vx::dllFirst(&pTCDData->tcdPipeList);
    while (node != nullptr) {
        DL_NODE* next = vx::dllNext(node);
        usb_plx_tcd_pipe* pipe = usbPlxTcdPipeOf(node);
        USBPLX_VDBG("usbPlxTcdSchedule pipe %p status 0x%X", static_cast<void*>(pipe), pipe->status);
        if ((pipe->status & (USBTGT_PIPE_STATUS_PROCESSING | USBTGT_PIPE_STATUS_DELETING)) == 0) {
            (void)usbPlxTcdPipeProcessStart(pTCDData, pipe);
        }
        node = next;
    }
    return OK;
}

STATUS usbPlxTcdPipeProcessStart(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe)
{
    if (!usbPlxTcdPresent(__func__, pTCDData, "pTCDData") || !usbPlxTcdPresent(__func__, pTCDPipe, "pTCDPipe")) {
        return ERROR;
    }
    usb_plx_tcd_request* request = usbPlxTcdFirstPendingReqGet(pTCDPipe);
    if (request == nullptr) {
        USBPLX_WARN("No pending request on this pipe need be process");
        return ERROR;
    }
    {
        UsbTgtLock lock(pTCDPipe->pPipeSyncMutex);
        if ((pTCDPipe->status & USBTGT_PIPE_STATUS_PROCESSING) != 0) {
            return OK;
        }
        pTCDPipe->status |= USBTGT_PIPE_STATUS_PROCESSING;
    }
    if (pTCDPipe->uEpType == vx::kPlxEpTypeControl) {
        (void)usbPlxTcdEp0RequestProcess(pTCDData, pTCDPipe, request);
    } else if (pTCDPipe->uEpDir == vx::kPlxEpCfgDirIn) {
        (void)usbPlxTcdTxRequestProcess(pTCDData, pTCDPipe, request);
    } else {
        (void)usbPlxTcdRxRequestProcess(pTCDData, pTCDPipe, request);
    }
    return OK;
}

STATUS usbPlxTcdEp0RequestProcess(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe, usb_plx_tcd_request* pRequest)
{
    if (!processable(__func__, pTCDData, pTCDPipe, pRequest)) {
        return ERROR;
    }
    usb_plx_ctrl* ctrl = pTCDData->pPlxCtrl;
    usb_tcd_ep0_stage stage = pTCDData->ep0Stage;
    UINT16 pid = pRequest->uPid;
    if (pid == USB_PID_SETUP && stage != USB_TCD_EP0_STAGE_IDLE && stage != USB_TCD_EP0_STAGE_SETUP &&
        stage != USB_TCD_EP0_STAGE_SETUP_PEND) {
        // A new control transfer replaces the one under way.
        pTCDData->ep0Stage = USB_TCD_EP0_STAGE_SETUP;
        (void)usbPlxTcdRequestComplete(pRequest, S_usbTgtTcdLib_ERP_SUCCESS);
    } else if (stage == USB_TCD_EP0_STAGE_DATA_IN && pid == USB_PID_IN) {
        pRequest->uCurXferLength = packetOf(pRequest, pTCDPipe);
        usbPlxTcdRegWrite(ctrl, vx::plxEpReg(0, vx::kPlxEpCfg), vx::kPlxEpCfgDirIn);
        OxaPrintf("%s: Writing %x bytes to FIFO for request %p (targCallback %p, uXferSize %x) irqSeqno %llu\n",
                  __func__, pRequest->uCurXferLength, static_cast<void*>(pRequest), targCallbackOf(pRequest),
                  pRequest->uXferSize, static_cast<unsigned long long>(currentSeqno()));
        usbPlxTcdFIFOWrite(ctrl, pRequest->pCurrentBuffer, pRequest->uCurXferLength, 0);
    } else if (stage == USB_TCD_EP0_STAGE_STATUS_IN && pid == USB_PID_IN) {
        USBPLX_DBG("usbPlxTcdEp0RequestProcess(): STATUS_IN uXferSize 0x%X ack 0x%X stat %x", pRequest->uXferSize,
                   pRequest->uActLength, ctrl->epReg[0].uEpStat);
    } else if (stage == USB_TCD_EP0_STAGE_SETUP_PEND) {
        if (pid != USB_PID_SETUP) {
            (void)usbPlxTcdRequestComplete(pRequest, S_usbTgtTcdLib_ERP_RESTART);
        } else {
            takeSetup(pTCDData, pRequest);
            (void)usbPlxTcdRequestComplete(pRequest, S_usbTgtTcdLib_ERP_SUCCESS);
        }
    } else if (stage == USB_TCD_EP0_STAGE_DATA_OUT_PEND && pid == USB_PID_OUT) {
        takeEp0Data(pTCDData, pTCDPipe, pRequest);
    } else if (stage == USB_TCD_EP0_STAGE_STATUS_OUT_PEND) {
        pTCDData->ep0Stage = USB_TCD_EP0_STAGE_SETUP;
        (void)usbPlxTcdRequestComplete(pRequest, S_usbTgtTcdLib_ERP_SUCCESS);
    }
    return OK;
}

STATUS usbPlxTcdTxRequestProcess(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe, usb_plx_tcd_request* pRequest)
{
    if (!processable(__func__, pTCDData, pTCDPipe, pRequest)) {
        return ERROR;
    }
    usb_plx_ctrl* ctrl = pTCDData->pPlxCtrl;
    pTCDPipe->uDmaChannel = pTCDPipe->uPhyEpAddr;
    bool aligned = reinterpret_cast<uintptr_t>(pRequest->pCurrentBuffer) % kWordBytes == 0;
    bool byDma = pTCDPipe->uDmaChannel != USB_PLX_NO_DMA_CHANNEL && aligned && pRequest->uXferSize != 0;
    bool chain = usbPlxTcdRequestCarriesChain(pRequest);
    if (byDma) {
        pRequest->uCurXferLength = bytesLeft(pRequest);
        if (chain) {
            (void)vx::cacheFlush(DATA_CACHE, pRequest->pScatDesc,
                                 sizeof(usb_plx_scat_dma_desc) * pRequest->uErpBufCount);
        } else {
            (void)vx::cacheFlush(DATA_CACHE, pRequest->pCurrentBuffer, pRequest->uCurXferLength);
        }
        USBPLX_VDBG("usbPlxTcdTxRequestProcess Dma start pCurrentBuffer %p",
                    static_cast<void*>(pRequest->pCurrentBuffer));
    }
    if (case10Restarted(ctrl, pRequest)) {
        return OK;
    }
    if (pRequest->pErp != nullptr && pRequest->pErp->targCallback == usbTgtMscBulkInErpCallbackCSW) {
        lastSentCSWTag = lastSetCSWTag;
    }
    if (byDma && usbPlxTcdDmaStart(pTCDData, pTCDPipe, pRequest) == OK) {
        return OK;
    }
    if (chain) {
        // A chain has no buffer of its own for the FIFO to take.
        OxaPrintf("%s: DMA start failed for the chain of request %p\n", __func__, static_cast<void*>(pRequest));
        (void)usbPlxTcdRequestComplete(pRequest, S_usbTgtTcdLib_GENERAL_FAULT);
        return OK;
    }
    UINT8 ep = pTCDPipe->uPhyEpAddr;
    endpointIrqOn(ctrl, ep, vx::kPlxEpIrqEnbIn);
    pRequest->uCurXferLength = packetOf(pRequest, pTCDPipe);
    USBPLX_VDBG("usbPlxTcdTxRequestProcess PIO start pCurrentBuffer %p", static_cast<void*>(pRequest->pCurrentBuffer));
    usbPlxTcdFIFOWrite(ctrl, pRequest->pCurrentBuffer, pRequest->uCurXferLength, ep);
    return OK;
}

STATUS usbPlxTcdRxRequestProcess(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe, usb_plx_tcd_request* pRequest)
{
    if (!processable(__func__, pTCDData, pTCDPipe, pRequest)) {
        return ERROR;
    }
    if ((pTCDPipe->status & USBTGT_PIPE_STATUS_DATA_PENDING) != 0) {
        takePendingOut(pTCDData, pTCDPipe, pRequest);
        return OK;
    }
    USBPLX_DBG("usbPlxTcdRxRequestProcess pipe %p with pRequest %p uCurXferLength %x", static_cast<void*>(pTCDPipe),
               static_cast<void*>(pRequest), bytesLeft(pRequest));
    pRequest->uCurXferLength = bytesLeft(pRequest);
    // A failed start is reported by the DMA side; the request waits.
    (void)usbPlxTcdDmaStart(pTCDData, pTCDPipe, pRequest);
    USBPLX_VDBG("usbPlxTcdRxRequestProcess pipe %p with pRequest %p", static_cast<void*>(pTCDPipe),
                static_cast<void*>(pRequest));
    return OK;
}

// --- FIFO ---

void usbPlxTcdFIFOWrite(usb_plx_ctrl* pPlxCtrl, const UINT8* pSrcBuffer, UINT32 uCount, UINT8 uEpIndex)
{
    if (!usbPlxTcdPresent(__func__, pPlxCtrl, "pPlxCtrl") ||
        (uCount != 0 && !usbPlxTcdPresent(__func__, pSrcBuffer, "pSrcBuffer"))) {
        return;
    }
    USBPLX_VDBG("usbPlxTcdFIFOWrite(): Write 0x%X bytes to the FIFO of EP %d", uCount, uEpIndex);
    // A full packet ends by itself; anything shorter needs a last word.
    bool lastWord = uCount != pPlxCtrl->epReg[uEpIndex].uEpMaxPktSize;
    UINT32 cfgReg = vx::plxEpReg(uEpIndex, vx::kPlxEpCfg);
    UINT32 dataReg = vx::plxEpReg(uEpIndex, vx::kPlxEpData);
    if (uCount >= kWordBytes) {
        usbPlxTcdRegModify(pPlxCtrl, cfgReg, 0, vx::kPlxEpCfgByteCountWord);
    }
    UINT32 left = uCount;
    const UINT8* source = pSrcBuffer;
    for (; left >= kWordBytes; left -= kWordBytes, source += kWordBytes) {
        UINT32 word = UINT32(source[0]) | UINT32(source[1]) << 8 | UINT32(source[2]) << 16 | UINT32(source[3]) << 24;
        usbPlxTcdRegWrite(pPlxCtrl, dataReg, word);
    }
    if (left == 0 && !lastWord) {
        return;
    }
    usbPlxTcdRegModify(pPlxCtrl, cfgReg, vx::kPlxEpCfgByteCountMask, left << vx::kPlxEpCfgByteCountShift);
    UINT32 word = 0;
    for (UINT32 i = 0; i < left; ++i) {
        word |= UINT32(source[i]) << (8 * i);
    }
    usbPlxTcdRegWrite(pPlxCtrl, dataReg, word);
}

UINT32 usbPlxTcdFIFORead(usb_plx_ctrl* pPlxCtrl, UINT8* pDisBuffer, UINT32 uCount, UINT8 uEpIndex)
{
    if (!usbPlxTcdPresent(__func__, pPlxCtrl, "pPlxCtrl") || !usbPlxTcdPresent(__func__, pDisBuffer, "pDisBuffer")) {
        return 0;
    }
    UINT32 avail = usbPlxTcdRegRead(pPlxCtrl, vx::plxEpReg(uEpIndex, vx::kPlxEpAvail));
    UINT32 count = avail < uCount ? avail : uCount;
    USBPLX_VDBG("usbPlxTcdFIFORead(): To read 0x%X bytes From EP %d FIFO, available 0x%X", count, uEpIndex, avail);
    UINT32 dataReg = vx::plxEpReg(uEpIndex, vx::kPlxEpData);
    UINT32 done = 0;
    while (done < count) {
        UINT32 word = usbPlxTcdRegRead(pPlxCtrl, dataReg);
        for (UINT32 i = 0; i < kWordBytes && done < count; ++i, ++done) {
            pDisBuffer[done] = UINT8(word >> (8 * i));
        }
    }
    return count;
}

// --- Pipes and endpoints ---

void usbPlxTcdPipeFlush(usb_plx_tcd_pipe* pTCDPipe, int status)
{
    if (!usbPlxTcdPresent(__func__, pTCDPipe, "pTCDPipe")) {
        return;
    }
    // Only the requests pending now: a callback may queue more at the tail.
    int pending = 0;
    {
        UsbTgtLock lock(pTCDPipe->pPipeSyncMutex);
        pending = vx::dllCount(&pTCDPipe->pendingReqList);
    }
    for (int i = 0; i < pending; ++i) {
        usb_plx_tcd_request* request = usbPlxTcdFirstPendingReqGet(pTCDPipe);
        if (request == nullptr) {
            break;
        }
        USBPLX_VDBG("usbPlxTcdPipeFlush(): pRequest %p pTCDPipe %p status 0x%X", static_cast<void*>(request),
                    static_cast<void*>(pTCDPipe), status);
        (void)usbPlxTcdRequestComplete(request, status);
    }
    UsbTgtLock lock(pTCDPipe->pPipeSyncMutex);
    USBPLX_VDBG("usbPlxTcdPipeFlush(): free %d request", vx::dllCount(&pTCDPipe->freeReqList));
    while (!vx::dllEmpty(&pTCDPipe->freeReqList)) {
        usbPlxTcdRequestDestroy(pTCDPipe, usbPlxTcdRequestOf(vx::dllFirst(&pTCDPipe->freeReqList)));
    }
}

void usbPlxTcdDisableDataEps(usb_plx_ctrl* pPlxCtrl)
{
    if (!usbPlxTcdPresent(__func__, pPlxCtrl, "pPlxCtrl")) {
        return;
    }
    USBPLX_VDBG("usbPlxTcdDisableDataEps() Disable all endpoints");
    for (UINT32 ep = kDataEpFirst; ep <= kDataEpLast; ++ep) {
        usbPlxTcdRegWrite(pPlxCtrl, vx::plxEpReg(ep, vx::kPlxEpCfg), 0);
    }
    for (UINT32 reg : kDedicatedEpRegs) {
        usbPlxTcdRegWrite(pPlxCtrl, reg, 0);
    }
    // The endpoint sides whose state word takes part in transfers.
    auto takesPart = [](UINT32 index) {
        return (index >= 2 && index <= 9) || (index >= 14 && index <= 17) || index == 19 || index == 21;
    };
    for (UINT32 index = 0; index < vx::kPlxEpStateIndexes; ++index) {
        usbPlxTcdRegStore8(pPlxCtrl, vx::kPlxEpStateCmd, UINT8(index));
        if (takesPart(index)) {
            usbPlxTcdRegModify(pPlxCtrl, vx::kPlxEpStateWord, vx::kPlxEpStateEnabled, 0);
            usbPlxTcdRegModify(pPlxCtrl, vx::kPlxEpStateCmd, 0, vx::kPlxEpStateCommit);
        }
    }
    USBPLX_VDBG("usbPlxTcdDisableDataEps() : Done");
}

void usbPlxTcdEnableDataEpsAsZero(usb_plx_ctrl*) { OxaPrintf("Skip usbPlxTcdEnableDataEpsAsZero\n"); }
