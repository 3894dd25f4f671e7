// The process's clocks. The time base is the kernel's free-running 64-bit
// counter of fast ticks, read through a system call with its frequency;
// durations are differences of two readings, converted with timebase_us().
// The system tick counter serves coarser timing, and the kernel accounts
// each task's time on the processor in fast ticks once the process has
// switched that accounting on.
#pragma once

#include "platform/vx/vxTypes.h"

constexpr UINT64 kMicrosecondsPerSecond = 1000000;
constexpr UINT64 kNanosecondsPerSecond = 1000000000;

// The current time-base value; also refreshes the cached frequency.
unsigned long long getTimebase();
// Time-base ticks per microsecond, from the frequency cached by the last
// reading (0 before the first one).
unsigned long long timebase_us();
// Time-base ticks as whole microseconds; 0 while the frequency is unknown.
UINT64 ticksToUs(UINT64 ticks);
// Seconds since the operating system started, from the 64-bit tick count.
unsigned long long getTimeSecond();

// On-processor time of a task in fast ticks (tid 0: the caller); 0 when the
// kernel does not answer.
unsigned long long getOnProcTime(int tid);
// Switches the kernel's per-task accounting on; refreshes the frequency.
void enableOnProcTime();
void disableOnProcTime();
// Clears a task's account (tid 0: the caller).
void resetOnProcTime(int tid);

// The system tick count (32 bits, wraps) through the kernel.
UINT32 tick_get_syscall();
// The system clock rate in ticks per second, read once.
int cached_sysclk_rate_get();
