// The disk pack identity record (DIS): the pack's identity and its logical
// disks, as stored on every disk of the pack. Here it holds the
// error-injection points of its writes, one per logical disk.
// TODO(diskpack): the record's fields.
#pragma once

#include "ixo/debug/ErrorInjection.h"

class DIS {
public:
    DIS();
    virtual ~DIS() = default;
    DIS(const DIS&) = delete;
    DIS& operator=(const DIS&) = delete;

    static constexpr UINT32 maxLogicalDisks = 24;

    ErrorInjection& GetErrorInjection() { return mErrorInjection; }

private:
    ErrorInjection mErrorInjection;
};
