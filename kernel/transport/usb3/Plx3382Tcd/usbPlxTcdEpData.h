// The end of a bulk pipe's transfer step: an endpoint interrupt or a DMA
// channel interrupt finds the pipe on that physical endpoint, decides
// whether its first pending request is complete, completes it and
// restarts the pipe. OUT data is taken by DMA only, and only as a whole
// request: anything else cancels the request. The transfer diagnostics
// the driver's reports print are kept here.
//
// LOCKING: called by the interrupt task only, one at a time; the pipe's
// pPipeSyncMutex is taken only to clear PROCESSING. The diagnostics are
// written by that task alone and read by any report.
#pragma once

#include "platform/vx/vxTypes.h"

struct usb_plx_tcd_data;
struct usb_plx_tcd_pipe;
struct usb_plx_ctrl_ep_reg;
struct usbMscCbw;

// `epReg`: the interrupt record's seven snapshots, by physical endpoint.
void usbPlxTcdEpIrqHandler(usb_plx_tcd_data* pTCDData, UINT8 uEpIndex, UINT64 irqSeqno, UINT32 uIrqStat0,
                           UINT32 uIrqStat1, usb_plx_ctrl_ep_reg* epReg);
// `debugPrint`: a bus reset or resume was handled for the same record.
void usbPlxTcdDmaIrqHandler(usb_plx_tcd_data* pTCDData, UINT8 uEpIndex, UINT64 irqSeqno, int debugPrint,
                            UINT32 uIrqStat0, UINT32 uIrqStat1, usb_plx_ctrl_ep_reg* epReg);

void usbPlxTcdTxDmaIrqHandler(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe, UINT64 irqSeqno, int debugPrint,
                              UINT32 uIrqStat0, UINT32 uIrqStat1, usb_plx_ctrl_ep_reg* epReg);
void usbPlxTcdTxEpIrqHandler(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe, UINT64 irqSeqno, UINT32 uIrqStat0,
                             UINT32 uIrqStat1, usb_plx_ctrl_ep_reg* epReg);
void usbPlxTcdRxDmaIrqHandler(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe, UINT64 irqSeqno, int debugPrint,
                              UINT32 uIrqStat0, UINT32 uIrqStat1, usb_plx_ctrl_ep_reg* epReg);
void usbPlxTcdRxEpIrqHandler(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe, UINT64 irqSeqno, UINT32 uIrqStat0,
                             UINT32 uIrqStat1, usb_plx_ctrl_ep_reg* epReg);

// --- Transfer diagnostics (zero at start) ---

// The first four bytes and the transfer size of the last and the previous
// IN step a DMA interrupt ended.
extern UINT32 lastFirst4BytesSent;
extern UINT32 previousFirst4BytesSent;
extern UINT32 lastSentSize;
extern UINT32 previousSentSize;

// The first 31 bytes of the last and the previous OUT buffer a DMA
// interrupt found, taken as command blocks.
extern usbMscCbw lastFirstCBWBytesReceived;
extern usbMscCbw previousFirstCBWBytesReceived;
extern int lastRxDmaIrqWasDmaActive;
extern UINT32 lastRxDmaIrqCount;
extern UINT32 lastRxDmaIrqEpAvail;
extern UINT32 lastRxDmaIrqEpStat;
extern UINT64 lastRxDmaLongIOSeqno;
extern UINT64 lastRxDmaIrqEpCompleteSeqno;
extern UINT64 lastRxEpIrqDmaActiveReturnSeqno;
extern UINT32 lastRxDmaIrqEpCompleteXferSize;
extern UINT32 lastRxDmaIrqEpCompleteCurXferLength;
extern UINT32 lastRxDmaIrqEpCompleteActLength;
// DMACOUNT and DMASTAT of the last OUT DMA interrupt.
extern UINT32 lastDmaCountReg;
extern UINT32 lastDmaStat;
// The snapshot of the last OUT DMA interrupt that found a request.
extern UINT32 lastIsrEpStat;
extern UINT32 lastIsrEpAvail;
extern UINT32 lastIsrEpDmaCount;
extern UINT32 lastIsrEpDmaStat;
