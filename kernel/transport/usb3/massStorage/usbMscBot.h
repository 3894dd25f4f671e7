// The bulk-only transport of the USB mass-storage function: one CBW
// reception armed on bulk-OUT, each CBW validated and dispatched by its
// operation code, the data phase its handler sets up, then the CSW on
// bulk-IN and the next CBW armed. One command is in flight at a time; the
// four completion callbacks run in the controller driver's task.
#pragma once

#include "kernel/transport/usb3/massStorage/usbMsc.h"

// Tag of the last CSW prepared, for diagnostics.
extern UINT32 lastSetCSWTag;

// Sends the prepared CSW with `status` (0, 1 or 2); its residue as set.
// OK, or ERROR when the status is invalid or the submission failed.
STATUS usbTgtMscCswSend(usb_tgt_msc_dev* pUsbTgtMscDev, UINT8 status);

// Arms the next CBW reception on bulk-OUT (the buffer zeroed, "USBC" and
// the current LUN's number in it). 0, or -1 when the submission failed; the
// caller reports the failure.
[[nodiscard]] int usbTgtMscCbwArm(usb_tgt_msc_dev* pUsbTgtMscDev);

// Halts the bulk pipe of `pid` (IN 0x69, OUT 0xE1) and records it halted.
void usbTgtMscPipeHalt(usb_tgt_msc_dev* pUsbTgtMscDev, UINT16 pid);

// ERP completions. A result of 0 or S_usbTgtTcdLib_ERP_SUCCESS is success;
// a failed or cancelled ERP ends the command without a CSW (the reset path
// arms the transport again).
void usbTgtMscBulkOutErpCallbackCBW(usb_erp* pErp);
void usbTgtMscBulkInErpCallbackData(usb_erp* pErp);
void usbTgtMscBulkOutErpCallbackData(usb_erp* pErp);
void usbTgtMscBulkInErpCallbackCSW(usb_erp* pErp);
