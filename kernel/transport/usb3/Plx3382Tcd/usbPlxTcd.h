// What the USB host interface and the USB stack above the controller ask of
// the PLX USB 3382 controller driver: switching the controller on and off,
// VBUS, the interrupt side's diagnostic records, and the driver's two
// controller-wide words.
#pragma once

#include "platform/vx/vxTypes.h"

struct usbtgt_tcd;

// Cleared when the host interface is enabled; while set the interrupt task
// discards what the controller reports.
extern int gIgnoreInterrupts;
// Revision id of the last controller created.
extern UINT8 CurrentPciRevisionId;

STATUS usbPlxTcdEnable(usbtgt_tcd* pTcd, int isEn);
// 1 with VBUS present, 0 without, ERROR for a missing record.
int usbPlxTcdVbusPresent(usbtgt_tcd* pTcd);

// The interrupt record being handled and the one before it, and the last
// interrupt of each data handler.
UINT64 getCurrentPlxTcdInterruptSeqno();
UINT32 getCurrentPlxTcdInterruptStat0();
UINT32 getCurrentPlxTcdInterruptStat1();
const char* getCurrentPlxTcdInterruptHandler();
UINT64 getPreviousPlxTcdInterruptSeqno();
UINT32 getPreviousPlxTcdInterruptStat0();
UINT32 getPreviousPlxTcdInterruptStat1();
const char* getPreviousPlxTcdInterruptHandler();
UINT64 getLastTxEpIrqSeqno();
UINT64 getLastRxEpIrqSeqno();
UINT64 getLastTxDmaIrqSeqno();
UINT64 getLastRxDmaIrqSeqno();
void* getLastTxEpIrqCallback();
void* getLastTxDmaIrqCallback();
void* getLastRxEpIrqCallback();
void* getLastRxDmaIrqCallback();
