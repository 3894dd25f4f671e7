// POSIX timers, one set per program. An expiry runs the timer's connected
// routine on its program's timer task (a task of that program, never in
// interrupt context), or, with no routine connected, sends the timer's
// signal to the task that created it. Timers run on board time, so they
// follow clockScaleSet; CLOCK_REALTIME reads the host's calendar clock.
#pragma once

#include <ctime>

#include "platform/vx/sigLib.h"
#include "platform/vx/vxTypes.h"

namespace vx {

using timer_t = int;

constexpr int VX_SIGEV_NONE = 0;
constexpr int VX_SIGEV_SIGNAL = 1;

struct sigevent {
    int sigev_notify; // VX_SIGEV_NONE or VX_SIGEV_SIGNAL
    int sigev_signo;
    sigval sigev_value;
};

// timer_settime flag: it_value is a time of the timer's clock.
constexpr int VX_TIMER_ABSTIME = 1;

using TimerRoutine = void (*)(timer_t timerId, _Vx_usr_arg_t arg);

// The calls answer 0, or -1 with errno (EINVAL for an unknown timer, one of
// another program, or a bad value; EAGAIN when no timer task can be had).

// A null evp sends VX_SIGALRM with the timer's id as its value.
[[nodiscard]] int timer_create(clockid_t clock, const sigevent* evp, timer_t* timerId);
[[nodiscard]] int timer_connect(timer_t timerId, TimerRoutine routine, _Vx_usr_arg_t arg);
// A zero it_value disarms; a zero it_interval makes a one-shot timer. An
// absolute time already past expires at once.
[[nodiscard]] int timer_settime(timer_t timerId, int flags, const itimerspec* value, itimerspec* oldValue);
[[nodiscard]] int timer_gettime(timer_t timerId, itimerspec* value);
// Once it returns the routine is not running and is never called again
// (unless the caller is the routine itself, which may delete its timer).
int timer_delete(timer_t timerId);

namespace detail {
// The ended program's timers are gone; its timer task has ended already.
void timerProgramEnded(int rtpId);
} // namespace detail

} // namespace vx
