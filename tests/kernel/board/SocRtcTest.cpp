// The SoC's real-time clock through its driver and the board's model: what
// is programmed reads back and runs on, and the clock belongs to the state
// folder it was set in.
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>

#include "kernel/board/socRtc.h"
#include "platform/board/realTimeClock.h"
#include "platform/vx/platformConfig.h"
#include "tests/support/TempStateFolder.h"

namespace {

// The clock's fields as a count of seconds (they hold a naive calendar).
time_t secondsOf(const SocRtcTime& t)
{
    tm fields{};
    fields.tm_sec = int(t.seconds);
    fields.tm_min = int(t.minutes);
    fields.tm_hour = int(t.hours);
    fields.tm_mday = int(t.dayOfMonth);
    fields.tm_mon = int(t.month) - 1;
    fields.tm_year = int(t.century * 100 + t.year) - 1900;
    return timegm(&fields);
}

class SocRtc : public teststate::TempStateFolderTest {
protected:
    // Reads the clock; `elapsed` gets the host seconds that may have passed
    // since `since`.
    SocRtcTime read(time_t since, time_t* elapsed)
    {
        SocRtcTime t{};
        EXPECT_EQ(socRtcTimeGet(&t), 0);
        *elapsed = time(nullptr) - since + 1;
        return t;
    }
};

// 2031-02-28 23:59:58, a Friday.
constexpr SocRtcTime kLeapEve{58, 59, 23, 5, 28, 2, 20, 31};

TEST_F(SocRtc, AProgrammedTimeReadsBackAndRunsOn)
{
    time_t before = time(nullptr);
    ASSERT_EQ(socRtcTimeSet(kLeapEve), 0);
    time_t elapsed = 0;
    SocRtcTime now = read(before, &elapsed);
    time_t ran = secondsOf(now) - secondsOf(kLeapEve);
    EXPECT_GE(ran, 0);
    EXPECT_LE(ran, elapsed);
    tm expected{};
    time_t clock = secondsOf(now);
    gmtime_r(&clock, &expected);
    EXPECT_EQ(now.dayOfWeek, UINT32(expected.tm_wday)) << "the day of week follows the date";
}

TEST_F(SocRtc, TheClockIsKeptInItsStateFolder)
{
    time_t before = time(nullptr);
    ASSERT_EQ(socRtcTimeSet(kLeapEve), 0);
    EXPECT_TRUE(std::filesystem::exists(stateFolder() + "/" + vx::kRtcStateFile));

    vx::PlatformConfig mine = vx::platformConfig();
    vx::PlatformConfig other = mine;
    other.stateDir = root() + "/other";
    vx::platformConfigSet(other);
    time_t elapsed = 0;
    SocRtcTime never = read(before, &elapsed);
    EXPECT_GT(secondsOf(never) - time(nullptr), -2 - elapsed) << "a clock never set shows the host's UTC calendar";
    EXPECT_LT(secondsOf(never) - time(nullptr), 2 + elapsed);

    vx::platformConfigSet(mine);
    SocRtcTime again = read(before, &elapsed);
    EXPECT_LE(secondsOf(again) - secondsOf(kLeapEve), elapsed);
    EXPECT_GE(secondsOf(again) - secondsOf(kLeapEve), 0);
}

} // namespace
