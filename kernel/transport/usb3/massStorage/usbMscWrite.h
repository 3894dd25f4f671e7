// The host's writes: WRITE(6), (10), (12) and (16). The data is received
// straight into a journal buffer; once it is there one write command goes
// to the storage process on the request ring, and the CSW follows its
// answer, so that the host's write is acknowledged only after the process
// took it. The journal buffer goes back to its pool whenever the process
// never took it.
#pragma once

#include "platform/vx/vxTypes.h"

struct usb_tgt_msc_dev;
struct usb_tgt_msc_lun;

// Set from the kernel shell: the next journal allocation fails (and the
// flag is cleared).
extern int testUSBWriteJ1Fail;

// Command handlers of the bulk-only transport; OK once the data phase is
// submitted. On ERROR (a transfer that cannot be taken: too long for one
// journal buffer or for its CDB, zero, no journal buffer, the process not
// ready) bulk-OUT is halted before any data arrives (when the host has
// data to send), and the CSW residue (Hn) and the sense are set: only the
// CSW (status 1) remains to be sent.
STATUS usbTgtRbcWrite6(usb_tgt_msc_lun* pLun);
STATUS usbTgtRbcWrite(usb_tgt_msc_lun* pLun);
STATUS usbTgtRbcWrite12(usb_tgt_msc_lun* pLun);
STATUS usbTgtRbcWrite16(usb_tgt_msc_lun* pLun);

// Allocates the journal buffer of `length` bytes into the LUN record.
STATUS usbTargRbcWriteRtp(usb_tgt_msc_lun* pLun, UINT64 startLBA, UINT32 length);

// Start LBA and block count of a WRITE CDB; ERROR for another operation
// code. usbGetWriteParams decodes the current command's CDB.
STATUS usbGetWriteParamsRaw(const UINT8* cdb, UINT64* startLBA, UINT32* numBlks);
STATUS usbGetWriteParams(usb_tgt_msc_lun* pLun, UINT64* startLBA, UINT32* numBlks);

// Posts the write of the LUN's journal buffer and waits for the answer.
STATUS usbWritePayloadToRtp(usb_tgt_msc_lun* pLun, UINT64 startLBA, UINT32 numBlks);

// The write's completion, from the data-out completion once `received`
// bytes are in the journal buffer: posts the write and sets the CSW's
// status and residue. False when the command ends without a CSW.
bool usbMscWriteDataReceived(usb_tgt_msc_dev* pDev, UINT32 received);

// Gives back a journal buffer the LUN still holds ("%s: releasing J1
// buffer %p because of error"); nothing when it holds none.
void usbMscReleaseJ1Buffer(usb_tgt_msc_lun* pLun, const char* caller);
