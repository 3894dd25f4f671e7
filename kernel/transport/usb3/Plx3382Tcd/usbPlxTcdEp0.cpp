#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdEp0.h"

#include <algorithm>

#include "kernel/base/oxaPrintf.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcd.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdConnect.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdLog.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdProcess.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdRequest.h"
#include "platform/board/usb3382Regs.h"

using namespace vx;

namespace {

constexpr UINT16 kPidIn = 0x69;
constexpr UINT8 kRequestTypeIn = 0x80;
constexpr UINT8 kRequestTypeTypeMask = 0x60;
constexpr UINT8 kRequestSetAddress = 5;
constexpr UINT32 kSetupPacketSize = 8;

// The control pipe, or null after the message naming the first missing
// record.
usb_plx_tcd_pipe* controlPipeOf(usb_plx_tcd_data* pTCDData, const char* handler, UINT64 irqSeqno)
{
    const char* missing = nullptr;
    if (pTCDData == nullptr) {
        missing = "pTCDData";
    } else if (pTCDData->pPlxCtrl == nullptr) {
        missing = "pPlxCtrl";
    } else if (pTCDData->pTcd == nullptr) {
        missing = "pTcd";
    } else if (pTCDData->pTcd->controlPipe == nullptr) {
        missing = "pTCDPipe";
    }
    if (missing != nullptr) {
        OxaPrintf("%s: Invalid parameter %s is NULL, irqSeqno %llu\n", handler, missing, irqSeqno);
        return nullptr;
    }
    return static_cast<usb_plx_tcd_pipe*>(pTCDData->pTcd->controlPipe);
}

unsigned word(const void* pointer) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer)); }

const void* callbackOf(const usb_plx_tcd_request* pRequest)
{
    return pRequest->pErp != nullptr ? reinterpret_cast<const void*>(pRequest->pErp->targCallback) : nullptr;
}

// Acknowledges what endpoint 0 reported, then lets the controller finish
// the control transfer's status stage.
void releaseStatusStage(usb_plx_ctrl* pPlxCtrl, UINT32 uEpStat)
{
    usbPlxTcdRegWrite(pPlxCtrl, plxEpReg(0, kPlxEpStat), uEpStat);
    usbPlxTcdRegWrite(pPlxCtrl, plxEpReg(0, kPlxEpRsp), kPlxEpRspStatusStage);
}

void storeLe32(UINT8* target, UINT32 value)
{
    for (int i = 0; i < 4; ++i) {
        target[i] = static_cast<UINT8>(value >> (8 * i));
    }
}

// The SETUP packet into the request's buffer, four bytes at a time.
void takeSetupPacket(usb_plx_tcd_request* pRequest, UINT32 uSetup0123, UINT32 uSetup4567)
{
    for (UINT32 part : {uSetup0123, uSetup4567}) {
        storeLe32(pRequest->pCurrentBuffer, part);
        pRequest->pCurrentBuffer += 4;
        pRequest->uActLength += 4;
    }
}

// A SETUP with no data stage: for SET_ADDRESS the address goes to the
// controller before the status stage is released.
void completeSetupWithoutData(usb_plx_tcd_data* pTCDData, usb_plx_tcd_request* pRequest, UINT32 uSetup0123,
                              UINT32 uSetup4567, UINT64 irqSeqno)
{
    usb_plx_ctrl* pPlxCtrl = pTCDData->pPlxCtrl;
    const auto bmRequestType = static_cast<UINT8>(uSetup0123);
    const auto bRequest = static_cast<UINT8>(uSetup0123 >> 8);
    const bool setAddress = bRequest == kRequestSetAddress && (bmRequestType & kRequestTypeTypeMask) == 0;
    const auto address = static_cast<UINT8>(uSetup0123 >> 16);
    pTCDData->ep0Stage = USB_TCD_EP0_STAGE_SETUP;
    OxaPrintf("%s: setup length 0; completing setup request %x with RESTART, xferSize=%x, actLength=%x, "
              "sizeof(SetupPkt)=%x, &pTcd->SetupPkt=%p, pCurrentBuffer=%p, uSetup0123=%x, uSetup4567=%x, ISR "
              "uSetup0123=%x, ISR uSetup4567=%x, irqSeqno=%llu\n",
              "usbPlxTcdEp0SetupIrqHandler", word(pRequest), pRequest->uXferSize, pRequest->uActLength,
              kSetupPacketSize, static_cast<void*>(&pTCDData->pTcd->SetupPkt),
              static_cast<void*>(pRequest->pCurrentBuffer), uSetup0123, uSetup4567, pPlxCtrl->epReg[0].uSetup0123,
              pPlxCtrl->epReg[0].uSetup4567, irqSeqno);
    usbPlxTcdRequestComplete(pRequest, S_usbTgtTcdLib_ERP_RESTART);
    usbPlxTcdRegWrite(pPlxCtrl, plxEpReg(0, kPlxEpStat), usbPlxTcdRegRead(pPlxCtrl, plxEpReg(0, kPlxEpStat)));
    if (setAddress) {
        usbPlxTcdRegWrite(pPlxCtrl, kPlxOurAddr, address);
    }
    usbPlxTcdRegWrite(pPlxCtrl, plxEpReg(0, kPlxEpRsp), kPlxEpRspStatusStage);
}

// The next packet of an IN data stage, or its end.
void continueDataIn(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe, usb_plx_tcd_request* pRequest)
{
    usb_plx_ctrl* pPlxCtrl = pTCDData->pPlxCtrl;
    pRequest->uActLength += pRequest->uCurXferLength;
    pRequest->pCurrentBuffer += pRequest->uCurXferLength;
    if (pRequest->uCurXferLength < pTCDPipe->uMaxPacketSize || pRequest->uActLength == pRequest->uXferSize) {
        pTCDData->ep0Stage = USB_TCD_EP0_STAGE_SETUP;
        USBPLX_DBG("usbPlxTcdEp0TxIrqHandler callback %x\n", word(callbackOf(pRequest)));
        OxaPrintf("%s: sent end of packet, uCurXferLength=%x, uActLength %x, uXferSize %x\n",
                  "usbPlxTcdEp0TxIrqHandler", pRequest->uCurXferLength, pRequest->uActLength, pRequest->uXferSize);
        usbPlxTcdRequestComplete(pRequest, S_usbTgtTcdLib_ERP_RESTART);
        releaseStatusStage(pPlxCtrl, usbPlxTcdRegRead(pPlxCtrl, plxEpReg(0, kPlxEpStat)));
        USBPLX_DBG("usbPlxTcdEp0TxIrqHandler after callback RSP %x STAT %x\n",
                   usbPlxTcdRegRead(pPlxCtrl, plxEpReg(0, kPlxEpRsp)),
                   usbPlxTcdRegRead(pPlxCtrl, plxEpReg(0, kPlxEpStat)));
        return;
    }
    USBPLX_VDBG("usbPlxTcdEp0TxIrqHandler():uXferSize 0x%X ack 0x%X\n", pRequest->uXferSize, pRequest->uActLength);
    pRequest->uCurXferLength = std::min<UINT32>(pRequest->uXferSize - pRequest->uActLength, pTCDPipe->uMaxPacketSize);
    USBPLX_VDBG("usbPlxTcdEp0TxIrqHandler():Write next packet %x %x \n", word(pRequest->pCurrentBuffer),
                pRequest->uCurXferLength);
    OxaPrintf("%s: sending next part of packet, uCurXferLength %x\n", "usbPlxTcdEp0TxIrqHandler",
              pRequest->uCurXferLength);
    usbPlxTcdFIFOWrite(pPlxCtrl, pRequest->pCurrentBuffer, pRequest->uCurXferLength, 0);
}

// The next packet of an OUT data stage into the request's buffer.
void continueDataOut(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe, usb_plx_tcd_request* pRequest)
{
    usb_plx_ctrl* pPlxCtrl = pTCDData->pPlxCtrl;
    UINT32 count = usbPlxTcdFIFORead(pPlxCtrl, pRequest->pCurrentBuffer, pRequest->uXferSize - pRequest->uActLength, 0);
    pRequest->uCurXferLength = count;
    pRequest->uActLength += count;
    pRequest->pCurrentBuffer += count;
    const UINT32 uEpStat = pPlxCtrl->epReg[0].uEpStat;
    if (count < pTCDPipe->uMaxPacketSize || pRequest->uActLength == pRequest->uXferSize) {
        OxaPrintf("%s: read end of packet, uActLength %x, uXferSize %x\n", "usbPlxTcdEp0RxIrqHandler",
                  pRequest->uActLength, pRequest->uXferSize);
        pTCDData->ep0Stage = USB_TCD_EP0_STAGE_SETUP;
        usbPlxTcdRequestComplete(pRequest, S_usbTgtTcdLib_ERP_RESTART);
        USBPLX_VDBG("usbPlxTcdEp0RxIrqHandler uEpStat %x\n", uEpStat);
        releaseStatusStage(pPlxCtrl, uEpStat);
        return;
    }
    OxaPrintf("%s: waiting for next packet, uActLength %x, uXferSize %x\n", "usbPlxTcdEp0RxIrqHandler",
              pRequest->uActLength, pRequest->uXferSize);
    usbPlxTcdRegWrite(pPlxCtrl, plxEpReg(0, kPlxEpStat), uEpStat);
}

} // namespace

void usbPlxTcdEp0InterruptHandler(usb_plx_tcd_data* pTCDData, UINT32 uIrqStat0, UINT64 irqSeqno)
{
    if (controlPipeOf(pTCDData, __func__, irqSeqno) == nullptr) {
        return;
    }
    const usb_plx_ctrl_ep_reg& ep0 = pTCDData->pPlxCtrl->epReg[0];
    const UINT32 uEpStat = ep0.uEpStat;
    const UINT32 uEpRsp = ep0.uEpRsp;
    USBPLX_VDBG("usbPlxTcdEp0InterruptHandler uEpRsp %x uEpStat %x uEpAvail %X uIrqStat0 %x \n", uEpRsp, uEpStat,
                ep0.uEpAvail, uIrqStat0);
    const bool received = (uEpStat & kPlxEpStatReceived) != 0;
    auto transmit = [&] {
        USBPLX_VDBG("usbPlxTcdEp0InterruptHandler(): Data Transferd \n");
        usbPlxTcdEp0TxIrqHandler(pTCDData, irqSeqno);
    };
    auto receive = [&] {
        USBPLX_VDBG("usbPlxTcdEp0InterruptHandler(): Data Received \n");
        usbPlxTcdEp0RxIrqHandler(pTCDData, irqSeqno);
    };
    switch (uIrqStat0 & (kPlxIrq0Setup | kPlxIrq0Ep0)) {
    case kPlxIrq0Setup:
        usbPlxTcdEp0SetupIrqHandler(pTCDData, irqSeqno);
        if (received) {
            receive();
        }
        break;
    case kPlxIrq0Ep0:
        if ((uEpStat & (kPlxEpStatTransmitted | kPlxEpStatShortPacket)) != 0) {
            transmit();
        }
        if (received) {
            receive();
        }
        break;
    case kPlxIrq0Setup | kPlxIrq0Ep0: {
        // Both taken before the SETUP is served.
        const bool outWaiting =
            received || (uEpRsp & kPlxEpRspOutWaiting) != 0 || (uEpStat & kPlxEpStatReceivedInSetup) != 0;
        const bool inSent = (uEpStat & (kPlxEpStatTransmitted | kPlxEpStatTransmittedInSetup)) != 0;
        usbPlxTcdEp0SetupIrqHandler(pTCDData, irqSeqno);
        if (outWaiting) {
            receive();
        }
        if (inSent) {
            transmit();
        }
        break;
    }
    default:
        break;
    }
    USBPLX_VDBG("usbPlxTcdEp0InterruptHandler done \n");
}

void usbPlxTcdEp0SetupIrqHandler(usb_plx_tcd_data* pTCDData, UINT64 irqSeqno)
{
    usb_plx_tcd_pipe* pTCDPipe = controlPipeOf(pTCDData, __func__, irqSeqno);
    if (pTCDPipe == nullptr) {
        return;
    }
    usb_plx_ctrl* pPlxCtrl = pTCDData->pPlxCtrl;
    const usb_plx_ctrl_ep_reg& ep0 = pPlxCtrl->epReg[0];
    usb_plx_tcd_request* pRequest = usbPlxTcdFirstPendingReqGet(pTCDPipe);
    if (pRequest == nullptr) {
        // The packet waits in SETUP0123/4567 for the target layer's request.
        OxaPrintf("usbPlxTcdEp0SetupIrqHandler(): uEpRsp 0x%X uEpStat 0x%X uEpAlail 0x%X ep0stats %d with NO "
                  "pRequest\n",
                  ep0.uEpRsp, ep0.uEpStat, ep0.uEpAvail, static_cast<int>(pTCDData->ep0Stage));
        pTCDData->ep0Stage = USB_TCD_EP0_STAGE_SETUP_PEND;
        return;
    }
    if (pTCDData->ep0Stage != USB_TCD_EP0_STAGE_IDLE && pTCDData->ep0Stage != USB_TCD_EP0_STAGE_SETUP) {
        OxaPrintf("%s: not in setup stage (%u); completing setup request %x with RESTART\n", __func__,
                  static_cast<unsigned>(pTCDData->ep0Stage), word(pRequest));
        pTCDData->ep0Stage = USB_TCD_EP0_STAGE_SETUP;
        usbPlxTcdRequestComplete(pRequest, S_usbTgtTcdLib_ERP_RESTART);
        pRequest = usbPlxTcdFirstPendingReqGet(pTCDPipe);
        if (pRequest == nullptr) {
            OxaPrintf("usbPlxTcdEp0SetupIrqHandler():Re-load the setup\n");
            OxaPrintf("request fail ep0Stage %d\n", static_cast<int>(pTCDData->ep0Stage));
            return;
        }
    }
    if ((usbPlxTcdRegRead(pPlxCtrl, plxEpReg(0, kPlxEpRsp)) & kPlxEpRspHalted) != 0) {
        usbPlxTcdRegWrite(pPlxCtrl, plxEpReg(0, kPlxEpRsp), kPlxEpRspClearHalt);
    }
    const UINT32 uSetup0123 = usbPlxTcdRegRead(pPlxCtrl, kPlxSetup0123);
    const UINT32 uSetup4567 = usbPlxTcdRegRead(pPlxCtrl, kPlxSetup4567);
    takeSetupPacket(pRequest, uSetup0123, uSetup4567);
    const auto bmRequestType = static_cast<UINT8>(uSetup0123);
    const auto bRequest = static_cast<UINT8>(uSetup0123 >> 8);
    const auto wLength = static_cast<UINT16>(uSetup4567 >> 16);
    USBPLX_VDBG("usbPlxTcdEp0SetupIrqHandler(): Setup PKT [0x%02X 0x%02X 0x%04X 0x%04X 0x%04X]\n", bmRequestType,
                bRequest, uSetup0123 >> 16, uSetup4567 & 0xFFFF, wLength);
    usbPlxTcdLgoUxWorkaround(pPlxCtrl);
    if (wLength != 0) {
        pTCDData->ep0Stage =
            (bmRequestType & kRequestTypeIn) != 0 ? USB_TCD_EP0_STAGE_DATA_IN : USB_TCD_EP0_STAGE_DATA_OUT;
        OxaPrintf("%s: updated stage (%u); completing setup request %x requestType %x request %x with SUCCESS; "
                  "calling %p\n",
                  __func__, static_cast<unsigned>(pTCDData->ep0Stage), word(pRequest), bmRequestType, bRequest,
                  callbackOf(pRequest));
        usbPlxTcdRequestComplete(pRequest, S_usbTgtTcdLib_ERP_SUCCESS);
    } else {
        completeSetupWithoutData(pTCDData, pRequest, uSetup0123, uSetup4567, irqSeqno);
    }
    USBPLX_VDBG("usbPlxTcdEp0SetupIrqHandler Done ep0Stage %d\n", static_cast<int>(pTCDData->ep0Stage));
}

void usbPlxTcdEp0TxIrqHandler(usb_plx_tcd_data* pTCDData, UINT64 irqSeqno)
{
    usb_plx_tcd_pipe* pTCDPipe = controlPipeOf(pTCDData, __func__, irqSeqno);
    if (pTCDPipe == nullptr) {
        return;
    }
    const usb_plx_ctrl_ep_reg& ep0 = pTCDData->pPlxCtrl->epReg[0];
    usb_plx_tcd_request* pRequest = usbPlxTcdFirstPendingReqGet(pTCDPipe);
    if (pRequest == nullptr || pRequest->uPid != kPidIn) {
        USBPLX_DBG("usbPlxTcdEp0TxIrqHandler(): uEpRsp 0x%X uEpStat 0x%X uEpAlail 0x%X ep0stats %d pRequest "
                   "invalid\n",
                   ep0.uEpRsp, ep0.uEpStat, ep0.uEpAvail, static_cast<int>(pTCDData->ep0Stage));
        const usb_erp* pErp = pRequest != nullptr ? pRequest->pErp : nullptr;
        OxaPrintf("%s: No request found; current ep0Stage %u, irqSeqno %llu, request %p, request->uPid %x, "
                  "request->targCallback %p, request->originSeqno %llu, uEpRsp %x, uEpStat %x, uEpAvail %x\n",
                  __func__, static_cast<unsigned>(pTCDData->ep0Stage), irqSeqno, static_cast<void*>(pRequest),
                  pRequest != nullptr ? pRequest->uPid : 0U,
                  pErp != nullptr ? reinterpret_cast<const void*>(pErp->targCallback) : nullptr,
                  pRequest != nullptr ? pRequest->originSeqno : 0ULL, ep0.uEpRsp, ep0.uEpStat, ep0.uEpAvail);
        return;
    }
    switch (pTCDData->ep0Stage) {
    case USB_TCD_EP0_STAGE_DATA_IN:
        continueDataIn(pTCDData, pTCDPipe, pRequest);
        break;
    case USB_TCD_EP0_STAGE_STATUS_IN:
        pTCDData->ep0Stage = USB_TCD_EP0_STAGE_SETUP;
        OxaPrintf("%s: status-in stage; completing request %x with SUCCESS\n", __func__, word(pRequest));
        usbPlxTcdRequestComplete(pRequest, S_usbTgtTcdLib_ERP_SUCCESS);
        break;
    default:
        OxaPrintf("%s: called with unexpected ep0stage %d\n", __func__, static_cast<int>(pTCDData->ep0Stage));
        break;
    }
}

void usbPlxTcdEp0RxIrqHandler(usb_plx_tcd_data* pTCDData, UINT64 irqSeqno)
{
    usb_plx_tcd_pipe* pTCDPipe = controlPipeOf(pTCDData, __func__, irqSeqno);
    if (pTCDPipe == nullptr) {
        return;
    }
    const usb_plx_ctrl_ep_reg& ep0 = pTCDData->pPlxCtrl->epReg[0];
    usb_plx_tcd_request* pRequest = usbPlxTcdFirstPendingReqGet(pTCDPipe);
    if (pRequest == nullptr) {
        USBPLX_VDBG("usbPlxTcdEp0RxIrqHandler(): uEpRsp 0x%X uEpStat 0x%X uEpAlail 0x%X ep0stats %d with No "
                    "pRequest\n",
                    ep0.uEpRsp, ep0.uEpStat, ep0.uEpAvail, static_cast<int>(pTCDData->ep0Stage));
        OxaPrintf("%s: No request found; current ep0Stage %u, irqSeqno %llu\n", __func__,
                  static_cast<unsigned>(pTCDData->ep0Stage), irqSeqno);
        // The request processing finishes the stage when the request comes.
        if (pTCDData->ep0Stage == USB_TCD_EP0_STAGE_DATA_OUT) {
            pTCDData->ep0Stage = USB_TCD_EP0_STAGE_DATA_OUT_PEND;
        } else if (pTCDData->ep0Stage == USB_TCD_EP0_STAGE_STATUS_OUT) {
            pTCDData->ep0Stage = USB_TCD_EP0_STAGE_STATUS_OUT_PEND;
        }
        return;
    }
    switch (pTCDData->ep0Stage) {
    case USB_TCD_EP0_STAGE_DATA_OUT:
        continueDataOut(pTCDData, pTCDPipe, pRequest);
        break;
    case USB_TCD_EP0_STAGE_STATUS_OUT:
        pTCDData->ep0Stage = USB_TCD_EP0_STAGE_SETUP;
        OxaPrintf("%s: status-out stage; completing request %x with SUCCESS\n", __func__, word(pRequest));
        usbPlxTcdRequestComplete(pRequest, S_usbTgtTcdLib_ERP_SUCCESS);
        break;
    case USB_TCD_EP0_STAGE_DATA_IN:
    case USB_TCD_EP0_STAGE_STATUS_IN:
        // The host began an OUT phase where an IN phase was due.
        OxaPrintf("%s: restarting ERP because of ep0stage %d\n", __func__, static_cast<int>(pTCDData->ep0Stage));
        pTCDData->ep0Stage = USB_TCD_EP0_STAGE_SETUP;
        usbPlxTcdRequestComplete(pRequest, S_usbTgtTcdLib_ERP_RESTART);
        break;
    default:
        OxaPrintf("%s: called with unexpected ep0stage %d\n", __func__, static_cast<int>(pTCDData->ep0Stage));
        break;
    }
}
