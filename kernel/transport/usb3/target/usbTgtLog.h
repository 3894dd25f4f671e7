// Levelled log lines of the USB drivers (the target layer, the mass-storage
// function, the PLX controller driver), each gated by its driver's debug
// level and queued on the kernel's deferred log: error lines "ERRR: <drv> -
// [file:line] text" from level 1, warnings "WARN: <drv> - text" from 2,
// trace lines "<drv> - text" from 3 (4 adds verbose trace).
#pragma once

#include "platform/vx/vxTypes.h"

// The drivers' debug levels, 0 at start.
extern UINT32 usbTgtDebug;
extern UINT32 usbTgtMscDebug;
extern UINT32 usbPlxDebug;

constexpr UINT32 kUsbLogError = 1;
constexpr UINT32 kUsbLogWarn = 2;
constexpr UINT32 kUsbLogTrace = 3;
constexpr UINT32 kUsbLogVerbose = 4;

// Queues the line when `debugLevel` is at least `level`. `driver` is the
// name in the prefix ("usbTgt"); `file` and `line` appear in error lines.
void usbLogLine(UINT32 debugLevel, UINT32 level, const char* driver, const char* file, int line, const char* format,
                ...) __attribute__((format(printf, 6, 7)));

// The target layer's lines; the other drivers make theirs the same way.
#define USBTGT_ERR(...) usbLogLine(usbTgtDebug, kUsbLogError, "usbTgt", __FILE__, __LINE__, __VA_ARGS__)
#define USBTGT_WARN(...) usbLogLine(usbTgtDebug, kUsbLogWarn, "usbTgt", __FILE__, __LINE__, __VA_ARGS__)
#define USBTGT_DBG(...) usbLogLine(usbTgtDebug, kUsbLogTrace, "usbTgt", __FILE__, __LINE__, __VA_ARGS__)
#define USBTGT_VDBG(...) usbLogLine(usbTgtDebug, kUsbLogVerbose, "usbTgt", __FILE__, __LINE__, __VA_ARGS__)
