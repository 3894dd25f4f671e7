// One disk's error tracker and the policy's limits, with the times passed
// in: the region list and its pruning, the three limits and which one wins,
// the 36-hour and 7-day runs (the latter in calendar time, across a
// restart of the seconds counter), an unreadable calendar, merging, and
// the saved record.
#include "ixo/diskpack/ErrorTracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "ixo/diskpack/ErrorLimit.h"

namespace {

constexpr UINT32 kHour = 3600;
constexpr UINT32 kDay = 24 * kHour;
constexpr UINT32 kCalendar = 1700000000;

DiskIdentifier disk(const char* serial)
{
    DiskIdentifier id;
    id.Initialise("ST4000DM004", "0001", serial);
    return id;
}

ErrorLimit systemLimits()
{
    ErrorLimit limit;
    limit.setBlockLimit(100);
    limit.setRateLimit(10, kHour);
    limit.setShortTimeoutLimit(8, 8 * kHour);
    return limit;
}

ErrorTimes at(UINT32 now, std::optional<UINT32> calendar = kCalendar) { return {now, calendar}; }

class ErrorTrackerTest : public ::testing::Test {
protected:
    ErrorLimit limit = systemLimits();
    ErrorTracker et{disk("ZA10001"), &limit};
};

TEST_F(ErrorTrackerTest, TenDistinctRegionsWithinTheHourReachTheRateLimit)
{
    for (UINT32 region = 0; region < 11; ++region) {
        et.blockError(100 + region, 2, at(1000 + 60 * region));
        EXPECT_LE(et.regionList.size(), 10u);
        EXPECT_EQ(limit.limitsExceeded(et, 1000 + 60 * region), region >= 9 ? HARD_RATE_LIMIT : NO_LIMIT)
            << "error " << region + 1;
    }
    EXPECT_EQ(et.blockErrors, 11u);
    EXPECT_EQ(et.slot, 2);
    EXPECT_EQ(et.regionList.front().region, 110u);
    EXPECT_EQ(et.lastBlockErrorCalTime, kCalendar);
}

TEST_F(ErrorTrackerTest, RegionsOlderThanTheWindowArePrunedAndDoNotCount)
{
    for (UINT32 region = 0; region < 9; ++region) {
        et.blockError(region, 0, at(1000));
    }
    // The tenth an hour and a second after the first nine: they leave.
    et.blockError(9, 0, at(1000 + kHour + 1));
    ASSERT_EQ(et.regionList.size(), 1u);
    EXPECT_EQ(limit.limitsExceeded(et, 1000 + kHour + 1), NO_LIMIT);
}

TEST_F(ErrorTrackerTest, RepeatsOnOneRegionCountAsDuplicatesAndRaiseTheAllowance)
{
    et.blockError(7, 1, at(100));
    et.blockError(7, 1, at(200));
    EXPECT_EQ(et.blockErrors, 2u);
    EXPECT_EQ(et.blockDuplicates, 1u);
    ASSERT_EQ(et.regionList.size(), 1u);
    EXPECT_EQ(et.regionList.front().time, 200u);
    for (int i = 0; i < 99; ++i) {
        et.blockError(7, 1, at(300));
    }
    // 101 compared with 100 + 100 duplicates.
    EXPECT_EQ(et.blockErrors, 101u);
    EXPECT_EQ(et.blockDuplicates, 100u);
    EXPECT_EQ(limit.limitsExceeded(et, 300), NO_LIMIT);
}

TEST_F(ErrorTrackerTest, MoreThanTheBlockLimitOfDistinctErrorsWinsOverTheRateLimit)
{
    // Spread two hours apart: never ten in an hour.
    for (UINT32 region = 0; region < 100; ++region) {
        et.blockError(region, 3, at(2 * kHour * (region + 1)));
    }
    EXPECT_EQ(limit.limitsExceeded(et, 200 * kHour), NO_LIMIT);
    et.blockError(100, 3, at(200 * kHour + 1));
    EXPECT_EQ(limit.limitsExceeded(et, 200 * kHour + 1), HARD_LIMIT);

    // The block limit is checked last: with the rate reached too, it wins.
    ErrorTracker both(disk("ZA10002"), &limit);
    for (UINT32 region = 0; region < 101; ++region) {
        both.blockError(region, 3, at(5000));
    }
    EXPECT_EQ(both.regionList.size(), 10u);
    EXPECT_EQ(limit.limitsExceeded(both, 5000), HARD_LIMIT);
}

TEST_F(ErrorTrackerTest, ARepairedRegionLeavesTheListAndRaisesTheAllowance)
{
    for (UINT32 region = 0; region < 101; ++region) {
        et.blockError(region, 0, at(2 * kHour * (region + 1)));
    }
    const UINT32 now = 2 * kHour * 101;
    ASSERT_EQ(et.regionList.front().region, 100u);
    et.repairedRegion(100);
    EXPECT_EQ(et.regionRepairs, 1u);
    EXPECT_TRUE(et.regionList.empty());
    EXPECT_EQ(limit.limitsExceeded(et, now), NO_LIMIT);
}

struct ShortCase {
    const char* name;
    UINT32 ninthAfter; // seconds after the first
    LimitResult result;
    UINT32 shortTimeouts;
    UINT32 firstShortTimeoutTime;
};

TEST_F(ErrorTrackerTest, TheNinthShortTimeoutWithinTheWindowReachesTheLimitAndALaterOneReopensIt)
{
    for (const ShortCase& c : {ShortCase{"within 8 hours", 8 * kHour, SHORT_TIMEOUT_LIMIT, 9, 500},
                               ShortCase{"after 8 hours", 8 * kHour + 1, NO_LIMIT, 1, 0}}) {
        ErrorTracker t(disk("ZA10003"), &limit);
        for (int i = 0; i < 8; ++i) {
            t.recordShortTimeout(4, 500);
            EXPECT_EQ(limit.limitsExceeded(t, 500), NO_LIMIT) << c.name;
        }
        t.recordShortTimeout(4, 500 + c.ninthAfter);
        EXPECT_EQ(limit.limitsExceeded(t, 500 + c.ninthAfter), c.result) << c.name;
        EXPECT_EQ(t.shortTimeouts, c.shortTimeouts) << c.name;
        EXPECT_EQ(t.firstShortTimeoutTime, c.firstShortTimeoutTime) << c.name;
        EXPECT_EQ(t.shortTimeoutTotal, 9u) << c.name;
    }
}

struct RunCase {
    const char* name;
    UINT32 apart; // calendar seconds between the two events
    UINT32 count;
};

TEST_F(ErrorTrackerTest, ASecondFullTimeoutWithin36HoursContinuesTheRun)
{
    for (const RunCase& c :
         {RunCase{"35 hours", 35 * kHour, 2}, RunCase{"36 hours", 36 * kHour, 2}, RunCase{"37 hours", 37 * kHour, 1}}) {
        ErrorTracker t(disk("ZA10004"), &limit);
        t.recordFullTimeout(1, at(10, kCalendar));
        t.recordFullTimeout(1, at(20, kCalendar + c.apart));
        EXPECT_EQ(t.fullTimeouts, c.count) << c.name;
        EXPECT_EQ(t.recentFullTimeouts(kCalendar + c.apart), c.count) << c.name;
        EXPECT_EQ(t.recentFullTimeouts(kCalendar + c.apart + 37 * kHour), 0u) << c.name;
        EXPECT_EQ(t.lastFullTimeoutTime, 20u) << c.name;
    }
}

TEST_F(ErrorTrackerTest, StartFailuresWithinSevenDaysContinueTheRun)
{
    for (const RunCase& c : {RunCase{"3 days", 3 * kDay, 2}, RunCase{"8 days", 8 * kDay, 1}}) {
        ErrorTracker t(disk("ZA10005"), &limit);
        t.recordStartFailure(5, at(100, kCalendar));
        t.recordStartFailure(5, at(200, kCalendar + c.apart));
        EXPECT_EQ(t.startFailures, c.count) << c.name;
        EXPECT_EQ(t.slot, 5);
    }
}

// The seconds counter restarts at every start-up: the run is judged by the
// calendar, whichever way the counters of the two runs compare.
TEST_F(ErrorTrackerTest, TheStartFailureRunFollowsTheCalendarAcrossARestart)
{
    ErrorTracker first(disk("ZA10006"), &limit);
    first.recordStartFailure(0, at(900000, kCalendar));
    ErrorTracker::Metadata saved;
    first.saveMetaData(&saved);

    // Three calendar days later, early in the next run (counter below the saved one).
    ErrorTracker early(saved, 0, &limit);
    early.recordStartFailure(0, at(30, kCalendar + 3 * kDay));
    EXPECT_EQ(early.startFailures, 2u);

    // Thirty calendar days later, a little later in the next run's counter.
    ErrorTracker late(saved, 0, &limit);
    late.recordStartFailure(0, at(900100, kCalendar + 30 * kDay));
    EXPECT_EQ(late.startFailures, 1u);

    // A record of a writer that kept no calendar time of the failure: the
    // earlier run's counter says nothing, and the run starts again.
    saved.lastStartFailureCalTime = 0;
    ErrorTracker older(saved, 0, &limit);
    older.recordStartFailure(0, at(900100, kCalendar + kDay));
    EXPECT_EQ(older.startFailures, 1u);
}

TEST_F(ErrorTrackerTest, WithoutACalendarTheCalendarTimesAreZeroAndNoFullTimeoutIsRecent)
{
    et.recordFullTimeout(2, at(10, kCalendar));
    et.recordFullTimeout(2, at(20, std::nullopt));
    et.blockError(3, 2, at(30, std::nullopt));
    EXPECT_EQ(et.lastFullTimeoutCalTime, 0u);
    EXPECT_EQ(et.lastBlockErrorCalTime, 0u);
    EXPECT_EQ(et.fullTimeouts, 1u); // unchanged by the unread calendar
    EXPECT_EQ(et.recentFullTimeouts(kCalendar), 0u);
    EXPECT_EQ(et.recentFullTimeouts(std::nullopt), 0u);
    // Start failures fall back on this run's counter.
    et.recordStartFailure(2, at(100, std::nullopt));
    et.recordStartFailure(2, at(200, std::nullopt));
    EXPECT_EQ(et.startFailures, 2u);
}

TEST_F(ErrorTrackerTest, MergeAddsCountsOrsFlagsAndKeepsTheLaterTimes)
{
    ErrorTracker other(et.diskId, &limit);
    et.blockError(1, 0, at(100, kCalendar));
    et.recoveredTimeouts = 2;
    et.lastStartFailureTime = 50;
    other.blockError(2, 0, at(300, kCalendar + 10));
    other.blockError(2, 0, at(310, kCalendar + 20));
    other.recoveredTimeouts = 3;
    other.startFailures = 1;
    other.lastStartFailureTime = 40;
    other.flags = ErrorTracker::kPersistentExpunge;
    et.merge(other);
    EXPECT_EQ(et.blockErrors, 3u);
    EXPECT_EQ(et.blockDuplicates, 1u);
    EXPECT_EQ(et.recoveredTimeouts, 5u);
    EXPECT_EQ(et.startFailures, 1u);
    EXPECT_EQ(et.lastStartFailureTime, 50u);
    EXPECT_EQ(et.lastBlockErrorCalTime, kCalendar + 20);
    EXPECT_TRUE(et.expungeFlagged());
    EXPECT_EQ(et.regionList.size(), 1u); // the other's list is not taken over
}

TEST_F(ErrorTrackerTest, TheSavedRecordKeepsTheCountsAndARebuiltTrackerStartsItsWindowsAfresh)
{
    et.blockError(9, 1, at(100, kCalendar));
    et.recordShortTimeout(1, 110);
    et.recordFullTimeout(1, at(120, kCalendar + 5));
    et.recordStartFailure(1, at(130, kCalendar + 6));
    et.recoveredTimeouts = 4;
    et.repairedRegion(9);
    et.flags = ErrorTracker::kPersistentExpunge;
    ErrorTracker::Metadata saved;
    et.saveMetaData(&saved);
    const auto* bytes = reinterpret_cast<const UINT8*>(&saved);
    EXPECT_EQ(memcmp(bytes, &et.diskId, sizeof et.diskId), 0);
    EXPECT_EQ(saved.blockErrors, 1u);
    EXPECT_EQ(saved.shortTimeoutTotal, 1u);
    EXPECT_EQ(saved.lastFullTimeoutCalTime, kCalendar + 5);
    EXPECT_EQ(saved.lastStartFailureCalTime, kCalendar + 6);
    EXPECT_TRUE(std::all_of(saved.reserved, saved.reserved + sizeof saved.reserved, [](UINT8 b) { return b == 0; }));

    ErrorTracker back(saved, ErrorTracker::kNotPresent, &limit);
    EXPECT_EQ(back.diskId, et.diskId);
    EXPECT_EQ(back.slot, ErrorTracker::kNotPresent);
    EXPECT_EQ(back.blockErrors, 1u);
    EXPECT_EQ(back.shortTimeouts, 0u);
    EXPECT_EQ(back.firstShortTimeoutTime, 0u);
    EXPECT_EQ(back.shortTimeoutTotal, 1u);
    EXPECT_EQ(back.fullTimeouts, 1u);
    EXPECT_EQ(back.lastFullTimeoutTime, 0u);
    EXPECT_EQ(back.lastStartFailureTime, 0u);
    EXPECT_EQ(back.startFailures, 1u);
    EXPECT_EQ(back.recoveredTimeouts, 4u);
    EXPECT_EQ(back.regionRepairs, 1u);
    EXPECT_TRUE(back.expungeFlagged());
    EXPECT_TRUE(back.regionList.empty());
}

} // namespace
