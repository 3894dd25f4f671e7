// A shared hold on the DIS lock for reading the pack's records, unless the
// caller holds the lock already: standby and the over-temperature halt hold
// it exclusively on their own thread, which still reads the records (the
// panel counts the disks, metadata is read back), and that hold keeps the
// records still.
#pragma once

#include <optional>

#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/IOTracker.h"

class DisReadHold {
public:
    DisReadHold(ExtendingLockObject& lock, IOTracker& iot)
    {
        if (!lock.OwnsLock()) {
            mHold.emplace(&lock, iot);
        }
    }
    explicit DisReadHold(ExtendingLockObject& lock)
    {
        if (!lock.OwnsLock()) {
            mHold.emplace(&lock);
        }
    }

private:
    std::optional<ExtendingLockObject::SharedLockInstance> mHold;
};
