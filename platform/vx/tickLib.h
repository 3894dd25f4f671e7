// Board time: the system clock (60 ticks a second, as on the board) and a
// free-running fast time base. Both run from the host's monotonic clock,
// optionally sped up by a scale factor so that tests need not wait out
// long periods; firmware code never knows.
#pragma once

#include <chrono>

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr int kSysClkRate = 60;

int sysClkRateGet();
_Vx_ticks_t tickGet();
_Vx_ticks64_t tick64Get();

// Nanoseconds of board time since the platform started; never goes back.
UINT64 timeBaseGet();
constexpr UINT32 kTimeBaseFrequency = 1000000000u;

// Runs board time `scale` times faster than host time (1 = real time).
void clockScaleSet(double scale);
double clockScaleGet();

// The host moment at which `ticks` system clock ticks from now have passed;
// used by every blocking call with a time-out.
std::chrono::steady_clock::time_point tickDeadline(int ticks);

// On-processor time of the calling thread, in nanoseconds.
UINT64 threadCpuTimeGet();

} // namespace vx
