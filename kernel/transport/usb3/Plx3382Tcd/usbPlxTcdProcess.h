// Request processing of the PLX controller driver: the scheduler starts
// every idle pipe's first pending request, by the endpoint-0 stage machine,
// by DMA (FIFO writes when DMA cannot be used) for IN data, by DMA or from
// the FIFO for OUT data; the interrupt side continues and completes what is
// started here. Also the FIFO routines, the flush of a pipe and the
// disabling of the data endpoints.
//
// LOCKING: PROCESSING in the pipe's status, set and tested under its
// pPipeSyncMutex, lets one request per pipe be worked on at a time; the
// register and FIFO accesses take no lock. The scheduler walks the pipe
// list without tcdSyncMutex (pipes are added at its tail).
#pragma once

#include "platform/vx/vxTypes.h"

struct usb_plx_ctrl;
struct usb_plx_tcd_data;
struct usb_plx_tcd_pipe;
struct usb_plx_tcd_request;

// Diagnostic switch set by hand: 1 makes the next IN request first look for
// a packet waiting on endpoint 1 (then 2).
extern UINT8 uCvCase10Flag;
// The tag of the last CSW handed to the controller.
extern UINT32 lastSentCSWTag;

STATUS usbPlxTcdSchedule(usb_plx_tcd_data* pTCDData);
// OK when the pipe's first request was started or the pipe is already
// processing; ERROR when it has no pending request.
STATUS usbPlxTcdPipeProcessStart(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe);
STATUS usbPlxTcdEp0RequestProcess(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe,
                                  usb_plx_tcd_request* pRequest);
STATUS usbPlxTcdTxRequestProcess(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe, usb_plx_tcd_request* pRequest);
STATUS usbPlxTcdRxRequestProcess(usb_plx_tcd_data* pTCDData, usb_plx_tcd_pipe* pTCDPipe, usb_plx_tcd_request* pRequest);

// One packet into the endpoint's FIFO: whole words, then a last word with
// its byte count (a zero-count word for 0 bytes); a count equal to the
// endpoint's max packet size ends the packet by itself.
void usbPlxTcdFIFOWrite(usb_plx_ctrl* pPlxCtrl, const UINT8* pSrcBuffer, UINT32 uCount, UINT8 uEpIndex);
// Reads at most uCount of the bytes available; returns the number read.
UINT32 usbPlxTcdFIFORead(usb_plx_ctrl* pPlxCtrl, UINT8* pDisBuffer, UINT32 uCount, UINT8 uEpIndex);

// Completes every pending request with the status, then destroys every
// idle request.
void usbPlxTcdPipeFlush(usb_plx_tcd_pipe* pTCDPipe, int status);
void usbPlxTcdDisableDataEps(usb_plx_ctrl* pPlxCtrl);
// Changes nothing (the data endpoints are configured by their pipes).
void usbPlxTcdEnableDataEpsAsZero(usb_plx_ctrl* pPlxCtrl);
