// New-disk handling: every drive that arrives in a slot is configured on one
// kernel task, the New Disk Thread, so that adapters never wait on it; the
// per-slot insertion sequence numbers the storage process acknowledges before
// a slot takes commands; and the start-up enumeration that powers the slots
// and waits for their drives.
#pragma once

#include <atomic>
#include <cstddef>

#include "kernel/base/osShims.h"
#include "kernel/disk/diskInterface.h"
#include "platform/vx/msgQLib.h"

// --- The New Disk Thread's queue ---

enum DiskConfigNewEventType : UINT32 {
    DISK_EVENT_CONFIGURE_DRIVE = 0,
    DISK_EVENT_CYCLE_POWER = 1,
};

struct DiskConfigNewMessage {
    UINT32 type; // DiskConfigNewEventType
    UINT32 slot;
    UINT32 trace;
    UINT32 timeoutStart;  // tick count when posted
    UINT32 timeoutLength; // ticks (power) or seconds (configure)
    UINT32 insertIssue;   // non-zero when the drive had trouble on insertion
};
static_assert(sizeof(DiskConfigNewMessage) == 24);
static_assert(offsetof(DiskConfigNewMessage, slot) == 4 && offsetof(DiskConfigNewMessage, trace) == 8 &&
              offsetof(DiskConfigNewMessage, timeoutStart) == 12 &&
              offsetof(DiskConfigNewMessage, timeoutLength) == 16 && offsetof(DiskConfigNewMessage, insertIssue) == 20);

struct DiskConfigNew {
    MSG_Q_ID msgQ;
    OS_THREAD_ID thread;
};
extern DiskConfigNew diskConfigNew;

constexpr int kDiskNewDiskThreadPriority = 100;
// How long a drive that does not answer TEST UNIT READY is retried.
constexpr UINT32 kDiskNewDiskReadyTimeoutSeconds = 40;

// --- Insertion numbers ---

// The next number to hand out; starts at 1.
extern std::atomic<UINT32> nextDiskInsertionSequenceNumber;
// A test switch: the next configuration marks its drive as having had an
// insertion issue, and clears the switch.
extern int insertError;

UINT32 diskGetInsertionSequenceNumber(UINT32 slot);
UINT32 diskGetInsertionResponseNumber(UINT32 slot);
// Gives the slot the next global number when its numbers are consistent.
void diskSetInsertionSequenceNumber(UINT32 slot);
// The storage process's acknowledgement of the slot's latest insertion.
DiskInterfaceReturnCode diskSetInsertionResponse(UINT32 slot, UINT32 response);
// 1 when the slot's latest insertion number has been acknowledged.
int diskCheckLastInsertionAcknowledged(UINT32 slot);

// --- Configuration ---

// Creates the queue and the New Disk Thread; 1 on success, 0 otherwise.
int diskConfigureNewDiskThreadInit();
// Called by an adapter once a drive is attached: starts the drive and queues
// it for configuration without waiting. 0 when queued, 1 otherwise.
int diskConfigureNewDisk(UINT32 slot, int trace, int insertIssue);
// Shell command: switches the slot's power on once `timeInSeconds` have
// passed. 0 when queued, 1 otherwise.
int diskPowerOnInSeconds(UINT32 slot, UINT32 timeInSeconds, int trace);
// Configures the drive in the slot, on the New Disk Thread. DISK_ERROR_BUSY
// while a drive posted at `tickStartCount` is not ready yet.
DiskInterfaceReturnCode diskConfigureNewDiskReally(UINT32 slot, UINT32 tickStartCount, int trace);

// --- Start-up ---

// Powers each bay holding a drive and waits until every powered drive is
// enumerated or the allowance of `perDiskEnumerationTime` seconds per drive
// is spent, then tells the storage process. 1 when every drive enumerated.
int diskEnumerateDrives(UINT32 perDiskEnumerationTime);
