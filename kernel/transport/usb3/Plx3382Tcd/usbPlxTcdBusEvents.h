// The PLX controller's bus-level events (bus reset, suspend, resume, VBUS
// loss) turned into the driver's own state and the target layer's events,
// and the guards against a reset storm: a soft disconnect and reconnect
// first, then a reboot through the mass-storage function.
//
// LOCKING: the event handlers and the reconnect run in the interrupt task
// only; the interrupt service routine's checks and the discard of queued
// records also run at interrupt level. The reconnect request and the
// interrupt-record lists change only under the controller's spinLock.
#pragma once

#include "platform/vx/vxTypes.h"

struct usbtgt_tcd;
struct usb_plx_ctrl;

// Reconnects tried when a reset brings the link up below SuperSpeed.
constexpr UINT8 maxSpeedRetries = 1;
// Consecutive resets are not counted while the sequence number is at most this.
constexpr UINT64 earlyConsecutiveResetTolerance = 50;
// Pending resets in the mass-storage function's count that make the next
// bus reset a reset storm.
constexpr UINT32 kUsbPlxPendingResetLimit = 100;

// Non-zero: the suspend handler acknowledges the suspend request interrupt.
extern int usbSuspendEnable;
// Set when a reconnect is wanted; read and cleared by the reset handler.
extern int usbPlxResetSpamReconnectRequested;

// Each OK, or ERROR (with a message) when pTcd, its pTcdSpecific or the
// instance's controller record is null.
STATUS usbPlxTcdResetEventHandler(usbtgt_tcd* pTcd, int noOtherIRQsPending);
STATUS usbPlxTcdSuspendEventHandler(usbtgt_tcd* pTcd);
STATUS usbPlxTcdResumeEventHandler(usbtgt_tcd* pTcd);
STATUS usbPlxTcdDisconnectEventHandler(usbtgt_tcd* pTcd);

// Discards every record queued for the interrupt task, clearing the reset
// mark of those that include a reset. Takes spinLock.
void usbMscEmptyPendingInterruptList(usb_plx_ctrl* pPlxCtrl);
// Soft disconnect, discard of the queued records, soft reconnect; failures
// are reported and not retried.
void usbPlxResetSpamReconnect(usbtgt_tcd* pTcd, usb_plx_ctrl* pPlxCtrl);
void usbPlxRequestResetSpamReconnect(usb_plx_ctrl* pPlxCtrl);
// Returns the request as it was.
int usbPlxClearResetSpamReconnect(usb_plx_ctrl* pPlxCtrl);
// Performs a requested reconnect and clears the request.
void usbPlxCheckForResetSpamReconnect(usbtgt_tcd* pTcd, usb_plx_ctrl* pPlxCtrl);

// --- The interrupt service routine's reset-storm checks ---

// With resets pending in the mass-storage function: reports them and, at
// the limit, asks for the reboot when this interrupt includes a bus reset.
// Called for every interrupt, before the empty-status test.
void usbPlxTcdIsrPendingResetCheck(UINT32 uIrqStat0, UINT32 uIrqStat1, UINT64 nextIrqSeqno);
// The bus-reset bookkeeping of a non-empty interrupt: on a bus reset the
// queued records are discarded and two consecutive resets past the
// tolerance request a reconnect (`lastResetSeqno` becomes `nextIrqSeqno`);
// any other cause cancels a requested reconnect. Returns 1 when the
// interrupt includes a bus reset (the record's `includesReset`), else 0.
int usbPlxTcdIsrResetBookkeeping(usb_plx_ctrl* pPlxCtrl, UINT32 uIrqStat0, UINT32 uIrqStat1, UINT64 nextIrqSeqno,
                                 UINT64* lastResetSeqno);
// No free interrupt record: taken as a reset storm, the reboot requested.
void usbPlxTcdIsrIrqBoxExhausted();
