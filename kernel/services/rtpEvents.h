// Process event notifications: the kernel's drivers tell the storage
// process about hardware events through the queue "/PNPMQ0". Every send
// is without waiting: a full or missing queue loses the event.
// TODO(rtpevents): the drive insert and remove events with their per-slot
// bookkeeping, the one-parameter and hardware-unit events.
#pragma once

#include "abi/rtpEventRecords.h"

using zelko::abi::RTP_EVENT_DISK_CHANGE_DETECTED;
using zelko::abi::RTP_EVENT_OVER_TEMPERATURE;
using zelko::abi::RTP_EVENT_POWER_DOWN_REQUEST;

// Opens the queue, making it when the process has not; once only.
void rtpEventInit();
// 1 when the event was queued, else 0.
int rtpEventNotifySimple(UINT32 eventId);
