// The mass-storage function's levelled lines, gated by `usbTgtMscDebug`
// ("ERRR: usbTgtMsc - [file:line] text" from level 1, "WARN: usbTgtMsc - "
// from 2, "usbTgtMsc - " trace lines from 3 and 4), on the deferred log so
// that the command paths may print them from the controller's task.
#pragma once

#include "kernel/transport/usb3/target/usbTgtLog.h"

#define USBMSC_ERR(...) usbLogLine(usbTgtMscDebug, kUsbLogError, "usbTgtMsc", __FILE__, __LINE__, __VA_ARGS__)
#define USBMSC_WARN(...) usbLogLine(usbTgtMscDebug, kUsbLogWarn, "usbTgtMsc", __FILE__, __LINE__, __VA_ARGS__)
#define USBMSC_DBG(...) usbLogLine(usbTgtMscDebug, kUsbLogTrace, "usbTgtMsc", __FILE__, __LINE__, __VA_ARGS__)
#define USBMSC_VDBG(...) usbLogLine(usbTgtMscDebug, kUsbLogVerbose, "usbTgtMsc", __FILE__, __LINE__, __VA_ARGS__)
