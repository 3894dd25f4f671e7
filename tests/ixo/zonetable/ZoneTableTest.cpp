/*
 * Checks the zone table's in-memory bookkeeping: lookups, adding, inserting and updating entries,
 * the zone counters and the small I/O counts. Each fixture test starts from the same four entries,
 * zones 0 to 2 in use and zone 3 free without regions, and then changes them through the table's
 * own calls. Results are read back through lookups and through the four counters, which have to
 * follow each change of an entry's flags. Entry numbers double as positions, so the order in which
 * entries are added matters.
 */
#include "ixo/zonetable/ZoneTable.h"

#include <gtest/gtest.h>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/IOTracker.h"
#include "tests/support/DataBufferTestSupport.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;

constexpr UINT32 kRegion = 1536 * 1024;

// Slots 0 to 23 lie on disk 0 and their mirrors, slots 24 to 47, on disk 1. Region numbers run on
// from zone to zone, so no two zones share one: zone 1 starts at 10 + 48 = 58, zone 2 at 106.
Entry MakeEntry(UINT32 zone, UINT32 flags, bool withRegions = true)
{
    Entry e;
    e.mZoneNumber = zone;
    e.mRedundancyType = Entry::Mirrored;
    e.mStripeBlockSize = 16 * 1024;
    e.mFlags = flags;
    if (withRegions) {
        for (UINT32 slot = 0; slot < 48; ++slot) {
            e.mLogicalDisk[slot] = static_cast<UINT16>(slot / 24);
            e.mRegionNumber[slot] = 10 + zone * 48 + slot;
        }
    }
    return e;
}

constexpr UINT32 kInUse = Entry::InUseFlag | Entry::InitCompleteFlag;

// A table filled as a load fills it: zones 0 to 3 in use but for zone 3.
class ZoneTableTest : public databuffertest::PoolsFixture {
protected:
    void SetUp() override
    {
        // The sizes are kept outside the fixture, so they are cleared before being set here and
        // again in TearDown, and no test inherits another's.
        SystemDrivePackInfo.ClearRegionSize();
        SystemDrivePackInfo.ClearZoneSize();
        SystemDrivePackInfo.SetRegionSize(kRegion);
        SystemDrivePackInfo.SetZoneSize(24 * kRegion);
        for (UINT32 zone = 0; zone < 3; ++zone) {
            ASSERT_EQ(table.AddEntry(MakeEntry(zone, kInUse)).value, StatusCode::Success);
        }
        // Neither in use nor holding regions, this is the entry that InsertEntry can take before
        // it has to append.
        ASSERT_EQ(table.AddEntry(MakeEntry(3, 0, false)).value, StatusCode::Success);
    }
    void TearDown() override
    {
        SystemDrivePackInfo.ClearRegionSize();
        SystemDrivePackInfo.ClearZoneSize();
    }

    // A zone counts as bulk when it is in use without TransactionalFlag. The two initialized
    // counters follow PreinitializedFlag, not InitCompleteFlag, so entries made with kInUse leave
    // them at 0.
    void ExpectCounts(UINT32 inUse, UINT32 bulk, UINT32 initialized, UINT32 bulkInitialized)
    {
        EXPECT_EQ(table.GetZonesInUse(), inUse);
        EXPECT_EQ(table.GetBulkZonesInUse(), bulk);
        EXPECT_EQ(table.GetInitializedZonesInUse(), initialized);
        EXPECT_EQ(table.GetBulkInitializedZonesInUse(), bulkInitialized);
    }

    ZoneTable table;
    IOTracker iot{IOTracker::WRITE};
};

TEST_F(ZoneTableTest, LookupsSeeInUseEntriesAndRawLookupsAnyInRange)
{
    Entry out;
    const unsigned long last = 2;
    ASSERT_EQ(table.LookupZone(last, out).value, StatusCode::Success);
    EXPECT_TRUE(out.Matches(MakeEntry(2, kInUse)));
    const unsigned long free = 3;
    const unsigned long past = 4;
    EXPECT_EQ(table.LookupZone(free, out).value, StatusCode::InvalidZoneNumber);
    EXPECT_EQ(table.LookupZone(past, out).value, StatusCode::InvalidZoneNumber);
    EXPECT_EQ(table.CheckZoneValid(free).value, StatusCode::InvalidZoneNumber);
    EXPECT_EQ(table.CheckZoneValid(last).value, StatusCode::Success);
    ASSERT_EQ(table.RawLookupZone(free, out).value, StatusCode::Success);
    EXPECT_EQ(out.mZoneNumber, 3u);
    EXPECT_EQ(table.RawLookupZone(past, out).value, StatusCode::InvalidZoneNumber);
    // The largest UINT32 guards the range check against wrapping: zone + 1 would become 0 and pass
    // as in range.
    EXPECT_EQ(table.RawLookupZone(0xFFFFFFFF, out).value, StatusCode::InvalidZoneNumber);

    EXPECT_TRUE(table.compareZoneFlags(last, Entry::InUseFlag | Entry::InitCompleteFlag));
    // One of the two flags being set is not enough for a match.
    EXPECT_FALSE(table.compareZoneFlags(last, Entry::InUseFlag | Entry::MetadataFlag));
    // A free zone never matches, even though its flags are exactly the 0 asked for.
    EXPECT_FALSE(table.compareZoneFlags(free, 0));
    EXPECT_TRUE(table.ZoneOneHasRegions());
    EXPECT_FALSE(ZoneTable().ZoneOneHasRegions());
}

TEST_F(ZoneTableTest, AddEntryRefusesAGapAndCountsWhatItAdds)
{
    EXPECT_EQ(table.AddEntry(MakeEntry(5, kInUse)).value, StatusCode::BadMetadata);
    // A number already present is refused like a gap, even when its entry is free: the next entry
    // has to carry the current entry count, here 4.
    EXPECT_EQ(table.AddEntry(MakeEntry(3, kInUse)).value, StatusCode::BadMetadata);
    EXPECT_EQ(table.GetNumberEntries(), 4u);
    ExpectCounts(3, 3, 0, 0);
    ASSERT_EQ(table.AddEntry(MakeEntry(4, kInUse | Entry::PreinitializedFlag | Entry::TransactionalFlag)).value,
              StatusCode::Success);
    ASSERT_EQ(table.AddEntry(MakeEntry(5, kInUse | Entry::PreinitializedFlag)).value, StatusCode::Success);
    EXPECT_EQ(table.GetNumberEntries(), 6u);
    ExpectCounts(5, 4, 2, 1);
}

TEST_F(ZoneTableTest, InMemoryUpdatesMoveTheCounters)
{
    const unsigned long zone = 1;
    // Turning transactional takes zone 1 out of the bulk count while it stays in use.
    ASSERT_EQ(table.UpdateZoneTableEntryInMemory(zone, MakeEntry(1, kInUse | Entry::TransactionalFlag)).value,
              StatusCode::Success);
    ExpectCounts(3, 2, 0, 0);
    // In use and transactional to free: one zone fewer, bulk unchanged.
    ASSERT_EQ(table.UpdateZoneTableEntryInMemory(zone, MakeEntry(1, 0)).value, StatusCode::Success);
    ExpectCounts(2, 2, 0, 0);
    ASSERT_EQ(table.UpdateZoneTableEntryInMemory(zone, MakeEntry(1, kInUse | Entry::PreinitializedFlag)).value,
              StatusCode::Success);
    ExpectCounts(3, 3, 1, 1);
    const unsigned long past = 4;
    EXPECT_EQ(table.UpdateZoneTableEntryInMemory(past, MakeEntry(4, kInUse)).value, StatusCode::InvalidZoneNumber);
    ExpectCounts(3, 3, 1, 1);
}

TEST_F(ZoneTableTest, InsertTakesTheLowestFreeEntryWithoutRegionsElseAppends)
{
    // The 99 is a placeholder: InsertEntry writes the number of the entry it chose back into its
    // argument.
    Entry fresh = MakeEntry(99, kInUse);
    ASSERT_EQ(table.InsertEntry(fresh, iot).value, StatusCode::Success);
    EXPECT_EQ(fresh.mZoneNumber, 3u);
    EXPECT_EQ(table.GetNumberEntries(), 4u);
    Entry out;
    const unsigned long three = 3;
    ASSERT_EQ(table.LookupZone(three, out).value, StatusCode::Success);
    EXPECT_EQ(out.mZoneNumber, 3u);

    // With zone 3 now taken no entry is free, so this one is appended as zone 4. Being
    // transactional, it raises the zones in use to 5 but the bulk zones only to 4.
    Entry another = MakeEntry(99, kInUse | Entry::TransactionalFlag);
    ASSERT_EQ(table.InsertEntry(another, iot).value, StatusCode::Success);
    EXPECT_EQ(another.mZoneNumber, 4u);
    EXPECT_EQ(table.GetNumberEntries(), 5u);
    ExpectCounts(5, 4, 0, 0);

    ZoneTable empty;
    Entry first = MakeEntry(99, kInUse);
    ASSERT_EQ(empty.InsertEntry(first, iot).value, StatusCode::Success);
    EXPECT_EQ(first.mZoneNumber, 0u);
    EXPECT_EQ(empty.GetNumberEntries(), 1u);
    EXPECT_EQ(empty.GetZonesInUse(), 1u);
}

TEST_F(ZoneTableTest, InsertReusesAFreeEntryThatStillHoldsRegionsButNeverAnInUseOne)
{
    const unsigned long one = 1;
    const unsigned long three = 3;
    // Zone 1 in use without its initialisation flags, as an older layout
    // left it; zone 3 free but still holding regions.
    ASSERT_EQ(table.UpdateZoneTableEntryInMemory(one, MakeEntry(1, Entry::InUseFlag)).value, StatusCode::Success);
    ASSERT_EQ(table.UpdateZoneTableEntryInMemory(three, MakeEntry(3, 0)).value, StatusCode::Success);
    ExpectCounts(3, 3, 0, 0);
    Entry fresh = MakeEntry(99, kInUse);
    ASSERT_EQ(table.InsertEntry(fresh, iot).value, StatusCode::Success);
    EXPECT_EQ(fresh.mZoneNumber, 3u);
    ExpectCounts(4, 4, 0, 0);
    Entry out;
    // Zone 1 is lower than zone 3, so a search that took missing initialisation flags for a free
    // entry would have overwritten it.
    ASSERT_EQ(table.LookupZone(one, out).value, StatusCode::Success);
    EXPECT_TRUE(out.Matches(MakeEntry(1, Entry::InUseFlag)));
}

TEST_F(ZoneTableTest, ReadOnlyRefusesInsertsAndUpdates)
{
    table.SetReadOnly(true);
    Entry fresh = MakeEntry(99, kInUse);
    EXPECT_EQ(table.InsertEntry(fresh, iot).value, StatusCode::ReadOnlyMode);
    const unsigned long zone = 2;
    // Had this update gone through, zone 2 would be free and the count of zones in use would drop
    // to 2.
    EXPECT_EQ(table.UpdateZoneTableEntry(zone, MakeEntry(2, 0), false, iot, nullptr).value, StatusCode::ReadOnlyMode);
    EXPECT_EQ(table.GetNumberEntries(), 4u);
    ExpectCounts(3, 3, 0, 0);
}

TEST_F(ZoneTableTest, SmallIOCountsSaturateAndOnlyInUseZonesCount)
{
    const unsigned long zone = 2;
    Entry e = MakeEntry(2, kInUse);
    // One below the limit, so the first increment reaches it and the second has to leave it there.
    e.SetSmallIOCount(ZoneTable::kSmallIOCountLimit - 1);
    ASSERT_EQ(table.UpdateZoneTableEntryInMemory(zone, e).value, StatusCode::Success);
    table.IncIOCount(2);
    table.IncIOCount(2);
    // Zone 3 is in the table but free, and zone 4 is past its end; both calls must change nothing.
    table.IncIOCount(3);
    table.IncIOCount(4);
    Entry out;
    ASSERT_EQ(table.RawLookupZone(2, out).value, StatusCode::Success);
    EXPECT_EQ(out.GetSmallIOCount(), ZoneTable::kSmallIOCountLimit);
    ASSERT_EQ(table.RawLookupZone(3, out).value, StatusCode::Success);
    EXPECT_EQ(out.GetSmallIOCount(), 0u);
    table.IncIOCount(1);
    ASSERT_EQ(table.RawLookupZone(1, out).value, StatusCode::Success);
    EXPECT_EQ(out.GetSmallIOCount(), 1u);
}

TEST_F(ZoneTableTest, SubtractingMoreThanACountLeavesZero)
{
    struct Case {
        UINT32 count;
        UINT32 amount;
        UINT32 left;
    };
    // In UINT32 arithmetic 4 - 10 would wrap to 4294967290; the table stops at 0.
    for (const Case c : {Case{4, 10, 0}, Case{10, 4, 6}, Case{4, 4, 0}}) {
        table.setIOCount(1, c.count);
        table.SubIOCount(1, c.amount);
        EXPECT_EQ(table.GetIOCount(1), c.left) << c.count << " - " << c.amount;
    }
    // Beyond the table nothing is kept.
    table.setIOCount(4, 7);
    EXPECT_EQ(table.GetIOCount(4), 0u);
}

} // namespace
