#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdDma.h"

#include "kernel/base/oxaPrintf.h"
#include "kernel/board/quickVirtToPhysTable.h"
#include "kernel/services/usbBusGlue.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdLog.h"
#include "platform/vx/logLib.h"

namespace {

UINT32 addressOf(const void* pointer) { return static_cast<UINT32>(reinterpret_cast<uintptr_t>(pointer)); }

// The bus address of a buffer: the quick translation table first, the
// board's bus conversion where the table has no entry.
UINT32 busAddressOf(UINT8* buffer)
{
    UINT32 phys = 0;
    if (getQuickVirtToPhysAddr(addressOf(buffer), &phys) == 1) {
        return phys;
    }
    return addressOf(usbMemToPci(buffer));
}

bool scatterMode(const usb_plx_tcd_data* pTCDData, const usb_plx_tcd_pipe* pTCDPipe)
{
    return pTCDData->uDmaType == USB_PLX_DMA_TYPE_SCATTER && pTCDPipe->uEpDir == USB_ENDPOINT_IN;
}

// The first missing record of a start or stop, in the order checked.
const char* missingRecord(const usb_plx_tcd_data* pTCDData, const usb_plx_tcd_pipe* pTCDPipe)
{
    return pTCDData == nullptr             ? "pTCDData"
           : pTCDData->pTcd == nullptr     ? "pTcd"
           : pTCDData->pPlxCtrl == nullptr ? "pPlxCtrl"
           : pTCDPipe == nullptr           ? "pTCDPipe"
                                           : nullptr;
}

} // namespace

void usbPlxTcdScatChainFill(usb_plx_scat_dma_desc* pDesc, const usb_erp_bfr_list* pBfrList, UINT16 count,
                            UINT16 uMaxPacketSize, BOOL bIn)
{
    UINT64 total = 0;
    for (UINT16 i = 0; i < count; ++i) {
        usb_plx_scat_dma_desc& d = pDesc[i];
        d.uDmaConfig =
            (pBfrList[i].bfrLen & vx::kPlxDescLengthMask) | vx::kPlxDescValid | (bIn != FALSE ? vx::kPlxDescIn : 0);
        d.uStartAddr = busAddressOf(pBfrList[i].pBfr);
        d.uNextDesc = i + 1 < count ? addressOf(&pDesc[i + 1]) : 0;
        d.uSpecificData = 0;
        total += pBfrList[i].bfrLen;
    }
    if (count == 0) {
        return;
    }
    usb_plx_scat_dma_desc& last = pDesc[count - 1];
    last.uDmaConfig |= vx::kPlxDescLast;
    if (uMaxPacketSize != 0 && total % uMaxPacketSize != 0) {
        last.uDmaConfig |= vx::kPlxDescShortLast;
    }
}

STATUS usbPlxTcdDmaStart(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe, usb_plx_tcd_request* pRequest)
{
    const char* missing = missingRecord(pTCDData, pTCDPipe);
    if (missing == nullptr && pRequest == nullptr) {
        missing = "pRequest";
    }
    if (missing != nullptr) {
        usbPlxTcdInvalidParam("usbPlxTcdDmaStart", missing);
        return ERROR;
    }
    USBPLX_VDBG(" usbPlxTcdSingleDmaStart():uCurXferLength %x", pRequest->uCurXferLength);
    if (pTCDPipe->uDmaChannel == USB_PLX_NO_DMA_CHANNEL ||
        (pRequest->pCurrentBuffer == nullptr && pRequest->pScatDesc == nullptr)) {
        vx::logMsg(" usbPlxTcdSingleDmaStart():Invalid Channel\n");
        return ERROR;
    }
    // The count field is 24 bits: a longer step would spill into the flags
    // (interrupt and direction) and move the wrong amount.
    if (pRequest->uCurXferLength > USB_PLX_DMA_MAX_STEP) {
        OxaPrintf("%s: step of 0x%X bytes is beyond the DMA count field for request %p\n", "usbPlxTcdDmaStart",
                  pRequest->uCurXferLength, pRequest);
        return ERROR;
    }
    if (pTCDPipe->uEpType == USB_ATTR_CONTROL) {
        OxaPrintf("%s: Starting DMA on control pipe %x for request %p uPid %x xferSize%x\n", "usbPlxTcdDmaStart",
                  pTCDPipe->uEpAddr, pRequest, pRequest->uPid, pRequest->uXferSize);
    }
    const usb_plx_ctrl* pPlxCtrl = pTCDData->pPlxCtrl;
    UINT8 c = pTCDPipe->uDmaChannel;
    UINT8 n = pTCDPipe->uPhyEpAddr;
    bool in = pTCDPipe->uEpDir == USB_ENDPOINT_IN;
    bool scatter = scatterMode(pTCDData, pTCDPipe);
    pRequest->bDmaActive = 1;
    if (scatter) {
        usbPlxTcdRegWrite(pPlxCtrl, vx::plxDmaReg(c, vx::kPlxDmaDesc), addressOf(pRequest->pScatDesc));
    } else {
        usbPlxTcdRegWrite(pPlxCtrl, vx::plxDmaReg(c, vx::kPlxDmaAddr), busAddressOf(pRequest->pCurrentBuffer));
    }
    usbPlxTcdRegModify(pPlxCtrl, vx::plxDmaReg(c, vx::kPlxDmaCtl), 0,
                       (scatter ? vx::kPlxDmaCtlSgBits : 0) | (in ? vx::kPlxDmaCtlEnable : vx::kPlxDmaCtlOutBits));
    usbPlxTcdRegWrite(pPlxCtrl, vx::plxDmaReg(c, vx::kPlxDmaCount),
                      pRequest->uCurXferLength | vx::kPlxDmaCountDoneIrq | (in ? vx::kPlxDmaCountIn : 0));
    usbPlxTcdRegWrite(pPlxCtrl, vx::plxEpReg(n, vx::kPlxEpIrqEnb), vx::kPlxEpIrqEnbDma);
    usbPlxTcdRegModify(pPlxCtrl, vx::plxEpReg(n, vx::kPlxEpStat), vx::kPlxEpStatShortEndedDma, 0);
    usbPlxTcdRegModify(pPlxCtrl, vx::plxDmaReg(c, vx::kPlxDmaStat), 0, vx::kPlxDmaStatStart);
    USBPLX_VDBG("usbPlxTcdDmaStart pipe %p with pRequest %p", static_cast<void*>(pTCDPipe),
                static_cast<void*>(pRequest));
    return OK;
}

STATUS usbPlxTcdDmaStop(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe)
{
    const char* missing = missingRecord(pTCDData, pTCDPipe);
    if (missing != nullptr) {
        usbPlxTcdInvalidParam("usbPlxTcdDmaStop", missing);
        return ERROR;
    }
    if (pTCDPipe->uDmaChannel != USB_PLX_NO_DMA_CHANNEL) {
        usbPlxTcdRegModify(pTCDData->pPlxCtrl, vx::plxDmaReg(pTCDPipe->uDmaChannel, vx::kPlxDmaCtl),
                           vx::kPlxDmaCtlStopEnableMask, 0);
    }
    return OK;
}
