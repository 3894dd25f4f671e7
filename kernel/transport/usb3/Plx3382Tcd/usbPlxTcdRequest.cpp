// Pipes, ERP submission and cancellation, and request completion of the
// PLX controller driver.
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdRequest.h"

#include "kernel/base/oxaPrintf.h"
#include "kernel/services/fatalErrorPolicy.h"
#include "kernel/transport/usb3/Plx3382Tcd/oxUncached.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcd.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdDma.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdIsr.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdLog.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdProcess.h"
#include "kernel/transport/usb3/massStorage/usbMscBot.h"
#include "kernel/transport/usb3/target/usbTgtControl.h"
#include "kernel/transport/usb3/target/usbTgtLock.h"
#include "platform/board/usb3382Regs.h"
#include "platform/vx/cacheLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

constexpr int kPipeMutexOptions = vx::SEM_Q_PRIORITY | vx::SEM_DELETE_SAFE | vx::SEM_INVERSION_SAFE;
constexpr UINT16 kMaxPacketMask = 0x7FF;
constexpr UINT16 kNumTransShift = 11;
constexpr UINT16 kNumTransMask = 0x3;
constexpr UINT8 kEpTypeMask = 0x3;
constexpr UINT8 kEpNumberMask = 0x7F;
// A control endpoint's wMaxPacketSize of 9 is SuperSpeed's 2^9.
constexpr UINT16 kSsControlExponent = 9;
constexpr UINT16 kSsControlMaxPacket = 512;
constexpr int kAssignAbortTicks = 2;
constexpr int kEdrKernelWarning = vx::EDR_FACILITY_KERNEL | vx::EDR_SEVERITY_WARNING;
// A channel's abort ends within microseconds; one that has not ended after
// this long never will, and the buffer it may still write cannot be given
// back.
constexpr int kDmaAbortWaitSeconds = 1;
constexpr const char* kDmaAbortStuck = "USB DMA abort did not end";

// The bulk-only command wrapper as the completion checks it.
constexpr UINT32 kCbwLength = 31;
constexpr UINT32 kCbwSignature = 0x43425355;
constexpr UINT8 kCbwMaxCbLength = 16;
constexpr size_t kCbwTagAt = 4;
constexpr size_t kCbwDataLengthAt = 8;
constexpr size_t kCbwCbLengthAt = 14;

bool isControl(const usb_plx_tcd_pipe* pipe) { return pipe->uEpType == vx::kPlxEpTypeControl; }
bool isIn(const usb_plx_tcd_pipe* pipe) { return pipe->uEpDir == vx::kPlxEpCfgDirIn; }

usb_erp_bfr_list& bufferOf(usb_erp* erp, UINT16 index) { return (&erp->bfrList[0])[index]; }

UINT32 loadLe32(const UINT8* bytes)
{
    return UINT32(bytes[0]) | UINT32(bytes[1]) << 8 | UINT32(bytes[2]) << 16 | UINT32(bytes[3]) << 24;
}

// The token PID of a buffer: its own, or for a data pipe the pipe's
// direction.
UINT16 pidOf(const usb_plx_tcd_pipe* pipe, const usb_erp_bfr_list& buffer)
{
    if (buffer.pid != 0 || isControl(pipe)) {
        return buffer.pid;
    }
    return isIn(pipe) ? USB_PID_IN : USB_PID_OUT;
}

bool scatterGatherWanted(const usb_plx_tcd_data* data, const usb_plx_tcd_pipe* pipe, UINT64 total)
{
    return data->uDmaType == USB_PLX_DMA_TYPE_SCATTER && !isControl(pipe) && isIn(pipe) && total != 0;
}

// Queues the reserved request at the tail of the pipe's pending list.
void queueRequest(usb_plx_tcd_pipe* pipe, usb_plx_tcd_request* request, int queueCase)
{
    UsbTgtLock lock(pipe->pPipeSyncMutex);
    usb_erp* erp = request->pErp;
    if (vx::dllContains(&pipe->pendingReqList, &request->reqNode)) {
        OxaPrintf("%s: FATAL: submitted ERP %p (targCallback=%p, userCallback=%p) with request %p already on "
                  "pipe's pendingReqList (case %d)\n",
                  __func__, static_cast<void*>(erp), reinterpret_cast<void*>(erp->targCallback),
                  reinterpret_cast<void*>(erp->userCallback), static_cast<void*>(request), queueCase);
        return;
    }
    request->pTCDPipe = pipe;
    if (!vx::dllEmpty(&pipe->pendingReqList)) {
        OxaPrintf("%s (case %d): WARN: pipe %p now has multiple requests (added %p for ERP %p targCallback=%p "
                  "userCallback=%p)\n",
                  __func__, queueCase, static_cast<void*>(pipe), static_cast<void*>(request), static_cast<void*>(erp),
                  reinterpret_cast<void*>(erp->targCallback), reinterpret_cast<void*>(erp->userCallback));
    }
    vx::dllAdd(&pipe->pendingReqList, &request->reqNode);
    request->originSeqno = getCurrentPlxTcdInterruptSeqno();
}

// The descriptor array of the request holds at least `count` descriptors.
bool descriptorsReady(usb_plx_tcd_request* request, UINT16 count)
{
    if (request->pScatDesc != nullptr && request->uErpBufCount < count) {
        oxUncachedFree(request->pScatDesc, "pScatDesc");
        request->pScatDesc = nullptr;
    }
    if (request->pScatDesc == nullptr) {
        request->pScatDesc =
            static_cast<usb_plx_scat_dma_desc*>(oxUncachedCalloc(count * sizeof(usb_plx_scat_dma_desc), "pScatDesc"));
        if (request->pScatDesc == nullptr) {
            return false;
        }
        request->uErpBufCount = count;
    }
    return true;
}

// One request carrying the whole IN ERP along a descriptor chain.
STATUS queueChain(usb_plx_tcd_pipe* pipe, usb_erp* erp, UINT32 total)
{
    usb_plx_tcd_request* request = usbPlxTcdRequestReserve(pipe);
    if (request == nullptr) {
        OxaPrintf("%s: usbPlxRequestReserve pRequest fail\n", __func__);
        return ERROR;
    }
    if (!descriptorsReady(request, erp->bfrCount)) {
        (void)usbPlxTcdRequestRelease(pipe, request);
        return ERROR;
    }
    for (UINT16 i = 0; i < erp->bfrCount; ++i) {
        (void)vx::cacheClear(DATA_CACHE, bufferOf(erp, i).pBfr, bufferOf(erp, i).bfrLen);
    }
    usbPlxTcdScatChainFill(request->pScatDesc, erp->bfrList, erp->bfrCount, pipe->uMaxPacketSize, TRUE);
    request->uXferSize = total;
    request->pErp = erp;
    request->uActLength = 0;
    request->pCurrentBuffer = nullptr;
    request->bDmaActive = 0;
    request->uPid = pidOf(pipe, bufferOf(erp, 0));
    queueRequest(pipe, request, 1);
    erp->tcdPtr = request;
    return OK;
}

// Fails the requests already queued for an ERP whose queueing stopped
// half-way.
void failQueued(usb_plx_tcd_pipe* pipe, usb_erp* erp)
{
    UsbTgtLock lock(pipe->pPipeSyncMutex);
    DL_NODE* node = vx::dllFirst(&pipe->pendingReqList);
    while (node != nullptr) {
        DL_NODE* next = vx::dllNext(node);
        usb_plx_tcd_request* request = usbPlxTcdRequestOf(node);
        if (request->pErp == erp) {
            OxaPrintf("%s: FATAL: 'general fault': submitted ERP %p (targCallback=%p, userCallback=%p) with request "
                      "%p already on pipe's pendingReqList\n",
                      __func__, static_cast<void*>(erp), reinterpret_cast<void*>(erp->targCallback),
                      reinterpret_cast<void*>(erp->userCallback), static_cast<void*>(request));
            (void)usbPlxTcdRequestComplete(request, S_usbTgtTcdLib_GENERAL_FAULT);
        }
        node = next;
    }
}

// One request per buffer, in buffer order.
STATUS queueBuffers(usb_plx_tcd_pipe* pipe, usb_erp* erp)
{
    usb_plx_tcd_request* last = nullptr;
    for (UINT16 i = 0; i < erp->bfrCount; ++i) {
        usb_plx_tcd_request* request = usbPlxTcdRequestReserve(pipe);
        if (request == nullptr) {
            OxaPrintf("%s: usbPlxRequestReserve pRequest fail\n", __func__);
            failQueued(pipe, erp);
            return ERROR;
        }
        if (request->pScatDesc != nullptr) {
            // uErpBufCount stops being the array's capacity.
            oxUncachedFree(request->pScatDesc, "pScatDesc");
            request->pScatDesc = nullptr;
        }
        const usb_erp_bfr_list& buffer = bufferOf(erp, i);
        request->pErp = erp;
        request->uXferSize = buffer.bfrLen;
        request->uActLength = 0;
        request->pCurrentBuffer = buffer.pBfr;
        request->uErpBufIndex = i;
        request->uErpBufCount = erp->bfrCount;
        request->bDmaActive = 0;
        request->uPid = pidOf(pipe, buffer);
        queueRequest(pipe, request, 2);
        last = request;
    }
    erp->tcdPtr = last;
    return OK;
}

// Aborts the request's DMA step and waits for the channel to end it.
// False when it never does.
bool dmaAborted(usb_plx_tcd_data* data, usb_plx_tcd_pipe* pipe, usb_plx_tcd_request* request)
{
    const usb_plx_ctrl* ctrl = data->pPlxCtrl;
    UINT32 statReg = vx::plxDmaReg(pipe->uDmaChannel, vx::kPlxDmaStat);
    OxaPrintf("%s: aborting DMA for request %p ERP %p\n", __func__, static_cast<void*>(request),
              static_cast<void*>(request->pErp));
    (void)usbPlxTcdDmaStop(data, pipe);
    usbPlxTcdRegWrite(ctrl, statReg, vx::kPlxDmaStatAbort);
    OxaPrintf("%s: Before DMA abort wait\n", __func__);
    UINT32 origDmastat = usbPlxTcdRegRead(ctrl, statReg);
    UINT32 dmastat = origDmastat;
    unsigned waits = 0;
    const unsigned waitLimit = unsigned(kDmaAbortWaitSeconds * vx::sysClkRateGet());
    while ((dmastat & vx::kPlxDmaStatAbort) != 0 && waits < waitLimit) {
        (void)vx::taskDelay(1);
        ++waits;
        dmastat = usbPlxTcdRegRead(ctrl, statReg);
    }
    OxaPrintf("%s: After abort wait (%u wait(s), DMASTAT=%x (orig %x))\n", __func__, waits, dmastat, origDmastat);
    return (dmastat & vx::kPlxDmaStatAbort) == 0;
}

void reportCancel(const usb_plx_tcd_data* data, const usb_plx_tcd_pipe* pipe, const usb_plx_tcd_request* request,
                  const usb_erp* erp, int status, const char* file, int line)
{
    ERP_CALLBACK targCallback = erp != nullptr ? erp->targCallback : nullptr;
    ERP_CALLBACK userCallback = erp != nullptr ? erp->userCallback : nullptr;
    OxaPrintf("%s: canceling request=%p ERP=%p endpoint=%x bDmaActive=%d targCallback=%p userCallback=%p status=%x "
              "(%s:%d)\n",
              __func__, static_cast<const void*>(request), static_cast<const void*>(erp), pipe->uPhyEpAddr,
              request->bDmaActive, reinterpret_cast<void*>(targCallback), reinterpret_cast<void*>(userCallback), status,
              file, line);
    if (targCallback == usbTgtSetupErpCallback && data->pTcd != nullptr) {
        OxaPrintf("%s: (Cancelled setup ERP request %x requestType %x)\n", __func__, data->pTcd->SetupPkt.request,
                  data->pTcd->SetupPkt.requestType);
    }
}

// The received block of a CBW ERP does not look like a command wrapper.
void checkCbw(const usb_plx_tcd_request* request, const usb_erp* erp)
{
    const usb_erp_bfr_list& buffer = erp->bfrList[0];
    UINT32 signature = 0;
    UINT32 tag = 0;
    UINT32 dataLength = 0;
    UINT8 cbLength = 0;
    if (buffer.pBfr != nullptr && buffer.bfrLen >= kCbwLength) {
        signature = loadLe32(buffer.pBfr);
        tag = loadLe32(buffer.pBfr + kCbwTagAt);
        dataLength = loadLe32(buffer.pBfr + kCbwDataLengthAt);
        cbLength = buffer.pBfr[kCbwCbLengthAt];
    }
    if (buffer.actLen == kCbwLength && signature == kCbwSignature && cbLength >= 1 && cbLength <= kCbwMaxCbLength) {
        return;
    }
    OxaPrintf("%s: completing usbTgtMscBulkOutErpCallbackCBW ERP with invalid pCbw: req %p, ERP %p, result %x, "
              "pRequest->uActLength %x, pErp->targCallback=%p, actLen=%x, dCBWSignature=%x, bCBWCBLength=%x, "
              "dCBWTag=%x, dCBWDataTransferLength=%x\n",
              __func__, static_cast<const void*>(request), static_cast<const void*>(erp), erp->result,
              request->uActLength, reinterpret_cast<void*>(erp->targCallback), buffer.actLen, signature, cbLength, tag,
              dataLength);
    OxaPrintf("...currentIrq seqno %llu stat0 %x stat1 %x handler %s; previousIrq seqno %llu stat0 %x stat1 %x "
              "handler %s\n",
              static_cast<unsigned long long>(getCurrentPlxTcdInterruptSeqno()), getCurrentPlxTcdInterruptStat0(),
              getCurrentPlxTcdInterruptStat1(), getCurrentPlxTcdInterruptHandler(),
              static_cast<unsigned long long>(getPreviousPlxTcdInterruptSeqno()), getPreviousPlxTcdInterruptStat0(),
              getPreviousPlxTcdInterruptStat1(), getPreviousPlxTcdInterruptHandler());
    OxaPrintf("...lastRxDmaIrqWasDmaActive=%d lastRxEpIrqSeqno=%llu lastRxDmaIrqSeqno=%llu lastRxEpIrqCallback=%p "
              "lastRxDmaIrqCallback=%p\n",
              request->bDmaActive, static_cast<unsigned long long>(getLastRxEpIrqSeqno()),
              static_cast<unsigned long long>(getLastRxDmaIrqSeqno()), getLastRxEpIrqCallback(),
              getLastRxDmaIrqCallback());
}

// The mass-storage function's callbacks keep their last completion.
void recordCompletion(const usb_plx_tcd_request* request, const usb_erp* erp)
{
    UINT64 now = getCurrentPlxTcdInterruptSeqno();
    if (erp->targCallback == usbTgtMscBulkOutErpCallbackCBW) {
        lastCBWOutCompleteSeqno = now;
        lastCBWOutOriginSeqno = request->originSeqno;
        checkCbw(request, erp);
    } else if (erp->targCallback == usbTgtMscBulkOutErpCallbackData) {
        lastDataOutCompleteSeqno = now;
        lastDataOutOriginSeqno = request->originSeqno;
    } else if (erp->targCallback == usbTgtMscBulkInErpCallbackCSW) {
        lastCSWInCompleteSeqno = now;
        lastCSWInOriginSeqno = request->originSeqno;
    } else if (erp->targCallback == usbTgtMscBulkInErpCallbackData) {
        lastDataInCompleteSeqno = now;
        lastDataInOriginSeqno = request->originSeqno;
    }
}

// The bytes moved go to the request's buffer; a chain's spread over the
// ERP's buffers in order.
void recordLength(const usb_plx_tcd_request* request, usb_erp* erp, const char* file, int line)
{
    if (usbPlxTcdRequestCarriesChain(request)) {
        UINT32 left = request->uActLength;
        for (UINT16 i = 0; i < erp->bfrCount; ++i) {
            usb_erp_bfr_list& buffer = bufferOf(erp, i);
            buffer.actLen = left < buffer.bfrLen ? left : buffer.bfrLen;
            left -= buffer.actLen;
        }
    } else if (request->uErpBufIndex < request->uErpBufCount) {
        bufferOf(erp, request->uErpBufIndex).actLen = request->uActLength;
    } else {
        return;
    }
    if (request->uActLength == 0) {
        OxaPrintf("%s: pRequest->uActLength 0 (curXferLength %x, xferSize %x) for req %p ERP %p; status %x; file %s, "
                  "line %d\n",
                  __func__, request->uCurXferLength, request->uXferSize, static_cast<const void*>(request),
                  static_cast<void*>(erp), erp->result, file, line);
    }
}

void callBack(const usb_plx_tcd_request* request, usb_erp* erp, int status, const char* file, int line)
{
    if (erp->tcdPtr != request) {
        OxaPrintf("%s: pErp=%p, tcdPtr=%p, pRequest=%p: tcdPtr/pRequest mismatch (%s:%d)\n", __func__,
                  static_cast<void*>(erp), erp->tcdPtr, static_cast<const void*>(request), file, line);
        return;
    }
    erp->result = status;
    if (status == OK) {
        OxaPrintf("%s: status == OK (0) (why not S_usbTgtTcdLib_ERP_SUCCESS?) for req %p ERP %p; pRequest->uActLength "
                  "%x, pErp->targCallback=%p, file %s, line %d\n",
                  __func__, static_cast<const void*>(request), static_cast<void*>(erp), request->uActLength,
                  reinterpret_cast<void*>(erp->targCallback), file, line);
    }
    recordCompletion(request, erp);
    erp->tcdPtr = nullptr;
    erpCallbackBeforeLatest = latestErpCallback;
    latestErpCallback = reinterpret_cast<void*>(erp->targCallback);
    if (erp->targCallback != nullptr) {
        erp->targCallback(erp);
    }
}

} // namespace

bool usbPlxTcdPresent(const char* function, const void* thing, const char* item)
{
    if (thing == nullptr) {
        usbPlxTcdInvalidParam(function, item);
        return false;
    }
    return true;
}

usb_plx_tcd_data* usbPlxTcdInstanceGet(const char* function, usbtgt_tcd* pTcd)
{
    if (!usbPlxTcdPresent(function, pTcd, "pTcd") || !usbPlxTcdPresent(function, pTcd->pTcdSpecific, "pTcdSpecific")) {
        return nullptr;
    }
    auto* data = static_cast<usb_plx_tcd_data*>(pTcd->pTcdSpecific);
    return usbPlxTcdPresent(function, data->pPlxCtrl, "pTCDData->pPlxCtrl") ? data : nullptr;
}

bool usbPlxTcdRequestCarriesChain(const usb_plx_tcd_request* pRequest)
{
    return pRequest->pScatDesc != nullptr && pRequest->pCurrentBuffer == nullptr && pRequest->uXferSize != 0;
}

// --- Pipes ---

STATUS usbPlxTcdCreatePipe(usbtgt_tcd* pTcd, usb_endpoint_descr* pEndpointDesc, UINT16 uConfigValue, UINT16 uInterface,
                           UINT16 uAltSetting, USBTGT_PIPE_HANDLE* pPipeHandle)
{
    usb_plx_tcd_data* data = usbPlxTcdInstanceGet(__func__, pTcd);
    if (data == nullptr || !usbPlxTcdPresent(__func__, pEndpointDesc, "pEndpointDesc") ||
        !usbPlxTcdPresent(__func__, pPipeHandle, "pPipeHandle")) {
        return ERROR;
    }
    auto* pipe = static_cast<usb_plx_tcd_pipe*>(oxUncachedCalloc(sizeof(usb_plx_tcd_pipe), "pTCDPipe"));
    if (pipe == nullptr) {
        OxaPrintf("%s: Malloc pTCDPipe fail\n", __func__);
        return ERROR;
    }
    (void)vx::dllInit(&pipe->pendingReqList);
    (void)vx::dllInit(&pipe->freeReqList);
    pipe->pPipeSyncMutex = vx::semMCreate(kPipeMutexOptions);
    if (pipe->pPipeSyncMutex == nullptr) {
        OxaPrintf("%s: Create pTCDPipe->pPipeSyncMutex fail\n", __func__);
        oxUncachedFree(pipe, "pTCDPipe");
        return ERROR;
    }
    pipe->pUsbTgtPipe = nullptr;
    pipe->pTCDData = data;
    UINT16 maxPacket = pEndpointDesc->maxPacketSize;
    pipe->uEpType = pEndpointDesc->attributes & kEpTypeMask;
    pipe->uMaxPacketSize = maxPacket & kMaxPacketMask;
    if (isControl(pipe) && pipe->uMaxPacketSize == kSsControlExponent) {
        pipe->uMaxPacketSize = kSsControlMaxPacket;
    }
    pipe->pEndpointDesc = pEndpointDesc;
    pipe->uNumTrans = UINT8((maxPacket >> kNumTransShift) & kNumTransMask);
    pipe->uEpAddr = pEndpointDesc->endpointAddress;
    pipe->uEpDir = pEndpointDesc->endpointAddress & vx::kPlxEpCfgDirIn;
    pipe->uDmaChannel = USB_PLX_NO_DMA_CHANNEL;
    pipe->uConfigValue = UINT8(uConfigValue);
    pipe->uInterface = UINT8(uInterface);
    pipe->uAltSetting = UINT8(uAltSetting);
    pipe->status = USBTGT_PIPE_STATUS_UNSTALL;
    if (usbPlxTcdPipePhyEpAssign(data, pipe) != OK) {
        usbPlxTcdPipeFree(pipe);
        return ERROR;
    }
    pipe->uDmaChannel = pipe->uPhyEpAddr;
    {
        UsbTgtLock lock(data->tcdSyncMutex);
        if (!vx::dllContains(&data->tcdPipeList, &pipe->pipeNode)) {
            vx::dllAdd(&data->tcdPipeList, &pipe->pipeNode);
        }
    }
    *pPipeHandle = pipe;
    OxaPrintf("%s: creating pipe (%s), uEpAddr %x, uPhyEpAddr %x, uDmaChannel %x, uMaxPacketSize %x\n", __func__,
              pPipeHandle == &pTcd->controlPipe ? "control" : "non-control", pipe->uEpAddr, pipe->uPhyEpAddr,
              pipe->uDmaChannel, pipe->uMaxPacketSize);
    return OK;
}

STATUS usbPlxTcdPipePhyEpAssign(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe)
{
    if (!usbPlxTcdPresent(__func__, pTCDData, "pTCDData") || !usbPlxTcdPresent(__func__, pTCDPipe, "pTCDPipe")) {
        return ERROR;
    }
    usb_plx_ctrl* ctrl = pTCDData->pPlxCtrl;
    UsbTgtLock lock(pTCDData->tcdSyncMutex);
    if (isControl(pTCDPipe)) {
        pTCDPipe->uPhyEpAddr = 0;
        ctrl->epReg[0].uEpMaxPktSize = pTCDPipe->uMaxPacketSize;
        usbPlxTcdRegWrite(ctrl, vx::plxEpReg(0, vx::kPlxEpIrqEnb), vx::kPlxEpIrqEnbEp0);
        return OK;
    }
    UINT8 n = pTCDPipe->uEpAddr & kEpNumberMask;
    if (n == 0 || n > ctrl->uMaxEpNum) {
        // The endpoint's registers and snapshot do not exist.
        OxaPrintf("%s: endpoint %u is not a data endpoint of this controller\n", __func__, n);
        return ERROR;
    }
    UINT32 irqEnable = isIn(pTCDPipe) ? vx::kPlxEpIrqEnbIn : vx::kPlxEpIrqEnbOut;
    UINT16 maxPacket = pTCDPipe->uMaxPacketSize;
    (void)usbPlxTcdDmaStop(pTCDData, pTCDPipe);
    usbPlxTcdRegWrite(ctrl, vx::plxDmaReg(n, vx::kPlxDmaStat), vx::kPlxDmaStatAbort);
    (void)vx::taskDelay(kAssignAbortTicks);
    usbPlxTcdRegModify(ctrl, vx::plxEpReg(n, vx::kPlxEpStat), 0, vx::kPlxEpStatFifoFlush);
    usbPlxTcdRegWrite(ctrl, vx::plxEpReg(n, vx::kPlxEpRsp), vx::kPlxEpRspClearHaltAndToggle);
    ctrl->epReg[n].uEpMaxPktSize = maxPacket;
    usbPlxTcdIdxWrite(ctrl, vx::plxIdxEpSsMaxPkt(n), maxPacket | vx::kPlxIdxSsMaxPktFlag);
    usbPlxTcdIdxWrite(ctrl, vx::plxIdxEpHsMaxPkt(n), maxPacket);
    usbPlxTcdIdxWrite(ctrl, vx::plxIdxEpFsMaxPkt(n), maxPacket);
    usbPlxTcdRegWrite(ctrl, vx::plxEpAuxReg(n), isIn(pTCDPipe) ? vx::kPlxEpAuxIn : vx::kPlxEpAuxOut);
    usbPlxTcdRegWrite(ctrl, vx::plxEpReg(n, vx::kPlxEpIrqEnb), irqEnable);
    UINT32 epCfg = pTCDPipe->uEpAddr | UINT32(pTCDPipe->uEpType) << vx::kPlxEpCfgTypeShift | vx::kPlxEpCfgAssigned;
    usbPlxTcdRegWrite(ctrl, vx::plxEpReg(n, vx::kPlxEpCfg), epCfg);
    USBPLX_VDBG("The pipe is assigned to Ep %d,[CFG 0x%X]", n, epCfg);
    pTCDPipe->uPhyEpAddr = n;
    usbPlxTcdPipeSequNumReset(ctrl, pTCDPipe);
    ctrl->uIrqMask0 |= vx::plxIrq0Ep(n);
    usbPlxTcdRegWrite(ctrl, vx::kPlxPciIrqEnb0, ctrl->uIrqMask0);
    USBPLX_VDBG("usbPlxTcdPipePhyEpAssign(): Ep %d has been assigned to pipe %p", n, static_cast<void*>(pTCDPipe));
    return OK;
}

STATUS usbPlxTcdPipePhyEpRelease(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe)
{
    if (!usbPlxTcdPresent(__func__, pTCDData, "pTCDData") || !usbPlxTcdPresent(__func__, pTCDPipe, "pTCDPipe")) {
        return ERROR;
    }
    const usb_plx_ctrl* ctrl = pTCDData->pPlxCtrl;
    UsbTgtLock lock(pTCDData->tcdSyncMutex);
    UINT8 n = pTCDPipe->uPhyEpAddr;
    if (n != USB_PLX_PHY_EP_RELEASED) {
        usbPlxTcdRegWrite(ctrl, vx::plxEpReg(n, vx::kPlxEpCfg), 0);
        usbPlxTcdRegWrite(ctrl, vx::plxEpReg(n, vx::kPlxEpStat), 0xFFFFFFFF);
        usbPlxTcdRegWrite(ctrl, vx::plxEpReg(n, vx::kPlxEpIrqEnb), 0);
        pTCDPipe->uPhyEpAddr = USB_PLX_PHY_EP_RELEASED;
    }
    return OK;
}

void usbPlxTcdPipeSequNumReset(usb_plx_ctrl* pPlxCtrl, usb_plx_tcd_pipe* pTCDPipe)
{
    if (!usbPlxTcdPresent(__func__, pPlxCtrl, "pPlxCtrl") || !usbPlxTcdPresent(__func__, pTCDPipe, "pTCDPipe")) {
        return;
    }
    auto reset = [pPlxCtrl](UINT32 index) {
        usbPlxTcdRegStore8(pPlxCtrl, vx::kPlxEpStateCmd, UINT8(index));
        usbPlxTcdRegModify(pPlxCtrl, vx::kPlxEpStateCmd, 0, vx::kPlxEpStateSeqReset);
    };
    if (isControl(pTCDPipe)) {
        reset(vx::plxEpStateIndex(0, false));
        reset(vx::plxEpStateIndex(0, true));
    } else {
        reset(vx::plxEpStateIndex(pTCDPipe->uPhyEpAddr, isIn(pTCDPipe)));
    }
}

void usbPlxTcdPipeFree(usb_plx_tcd_pipe* pTCDPipe)
{
    (void)vx::semDelete(pTCDPipe->pPipeSyncMutex);
    oxUncachedFree(pTCDPipe, "pTCDPipe");
}

STATUS usbPlxTcdDeletePipe(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE pipeHandle)
{
    usb_plx_tcd_data* data = usbPlxTcdInstanceGet(__func__, pTcd);
    if (data == nullptr || !usbPlxTcdPresent(__func__, pipeHandle, "pTCDPipe")) {
        return ERROR;
    }
    auto* pipe = static_cast<usb_plx_tcd_pipe*>(pipeHandle);
    if ((pipe->uPipeFlag & USB_PLX_PIPE_FLAG_DELETING) != 0) {
        OxaPrintf("%s: This pipe already in process of delete\n", __func__);
        return OK;
    }
    bool unheld = false;
    {
        // Held across the flush: the pipe goes with it.
        UsbTgtLock lock(pipe->pPipeSyncMutex);
        OxaPrintf("%s: deleting pipe (%s), uEpAddr %x, uPhyEpAddr %x\n", __func__,
                  pipeHandle == pTcd->controlPipe ? "control" : "non-control", pipe->uEpAddr, pipe->uPhyEpAddr);
        pipe->uPipeFlag |= USB_PLX_PIPE_FLAG_DELETING;
        usbPlxTcdPipeFlush(pipe, S_usbTgtTcdLib_ERP_CANCELED);
        (void)usbPlxTcdPipePhyEpRelease(data, pipe);
        UsbTgtLock listLock(data->tcdSyncMutex);
        vx::dllRemove(&data->tcdPipeList, &pipe->pipeNode);
        pipe->bUnlinked = true;
        unheld = pipe->uFinderHolds == 0;
    }
    if (unheld) {
        usbPlxTcdPipeFree(pipe); // else the last handler's hold frees it
    }
    return OK;
}

// --- ERPs ---

STATUS usbPlxTcdSubmitErp(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE pipeHandle, usb_erp* pErp)
{
    if (!usbPlxTcdPresent(__func__, pTcd, "pTcd") || !usbPlxTcdPresent(__func__, pTcd->pTcdSpecific, "pTcdSpecific") ||
        !usbPlxTcdPresent(__func__, pipeHandle, "pTCDPipe") || !usbPlxTcdPresent(__func__, pErp, "pErp")) {
        return ERROR;
    }
    auto* data = static_cast<usb_plx_tcd_data*>(pTcd->pTcdSpecific);
    auto* pipe = static_cast<usb_plx_tcd_pipe*>(pipeHandle);
    if ((pipe->uPipeFlag & USB_PLX_PIPE_FLAG_DELETING) != 0) {
        OxaPrintf("%s: Submit Erp to delete pipe %p, dir %d, ep %x\n", __func__, pipeHandle, pipe->uEpDir,
                  pipe->uEpAddr);
        return ERROR;
    }
    UINT64 total = 0;
    for (UINT16 i = 0; i < pErp->bfrCount; ++i) {
        const usb_erp_bfr_list& buffer = bufferOf(pErp, i);
        if (buffer.bfrLen != 0 && buffer.pBfr == nullptr) {
            OxaPrintf("%s: Invalid Paramter: pBfr[%d] is NULL but bfrLen %d\n", __func__, i, int(buffer.bfrLen));
            return ERROR;
        }
        if (buffer.bfrLen > USB_PLX_DMA_MAX_STEP) {
            // Its length would spill into the flag bits of DMACOUNT or of a
            // descriptor.
            OxaPrintf("%s: pBfr[%d] of %u bytes is longer than a DMA step\n", __func__, i, buffer.bfrLen);
            return ERROR;
        }
        total += buffer.bfrLen;
    }
    bool chain = scatterGatherWanted(data, pipe, total);
    if (chain && total > USB_PLX_DMA_MAX_STEP) {
        // The chain is one DMA step: its count would spill into the flags.
        OxaPrintf("%s: ERP %p of %llu bytes is longer than a DMA step\n", __func__, static_cast<void*>(pErp),
                  static_cast<unsigned long long>(total));
        return ERROR;
    }
    pErp->tcdPtr = nullptr;
    STATUS queued = chain ? queueChain(pipe, pErp, UINT32(total)) : queueBuffers(pipe, pErp);
    if (queued != OK) {
        return ERROR;
    }
    (void)usbPlxTcdSchedule(data);
    return OK;
}

STATUS usbPlxTcdCancelErp(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE pipeHandle, usb_erp* pErp)
{
    if (!usbPlxTcdPresent(__func__, pTcd, "pTcd") || !usbPlxTcdPresent(__func__, pTcd->pTcdSpecific, "pTcdSpecific") ||
        !usbPlxTcdPresent(__func__, pipeHandle, "pTCDPipe") || !usbPlxTcdPresent(__func__, pErp, "pErp")) {
        return ERROR;
    }
    auto* pipe = static_cast<usb_plx_tcd_pipe*>(pipeHandle);
    UsbTgtLock lock(pipe->pPipeSyncMutex);
    if (pErp->tcdPtr == nullptr) {
        OxaPrintf("%s: Erp doesn't have a corresponding request\n", __func__);
        return ERROR;
    }
    DL_NODE* node = vx::dllFirst(&pipe->pendingReqList);
    while (node != nullptr) {
        DL_NODE* next = vx::dllNext(node);
        usb_plx_tcd_request* request = usbPlxTcdRequestOf(node);
        if (request->pErp == pErp) {
            (void)edrErrorInjectStub(kEdrKernelWarning, __FILE__, __LINE__, nullptr, nullptr, nullptr,
                                     "Canceling a USB3 ERP");
            (void)usbPlxTcdRequestComplete(request, S_usbTgtTcdLib_ERP_CANCELED);
        }
        node = next;
    }
    return OK;
}

// --- Completion ---

STATUS __usbPlxTcdRequestComplete(usb_plx_tcd_request* pRequest, int status, const char* file, int line)
{
    if (!usbPlxTcdPresent(__func__, pRequest, "pRequest") ||
        !usbPlxTcdPresent(__func__, pRequest->pTCDPipe, "pTCDPipe") ||
        !usbPlxTcdPresent(__func__, pRequest->pTCDPipe->pTCDData, "pTCDData")) {
        return ERROR;
    }
    usb_plx_tcd_pipe* pipe = pRequest->pTCDPipe;
    usb_plx_tcd_data* data = pipe->pTCDData;
    completingReqOriginSeqno = pRequest->originSeqno;
    completingRequestBuffer = pRequest->pCurrentBuffer;
    UINT64 now = getCurrentPlxTcdInterruptSeqno();
    if (now != pRequest->originSeqno + 1) {
        OxaPrintf("%s: completing request with origin seqno %llu and non-consecutive current seqno %llu, "
                  "targCallback=%p\n",
                  __func__, static_cast<unsigned long long>(pRequest->originSeqno),
                  static_cast<unsigned long long>(now),
                  pRequest->pErp != nullptr ? reinterpret_cast<void*>(pRequest->pErp->targCallback) : nullptr);
    }
    usb_erp* erp = nullptr;
    {
        UsbTgtLock lock(pipe->pPipeSyncMutex);
        pipe->status &= ~USBTGT_PIPE_STATUS_PROCESSING;
        if (vx::dllContains(&pipe->pendingReqList, &pRequest->reqNode)) {
            vx::dllRemove(&pipe->pendingReqList, &pRequest->reqNode);
            pRequest->pTCDPipe = nullptr;
        } else {
            OxaPrintf("%s: Couldn't find request %p on pendingReqList for pipe with interface number %u\n", __func__,
                      static_cast<void*>(pRequest), pipe->uInterface);
        }
        erp = pRequest->pErp;
        pRequest->pErp = nullptr;
        if (pRequest->bDmaActive != 0 || status == S_usbTgtTcdLib_ERP_CANCELED) {
            reportCancel(data, pipe, pRequest, erp, status, file, line);
        }
        if (pRequest->bDmaActive == 1 && !dmaAborted(data, pipe, pRequest)) {
            // The channel may still write the buffer: it stays the driver's.
            kernelFatalError(kDmaAbortStuck, __FILE__, __LINE__);
            return ERROR;
        }
    }
    bool startNext = false;
    if (erp != nullptr) {
        recordLength(pRequest, erp, file, line);
        // The next buffer of the same ERP: the receive side restarts no
        // pipe, and no submission follows to schedule it.
        startNext = erp->tcdPtr != pRequest && status == S_usbTgtTcdLib_ERP_SUCCESS &&
                    (pipe->uPipeFlag & USB_PLX_PIPE_FLAG_DELETING) == 0;
        callBack(pRequest, erp, status, file, line);
    }
    STATUS released = usbPlxTcdRequestRelease(pipe, pRequest);
    if (startNext) {
        (void)usbPlxTcdPipeProcessStart(data, pipe);
    }
    return released;
}

// --- Request pool ---

usb_plx_tcd_request* usbPlxTcdRequestCreate(usb_plx_tcd_pipe* pTCDPipe)
{
    if (!usbPlxTcdPresent(__func__, pTCDPipe, "pTCDPipe")) {
        return nullptr;
    }
    auto* request = static_cast<usb_plx_tcd_request*>(oxUncachedCalloc(sizeof(usb_plx_tcd_request), "pRequest"));
    if (request == nullptr) {
        OxaPrintf("%s: usbPlxTcdRequestCreate - allocate pRequest fail\n", __func__);
        return nullptr;
    }
    request->pTCDPipe = pTCDPipe;
    vx::dllAdd(&pTCDPipe->freeReqList, &request->reqNode);
    return request;
}

usb_plx_tcd_request* usbPlxTcdRequestReserve(usb_plx_tcd_pipe* pTCDPipe)
{
    if (!usbPlxTcdPresent(__func__, pTCDPipe, "pTCDPipe")) {
        return nullptr;
    }
    UsbTgtLock lock(pTCDPipe->pPipeSyncMutex);
    if (vx::dllEmpty(&pTCDPipe->freeReqList) && usbPlxTcdRequestCreate(pTCDPipe) == nullptr) {
        return nullptr;
    }
    return usbPlxTcdRequestOf(vx::dllGet(&pTCDPipe->freeReqList));
}

STATUS usbPlxTcdRequestRelease(usb_plx_tcd_pipe* pTCDPipe, usb_plx_tcd_request* pRequest)
{
    if (!usbPlxTcdPresent(__func__, pTCDPipe, "pTCDPipe") || !usbPlxTcdPresent(__func__, pRequest, "pRequest")) {
        return ERROR;
    }
    UsbTgtLock lock(pTCDPipe->pPipeSyncMutex);
    if (vx::dllContains(&pTCDPipe->freeReqList, &pRequest->reqNode)) {
        return OK;
    }
    usb_plx_scat_dma_desc* descriptors = pRequest->pScatDesc;
    UINT16 capacity = pRequest->uErpBufCount;
    *pRequest = usb_plx_tcd_request{};
    pRequest->pScatDesc = descriptors;
    pRequest->uErpBufCount = capacity;
    vx::dllAdd(&pTCDPipe->freeReqList, &pRequest->reqNode);
    return OK;
}

void usbPlxTcdRequestDestroy(usb_plx_tcd_pipe* pTCDPipe, usb_plx_tcd_request* pRequest)
{
    if (!usbPlxTcdPresent(__func__, pTCDPipe, "pTCDPipe") || !usbPlxTcdPresent(__func__, pRequest, "pRequest")) {
        return;
    }
    if (vx::dllContains(&pTCDPipe->freeReqList, &pRequest->reqNode)) {
        vx::dllRemove(&pTCDPipe->freeReqList, &pRequest->reqNode);
    }
    oxUncachedFree(pRequest->pScatDesc, "pScatDesc");
    oxUncachedFree(pRequest, "pRequest");
}
