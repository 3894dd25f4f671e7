// The error policy ("EPM"): counts each disk's errors and judges them
// against its limits. Here it holds the limits, which the system policy
// sets at its start, and answers the error counts of a unit on which no
// disk has had an error.
// TODO(diskpack): the error trackers, the error queue and its passes, the
// saved trackers.
#pragma once

#include "ixo/system/ManagerBase.h"

// The thresholds of the policy: when a disk has failed too often.
class ErrorLimit {
public:
    void setBlockLimit(UINT32 count);
    void setRateLimit(UINT32 count, UINT32 seconds);
    void setShortTimeoutLimit(UINT32 count, UINT32 seconds);
    // A limit read before it is set is a broken invariant.
    UINT32 getBlockLimit() const;
    bool limitsSet() const { return blockLimitSet && rateLimitSet && shortLimitSet; }

    bool blockLimitSet = false;
    bool rateLimitSet = false;
    bool shortLimitSet = false;
    UINT32 blockLimit = 0;
    UINT32 shortLimit = 0;
    UINT32 shortWindow = 0;
    UINT32 rateCount = 0;
    UINT32 rateWindow = 0;
};

class ErrorPolicy : public ManagerBase {
public:
    static ErrorPolicy* GetInstance();

    StatusCode Initialize() override;
    // Loading needs the limits set (a broken invariant otherwise).
    StatusCode LoadDiskPack() override;
    StatusCode UnloadDiskPack() override;

    // The errors counted for the disk in a slot (16 bits); DiskNotPresent,
    // with `count` untouched, when no disk there has had an error.
    [[nodiscard]] StatusCode GetErrorCount(UINT16 slot, UINT16& count) const;

    ErrorLimit limit;

private:
    ErrorPolicy() = default;

    bool mInitialised = false;
};
