// Holds off another task's suspension or deletion of the caller while the
// caller holds one of the platform's own locks: the stop takes effect when
// the outermost hold ends, so no platform lock is ever held by a stopped
// task. On the board a task holding a spinlock or with interrupts locked
// cannot be preempted either.
#pragma once

#include <atomic>
#include <csignal>

namespace vx::detail {

// Shared with the stop handler on the same thread: signal fences keep the
// compiler from moving these accesses across each other.
extern __thread volatile sig_atomic_t tStopsDeferred __attribute__((tls_model("initial-exec")));
extern __thread volatile sig_atomic_t tStopPending __attribute__((tls_model("initial-exec")));

// Takes the stop that arrived during the hold.
void stopDeferredNow();

inline void stopsDefer()
{
    tStopsDeferred = tStopsDeferred + 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Ends a hold without taking the stop that came during it: true when one
// waits, for the caller to take with stopDeferredNow once it may.
inline bool stopsAllowLater()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tStopsDeferred = tStopsDeferred - 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return tStopsDeferred == 0 && tStopPending != 0;
}

inline void stopsAllow()
{
    if (stopsAllowLater()) {
        stopDeferredNow();
    }
}

class StopDeferral {
public:
    StopDeferral() { stopsDefer(); }
    ~StopDeferral() { stopsAllow(); }
    StopDeferral(const StopDeferral&) = delete;
    StopDeferral& operator=(const StopDeferral&) = delete;
};

// Takes a lock inside a deferral. A taker waits outside one, so that a
// stopper holding the lock can still stop it: `tryTake` attempts once,
// `wait` blocks or spins until another attempt is worth it.
template <class TryTake, class Wait>
void takeDeferred(TryTake&& tryTake, Wait&& wait)
{
    for (;;) {
        stopsDefer();
        if (tryTake()) {
            return;
        }
        stopsAllow();
        wait();
    }
}

} // namespace vx::detail
