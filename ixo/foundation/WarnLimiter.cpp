#include "ixo/foundation/WarnLimiter.h"

#include "ixo/foundation/TimeBase.h"

WarnLimiter::WarnLimiter(unsigned long long interval) : mInterval(interval) {}

bool WarnLimiter::warnNow(unsigned long long now, unsigned long long value)
{
    if (intervalPassed(now) || value > mLastValue) {
        return allow(now, value);
    }
    return false;
}

bool WarnLimiter::warnNowDefault()
{
    unsigned long long now = getTimebase();
    if (intervalPassed(now)) {
        return allow(now, 0);
    }
    return false;
}

bool WarnLimiter::intervalPassed(unsigned long long now) const
{
    return mLastWarnTime == 0 || now > mLastWarnTime + mInterval;
}

bool WarnLimiter::allow(unsigned long long now, unsigned long long value)
{
    mLastWarnTime = now;
    mLastValue = value;
    return true;
}
