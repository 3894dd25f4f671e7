// Task events: 32 event bits pending per task.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr int EVENTS_WAIT_ALL = 0x0;
constexpr int EVENTS_WAIT_ANY = 0x1;
// Report every pending event, not only the wanted ones.
constexpr int EVENTS_RETURN_ALL = 0x2;
// Leave pending events that were not wanted.
constexpr int EVENTS_KEEP_UNWANTED = 0x4;
// Report the pending events at once, without waiting or consuming.
constexpr int EVENTS_FETCH = 0x80;

constexpr int M_eventLib = 0x83;
constexpr int S_eventLib_TIMEOUT = (M_eventLib << 16) | 1;
constexpr int S_eventLib_NOT_ALL_EVENTS = (M_eventLib << 16) | 2;

STATUS eventSend(TASK_ID tid, UINT32 events);
// Waits for `events` (all or any of them) for up to `timeout` ticks.
// Received events are consumed; by default unwanted ones are cleared too.
[[nodiscard]] STATUS eventReceive(UINT32 events, UINT8 options, int timeout, UINT32* received);
STATUS eventClear();

} // namespace vx
