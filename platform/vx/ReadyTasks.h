// Which board core each ready task occupies: a task is ready from its
// start until it ends, except while it waits in one of the platform's
// blocking waits. A bound task occupies its core; an unbound one the core
// whose host processor it woke on. A host thread adopted as a task counts
// from its first return from such a wait: until then the platform knows
// nothing of where it blocks.
#pragma once

#include "platform/vx/TaskControl.h"

namespace vx::detail {

// The task is ready again (started, or back from a wait): it occupies the
// core it runs on, and that core's idle loop stops waiting.
void taskReady(Tcb& tcb);
// The calling host thread serves the platform itself (the console's
// forwarder) and stands for no task of the board: it never occupies a
// core, whatever host call it waits in.
void platformThreadNeverReady();
// The task is no longer ready (waiting, or ended); whether it was, or
// might have been (an adopted thread before its first wait).
bool taskNotReady(Tcb& tcb);
// A ready task bound to `core` by another task occupies that core now.
void taskReadyMoves(Tcb& tcb, int core);
// Whether the task `tid` sleeps in a blocking wait now, for a waiter that
// spins only while the task it waits for runs. Tasks share the marks'
// slots: one may hide another's sleep, never show a running task asleep.
bool taskAsleep(int tid);

// The calling task has just readied `woken`. A task bound to the caller's
// own core runs only once the caller waits, so the caller's next wait
// sleeps at once instead of spinning first.
void taskHandedCore(const Tcb& woken);
// Whether the caller's wait may spin before it sleeps: not right after it
// readied a task of its own core. Ends that mark.
bool spinWorthIt();

// Marks the calling task as not ready for the scope of a blocking wait;
// for a host thread that is no task it does nothing. A wait inside a wait
// (a stop taken in a signal handler while the task waited) leaves the task
// not ready when it ends.
class BlockedWait {
public:
    BlockedWait() : mTcb(tcbOfCaller()), mWasReady(mTcb != nullptr && taskNotReady(*mTcb)) {}
    ~BlockedWait()
    {
        if (mWasReady) {
            taskReady(*mTcb);
        }
    }
    BlockedWait(const BlockedWait&) = delete;
    BlockedWait& operator=(const BlockedWait&) = delete;

private:
    Tcb* mTcb;
    bool mWasReady;
};

} // namespace vx::detail
