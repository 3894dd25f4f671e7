// Endpoint 0 of every controller: one control ERP per TCD, armed for the
// next setup packet, drives every stage of every control transfer. The
// layer answers the chapter-9 requests whose answer is the device's and
// passes the rest to the function that owns the interface or endpoint.
// A refused request stalls endpoint 0 and re-arms the setup stage; the
// next setup packet clears the stall. Data stages that pass through the
// TCD's 256-byte dataBfr never exceed it.
//
// LOCKING: completions run on the TCD's interrupt task; they take
// tcdMutex only around their test of controlErpUsed, which is the only
// guard of the control ERP.
#pragma once

#include "kernel/transport/usb3/target/usbTgt.h"
#include "kernel/transport/usb3/target/usbTgtLock.h"
#include "kernel/transport/usb3/target/usbTgtPipe.h"
#include "platform/vx/dllLib.h"
#include "platform/vx/vxTypes.h"

// SET_SEL carries U1SEL and U1PEL of one byte each, then U2SEL and U2PEL
// of two bytes each.
constexpr UINT16 USBTGT_SET_SEL_LENGTH = 6;

// Function drivers' control transfers, named by their channel. Each is OK
// or ERROR: ERROR when the channel is no attached function's, when another
// stage owns the control ERP, when a buffer is null with a non-zero length
// or a stage through dataBfr would not fit it, or when the TCD refuses.

// IN data stage of the bytes (copied into dataBfr first).
STATUS usbTgtControlResponseSend(UINT32 targChannel, UINT16 uLength, UINT8* pBfr, usb_erp_flags erpFlags);
// OUT data stage straight into the caller's buffer; userCallback runs with
// the ERP when it completes.
STATUS usbTgtControlPayloadRcv(UINT32 targChannel, UINT16 uLength, UINT8* pBfr, ERP_CALLBACK userCallback);
STATUS usbTgtControlStatusSend(UINT32 targChannel, BOOL bIsStatusIn);
STATUS usbTgtFuncControlSetupErpSubmit(UINT32 targChannel);
// A data stage of either direction through dataBfr (an IN stage's bytes
// are copied in first), with the user callback.
STATUS usbTgtFuncControlDataErpSubmit(UINT32 targChannel, UINT16 uLength, UINT8* pBfr, ERP_CALLBACK userCallback,
                                      BOOL bIsDataIn, usb_erp_flags erpFlags);
STATUS usbTgtFuncControlStatusErpSubmit(UINT32 targChannel, BOOL bIsStatusIn);
STATUS usbTgtFuncControlPipeStall(usbtgt_func_driver* pFuncDriver);

// The layer's and its TCD's.

// Recreates endpoint 0 with the device descriptor's packet size, drops the
// configuration and arms the setup stage.
STATUS usbTgtDefaultPipeReset(usbtgt_tcd* pTcd);
STATUS usbTgtControlPipeStall(usbtgt_tcd* pTcd);
// Answers the setup packet in SetupPkt: OK when the request was accepted
// (with a data stage started when it has one), ERROR when it is refused.
STATUS usbTgtControlRequestHandler(usbtgt_tcd* pTcd);

// The stage callbacks the TCD calls with the completed control ERP.
void usbTgtSetupErpCallback(usb_erp* pErp);
void usbTgtDataINErpCallback(usb_erp* pErp);
void usbTgtDataOUTErpCallback(usb_erp* pErp);
void usbTgtStatusErpCallback(usb_erp* pErp);

// Calls `visit` with every function on the TCD's funcList, in order, under
// tcdMutex, until it answers false. A function may leave the list from
// its own visit.
template <class Visit>
void usbTgtForEachFunc(usbtgt_tcd* pTcd, Visit visit)
{
    UsbTgtLock lock(pTcd->tcdMutex);
    for (DL_NODE* node = vx::dllFirst(&pTcd->funcList); node != nullptr;) {
        DL_NODE* next = vx::dllNext(node);
        if (!visit(usbTgtFuncOfTcdNode(node))) {
            return;
        }
        node = next;
    }
}
