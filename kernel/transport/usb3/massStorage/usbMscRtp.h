// The mass-storage function's waits for the storage process. The function
// runs in the controller driver's task and blocks it while it waits, so
// each wait is cut into 3-second steps between which a reset-storm reboot
// that the controller driver requested is carried out: a host flooding the
// bus with resets while the process never answers still gets the reboot.
// The ring exchange of the read and write paths lives here too: both post
// one command block and wait for the response with its request id.
#pragma once

#include <sys/types.h>

#include "abi/kernelRtpRecords.h"
#include "platform/vx/vxTypes.h"

// Seconds of one step of the waits.
constexpr int kUsbMscRtpWaitStepSeconds = 3;

// Waits on "/responsesem"; OK once it is taken. A failure other than a
// time-out reboots the unit.
STATUS usbMscWaitForRtpResponse();
// Receives one message from "/qvFromRtpQ" into buffer (at most maxBytes):
// its length, or -1 when the receive fails other than by a time-out.
ssize_t usbMscRecvFromRtp(void* buffer, size_t maxBytes);

// How a command on the request ring ended.
enum class UsbMscRingEnd {
    Answered,     // the response with the command's id: status and size below
    NoSlot,       // the ring is full; nothing posted
    InsertFailed, // the slot could not be published; nothing posted
    Aborted,      // the abort flag ended the wait; the process was told
};

struct usb_tgt_msc_dev;

struct UsbMscRingAnswer {
    UsbMscRingEnd end;
    INT32 status; // the response's, when answered
    UINT32 size;  // the response's recorded size, when answered
};

// Posts `command` (its request id filled in here) on the request ring,
// gives "/commandsem" with `waitState` as the request state, and waits for
// the response with that id: stale responses are drained before posting,
// and responses for other ids are skipped.
UsbMscRingAnswer usbMscRingCommand(qvCmdBlock& command, UINT16 waitState);

// Start LBA and block count of a READ or WRITE CDB of 6, 10, 12 or 16
// bytes (big-endian fields; a 6-byte count of 0 stays 0); false for
// another operation code.
bool usbMscDecodeBlockRange(const UINT8* cdb, UINT64* startLBA, UINT32* numBlks);

// Refuses the current command before its data phase: the pipe of `pid`
// (kUsbMscPidIn or kUsbMscPidOut) is halted when the host expects data, so
// that none moves and a host with data to send cannot have it taken for
// the next CBW, and the CSW residue is the whole transfer. ERROR.
STATUS usbMscRefuseTransfer(usb_tgt_msc_dev* pDev, UINT16 pid);

// The host-activity LED on while a command is with the process: switched
// on if it was off, and off again at the end of the scope.
class UsbMscActivity {
public:
    UsbMscActivity();
    ~UsbMscActivity();
    UsbMscActivity(const UsbMscActivity&) = delete;
    UsbMscActivity& operator=(const UsbMscActivity&) = delete;
};
