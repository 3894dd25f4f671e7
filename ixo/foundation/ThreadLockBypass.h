// A lock bypass that one thread honours alone. A console command run in
// standby must not wait for locks that a stopped system holds, yet the
// other threads of the process must keep their locks working: the
// process-wide LockObjectBase::bypass would switch locking off for all of
// them. The lock classes honour both through LockObjectBase::Bypassed().
#pragma once

#include "ixo/foundation/LockObject.h"

// Sets the calling thread's bypass for its lifetime; the previous state
// comes back afterwards, so holders nest.
class ThreadLockBypass {
public:
    ThreadLockBypass() : mPrevious(LockObjectBase::threadBypass) { LockObjectBase::threadBypass = true; }
    ~ThreadLockBypass() { LockObjectBase::threadBypass = mPrevious; }
    ThreadLockBypass(const ThreadLockBypass&) = delete;
    ThreadLockBypass& operator=(const ThreadLockBypass&) = delete;

private:
    bool mPrevious;
};
