// The single-issue transport's mutex held for a scope, or until given.
#pragma once

#include "ixo/foundation/Assert.h"
#include "ixo/transport/USBTransport.h"
#include "platform/vx/semLib.h"

class USBTransportLock {
public:
    USBTransportLock() { take(); }
    ~USBTransportLock()
    {
        // The flag lets a caller give the mutex early without a second semGive at the end of the
        // scope.
        if (mHeld) {
            give();
        }
    }
    USBTransportLock(const USBTransportLock&) = delete;
    USBTransportLock& operator=(const USBTransportLock&) = delete;

    // One flag records the hold, so a take must be matched by a give before the next take.
    void take()
    {
        IXO_ASSERT("transport mutex", vx::semTake(USBTransport::GetInstance()->transportMutex(), WAIT_FOREVER) == OK);
        mHeld = true;
    }
    void give()
    {
        mHeld = false;
        (void)vx::semGive(USBTransport::GetInstance()->transportMutex());
    }

private:
    bool mHeld = false;
};
