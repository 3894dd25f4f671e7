// The timing and the warnings that the performance samplers share: elapsed
// time-base ticks, their conversion to a duration sample, the system
// viewer's event for a sample over its limit, and the console line that
// reports a slow operation.
#pragma once

#include <string>

#include "platform/vx/vxTypes.h"

// Ticks since `start`; 0 when the time base has not moved past it.
UINT64 perfElapsedTicks(UINT64 start);
// Whole microseconds in `ticks` at the time base's rate.
UINT64 perfTicksToUs(UINT64 ticks);
// The sample of a duration: one of 2^32 microseconds or more counts as the
// largest sample rather than wrapping to a short one.
UINT32 perfSampleUs(UINT64 us);
inline UINT32 perfTicksToSample(UINT64 ticks) { return perfSampleUs(perfTicksToUs(ticks)); }

// Logs "<name>: greater than <limit> seconds" as event `eventId`.
void perfLogLimitEvent(UINT32 eventId, const char* name, UINT32 limitUs);
// Stops the kernel's event trace, so that it keeps the events that led up
// to the slow operation, and writes to the console trace
// "(<task> @p<priority>) <name><separator><duration><detail>".
void perfReportSlowOperation(const char* name, const char* separator, UINT64 us, const std::string& detail);
