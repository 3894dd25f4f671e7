// One DMA step of a PLX data endpoint: the channel of the same number moves
// a request's bytes between memory and the endpoint's FIFO, from one buffer
// or, for IN transfers in scatter-gather mode, along the request's
// descriptor chain, and interrupts at the end.
#pragma once

#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcd.h"

// The largest step DMACOUNT's count field holds.
constexpr UINT32 USB_PLX_DMA_MAX_STEP = 0x00FFFFFF;

// Programs and starts one step of uCurXferLength bytes. ERROR, with no
// register written, for a missing record, a pipe without a channel, a
// request without buffer or chain, or a step longer than the count field.
STATUS usbPlxTcdDmaStart(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe, usb_plx_tcd_request* pRequest);
// Turns the pipe's channel off (a running transfer is not aborted); a pipe
// without a channel is OK.
STATUS usbPlxTcdDmaStop(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe);

// Fills `pDesc` with the chain of the ERP's `count` buffers, in buffer
// order, buffer addresses converted to bus addresses (no cache upkeep);
// the last descriptor is flagged short when the total is not a
// multiple of `uMaxPacketSize`. Used when an IN ERP is queued as one chain.
void usbPlxTcdScatChainFill(usb_plx_scat_dma_desc* pDesc, const usb_erp_bfr_list* pBfrList, UINT16 count,
                            UINT16 uMaxPacketSize, BOOL bIn);
