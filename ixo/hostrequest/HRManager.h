// The host request manager: it carries every host request from the host
// transports to the request handler threads and back. Here: its counts of
// host I/Os and of resource releases in flight, which the performance log
// samples.
#pragma once

#include "ixo/foundation/qvAtomic.h"

class HRManager {
public:
    static HRManager* GetInstance();
    HRManager(const HRManager&) = delete;
    HRManager& operator=(const HRManager&) = delete;

    unsigned long getIoInFlight() { return qvAtomicGet32(&mIoInFlight); }
    unsigned long getResRelInFlight() { return qvAtomicGet32(&mResRelInFlight); }

    // Raised when a request enters, lowered when it completes.
    QV_ATOMIC32 mIoInFlight = 0;
    QV_ATOMIC32 mResRelInFlight = 0;

private:
    HRManager() = default;
};
