// Pipes and requests of the PLX controller driver: a pipe takes the
// physical endpoint of its endpoint number; each submitted ERP becomes
// requests queued on its pipe (one per buffer, or one scatter-gather chain
// for a bulk IN ERP); a completion records the length moved, aborts a
// running DMA step and calls the ERP back through its last request only.
//
// LOCKING: the pipe's pPipeSyncMutex guards its two request lists and its
// status; tcdSyncMutex guards the pipe list and endpoint assignment and may
// be taken while a pipe's mutex is held, never the reverse. The ERP
// callback runs with no driver lock held, except under pipe deletion.
#pragma once

#include "kernel/transport/usb3/target/usbTgtPipe.h"
#include "platform/vx/usbDescrLib.h"
#include "platform/vx/vxTypes.h"

struct usbtgt_tcd;
struct usb_plx_ctrl;
struct usb_plx_tcd_data;
struct usb_plx_tcd_pipe;
struct usb_plx_tcd_request;

// False, after the invalid-parameter message naming `item` for
// `function`, when `thing` is null.
bool usbPlxTcdPresent(const char* function, const void* thing, const char* item);
// The instance behind a TCD record that has one and a controller record,
// else null after the invalid-parameter message naming the first missing
// item ("pTcd", "pTcdSpecific", "pTCDData->pPlxCtrl") for `function`.
usb_plx_tcd_data* usbPlxTcdInstanceGet(const char* function, usbtgt_tcd* pTcd);

// TCD function table entries.
STATUS usbPlxTcdCreatePipe(usbtgt_tcd* pTcd, usb_endpoint_descr* pEndpointDesc, UINT16 uConfigValue, UINT16 uInterface,
                           UINT16 uAltSetting, USBTGT_PIPE_HANDLE* pPipeHandle);
// A second deletion while the first runs answers OK and does nothing.
STATUS usbPlxTcdDeletePipe(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE pipeHandle);
STATUS usbPlxTcdSubmitErp(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE pipeHandle, usb_erp* pErp);
// ERROR for an ERP that has no request queued.
STATUS usbPlxTcdCancelErp(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE pipeHandle, usb_erp* pErp);

// The pipe's physical endpoint: taken whether or not another pipe holds
// it; released to 16.
STATUS usbPlxTcdPipePhyEpAssign(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe);
STATUS usbPlxTcdPipePhyEpRelease(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe);
// Resets the data sequence number of the pipe's endpoint (both sides of
// endpoint 0 for the control pipe).
void usbPlxTcdPipeSequNumReset(usb_plx_ctrl* pPlxCtrl, usb_plx_tcd_pipe* pTCDPipe);

// The request pool of a pipe. Create puts the new request on the free
// list; Reserve takes one off it (creating one when it is empty); Release
// zeroes it but for its descriptor array and puts it back; Destroy frees it
// and its descriptor array.
usb_plx_tcd_request* usbPlxTcdRequestCreate(usb_plx_tcd_pipe* pTCDPipe);
usb_plx_tcd_request* usbPlxTcdRequestReserve(usb_plx_tcd_pipe* pTCDPipe);
STATUS usbPlxTcdRequestRelease(usb_plx_tcd_pipe* pTCDPipe, usb_plx_tcd_request* pRequest);
void usbPlxTcdRequestDestroy(usb_plx_tcd_pipe* pTCDPipe, usb_plx_tcd_request* pRequest);
// True for a request that carries a whole ERP along its descriptor chain.
bool usbPlxTcdRequestCarriesChain(const usb_plx_tcd_request* pRequest);

// Completes a pending request with the status: off the pending list,
// PROCESSING cleared, a running DMA step aborted (bounded; a channel that
// never ends its abort is a fatal error), the buffer's actLen set, the ERP
// called back when this is its last request, the request released. The
// caller's file and line appear in the messages.
STATUS __usbPlxTcdRequestComplete(usb_plx_tcd_request* pRequest, int status, const char* file, int line);
#define usbPlxTcdRequestComplete(pRequest, status) __usbPlxTcdRequestComplete((pRequest), (status), __FILE__, __LINE__)
