// Process event notifications: the kernel's drivers tell the storage
// process about hardware events through the queue "/PNPMQ0". Every send is
// without waiting: a full or missing queue loses the event. Each slot's
// insert and remove events alternate: a slot is claimed by its insert and
// released by its remove, each in one atomic step that a failed send rolls
// back, so that concurrent posters neither lose nor double an event.
#pragma once

#include "abi/rtpEventRecords.h"

using zelko::abi::RTP_EVENT_DISK_CHANGE_DETECTED;
using zelko::abi::RTP_EVENT_DRIVE_ENUMERATE_DONE;
using zelko::abi::RTP_EVENT_OVER_TEMPERATURE;
using zelko::abi::RTP_EVENT_POWER_DOWN_REQUEST;

// Creates the queue, once; a second call is reported and ignored.
void rtpEventInit();
// The board's hook once the queue exists (nothing on this board).
void bspRtpEventReadyNotify();

// Each returns 1 when the event was queued, else 0.
int rtpEventNotifyDiskInsert(UINT32 adapter, UINT32 slot, INT32 seqno);
int rtpEventNotifyDiskRemove(UINT32 adapter, UINT32 slot);
int rtpEventNotifySimple(UINT32 eventId);
int rtpEventNotifyOneParam(UINT32 eventId, UINT32 param);
int rtpEventNotifyHardwareFailure(UINT32 hardwareId, UINT32 failureBitmap);
int rtpEventNotifyHardwareRecovery(UINT32 hardwareId, UINT32 failureBitmap);

// Bit s set while slot s is reported as inserted; the calls counted so far.
UINT32 rtpEventOrderGet();
UINT32 rtpEventInsertsGet();
UINT32 rtpEventRemovesGet();
