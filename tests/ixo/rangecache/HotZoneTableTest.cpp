/*
 * Checks the shared table that holds one row per cache set, with its zone, heat and set pointer.
 * Sets are made by hand, InitZmdtSnapZoneTable builds the rows, lookups add heat, and
 * GetZmdtSnapHotZones turns heat into ranked temperatures. The rows have one sort order at a time,
 * and a lookup has to follow a sort on the field it searches. The table is reached through free
 * functions rather than through a tracker, so it stays until it is released, even when the tracker
 * that built it is gone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ixo/rangecache/HotZoneTable.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/HandPlacedRanges.h"

namespace {

using databuffertest::onProcessThread;
using databuffertest::PoolsDeathFixture;
using databuffertest::PoolsFixture;
using handplaced::HandPlacedRanges;
using Tracker = CacheRangeTracker;
using Hot = Tracker::ZmdtSnapHotZonesType;

// Answer for a looked-up zone that has no row; 0 would not do, since it is the temperature of the
// coldest row.
constexpr UINT32 kNoTemperature = 0xFFFFFFFF;

class HotZoneTableTest : public PoolsFixture {
protected:
    // The rows point at sets of a test's local HandPlacedRanges, which is gone by now, and the
    // test for NotFound needs to start without a table.
    void TearDown() override { Tracker::ReleaseZmdtSnapZoneTable(); }
};

// A tracker whose sets have the given keys.
void makeSets(HandPlacedRanges& ranges, std::initializer_list<UINT32> keys)
{
    for (UINT32 key : keys) {
        // Called for its effect: the first mention of a key makes its set, and later calls with
        // that key return the same one.
        ranges.set(key);
    }
}

// Gives each zone its heat through lookups of weight heat - 1.
void heat(Tracker& tracker, std::initializer_list<std::pair<UINT32, INT64>> heats)
{
    // A lookup by zone needs the rows in zone order, which is not how InitZmdtSnapZoneTable leaves
    // them.
    tracker.SortZmdtSnapZoneTableByField(Tracker::ZmdtSnapSortZone);
    for (const auto& [zone, value] : heats) {
        // Even a lookup of weight 0 adds 1, so a zone that is to stay at heat 0 must not be looked
        // up at all.
        if (value != 0) {
            ASSERT_NE(tracker.LookupZmdtSnapZoneTableByZone(zone, static_cast<unsigned long>(value - 1)), nullptr);
        }
    }
}

std::vector<UINT32> zonesInOrder()
{
    std::vector<UINT32> zones;
    for (UINT32 i = 0; i < zmdtSnapZoneTableRows(); ++i) {
        zones.push_back(zmdtSnapZoneTable()[i].zone);
    }
    return zones;
}

TEST_F(HotZoneTableTest, EachSetGetsARowWithItsKeyAsZone)
{
    onProcessThread([] {
        HandPlacedRanges ranges(1);
        makeSets(ranges, {9, 0, 5});
        ASSERT_EQ(ranges.tracker().InitZmdtSnapZoneTable().value, StatusCode::Success);
        ASSERT_EQ(zmdtSnapZoneTableRows(), 3u);
        Tracker& tracker = ranges.tracker();
        for (UINT32 key : {0u, 5u, 9u}) {
            // Works without a sort because the rows start out in set order. Weight 4 adds 4 + 1 =
            // 5 heat.
            EXPECT_EQ(tracker.LookupZmdtSnapZoneTableByCrtSet(&ranges.set(key), 4), key);
        }
        tracker.SortZmdtSnapZoneTableByField(Tracker::ZmdtSnapSortZone);
        EXPECT_EQ(zonesInOrder(), (std::vector<UINT32>{0, 5, 9}));
        for (UINT32 i = 0; i < 3; ++i) {
            EXPECT_EQ(zmdtSnapZoneTable()[i].heat, 5);
            EXPECT_EQ(zmdtSnapZoneTable()[i].set, &ranges.set(zmdtSnapZoneTable()[i].zone));
        }
        // A miss adds no heat anywhere.
        EXPECT_EQ(tracker.LookupZmdtSnapZoneTableByZone(1, 100), nullptr);
        tracker.SortZmdtSnapZoneTableByField(Tracker::ZmdtSnapSortCrtSet);
        const Tracker::CRTSet* stranger = reinterpret_cast<const Tracker::CRTSet*>(&tracker);
        EXPECT_EQ(tracker.LookupZmdtSnapZoneTableByCrtSet(stranger, 100), 0xFFFFFFFFu);
        for (UINT32 i = 0; i < 3; ++i) {
            EXPECT_EQ(zmdtSnapZoneTable()[i].heat, 5);
        }
    });
}

TEST_F(HotZoneTableTest, ATrackerWithoutSetsLeavesTheTableAsItWas)
{
    onProcessThread([] {
        HandPlacedRanges built(1);
        makeSets(built, {2, 4});
        ASSERT_EQ(built.tracker().InitZmdtSnapZoneTable().value, StatusCode::Success);
        HandPlacedRanges empty(1);
        EXPECT_EQ(empty.tracker().InitZmdtSnapZoneTable().value, StatusCode::Success);
        EXPECT_EQ(zmdtSnapZoneTableRows(), 2u);
        // The rows are ordered by set, not by key, so either one may come first.
        EXPECT_TRUE(zmdtSnapZoneTable()[0].set == &built.set(2) || zmdtSnapZoneTable()[0].set == &built.set(4));
    });
}

TEST_F(HotZoneTableTest, HeatsBecomeRanksAndTheHotRequestSkipsColdAndReservedZones)
{
    onProcessThread([] {
        HandPlacedRanges ranges(1);
        makeSets(ranges, {0, 1, 2, 3, 4});
        Tracker& tracker = ranges.tracker();
        ASSERT_EQ(tracker.InitZmdtSnapZoneTable().value, StatusCode::Success);
        heat(tracker, {{0, 10}, {1, 0}, {2, 3}, {3, 7}, {4, 1}});

        // Filled with 7s so that entries the call clears can be told from those it leaves alone.
        Hot hot[4] = {{7, 7}, {7, 7}, {7, 7}, {7, 7}};
        UINT32 hotCount = 3;
        Hot lookup[6] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {7, 0}};
        UINT32 lookupCount = 6;
        // The counts go in as capacities; hotCount comes back as the number filled, here 2 of 3.
        ASSERT_EQ(tracker.GetZmdtSnapHotZones(hot, &hotCount, lookup, &lookupCount).value, StatusCode::Success);
        EXPECT_EQ(hotCount, 2u);
        EXPECT_EQ(hot[0].zone, 3u);
        EXPECT_EQ(hot[0].temperature, 50u);
        EXPECT_EQ(hot[1].zone, 0u);
        EXPECT_EQ(hot[1].temperature, 66u);
        EXPECT_EQ(hot[2].zone, 0u);
        EXPECT_EQ(hot[2].temperature, 0u);
        EXPECT_EQ(hot[3].zone, 7u) << "beyond the capacity is not the answer's";
        // By rising heat the zones are 1, 4, 2, 3, 0, with ranks 0 to 4. The temperatures match
        // rank * 100 / (rows + 1), rounded down: zone 3 gets 3 * 100 / 6 = 50 and zone 0 gets 4 *
        // 100 / 6 = 66.
        const UINT32 temperatures[] = {66, 0, 33, 50, 16, kNoTemperature};
        for (UINT32 i = 0; i < 6; ++i) {
            EXPECT_EQ(lookup[i].temperature, temperatures[i]) << "zone " << lookup[i].zone;
        }
        EXPECT_EQ(lookupCount, 6u);
    });
}

TEST_F(HotZoneTableTest, ReservedZonesAreNeverHotEvenWhenHottest)
{
    onProcessThread([] {
        HandPlacedRanges ranges(1);
        makeSets(ranges, {0, 1, 2, 6});
        Tracker& tracker = ranges.tracker();
        ASSERT_EQ(tracker.InitZmdtSnapZoneTable().value, StatusCode::Success);
        heat(tracker, {{0, 0}, {1, 90}, {2, 80}, {6, 5}});
        Hot hot[3];
        UINT32 hotCount = 3;
        ASSERT_EQ(tracker.GetZmdtSnapHotZones(hot, &hotCount, nullptr, nullptr).value, StatusCode::Success);
        ASSERT_EQ(hotCount, 1u);
        EXPECT_EQ(hot[0].zone, 6u);
        // Zones 1 and 2 are left out of the answer but still count in the ranking: zone 6 has rank
        // 1 among four rows, so 1 * 100 / 5 = 20.
        EXPECT_EQ(hot[0].temperature, 20u);
    });
}

TEST_F(HotZoneTableTest, NothingToFillOrNoTableIsAStatus)
{
    onProcessThread([] {
        HandPlacedRanges ranges(1);
        Tracker& tracker = ranges.tracker();
        Hot hot[1];
        UINT32 none = 0;
        EXPECT_EQ(tracker.GetZmdtSnapHotZones(nullptr, nullptr, nullptr, nullptr).value, StatusCode::NotExecuted);
        // There is no table here either, yet the answer is not NotFound: having nothing to fill is
        // decided first.
        EXPECT_EQ(tracker.GetZmdtSnapHotZones(hot, &none, hot, &none).value, StatusCode::NotExecuted);
        UINT32 one = 1;
        EXPECT_EQ(tracker.GetZmdtSnapHotZones(hot, &one, nullptr, nullptr).value, StatusCode::NotFound);
    });
}

// Needs no release of the table, because EXPECT_EXIT runs its statement in a child process and the
// parent builds none.
class HotZoneTableDeathTest : public PoolsDeathFixture {};

TEST_F(HotZoneTableDeathTest, SearchingInAnotherOrderThanTheRowsIsFatal)
{
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            onProcessThread([] {
                HandPlacedRanges ranges(1);
                makeSets(ranges, {0, 1});
                ASSERT_EQ(ranges.tracker().InitZmdtSnapZoneTable().value, StatusCode::Success);
                // No sort by zone came before this, so the rows are still in set order and the
                // lookup asserts.
                ranges.tracker().LookupZmdtSnapZoneTableByZone(1, 0);
            });
        },
        ::testing::ExitedWithCode(kAssertExitStatus), "sorted field");
}

} // namespace
