// The PLX driver's levelled trace lines ("usbPlx - ...") on the kernel's
// deferred log, gated by usbPlxDebug.
#pragma once

#include "kernel/transport/usb3/target/usbTgtLog.h"

#define USBPLX_ERR(...) usbLogLine(usbPlxDebug, kUsbLogError, "usbPlx", __FILE__, __LINE__, __VA_ARGS__)
#define USBPLX_WARN(...) usbLogLine(usbPlxDebug, kUsbLogWarn, "usbPlx", __FILE__, __LINE__, __VA_ARGS__)
#define USBPLX_DBG(...) usbLogLine(usbPlxDebug, kUsbLogTrace, "usbPlx", __FILE__, __LINE__, __VA_ARGS__)
#define USBPLX_VDBG(...) usbLogLine(usbPlxDebug, kUsbLogVerbose, "usbPlx", __FILE__, __LINE__, __VA_ARGS__)
// Lines that go out whatever usbPlxDebug says ("INFO: usbPlx - text").
#define USBPLX_INFO(...) usbLogLine(UINT32(-1), 0, "INFO: usbPlx", __FILE__, __LINE__, __VA_ARGS__)
