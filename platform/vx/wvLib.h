// The system viewer's event trace: while logging is on, every user event
// (an id and a block of data) is kept with its time and task in a bounded
// ring that holds the most recent events, for tests and the console.
#pragma once

#include <cstddef>

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr int WV_EVENT_RING_SIZE = 1024;
constexpr size_t WV_EVENT_DATA_MAX = 1024; // bytes kept of one event's data
constexpr size_t WV_TASK_NAME_LEN = 32;

struct WV_EVENT_RECORD {
    UINT32 eventId;
    UINT64 timeBase; // nanoseconds of board time
    TASK_ID taskId;  // 0 in interrupt context
    char taskName[WV_TASK_NAME_LEN];
    UINT32 size;   // the event's data size
    UINT32 stored; // bytes of it kept in data
    UINT8 data[WV_EVENT_DATA_MAX];
};

// Starts a new log (the previous one's events are dropped).
void wvOn();
// Stops logging; the log keeps the events that led up to the stop.
void wvOff();
BOOL wvIsOn();

// Logs one event while logging is on; does nothing while it is off.
STATUS wvEvent(UINT32 eventId, const char* buffer, size_t bufSize);

// Copies up to `max` events of the log, oldest first; returns how many.
int wvEventsGet(WV_EVENT_RECORD* events, int max);
// Prints the log on standard output.
void wvLogShow();

} // namespace vx
