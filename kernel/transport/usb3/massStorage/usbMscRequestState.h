// Where the USB mass-storage command in progress stands, the bus resets the
// controller driver has recorded and not yet processed, and the reboot it
// asks for when the host floods the device with resets. The command paths
// record their steps here for diagnostics and the abort test; the reboot
// happens at the next safe point (a bus reset, a step of a wait).
#pragma once

#include <source_location>

#include "abi/kernelRtpRecords.h"
#include "platform/vx/vxTypes.h"

struct _usbMscControl {
    UINT32 numPendingSRR;
    UINT16 requestState;
    UINT16 requestFlags;
    UINT32 newCBWTime;
    UINT16 resetSpamReboot;
};

// The fields are read and written whole by the controller's tasks, its
// interrupt side and the kernel shell: only through the calls below.
extern _usbMscControl gUsbMscControl;

// `requestState` values.
constexpr UINT16 kUsbMscReqNewCbw = 0;       // flags cleared, start stamped
constexpr UINT16 kUsbMscReqJ1Allocating = 1; // journal buffer being allocated
constexpr UINT16 kUsbMscReqJ1Allocated = 2;  // write data phase
constexpr UINT16 kUsbMscReqDataOutError = 3; // a data-out command ended with an error
constexpr UINT16 kUsbMscReqPosting = 5;      // being posted on the request ring
constexpr UINT16 kUsbMscReqReadPosted = 6;   // waiting for the read's response
constexpr UINT16 kUsbMscReqWritePosted = 7;  // waiting for the write's response
constexpr UINT16 kUsbMscReqMgmtSending = 9;  // management command being sent
constexpr UINT16 kUsbMscReqMgmtSent = 10;    // waiting for the management answer
constexpr UINT16 kUsbMscReqResponse = 11;    // response received, or the CBW rejected
constexpr UINT16 kUsbMscReqCswSent = 12;     // CSW sent
constexpr UINT16 kUsbMscReqIdle = 255;       // after enable, bus reset or resume

// `requestFlags`: abort the request in progress (set from the shell only).
constexpr UINT16 kUsbMscReqFlagAbort = 0x8000;

// The abort command's flags: a reset received, as a control command.
constexpr UINT32 kUsbMscAbortCmdFlags = QV_CMD_RESET_RECV | QV_CMD_CONTROL;
static_assert(kUsbMscAbortCmdFlags == 0x108);

constexpr const char* kUsbMscResetSpamRebootReason = "USB reset spam reboot (KTW-12697)";
// The start type of the restart after a reset-storm reboot: quick auto-boot.
constexpr int kUsbMscRebootStartType = 4;

// Idle, start time stamped.
void usbMscControlInit();

// State kUsbMscReqNewCbw also clears the flags and stamps the start time.
void usbMscSetReqState(UINT16 state);
UINT16 usbMscGetReqState();
void usbMscAddReqFlag(UINT16 flag);
void usbMscClearReqFlag(UINT16 flag);
UINT16 usbMscGetReqFlags();
// Logs "Request started at: ..." in local time.
void usbMscPrintReqTimestamp();

// The controller driver's count of resets recorded and processed.
void __usbMscRecordReset(const char* file, int line);
void __usbMscClearReset(const char* file, int line);
BOOL usbMscIsTherePendingReset();
UINT32 usbMscNumPendingSRR();

// The reset-storm reboot: requested by the controller driver, carried out
// at the next check.
void usbMscRequestResetSpamReboot();
void usbMscClearResetSpamReboot();
BOOL usbMscRequestResetSpamRebootRequested();
// Reboots when the reboot has been requested; otherwise returns.
void usbMscCheckForResetSpamReboot();
// The reboot itself: the reason stored, the fatal error recorded and its
// policy applied, then the quick restart. The waits for the process use it
// with reasons of their own.
[[noreturn]] void usbMscReboot(const char* reason, std::source_location where = std::source_location::current());

// Called by the controller driver on a reset: only reports the state.
void usbMscAbortPendingRequest();
// Posts the abort command for the request on the request ring; ERROR when
// the process is not ready, the link is management-only or the ring full.
STATUS usbRbcSendAbortCommand(UINT32 reqID);
