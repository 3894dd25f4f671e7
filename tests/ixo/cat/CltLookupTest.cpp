// The lookup on a real pack: absent and present CAT zones, chunks, the
// zone end, the entry after a sector's padding, the count's limits, the
// zone-index bounds and the failures of CAT zone creation.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "ixo/cat/CATLookupTable.h"
#include "ixo/foundation/IOTracker.h"
#include "tests/ixo/cat/CltPackFixture.h"
#include "tests/ixo/clustermanager/CmPackSupport.h"
#include "tests/ixo/zonetable/ZoneZeroOnPack.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/DeathOutput.h"

namespace {

using cltpack::addLun;
using cltpack::lbaOf;
using cltpack::lookUp;
using cltpack::onTable;
using databuffertest::onProcessThread;

constexpr UINT32 kRead = CATLookupTable::CLT_READ;
constexpr UINT32 kWrite = CATLookupTable::CLT_WRITE;

TEST(CltLookup, AReadOfANeverCreatedZoneIsZerosWithNothingLocked)
{
    onTable([](CATLookupTable& table) {
        addLun(table, 0, 2);
        cltpack::Lookup lookup;
        // The buffer starts out as 0xA5, so the zeros checked below can only come from the lookup,
        // which has to fill all 100 entries itself although no zone stands behind them.
        std::memset(lookup.buffer->entries, 0xA5, sizeof lookup.buffer->entries);
        IOTracker iot(IOTracker::READ);
        ASSERT_EQ(table.GetCATEntry(lookup.entries, 0, 0, 100, kRead, iot).value, StatusCode::Success);
        EXPECT_EQ(lookup.entries.numCATEntries, 0u);
        EXPECT_EQ(lookup.entries.pCacheTrackerObject, nullptr);
        EXPECT_EQ(lookup.entries.pCacheTrackerObject2, nullptr);
        for (UINT32 i = 0; i < 100; ++i) {
            EXPECT_TRUE(lookup.buffer->entries[i].IsUnmapped() && lookup.buffer->entries[i].GetHashKey() == 0) << i;
        }
        EXPECT_EQ(lookup.buffer->entries[100].bytes[0], 0xA5); // nothing past the count
        // The read must leave the zone list's slot at 0, because only a write lookup creates a
        // missing zone.
        EXPECT_EQ(table.zoneLists[0][0], 0u);
        EXPECT_EQ(table.Complete(lookup.entries, iot, false).value, StatusCode::Success);
    });
}

// Entry i named zone i + 1, cluster i, allocated.
void markEntries(CATEntries& entries, UINT32 count)
{
    // The zone number starts at 1 so that no marked entry equals a zeroed one: entry 0 becomes
    // zone 1, cluster 0, and a zeroed entry fails markedAs for every i.
    for (UINT32 i = 0; i < count; ++i) {
        entries.Entry(i).SetZoneNumber(i + 1);
        entries.Entry(i).SetClusterNumber(i);
        entries.Entry(i).SetHashKey(CATEntry::Allocated);
    }
}

bool markedAs(const CATEntry& entry, UINT32 i)
{
    return entry.GetZoneNumber() == i + 1 && entry.GetClusterNumber() == i;
}

TEST(CltLookup, AWriteOnAFreshLunCreatesItsZoneAndInitialisesTheTouchedChunk)
{
    onTable([](CATLookupTable& table) {
        addLun(table, 0, 2);
        // Without a change function lookUp completes the lookup with false and commits, so the
        // zone and the chunk bit checked below come from the lookup alone, not from entries
        // written back.
        const std::vector<CATEntry> found = lookUp(table, 0, 0, 100, kWrite);
        for (const CATEntry& entry : found) {
            EXPECT_TRUE(entry.IsUnmapped() && entry.GetHashKey() == 0);
        }
        const UINT32 zone = table.zoneLists[0][0];
        ASSERT_NE(zone, 0u);
        EXPECT_EQ(table.zoneLists[0][1], 0u);
        // At 73 entries to a sector, 100 entries reach into sectors 0 and 1, hence the count of
        // two sectors. The next chunk was not touched, so its first sector must still count as
        // uninitialised.
        EXPECT_TRUE(table.IsChunkInitialized(0, 0, 2, 0));
        EXPECT_FALSE(table.IsChunkInitialized(0, CATLookupTable::numberOfSectorsPerChunk, 1, 0));
        const cmpack::ZoneOwner owner = cmpack::ownerOf(zone);
        EXPECT_EQ(owner.kind, 2u);
        EXPECT_EQ(owner.number, 0u);
        // The zone list's slot and the chunk's bit as zone 0 holds them.
        const Zone0UserInfo& area = *Zone0InfoTable::GetInstance().GetEntry(CATLookupTable::kCLTZone0Index);
        // The area's first 512 bytes are its header, and LUN 0's part follows directly. That part
        // is the zone list, with four bytes for each of maxCATZones slots, and then the chunk
        // bitmap. Byte maxCATZones * 4 is therefore the bitmap's first, and the value 1 is chunk
        // 0's bit alone.
        const std::vector<UINT8> lunArea = zonezero::readZone(0, area.startOffset + 512, table.catZoneInfoLunSize);
        EXPECT_EQ(cmpack::wordAt(lunArea, 0), zone);
        EXPECT_EQ(lunArea[table.maxCATZones * 4], 1u);
        UINT32 found0 = 0;
        EXPECT_TRUE(table.CltZoneForHlba(0, 0, found0));
        EXPECT_EQ(found0, zone);
    });
}

TEST(CltLookup, EntriesWrittenBackReadBackWithEachSectorsPaddingSkipped)
{
    onTable([](CATLookupTable& table) {
        addLun(table, 0, 1);
        (void)lookUp(table, 0, 0, 80, kWrite, [](CATEntries& entries) { markEntries(entries, 80); });
        const std::vector<CATEntry> found = lookUp(table, 0, 0, 80, kRead);
        for (UINT32 i = 0; i < 80; ++i) {
            EXPECT_TRUE(markedAs(found[i], i)) << i << ": " << found[i];
        }
        // Entry 73 begins the second sector; byte 511 of the first is padding.
        const std::vector<UINT8> sectors = zonezero::readZone(table.zoneLists[0][0], 0, 1024);
        // An entry takes 7 bytes and begins with the low byte of its zone number. Entry 72 lies at
        // bytes 504 to 510 and holds zone 73; entry 73 would not fit in the one byte left, so it
        // starts at 512 with zone 74.
        EXPECT_EQ(sectors[7 * 72], 73u);
        EXPECT_EQ(sectors[511], 0u);
        EXPECT_EQ(sectors[512], 74u);
    });
}

// Runs of every length a sector gives, from mid-sector: the copies out of
// the window and back touch neither the buffer's entries around the lookup
// nor the sectors' other entries and padding.
TEST(CltLookup, ARunOfAnyLengthMovesOnlyItsOwnEntries)
{
    struct Case {
        UINT32 entry; // the first entry's place in its sector
        UINT32 count;
    };
    // The runs cover a single entry, a whole sector (0, 73), a sector's last entry (72, 1) and
    // runs over sector ends. For example, (70, 6) splits 3 and 3, (1, 146) splits 72, 73 and 1,
    // and (40, 240) splits 33, 73, 73 and 61, which makes four sectors the widest reach.
    const Case cases[] = {{5, 1}, {5, 2}, {5, 3}, {3, 16}, {0, 73}, {70, 6}, {1, 146}, {72, 1}, {40, 240}};
    constexpr UINT32 kBase = 3;
    constexpr UINT8 kUntouched = 0xA5;
    onTable([&](CATLookupTable& table) {
        addLun(table, 0, 1);
        for (UINT32 c = 0; c < std::size(cases); ++c) {
            const Case& run = cases[c];
            // Each case has four sectors to itself, as many as the longest run touches, so entries
            // marked by an earlier case cannot show up in a later one's readback.
            const UINT32 sector = 4 * c;
            cltpack::Lookup lookup;
            std::memset(lookup.buffer->entries, kUntouched, sizeof lookup.buffer->entries);
            // The base moves the run to buffer entry 3 onwards, which leaves entries in front of
            // it as guards as well as those behind it. Entry(i) still counts from the run's start.
            lookup.entries.catEntryBase = kBase;
            IOTracker iot(IOTracker::WRITE);
            ASSERT_EQ(
                table.GetCATEntry(lookup.entries, 0, lbaOf(table, 0, sector, run.entry), run.count, kWrite, iot).value,
                StatusCode::Success);
            // With a run of one entry these are buffer entries 0, 2, 4 and 6: the direct
            // neighbours on both sides and one further out on each.
            for (const UINT32 i : {0u, kBase - 1, kBase + run.count, kBase + run.count + 2}) {
                EXPECT_EQ(lookup.buffer->entries[i].bytes[6], kUntouched) << c << ": buffer entry " << i;
            }
            for (UINT32 i = 0; i < run.count; ++i) {
                EXPECT_TRUE(lookup.entries.Entry(i).IsUnmapped()) << c << ": " << i;
            }
            markEntries(lookup.entries, run.count);
            // Passing true has the marked entries written back. The commit must follow before the
            // readback, which runs in a transaction of its own.
            ASSERT_EQ(table.Complete(lookup.entries, iot, true).value, StatusCode::Success);
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
            constexpr UINT32 sectors = 4;
            // All four sectors are read, not just the run, so that a write-back spilling over a
            // neighbouring entry shows as an entry that is no longer unmapped.
            const std::vector<CATEntry> found =
                lookUp(table, 0, lbaOf(table, 0, sector), sectors * CATLookupTable::kCatEntriesPerSector, kRead);
            for (UINT32 i = 0; i < found.size(); ++i) {
                const bool inRun = i >= run.entry && i < run.entry + run.count;
                EXPECT_TRUE(inRun ? markedAs(found[i], i - run.entry) : found[i].IsUnmapped())
                    << c << ": " << i << ": " << found[i];
            }
            // Rounds the run's end up to whole sectors. For (70, 6) that is (70 + 6 + 72) / 73 =
            // 2, and for (0, 73) it is 145 / 73 = 1, so a run ending exactly on a sector's end
            // does not count the next one.
            const UINT32 touched = (run.entry + run.count + CATLookupTable::kCatEntriesPerSector - 1) /
                                   CATLookupTable::kCatEntriesPerSector;
            const std::vector<UINT8> bytes = zonezero::readZone(table.zoneLists[0][0], 512 * sector, 512 * touched);
            for (UINT32 s = 0; s < touched; ++s) {
                EXPECT_EQ(bytes[512 * s + 511], 0u) << c << ": padding of sector " << s;
            }
        }
    });
}

TEST(CltLookup, ARangeEndingOnItsZonesLastSectorStaysInTheZoneOneMoreCrosses)
{
    onTable([](CATLookupTable& table) {
        addLun(table, 0, 2);
        // From the first entry of the zone's last sector, 73 entries just fill the zone and the
        // 74th is the first entry of zone 1.
        const UINT64 lastSector = lbaOf(table, 0, table.sectorsPerCATZone - 1);
        cltpack::Lookup inside;
        IOTracker iot(IOTracker::WRITE);
        ASSERT_EQ(table.GetCATEntry(inside.entries, 0, lastSector, 73, kWrite, iot).value, StatusCode::Success);
        EXPECT_FALSE(inside.entries.catEntriesCrossZones);
        EXPECT_EQ(inside.entries.clt2Size, 0u);
        EXPECT_EQ(inside.entries.pCacheTrackerObject2, nullptr);
        // The first lookup is completed before the second starts on the same sector. Both share
        // one transaction, which is committed once after the crossing lookup.
        EXPECT_EQ(table.Complete(inside.entries, iot, false).value, StatusCode::Success);
        EXPECT_EQ(table.zoneLists[0][1], 0u);
        cltpack::Lookup crossing;
        ASSERT_EQ(table.GetCATEntry(crossing.entries, 0, lastSector, 74, kWrite, iot).value, StatusCode::Success);
        EXPECT_TRUE(crossing.entries.catEntriesCrossZones);
        // Only the 74th entry lies in the second zone, and a single entry still takes a whole
        // sector of 512 bytes there.
        EXPECT_EQ(crossing.entries.clt2Size, 512u);
        EXPECT_NE(crossing.entries.pCacheTrackerObject, nullptr);
        EXPECT_NE(crossing.entries.pCacheTrackerObject2, nullptr);
        markEntries(crossing.entries, 74);
        EXPECT_EQ(table.Complete(crossing.entries, iot, true).value, StatusCode::Success);
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
        EXPECT_NE(table.zoneLists[0][1], 0u);
        // Both zones' entries were written back.
        const std::vector<CATEntry> found = lookUp(table, 0, lastSector, 74, kRead);
        for (UINT32 i = 0; i < 74; ++i) {
            EXPECT_TRUE(markedAs(found[i], i)) << i << ": " << found[i];
        }
    });
}

TEST(CltLookup, AReadIntoAnAbsentSecondZoneCopiesTheFirstZonesEntriesOnly)
{
    onTable([](CATLookupTable& table) {
        addLun(table, 0, 2);
        const UINT64 lastSector = lbaOf(table, 0, table.sectorsPerCATZone - 1);
        (void)lookUp(table, 0, lastSector, 73, kWrite, [](CATEntries& entries) { markEntries(entries, 73); });
        cltpack::Lookup lookup;
        IOTracker iot(IOTracker::READ);
        // Of the 80 entries, 73 lie in zone 0 and 7 in zone 1, which was never created. The read
        // succeeds all the same, and firstCATEntry and numCATEntries describe only the part that
        // came from a zone.
        ASSERT_EQ(table.GetCATEntry(lookup.entries, 0, lastSector, 80, kRead, iot).value, StatusCode::Success);
        EXPECT_EQ(lookup.entries.firstCATEntry, 0u);
        EXPECT_EQ(lookup.entries.numCATEntries, 73u);
        EXPECT_EQ(lookup.entries.pCacheTrackerObject2, nullptr);
        for (UINT32 i = 0; i < 80; ++i) {
            // Compares in both directions: the first 73 entries must carry their marks and the
            // last 7 must not.
            EXPECT_EQ(markedAs(lookup.buffer->entries[i], i), i < 73) << i;
        }
        EXPECT_EQ(table.Complete(lookup.entries, iot, false).value, StatusCode::Success);
    });
}

// A read over the end of chunk 0 and the start of chunk 1 when only one of
// them was ever written: the other's entries read as zeros.
TEST(CltLookup, AReadCopiesOnlyTheInitialisedChunksEntries)
{
    onTable([](CATLookupTable& table) {
        const UINT32 chunk = CATLookupTable::numberOfSectorsPerChunk;
        addLun(table, 0, 1);
        addLun(table, 1, 1);
        // LUN 0: chunk 1 only; LUN 1: chunk 0 only.
        (void)lookUp(table, 0, lbaOf(table, 0, chunk), 1, kWrite, [](CATEntries& e) { markEntries(e, 1); });
        (void)lookUp(table, 1, lbaOf(table, 0, chunk - 1, 70), 3, kWrite, [](CATEntries& e) { markEntries(e, 3); });
        // Entry 70 of chunk 0's last sector is three short of the chunk's end, so of the ten
        // entries read, 0 to 2 belong to chunk 0 and 3 to 9 to chunk 1.
        const UINT64 from = lbaOf(table, 0, chunk - 1, 70);
        const std::vector<CATEntry> lastSet = lookUp(table, 0, from, 10, kRead);
        for (UINT32 i = 0; i < 10; ++i) {
            // LUN 0 had one entry written, the first of chunk 1, which is number 3 here. Entries 4
            // to 9 are in the same initialised chunk but were never set, so they read as unmapped
            // too.
            EXPECT_EQ(lastSet[i].IsUnmapped(), i != 3) << i;
        }
        EXPECT_TRUE(markedAs(lastSet[3], 0));
        const std::vector<CATEntry> firstSet = lookUp(table, 1, from, 10, kRead);
        for (UINT32 i = 0; i < 10; ++i) {
            EXPECT_EQ(firstSet[i].IsUnmapped(), i >= 3) << i;
        }
    });
}

TEST(CltLookup, TheLargestLookupIsAccepted)
{
    onTable([](CATLookupTable& table) {
        addLun(table, 0, 1);
        // Starting on a sector boundary, 4624 entries fill 63 sectors (4599 entries) and take 25
        // more from a 64th.
        const std::vector<CATEntry> found = lookUp(table, 0, 0, CATLookupTable::kMaxCATEntries, kWrite);
        EXPECT_EQ(found.size(), 4624u);
    });
}

class CltLookupDeathTest : public DeathTestFixture {};

TEST_F(CltLookupDeathTest, ACountOutsideOneTo4624IsABrokenInvariant)
{
    // These are the nearest values outside the range on either side. The message is matched on
    // stderr, which is why the child redirects its stdout there first.
    for (const UINT32 count : {0u, 4625u}) {
        EXPECT_DEATH(
            {
                sendStdoutToStderr();
                onProcessThread([&] {
                    databuffertest::setUpPools();
                    // The table is neither initialised nor given a LUN. The count therefore has to
                    // be checked ahead of everything else, or the lookup could end in another way
                    // than by this assertion.
                    CATLookupTable table;
                    cltpack::Lookup lookup;
                    IOTracker iot(IOTracker::READ);
                    (void)table.GetCATEntry(lookup.entries, 0, 0, count, kRead, iot);
                });
            },
            "Assertion failed: numberOfCATEntries")
            << count;
    }
}

// No lookup creates or reads a CAT zone at or beyond the LUN's count.
TEST(CltLookup, ZoneIndicesAtOrBeyondTheCountAreOutOfRange)
{
    onTable([](CATLookupTable& table) {
        addLun(table, 0, 1);
        for (const UINT32 ioType : {kRead, kWrite}) {
            cltpack::Lookup lookup;
            IOTracker iot(IOTracker::READ);
            // The LUN has one zone, so index 1 equals its count and is the first one refused.
            // Reads are refused as well as writes: the zeros of an absent zone are given only for
            // indices below the count.
            EXPECT_EQ(table.GetCATEntry(lookup.entries, 0, lbaOf(table, 1, 0), 1, ioType, iot).value,
                      StatusCode::CLT_ZoneIndexOutOfRange);
            // LUN 2 was never added, so it has no zones and even its first index is out of range.
            EXPECT_EQ(table.GetCATEntry(lookup.entries, 2, 0, 1, ioType, iot).value,
                      StatusCode::CLT_ZoneIndexOutOfRange);
            // A refused lookup leaves nothing in progress, so it needs no Complete and the
            // descriptor can be used again.
            EXPECT_FALSE(lookup.entries.catEntriesInProgress);
        }
        const UINT64 lastSector = lbaOf(table, 0, table.sectorsPerCATZone - 1);
        cltpack::Lookup write;
        IOTracker iot(IOTracker::READ);
        // Zone 0 would be allowed, but the 74th entry needs zone 1. The write is refused as a
        // whole, before zone 0 is created, as the two empty slots below show.
        EXPECT_EQ(table.GetCATEntry(write.entries, 0, lastSector, 74, kWrite, iot).value,
                  StatusCode::CLT_ZoneIndexOutOfRange);
        EXPECT_EQ(table.zoneLists[0][0], 0u);
        EXPECT_EQ(table.zoneLists[0][1], 0u);
        // The same range as a read succeeds, because it starts in a valid zone. The entry beyond
        // the LUN's last zone comes back unmapped.
        const std::vector<CATEntry> read = lookUp(table, 0, lastSector, 74, kRead);
        EXPECT_TRUE(read[73].IsUnmapped());
    });
}

// A write lookup whose zone-list write fails fails itself, and keeps no
// zone the area does not record.
TEST(CltLookup, AFailedZoneListWriteFailsTheLookup)
{
    onTable([](CATLookupTable& table) {
        addLun(table, 0, 1);
        const Zone0UserInfo& area = *Zone0InfoTable::GetInstance().GetEntry(CATLookupTable::kCLTZone0Index);
        const unsigned long slot = area.startOffset + 512;
        // The slot is the first word of LUN 0's zone list, just after the header sector. Any write
        // whose bytes cover it is made to fail, whatever its size or starting offset.
        zonezero::FailingZoneWrites fail([slot](unsigned long offset, const std::vector<UINT8>& bytes) {
            return offset <= slot && slot < offset + bytes.size();
        });
        cltpack::Lookup lookup;
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(table.GetCATEntry(lookup.entries, 0, 0, 1, kWrite, iot).value, StatusCode::WriteError);
        // Shows that the error came from the injected failure and not from an earlier step.
        EXPECT_TRUE(fail.Fired());
        EXPECT_EQ(table.zoneLists[0][0], 0u);
        EXPECT_FALSE(lookup.entries.catEntriesInProgress);
        EXPECT_EQ(lookup.entries.pCacheTrackerObject, nullptr);
    });
}

TEST(CltLookup, EnsureLunsInitCreatesEveryMissingZone)
{
    onTable([](CATLookupTable& table) {
        addLun(table, 0, 2);
        addLun(table, 2, 1);
        (void)lookUp(table, 0, 0, 1, kWrite);
        const UINT32 first = table.zoneLists[0][0];
        // The argument is the last LUN to cover, itself included. LUN 0's existing zone must be
        // kept, its second one created, and LUN 2 left alone.
        EXPECT_EQ(table.EnsureLUNsInit(1).value, StatusCode::Success);
        EXPECT_EQ(table.zoneLists[0][0], first);
        EXPECT_NE(table.zoneLists[0][1], 0u);
        EXPECT_EQ(table.zoneLists[2][0], 0u); // beyond lastLun
        // Creating a zone this way initialises none of its chunks; that is left to the first write
        // lookup that touches them.
        EXPECT_FALSE(table.IsChunkInitialized(0, 0, 1, 1));
        // As the argument is a LUN number and not a count, MAX_LUNS is already one past the last
        // valid value.
        EXPECT_EQ(table.EnsureLUNsInit(CATLookupTable::MAX_LUNS).value, StatusCode::InternalError);
    });
}

} // namespace
