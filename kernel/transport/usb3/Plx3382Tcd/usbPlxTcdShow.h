// Kernel shell views of a PLX controller and its driver state: the whole
// register dump, a raw register read and write, the instance, its pipes
// and their pending requests, and the interrupt task's figures. Debugging aids for a quiet controller: they
// take no lock.
#pragma once

#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcd.h"

STATUS usbPlxTcdRegShow(UINT8 uIndex);
STATUS usbPlxGetReg(UINT8 uIndex, UINT32 regOffset, UINT32 value);
STATUS usbPlxSetReg(UINT8 uIndex, UINT32 regOffset, UINT32 value);
STATUS usbPlxTcdDataShow(UINT8 uIndex);
STATUS usbPlxTcdPipeShow(usb_plx_tcd_pipe* pTCDPipe);
STATUS usbPlxTcdRequestShow(usb_plx_tcd_request* pRequest);
// The interrupts the task served and their wait from the routine to the
// task, on one line; cleared after when `clear` is not 0.
STATUS usbPlxTcdIrqStatShow(int clear);
