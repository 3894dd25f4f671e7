// Bus events as a controller driver reports them: the layer brings its own
// state back to what the event means (configuration dropped, descriptors
// rebuilt for the new speed, endpoint 0 recreated) and passes the event on
// to every function of the controller as a management notification.
//
// LOCKING: events arrive on the controller's interrupt task, one at a
// time; the notifications run under the TCD's tcdMutex, which a function
// reacting to them may take again.
#pragma once

#include "kernel/transport/usb3/target/usbTgt.h"
#include "platform/vx/vxTypes.h"

enum usbtgt_notify_code : UINT32 {
    USBTGT_NOTIFY_UNKNOWN = 16,
    USBTGT_NOTIFY_RESET_EVENT = 17,
    USBTGT_NOTIFY_DISCONNECT_EVENT = 18,
    USBTGT_NOTIFY_SUSPEND_EVENT = 19,
    USBTGT_NOTIFY_RESUME_EVENT = 20,
    USBTGT_NOTIFY_ATTACH_EVENT = 21,
    USBTGT_NOTIFY_DETACH_EVENT = 22,
};

// Reports one event; codes other than reset, disconnect, suspend and
// resume are logged and ignored. Before a reset the controller driver has
// written the bus's new speed into uSpeed.
void usbTgtTcdEventNotify(usbtgt_tcd* pTcd, usbtgt_notify_code notifyCode);

// The handlers, each OK or ERROR. A function that fails its notification
// does not keep the others from theirs.
STATUS usbTgtResetEventHandler(usbtgt_tcd* pTcd);
STATUS usbTgtDisconnectEventHandler(usbtgt_tcd* pTcd);
STATUS usbTgtSuspendEventHandler(usbtgt_tcd* pTcd);
STATUS usbTgtResumeEventHandler(usbtgt_tcd* pTcd);
