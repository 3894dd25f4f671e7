// The USB target layer's shows and the USB drivers' debug switches, for a
// developer at the kernel shell. The shows print the layer's records on
// standard output; a switch sets the levels of the target layer, the
// mass-storage function and the controller driver together. Nothing else
// in the system calls them.
#pragma once

#include "kernel/transport/usb3/target/usbTgt.h"
#include "kernel/transport/usb3/target/usbTgtFuncAttach.h"
#include "platform/vx/vxTypes.h"

// The kernel shell topic of the USB drivers' shows and switches.
constexpr const char* kUsbShellTopic = "usb";

// Gates one error line of a function's control-pipe stall.
extern UINT32 usbTgtRndisDebug;
// Non-zero: the control-transfer code logs every request and stage.
extern UINT8 uUsbTgtCallback;

// All three debug levels to 4, to a given level, or back to 1 (error
// lines stay on).
void usbEnableDebug();
void usbEnableDebugLvl(INT32 level);
void usbDisableDebug();

// Every TCD and function record the registry holds.
void usbTgtShow();
// What the host reads of every TCD: its device descriptor, each
// configuration's descriptor and the interfaces and endpoints of its
// functions at the bus speed.
void usbTgtDevShow();

void usbTgtTcdShow(usbtgt_tcd* pTcd);
void usbTgtFuncShow(usbtgt_func_driver* pFuncDriver);
void usbTgtConfigShow(usbtgt_config* pConfig);
void usbTgtStrDescShow(usbtgt_string* pStrDesc);
void usbTgtTcdDevDescShow(usbtgt_tcd* pTcd);
void usbTgtTcdConfigDescShow(usbtgt_config* pConfig);
// The interfaces and endpoints of the function's set of a speed (0 and 1
// full speed, 2 high speed, other SuperSpeed).
void usbTgtFuncDescShow(usbtgt_func_driver* pFuncDriver, UINT8 uSpeed);
