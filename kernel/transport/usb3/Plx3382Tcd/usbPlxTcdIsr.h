// The PLX driver's interrupt side, cut in two: the interrupt service
// routine masks the controller, acknowledges and snapshots what interrupted
// and queues an interrupt record; the interrupt task (tPlxIsr<unit>) takes
// the records in arrival order and calls the bus-event, endpoint 0, data
// endpoint and DMA handlers, so all transfer work runs in task context one
// interrupt at a time. Also the sequence records every diagnostic line of
// the driver prints, and their getters (declared in usbPlxTcd.h).
#pragma once

#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcd.h"

// The routine connected to the controller's interrupt 0.
void usbPlxTcdIsr(usb_plx_ctrl* pPlxCtrl);
// Body of the interrupt task; returns for a missing record, or once the
// instance's isrHandlerThread reads USB_PLX_ISR_TASK_STOPPING when woken.
int usbPlxTcdInterruptHandler(usb_plx_tcd_data* pTCDData);
constexpr int USB_PLX_ISR_TASK_STOPPING = -2;

// The interrupt side's state, zero at start.
extern UINT64 nextIrqSeqno;     // the number the next queued record gets; never reset
extern UINT64 lastResetSeqno;   // the last interrupt that included a bus reset
extern UINT64 lastUnusualSeqno; // the last with unusual parameters, a reset, suspend or resume
// Sequence numbers after lastUnusualSeqno that still log more.
constexpr UINT64 USB_PLX_UNUSUAL_LOG_SPAN = 15;

extern const char* currentlyRunningHandler;
extern const char* previouslyRunningHandler;
extern UINT64 currentlyHandlingSeqno;
extern UINT32 currentlyHandlingStat0;
extern UINT32 currentlyHandlingStat1;
extern UINT64 previouslyHandledSeqno;
extern UINT32 previouslyHandledStat0;
extern UINT32 previouslyHandledStat1;

// Kept by the data endpoint and DMA handlers.
extern UINT64 lastTxEpIrqSeqno;
extern UINT64 lastRxEpIrqSeqno;
extern UINT64 lastTxDmaIrqSeqno;
extern UINT64 lastRxDmaIrqSeqno;
extern void* lastTxEpIrqCallback;
extern void* lastRxEpIrqCallback;
extern void* lastTxDmaIrqCallback;
extern void* lastRxDmaIrqCallback;

// The records the task has served since the last clear and how long they
// waited for it after the routine queued them (interrupt to task).
struct UsbPlxTcdIrqStats {
    UINT64 served;
    UINT64 waitedNs;
    UINT64 longestNs;
};
UsbPlxTcdIrqStats usbPlxTcdIrqStats();
void usbPlxTcdIrqStatsClear();

// The three-line state report; `firstLinePrefix` begins its first line
// ("..." in most places, "<function>: Got reset: " at a bus reset).
void usbPlxTcdStateReport(const char* firstLinePrefix);
// The report's last two lines alone: the receive side's last DMA and
// endpoint interrupts and the last ERP callbacks.
void usbPlxTcdRxReport();
