// Decides whether a persisting condition may be reported now: at most once
// per interval of time-base ticks, or at once when its magnitude has grown
// beyond the one last reported. The owner writes the warning and serialises
// the calls itself; the limiter has no lock.
#pragma once

class WarnLimiter {
public:
    explicit WarnLimiter(unsigned long long interval);

    // `now` is a time-base value read by the caller; `value` the condition's
    // magnitude (0 when it has none).
    bool warnNow(unsigned long long now, unsigned long long value);

    // Reads the time base itself and takes no magnitude.
    bool warnNowDefault();

private:
    bool intervalPassed(unsigned long long now) const;
    bool allow(unsigned long long now, unsigned long long value);

    unsigned long long mInterval;
    // 0 until a warning has been allowed.
    unsigned long long mLastWarnTime = 0;
    unsigned long long mLastValue = 0;
};
