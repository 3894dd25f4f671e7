// The error policy ("EPM"): counts each disk's errors and judges them
// against its limits. Here it holds the limits, which the system policy
// sets at its start, and answers the error counts of a unit on which no
// disk has had an error.
// TODO(diskpack): the error trackers, the error queue and its passes, the
// saved trackers.
#pragma once

#include <atomic>
#include <mutex>

#include "ixo/debug/ManagerBase.h"
#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/diskpack/GlobalErrorTracker.h"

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

// The disk manager's reports reach it as its DiskErrorReporter, which it
// registers at Initialize; the kinds of error are that interface's.
class ErrorPolicy : public ManagerBase, public DiskErrorReporter {
public:
    static ErrorPolicy* GetInstance();

    // Takes the disk manager's error reports from now on.
    StatusCode Initialize() override;
    // Loading needs the limits set (a broken invariant otherwise).
    StatusCode LoadDiskPack() override;
    StatusCode UnloadDiskPack() override;

    // The errors counted for the disk in a slot (16 bits); DiskNotPresent,
    // with `count` untouched, when no disk there has had an error.
    StatusCode GetErrorCount(UINT16 slot, UINT16& count) const;

    ErrorLimit limit;

    // Records one disk error of a slot and acts on it.
    // TODO(diskpack): count the error against the slot's tracker, queue it
    // for the policy's pass and judge it against the limits.
    void blockError(errorType kind, StatusCode status, unsigned short slot, unsigned long long lba,
                    unsigned long sectors, unsigned long milliseconds, bool deferred) override;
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
