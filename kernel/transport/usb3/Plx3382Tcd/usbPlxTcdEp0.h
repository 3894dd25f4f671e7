// Endpoint 0's interrupts: the SETUP packet, the IN and OUT packets of a
// control transfer's data and status stages. Each completes the control
// pipe's first pending request with the status the target layer expects
// for its stage and releases the status stage in the controller.
//
// LOCKING: called by the interrupt task only, one at a time.
#pragma once

#include "platform/vx/vxTypes.h"

struct usb_plx_tcd_data;

// The dispatcher, for IRQSTAT0 bit 0 (endpoint 0) or bit 7 (SETUP); reads
// endpoint 0's EP_STAT, EP_RSP and EP_AVAIL from the controller record's
// entry 0, which the interrupt task has set from the record.
void usbPlxTcdEp0InterruptHandler(usb_plx_tcd_data* pTCDData, UINT32 uIrqStat0, UINT64 irqSeqno);
void usbPlxTcdEp0SetupIrqHandler(usb_plx_tcd_data* pTCDData, UINT64 irqSeqno);
void usbPlxTcdEp0TxIrqHandler(usb_plx_tcd_data* pTCDData, UINT64 irqSeqno);
void usbPlxTcdEp0RxIrqHandler(usb_plx_tcd_data* pTCDData, UINT64 irqSeqno);
