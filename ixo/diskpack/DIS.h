// The disk pack identity record (DIS): the pack's identity and its logical
// disks, as stored on every disk of the pack. Here it holds the
// error-injection points of its writes, one per logical disk, and the lock
// that guards the record.
// TODO(diskpack): the record's fields.
#pragma once

#include "ixo/debug/ErrorInjection.h"
#include "ixo/foundation/ExtendingLockObject.h"

class DIS {
public:
    DIS();
    virtual ~DIS() = default;
    DIS(const DIS&) = delete;
    DIS& operator=(const DIS&) = delete;

    static constexpr UINT32 maxLogicalDisks = 24;

    ErrorInjection& GetErrorInjection() { return mErrorInjection; }

    // Guards the record and everything derived from it: readers hold it
    // shared with their transaction, writers exclusively.
    ExtendingLockObject globalDISLock{"eGlobalDIS", 54};

private:
    ErrorInjection mErrorInjection;
};
