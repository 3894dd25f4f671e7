#include "ixo/diskpack/ErrorPolicy.h"

#include "ixo/foundation/Assert.h"

void ErrorLimit::setBlockLimit(UINT32 count)
{
    blockLimit = count;
    blockLimitSet = true;
}

void ErrorLimit::setRateLimit(UINT32 count, UINT32 seconds)
{
    rateCount = count;
    rateWindow = seconds;
    rateLimitSet = true;
}

void ErrorLimit::setShortTimeoutLimit(UINT32 count, UINT32 seconds)
{
    shortLimit = count;
    shortWindow = seconds;
    shortLimitSet = true;
}

UINT32 ErrorLimit::getBlockLimit() const
{
    IXO_ASSERT("blockLimitSet", blockLimitSet);
    return blockLimit;
}

ErrorPolicy* ErrorPolicy::GetInstance()
{
    static ErrorPolicy* instance = new ErrorPolicy;
    return instance;
}

StatusCode ErrorPolicy::Initialize()
{
    Registered<DiskErrorReporter>::Set(this);
    mInitialised = true;
    return StatusCode::Success;
}

// TODO(diskpack): load the pack's saved trackers and check their limits.
StatusCode ErrorPolicy::LoadDiskPack()
{
    IXO_ASSERT("initialised", mInitialised);
    IXO_ASSERT("limit.limitsSet ()", limit.limitsSet());
    return StatusCode::Success;
}

StatusCode ErrorPolicy::UnloadDiskPack()
{
    IXO_ASSERT("initialised", mInitialised);
    return StatusCode::Success;
}

// No tracker exists until disk errors are recorded.
// TODO(diskpack): the count of the slot's tracker.
StatusCode ErrorPolicy::GetErrorCount(UINT16, UINT16&) const { return StatusCode::DiskNotPresent; }

void ErrorPolicy::blockError(errorType kind, StatusCode status, unsigned short slot, unsigned long long lba,
                             unsigned long sectors, unsigned long, bool)
{
    std::lock_guard<std::mutex> hold(mBlockErrorLock);
    ++mBlockErrors;
    mLastBlockError = {kind, status, slot, lba, sectors};
}

UINT32 ErrorPolicy::blockErrorCount() const
{
    std::lock_guard<std::mutex> hold(mBlockErrorLock);
    return mBlockErrors;
}

ErrorPolicy::BlockErrorReport ErrorPolicy::lastBlockError() const
{
    std::lock_guard<std::mutex> hold(mBlockErrorLock);
    return mLastBlockError;
}

void ErrorPolicy::globalError(GlobalErrorTracker::errorType type)
{
    IXO_ASSERT("type < GlobalErrorTracker::NUM_ERROR_TYPES", type < GlobalErrorTracker::NUM_ERROR_TYPES);
    if (type < GlobalErrorTracker::NUM_ERROR_TYPES) {
        mGlobalErrors[type].fetch_add(1);
    }
}

UINT32 ErrorPolicy::globalErrorCount(GlobalErrorTracker::errorType type) const
{
    return type < GlobalErrorTracker::NUM_ERROR_TYPES ? mGlobalErrors[type].load() : 0;
}
