// Controller-wide switches of the PLX controller driver: connecting to the
// bus (with one retry for a SuperSpeed link), enabling and disabling the
// controller for the USB host interface, VBUS, remote wake-up, the frame
// number, pipe halts, the device features and link settings passed down by
// the target layer, the USB 2.0 test modes, and the LGO_Ux erratum
// workaround run on every SETUP packet.
//
// LOCKING: none; the read-modify-write sequences on shared registers rely
// on the target layer serialising control requests.
#pragma once

#include "kernel/transport/usb3/target/usbTgtPipe.h"
#include "platform/vx/vxTypes.h"

struct usbtgt_tcd;
struct usb_plx_ctrl;

// TCD function table entries.
STATUS usbPlxTcdPipeStatusSet(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE pipeHandle, UINT16 uStatus);
// 1 in *pStatus while the pipe's endpoint is halted, else 0.
STATUS usbPlxTcdPipeStatusGet(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE pipeHandle, UINT16* pStatus);
// ERROR unless the host enabled remote wake-up.
STATUS usbPlxTcdRemoteWakeUp(usbtgt_tcd* pTcd);
STATUS usbPlxTcdGetFrameNum(usbtgt_tcd* pTcd, UINT16* pFrameNum);
STATUS usbPlxTcdSoftConnect(usbtgt_tcd* pTcd, BOOL isConnectUp);
// Standard request codes CLEAR_FEATURE (1), SET_FEATURE (3), SET_SEL (48)
// and SET_ISOCH_DELAY (49); every other code does nothing and gives OK.
STATUS usbPlxTcdIoctl(usbtgt_tcd* pTcd, int command, void* pContext);

// The USB host interface's.
STATUS usbPlxTcdEnable(usbtgt_tcd* pTcd, int isEn);
// 1 with VBUS present, 0 without, ERROR (-1) for a missing record or one
// of another controller: test for 1.
int usbPlxTcdVbusPresent(usbtgt_tcd* pTcd);

// USB 2.0 test selector 1 to 5 (Test_J .. Test_Force_Enable). Interrupts
// stay off: only a power cycle ends it.
void usbPlxTcdTestMode(usb_plx_ctrl* pPlxCtrl, UINT8 uTestSelector);
// Run for every SETUP packet; acts only on 3380-series silicon of revision
// 0xAB whose SCRATCH state asks for it.
void usbPlxTcdLgoUxWorkaround(usb_plx_ctrl* pPlxCtrl);
