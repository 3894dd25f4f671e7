// Holds one of the target layer's semaphores (list locks, record mutexes)
// for a scope. The layer's waits have no limit; a semaphore that is not
// there (a layer not initialised) or cannot be taken leaves the scope
// unlocked, and held() says so.
#pragma once

#include "platform/vx/semLib.h"

class UsbTgtLock {
public:
    explicit UsbTgtLock(SEM_ID sem) : mSem(sem), mHeld(sem != nullptr && vx::semTake(sem, WAIT_FOREVER) == OK) {}
    ~UsbTgtLock()
    {
        if (mHeld) {
            vx::semGive(mSem);
        }
    }
    UsbTgtLock(const UsbTgtLock&) = delete;
    UsbTgtLock& operator=(const UsbTgtLock&) = delete;

    bool held() const { return mHeld; }

private:
    SEM_ID mSem;
    bool mHeld;
};
