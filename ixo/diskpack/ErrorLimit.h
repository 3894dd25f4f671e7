// The error policy's thresholds, which say when a disk has failed too
// often, and their check against one disk's tracker.
#pragma once

#include "platform/vx/vxTypes.h"

class ErrorTracker;

enum LimitResult : UINT32 {
    NO_LIMIT = 0,
    HARD_LIMIT = 1,
    SOFT_LIMIT = 2,
    HARD_RATE_LIMIT = 3,
    SOFT_RATE_LIMIT = 4,
    SHORT_TIMEOUT_LIMIT = 5,
};

class ErrorLimit {
public:
    void setBlockLimit(UINT32 count);
    void setRateLimit(UINT32 count, UINT32 seconds);
    void setShortTimeoutLimit(UINT32 count, UINT32 seconds);
    // A limit read before it is set is a broken invariant.
    UINT32 getBlockLimit() const;
    bool limitsSet() const { return blockLimitSet && rateLimitSet && shortLimitSet; }

    // Each limit reached posts its line to the event log; the last reached
    // wins (block over rate over short time-outs). An expired short window
    // is closed on the tracker. `now` is the seconds counter.
    LimitResult limitsExceeded(ErrorTracker& et, UINT32 now) const;

    bool blockLimitSet = false;
    bool rateLimitSet = false;
    bool shortLimitSet = false;
    UINT32 blockLimit = 0;
    UINT32 shortLimit = 0;
    UINT32 shortWindow = 0;
    UINT32 rateCount = 0;
    UINT32 rateWindow = 0;

private:
    bool shortTimeoutsExceeded(ErrorTracker& et, UINT32 now) const;
    bool rateExceeded(const ErrorTracker& et, UINT32 now) const;
    bool blockErrorsExceeded(const ErrorTracker& et) const;
};
