// A lock bypass that one thread honours alone. A console command run in
// standby must not wait for locks that a stopped system holds, yet the
// other threads of the process must keep their locks working: the
// process-wide LockObjectBase::bypass would switch locking off for all of
// them. The lock classes ask lockBypassed() instead of reading the
// process-wide switch.
#pragma once

#include "ixo/foundation/LockObject.h"

namespace lockbypass {

// Only its own thread reads or writes it, so it needs no barrier.
inline thread_local bool threadBypass = false;

} // namespace lockbypass

// Sets the calling thread's bypass for its lifetime; the previous state
// comes back afterwards, so holders nest.
class ThreadLockBypass {
public:
    ThreadLockBypass() : mPrevious(lockbypass::threadBypass) { lockbypass::threadBypass = true; }
    ~ThreadLockBypass() { lockbypass::threadBypass = mPrevious; }
    ThreadLockBypass(const ThreadLockBypass&) = delete;
    ThreadLockBypass& operator=(const ThreadLockBypass&) = delete;

private:
    bool mPrevious;
};

// True when locks are to do nothing for the calling thread: after a
// failure report (process-wide) or under the thread's own bypass.
inline bool lockBypassed() { return LockObjectBase::bypass || lockbypass::threadBypass; }
