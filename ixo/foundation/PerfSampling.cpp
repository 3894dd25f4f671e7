#include "ixo/foundation/PerfSampling.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "ixo/foundation/AccumulatorHistogram.h"
#include "ixo/foundation/BaseHooks.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/wvLib.h"

namespace {

constexpr UINT32 kReportComponents = 2;
constexpr size_t kEventTextSize = 1024;

} // namespace

UINT64 perfElapsedTicks(UINT64 start)
{
    const UINT64 now = getTimebase();
    return now > start ? now - start : 0;
}

UINT64 perfTicksToUs(UINT64 ticks)
{
    // Ticks measured by the caller may come before this process's first
    // reading of the time base, which sets the rate.
    if (timebase_us() == 0) {
        getTimebase();
    }
    return ticksToUs(ticks);
}

UINT32 perfSampleUs(UINT64 us) { return accumulator::saturate32(us); }

void perfLogLimitEvent(UINT32 eventId, const char* name, UINT32 limitUs)
{
    char text[kEventTextSize];
    snprintf(text, sizeof text, "%s: greater than %d seconds", name,
             static_cast<int>(limitUs / kMicrosecondsPerSecond));
    // The event's length is rounded down to an even number of bytes.
    vx::wvEvent(eventId, text, (strlen(text) + 1) & ~size_t{1});
}

void perfReportSlowOperation(const char* name, const char* separator, UINT64 us, const std::string& detail)
{
    baseHooks().stopEventTrace();
    int priority = 0;
    vxworks_task_priority_raw_get(0, &priority);
    const char* task = vx::taskName(vx::taskIdSelf());
    std::ostringstream line;
    line << "(" << (task != nullptr ? task : "") << " @p" << priority << ") " << name << separator;
    TimeDumper(us, kReportComponents).dump(line, kReportComponents);
    line << detail << '\n';
    // One insertion, so that no other thread's text lands inside the line.
    coutTrace << line.str() << std::flush;
}
