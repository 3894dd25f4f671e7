// What a host thread knows of itself, in one thread-local record: its task
// and the task's id (null until it has one, and again once its hold on it
// has ended), how deep it is in interrupt context, how many ISR spinlocks
// it holds, how much device work waits for it to leave the code that gave
// it, its stack's bounds (empty until known) and whether its hold on its
// task has ended (its last thread-local destructors are running). The hot
// calls (semaphores, system calls, the core id, pointer checks, the task's
// id) read it with one access.
#pragma once

#include <atomic>
#include <cstdint>

namespace vx::detail {

struct Tcb;

struct ThreadSelf {
    Tcb* tcb;
    // The task's id, and the task's record of the one core it is bound to
    // (-1 for none or several), valid while tcb is not null.
    int taskId;
    const std::atomic<int>* boundCore;
    int interruptDepth;
    int isrSpinlocksHeld;
    int deviceWork;
    uintptr_t stackLow;
    uintptr_t stackHigh;
    bool taskReleased;
    // A host thread of the platform's own: a task it is adopted as never
    // counts as ready on a core.
    bool platformThread;
};

// The platform library is loaded at start, so its thread-local storage is
// static and reached without a call.
extern __thread ThreadSelf tThreadSelf __attribute__((tls_model("initial-exec")));

inline ThreadSelf& threadSelf() { return tThreadSelf; }

} // namespace vx::detail
