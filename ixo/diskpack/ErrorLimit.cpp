/*
 * Checks one disk's error tracker against three thresholds: short time-outs within a window,
 * listed regions within a window, and the total of block errors. The setters store each threshold
 * and mark it as set; limitsExceeded then runs the checks in turn and returns a single result. All
 * three should be set before that, because an unset one simply counts as zero.
 */
#include "ixo/diskpack/ErrorLimit.h"

#include <sstream>

#include "ixo/diskpack/ErrorPolicyTrace.h"
#include "ixo/diskpack/ErrorTracker.h"
#include "ixo/foundation/Assert.h"

namespace {

// A rate over no time or no events prints 0.
UINT32 quotient(UINT32 dividend, UINT32 divisor) { return divisor == 0 ? 0 : dividend / divisor; }

} // namespace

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

bool ErrorLimit::shortTimeoutsExceeded(ErrorTracker& et, UINT32 now) const
{
    // The count has to pass the limit: with a limit of 3 the third short time-out is tolerated,
    // and the fourth is held against the window.
    if (shortLimit >= et.shortTimeouts) {
        return false;
    }
    const UINT32 elapsed = now - et.firstShortTimeoutTime;
    if (shortWindow < elapsed) {
        // The window has passed: the next short time-out opens a new one.
        et.firstShortTimeoutTime = 0;
        et.shortTimeouts = 1;
        return false;
    }
    std::ostringstream text;
    text << "EPM: SHORT TIMEOUT LIMIT on " << et.diskId << " err=" << et.shortTimeouts << " lim=" << shortLimit
         << " av rate= " << quotient(et.shortTimeouts, elapsed) << "/S";
    postPolicyEvent(text.str());
    return true;
}

bool ErrorLimit::rateExceeded(const ErrorTracker& et, UINT32 now) const
{
    const UINT32 listed = static_cast<UINT32>(et.regionList.size());
    // Here reaching the count is enough: with 10 regions in 600 seconds, the tenth listed region
    // trips the limit if the list's back entry is at most 600 seconds old.
    if (rateCount > listed) {
        return false;
    }
    // A rateCount of 0 lets an empty list get this far, and back() must not be called on one.
    const UINT32 elapsed = et.regionList.empty() ? now : now - et.regionList.back().time;
    if (rateWindow < elapsed) {
        return false;
    }
    std::ostringstream text;
    text << "EPM: HARD RATE LIMIT on " << et.diskId << " err=" << listed << " lim=" << rateCount
         << " av rate=" << quotient(elapsed, listed) << "s / block";
    postPolicyEvent(text.str());
    return true;
}

// The allowance is summed in 64 bits so that it cannot wrap. A limit of 50 with 3 duplicates and 2
// repairs allows 55 block errors; the 56th trips it.
bool ErrorLimit::blockErrorsExceeded(const ErrorTracker& et) const
{
    // Repeats on one region and regions since repaired raise the allowance.
    const UINT64 allowed = UINT64(blockLimit) + et.blockDuplicates + et.regionRepairs;
    if (et.blockErrors <= allowed) {
        return false;
    }
    std::ostringstream text;
    text << "EPM: HARD BLOCK LIMIT on " << et.diskId << " err=" << et.blockErrors << " ignored=" << et.blockDuplicates
         << " regRep=" << et.regionRepairs << " lim=" << getBlockLimit();
    postPolicyEvent(text.str());
    return true;
}

LimitResult ErrorLimit::limitsExceeded(ErrorTracker& et, UINT32 now) const
{
    // The order of the checks is their ranking: moving one changes what the caller acts on when
    // several trip.
    LimitResult result = NO_LIMIT;
    if (shortTimeoutsExceeded(et, now)) {
        result = SHORT_TIMEOUT_LIMIT;
    }
    if (rateExceeded(et, now)) {
        result = HARD_RATE_LIMIT;
    }
    if (blockErrorsExceeded(et)) {
        result = HARD_LIMIT;
    }
    return result;
}
