/*
 * Checks a limiter that allows a warning when more than its interval has passed since the last
 * allowed one, or at once when the value has grown. The first tests pass made-up times to
 * warnNow(), which makes the limits exact to one tick; the fixture's tests use the real time base
 * and warnNowDefault(). Each call is judged against what earlier calls left in the limiter, so the
 * order of the calls is part of each test.
 */
#include "ixo/foundation/WarnLimiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ixo/foundation/TimeBase.h"

namespace {

// Time in microseconds of a one-tick-per-microsecond time base.
constexpr unsigned long long kSecond = 1000000;
constexpr unsigned long long kMinute = 60 * kSecond;

struct Call {
    unsigned long long now;
    unsigned long long value;
    bool allowed;
};

void expectCalls(WarnLimiter& limiter, std::initializer_list<Call> calls)
{
    for (const Call& call : calls) {
        SCOPED_TRACE(testing::Message() << "now " << call.now << " value " << call.value);
        EXPECT_EQ(limiter.warnNow(call.now, call.value), call.allowed);
    }
}

TEST(WarnLimiter, AllowsOncePerIntervalFromTheLastAllowedWarning)
{
    constexpr unsigned long long t = 1000 * kSecond;
    WarnLimiter limiter(kMinute);
    // The interval must be exceeded, not just reached: t + 60 s is refused and one microsecond
    // later is allowed. The next interval starts from there, which moves the following limit to t
    // + 120 s + 2.
    expectCalls(limiter, {
                             {t, 0, true},
                             {t + 10 * kSecond, 0, false},
                             {t + 30 * kSecond, 0, false},
                             {t + 59 * kSecond, 0, false},
                             {t + kMinute, 0, false},
                             {t + kMinute + 1, 0, true},
                             // Refused calls leave the last warning where it was.
                             {t + 2 * kMinute, 0, false},
                             {t + 2 * kMinute + 1, 0, false},
                             {t + 2 * kMinute + 2, 0, true},
                         });
}

TEST(WarnLimiter, AGrowingValueIsAllowedAtOnce)
{
    constexpr unsigned long long t = 1000 * kSecond;
    WarnLimiter limiter(kMinute);
    // Within the interval 6 passes after 5, but an equal 6 and a smaller 2 do not. Once the
    // interval is over, 0 is allowed and becomes the value to beat, so 1 passes a microsecond
    // later.
    expectCalls(limiter, {
                             {t, 5, true},
                             {t + 1, 5, false},
                             {t + 2, 6, true},
                             {t + 3, 6, false},
                             {t + 4, 2, false},
                             // The interval now runs from t + 2, the last allowed call.
                             {t + kMinute + 2, 0, false},
                             {t + kMinute + 3, 0, true},
                             {t + kMinute + 4, 1, true},
                             {t + kMinute + 5, 1, false},
                         });
}

TEST(WarnLimiter, AWarningAtTimeZeroCountsAsNone)
{
    WarnLimiter limiter(kMinute);
    // The call at time 1 is allowed although the interval is not over and 0 is less than 7: a last
    // time of 0 reads as no warning yet. From time 1 on the limit applies.
    expectCalls(limiter, {{0, 7, true}, {1, 0, true}, {2, 0, false}});
}

// Real board time: intervals far longer than a test can take are never over,
// one of a millisecond is over after a longer sleep.
class WarnLimiterOnTheTimeBase : public ::testing::Test {
protected:
    // The rate is zero before the first reading, and microseconds() would then turn any interval
    // into zero ticks.
    void SetUp() override { getTimebase(); }

    static unsigned long long microseconds(unsigned long long count) { return timebase_us() * count; }
    // Sleeps three times the interval, well past the point where it counts as over.
    static void sleepPast(unsigned long long us) { std::this_thread::sleep_for(std::chrono::microseconds(3 * us)); }

    static constexpr unsigned long long kShort = 1000;
    static constexpr unsigned long long kHour = 60 * kMinute;
};

TEST_F(WarnLimiterOnTheTimeBase, DefaultFormAllowsOncePerIntervalOfTheTimeBase)
{
    WarnLimiter hourly(microseconds(kHour));
    EXPECT_TRUE(hourly.warnNowDefault());
    EXPECT_FALSE(hourly.warnNowDefault());
    // Both forms share one record, so a warning allowed by the default form holds back this one
    // too.
    EXPECT_FALSE(hourly.warnNow(getTimebase(), 0));

    WarnLimiter brief(microseconds(kShort));
    EXPECT_TRUE(brief.warnNowDefault());
    sleepPast(kShort);
    EXPECT_TRUE(brief.warnNowDefault());
}

TEST_F(WarnLimiterOnTheTimeBase, DefaultFormIgnoresAndClearsTheValue)
{
    WarnLimiter hourly(microseconds(kHour));
    EXPECT_TRUE(hourly.warnNow(getTimebase(), 9));
    EXPECT_FALSE(hourly.warnNowDefault()) << "within the interval, whatever the last value";
    // The refused default call left the value at 9, so another 9 has not grown.
    EXPECT_FALSE(hourly.warnNow(getTimebase(), 9));

    WarnLimiter brief(microseconds(kShort));
    EXPECT_TRUE(brief.warnNow(getTimebase(), 9));
    sleepPast(kShort);
    EXPECT_TRUE(brief.warnNowDefault());
    // A time long past leaves only the value to decide.
    EXPECT_TRUE(brief.warnNow(1, 1)) << "the default form left the last value at 0";
    EXPECT_FALSE(brief.warnNow(1, 1));
}

} // namespace
