// Watchdog timers: a routine run once, a number of ticks after wdStart, on
// the platform's timer thread in interrupt context (it must not block). A
// routine may start its own watchdog again.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx::detail {
class Watchdog;
}

// An opaque handle; null marks a failed creation.
using WDOG_ID = vx::detail::Watchdog*;

namespace vx {

[[nodiscard]] WDOG_ID wdCreate();
// Runs routine(parameter) after at least `delay` ticks; starting a pending
// watchdog replaces its expiry.
[[nodiscard]] STATUS wdStart(WDOG_ID wdId, int delay, FUNCPTR routine, _Vx_usr_arg_t parameter);
// Once these return the routine does not run (unless called from the
// routine itself, which then finishes).
STATUS wdCancel(WDOG_ID wdId);
STATUS wdDelete(WDOG_ID wdId);

namespace detail {
// True while the timer thread is only waiting for the host to run it: an
// expiry is due that it has not started, or the routine it runs has had
// less than `graceNs` of processor time. A board model that times the
// clock interrupt's service (the hang watchdog) asks before it acts, so a
// loaded host is not taken for a stopped clock.
bool timerThreadWaitingForHost(UINT64 graceNs);
} // namespace detail

} // namespace vx
