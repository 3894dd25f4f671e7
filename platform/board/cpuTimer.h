// The SoC's CPU timers: four down-counters (0-3) and the watchdog counter
// (timer 4), behind one control register. An enabled counter counts down
// from the value written to it at the core clock (Tclk) or the fixed 25 MHz
// clock, divided by 2^ratio; on reaching 0 it sets its event bit, raises its
// interrupt line (timers 0-3) and, with auto-reload, starts again from the
// reload value. The watchdog counter reaching 0 resets the board when the
// reset-out mask lets it.
//
// Counting follows board time (tickLib) and is locked to the system clock:
// a timer whose reload is its clock / sysClkRateGet() has exactly one
// period per tick, and the one started by sysClkTimerStart reloads at each
// tick boundary.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr unsigned kCpuTimers = 4;
constexpr unsigned kWatchdogTimer = 4;

constexpr UINT32 kCpuTimerBase = 0xD0020300;
constexpr UINT32 kCpuTimerControl = kCpuTimerBase + 0x00;
// Event bits: write 0 to a bit to clear it.
constexpr UINT32 kCpuTimerEvents = kCpuTimerBase + 0x04;
constexpr UINT32 cpuTimerReload(unsigned timer) { return kCpuTimerBase + 0x10 + 8 * timer; }
constexpr UINT32 cpuTimerValue(unsigned timer) { return kCpuTimerBase + 0x14 + 8 * timer; }

// Control register fields of a timer (0-4).
constexpr UINT32 cpuTimerEnableBit(unsigned timer) { return 1u << (2 * timer); }
constexpr UINT32 cpuTimerAutoReloadBit(unsigned timer) { return 1u << (2 * timer + 1); }
constexpr UINT32 cpuTimer25MHzBit(unsigned timer) { return timer == kWatchdogTimer ? 1u << 10 : 1u << (11 + timer); }
constexpr unsigned cpuTimerRatioShift(unsigned timer) { return timer == kWatchdogTimer ? 16 : 19 + 3 * timer; }
constexpr UINT32 kCpuTimerRatioMask = 0x7;
constexpr UINT32 cpuTimerEventBit(unsigned timer) { return timer == kWatchdogTimer ? 1u << 31 : 1u << timer; }

// The interrupt line of timers 0-3.
constexpr int cpuTimerIntLine(unsigned timer) { return 5 + static_cast<int>(timer); }

// Reset-out mask: with this bit set the watchdog counter resets the board.
constexpr UINT32 kRstoutMask = 0xD0020704;
constexpr UINT32 kRstoutWatchdogBit = 0x100;

// The input frequency of the system timer (timer 0, on Tclk).
UINT32 vxCntmrSysTimerFrqGet();

// The system clock's tick count at the moment of the calling task's latest
// read of a counter's value (0 before any). The fast time base reads timer
// 0 and the tick count as a pair; taking the tick of the moment the timer
// was read costs no second look at the host's clock.
_Vx_ticks64_t cpuTimerTickOfLastRead();

// Programs timer 0 as the operating system's system clock: auto-reload at
// the system clock rate, its reloads on the tick boundaries.
void sysClkTimerStart();

namespace detail {
void cpuTimersAttach();
} // namespace detail

} // namespace vx
