// The error policy ("EPM"): counts each disk's errors and judges them
// against its limits. Here it holds the limits, which the system policy
// sets at its start, and answers the error counts of a unit on which no
// disk has had an error.
// TODO(diskpack): the error trackers, the error queue and its passes, the
// saved trackers.
#pragma once

#include <atomic>
#include <mutex>

#include "ixo/diskpack/GlobalErrorTracker.h"
#include "ixo/debug/ManagerBase.h"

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
    // The kinds of disk error, numbered as the policy's records keep them.
    enum errorType : UINT32 {
        HARD_READ = 0,
        HARD_WRITE = 1,
        SOFT_READ = 2,
        SOFT_WRITE = 3,
        SHORT_TIMEOUT = 4,
        FULL_TIMEOUT = 5,
        RECOVERED_TIMEOUT = 6,
        DISK_START_FAILURE = 7,
        SLOT_POWER_CYCLED = 10,
        SLOT_EXPUNGE = 11,
    };

    static ErrorPolicy* GetInstance();

    StatusCode Initialize() override;
    // Loading needs the limits set (a broken invariant otherwise).
    StatusCode LoadDiskPack() override;
    StatusCode UnloadDiskPack() override;

    // The errors counted for the disk in a slot (16 bits); DiskNotPresent,
    // with `count` untouched, when no disk there has had an error.
    [[nodiscard]] StatusCode GetErrorCount(UINT16 slot, UINT16& count) const;

    ErrorLimit limit;

    // Records one disk error of a slot and acts on it.
    // TODO(diskpack): count the error against the slot's tracker, queue it
    // for the policy's pass and judge it against the limits.
    void blockError(errorType kind, StatusCode status, unsigned short slot, unsigned long long lba,
                    unsigned long sectors, unsigned long milliseconds, bool deferred);
    // The errors reported so far and the last of them.
    struct BlockErrorReport {
        errorType kind;
        StatusCode status;
        unsigned short slot;
        unsigned long long lba;
        unsigned long sectors;
    };
    UINT32 blockErrorCount() const;
    BlockErrorReport lastBlockError() const;

    // Counts one pack-wide error of the type; a type out of range is a
    // broken invariant and is not counted.
    // TODO(diskpack): queue it for the policy's pass, record its time and
    // persist the counts.
    void globalError(GlobalErrorTracker::errorType type);
    UINT32 globalErrorCount(GlobalErrorTracker::errorType type) const;

private:
    ErrorPolicy() = default;

    bool mInitialised = false;
    mutable std::mutex mBlockErrorLock;
    UINT32 mBlockErrors = 0;
    BlockErrorReport mLastBlockError{HARD_READ, StatusCode::Success, 0, 0, 0};
    std::atomic<UINT32> mGlobalErrors[GlobalErrorTracker::NUM_ERROR_TYPES] = {};
};
