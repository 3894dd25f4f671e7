// The host's reads: READ(6), (10), (12) and (16) posted to the storage
// process on the request ring; the data it lists in "/usbSgList" goes
// straight from its buffers to the host in one scatter-gather transfer.
// A read the function cannot serve halts bulk-IN and ends with status 1.
#pragma once

#include "platform/vx/vxTypes.h"

struct usb_tgt_msc_lun;

// Command handlers of the bulk-only transport; OK once the data phase is
// submitted. On ERROR bulk-IN is halted (when the host expects data), the
// CSW residue and the sense are set: only the CSW (status 1) remains to be
// sent.
STATUS usbTgtRbcRead6(usb_tgt_msc_lun* pLun);
STATUS usbTgtRbcRead(usb_tgt_msc_lun* pLun);
STATUS usbTgtRbcRead12(usb_tgt_msc_lun* pLun);
STATUS usbTgtRbcRead16(usb_tgt_msc_lun* pLun);

// Posts the read, waits for the answer, checks the list and submits it.
STATUS usbTargRbcReadFromRtp(usb_tgt_msc_lun* pLun, UINT64 startBlk, UINT32 numBlks);
