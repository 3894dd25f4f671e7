/*
 * Checks both directions of the cache snapshot: listing cached ranges into a ring of packed
 * entries, and reading such a ring back into the cache. For the first, HandPlacedRanges caches
 * known ranges, PopulateZmdtSnapBuffer fills the ring and its header, and ZmdtSnapRuns gives the
 * order to read it in. For the second, hand-made rings go through PopulateZmdtSnapLruList, which
 * widens ranges to pages and reads them through a disk tracker that counts the reads. The zone
 * table and the chunk size are static in CacheRangeTracker, so the fixtures release or reset them
 * after each test.
 */
#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

#include "ixo/rangecache/HotZoneTable.h"
#include "ixo/rangecache/MemoryPool.h"
#include "ixo/rangecache/ZmdtSnapRecords.h"
#include "platform/vx/tickLib.h"
#include "tests/ixo/rangecache/MemoryDiskTracker.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/HandPlacedRanges.h"

namespace {

using databuffertest::onProcessThread;
using databuffertest::PoolsFixture;
using handplaced::HandPlacedRanges;
using rangecachetest::MemoryDiskTracker;
using Range = std::tuple<UINT32, UINT32, UINT32>; // zone, sector, length
using LRU = MemoryPool::LRU;

// A small ring: its wraps need few ranges.
constexpr UINT32 kRing = 8;

// The head is the slot to be written next and the tail is the oldest entry. Equal values mean an
// empty ring, so a ring of 8 slots holds at most 7 entries.
ZmdtSnapInfoHeader ringHeader(UINT32 maxEntries, UINT32 head = 0, UINT32 tail = 0)
{
    ZmdtSnapInfoHeader header{};
    header.maxEntries.Set(maxEntries);
    header.entrySize.Set(sizeof(ZmdtSnapEntry));
    header.headEntry.Set(head);
    header.tailEntry.Set(tail);
    return header;
}

// The listed entries in ring order, as (zone, sector, length).
std::vector<Range> listed(const std::vector<ZmdtSnapEntry>& entries, const ZmdtSnapInfoHeader& header)
{
    std::vector<Range> out;
    // Runs are half open and come oldest first, so a wrapped ring needs no special case here. The
    // entries must number at least the header's maxEntries, since slots index them directly.
    for (const ZmdtSnapRuns::Run& run : ZmdtSnapRuns(header)) {
        for (UINT32 slot = run.first; slot < run.end; ++slot) {
            out.emplace_back(entries[slot].zone(), entries[slot].offset(), entries[slot].length());
        }
    }
    return out;
}

TEST(ZmdtSnapEntry, FieldsLieAtTheirBitsModulo2To21)
{
    struct Case {
        UINT32 zone;
        UINT64 sector;
        UINT64 length;
        UINT32 storedZone, storedSector, storedLength;
    };
    // Values too large for their field lose the high bits: zone 2^18 + 1 is stored as 1, sector
    // 2^21 + 5 as 5 and length 2^21 + 3 as 3. The second row fills every field to show that
    // neighbours don't spill into each other.
    const Case cases[] = {
        {7, 96, 4, 7, 96, 4},
        {0x3FFFF, 0x1FFFFF, 0x1FFFFF, 0x3FFFF, 0x1FFFFF, 0x1FFFFF},
        {9, (1u << 21) + 5, (1u << 21) + 3, 9, 5, 3},
        {(1u << 18) + 1, 0, 1, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        const ZmdtSnapEntry entry = ZmdtSnapEntry::Make(c.zone, c.sector, c.length);
        // The bytes are taken apart by hand so that a matching mistake in Make and the accessors
        // can't hide. From the lowest bit up there are 4 zero bits, 18 of zone, 21 of sector and
        // 21 of length, 64 in all.
        const UINT8* b = entry.value.bytes;
        EXPECT_EQ(b[0] & 0x0F, 0);
        EXPECT_EQ(UINT32(b[0] >> 4 | b[1] << 4 | (b[2] & 0x3F) << 12), c.storedZone);
        EXPECT_EQ(UINT32(b[2] >> 6 | b[3] << 2 | b[4] << 10 | (b[5] & 7) << 18), c.storedSector);
        EXPECT_EQ(UINT32(b[5] >> 3 | b[6] << 5 | b[7] << 13), c.storedLength);
        EXPECT_EQ(Range(entry.zone(), entry.offset(), entry.length()),
                  Range(c.storedZone, c.storedSector, c.storedLength));
    }
}

TEST(ZmdtSnapRuns, ListTheRingOldestFirst)
{
    using Runs = std::vector<std::pair<UINT32, UINT32>>;
    struct Case {
        UINT32 head, tail;
        ZmdtSnapRuns::Case listCase;
        Runs runs;
    };
    // With the head behind the tail the list has two runs: 3/4 gives slots 4 to 7 and then 0 to 2.
    // With head 0 and tail 1 it still counts as wrapped, and the second run is present but empty.
    const Case cases[] = {
        {5, 0, ZmdtSnapRuns::NoWraparound, {{0, 5}}},
        {0, 1, ZmdtSnapRuns::Wraparound, {{1, 8}, {0, 0}}},
        {3, 4, ZmdtSnapRuns::Wraparound, {{4, 8}, {0, 3}}},
        {7, 0, ZmdtSnapRuns::NoWraparound, {{0, 7}}},
        {3, 3, ZmdtSnapRuns::NoEntries, {}},
        // A head past the ring names no slot past it.
        {20, 2, ZmdtSnapRuns::NoWraparound, {{2, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.head << "/" << c.tail);
        const ZmdtSnapRuns runs(ringHeader(kRing, c.head, c.tail));
        Runs got;
        for (const ZmdtSnapRuns::Run& run : runs) {
            got.emplace_back(run.first, run.end);
        }
        EXPECT_EQ(runs.listCase, c.listCase);
        EXPECT_EQ(got, c.runs);
    }
}

class MemoryPoolZmdtSnapTest : public PoolsFixture {
protected:
    // A build leaves its zone table behind for later lookups. Without the release the next test
    // would start with the heat counted in this one.
    void TearDown() override { CacheRangeTracker::ReleaseZmdtSnapZoneTable(); }

    // As the snapshot thread runs a build: a unit of work of its process,
    // on a process thread.
    static StatusCode Build(HandPlacedRanges& ranges, std::vector<ZmdtSnapEntry>& entries, UINT32& count,
                            ZmdtSnapInfoHeader& header)
    {
        BgSched::BackgroundProcess process(BgSched::BGP_ID_ZMDT_SNAP, "ZMDTSnapTest");
        // The thread joins the process group and starts the unit of work before the build, then
        // undoes both in reverse order. The status is kept aside so that a failed build is also
        // stopped and left properly.
        process.Group().join();
        process.scheduler->start(&process, false, nullptr);
        // Sizes the buffer to the ring and fills it with a non-zero entry, so that a test can tell
        // a cleared slot from one that was never touched.
        entries.assign(header.maxEntries.Get(), ZmdtSnapEntry::Make(0xAB, 0xAB, 0xAB));
        const StatusCode status = ranges.pool().PopulateZmdtSnapBuffer(entries.data(), &count, &header, process);
        process.scheduler->stop(&process, true, true, nullptr);
        process.Group().leave();
        return status;
    }
};

TEST_F(MemoryPoolZmdtSnapTest, AnEmptyListLeavesTheHeaderAsItWas)
{
    onProcessThread([&] {
        HandPlacedRanges ranges(4);
        ranges.cache(5, 0, 1, false); // prefer-evict ranges are never listed
        // Head and tail start at values no fresh ring has, and the count at 99, so the checks can
        // tell what was written from what was left alone: the count becomes 0 and the header
        // stays.
        ZmdtSnapInfoHeader header = ringHeader(kRing, 3, 1);
        std::vector<ZmdtSnapEntry> entries;
        UINT32 count = 99;
        EXPECT_EQ(Build(ranges, entries, count, header).value, StatusCode::Success);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(header.headEntry.Get(), 3u);
        EXPECT_EQ(header.tailEntry.Get(), 1u);
        EXPECT_EQ(entries[0].value.Get(), 0u) << "the buffer is cleared";
    });
}

TEST_F(MemoryPoolZmdtSnapTest, RingsKeepTheMostRecentlyUsedRangesInOrder)
{
    onProcessThread([&] {
        struct Case {
            UINT32 ranges;
            UINT32 head, tail;
            UINT32 firstListed; // the oldest range kept
        };
        // Range i goes to slot i % 8. With 8 ranges the head returns to slot 0 and pushes the tail
        // to 1, which drops range 0. With 15 the last one lands in slot 6, the head is 7 and the
        // tail 0, so ranges 8 to 14 remain.
        const Case cases[] = {
            {5, 5, 0, 0},
            {kRing, 0, 1, 1},
            {2 * kRing - 1, kRing - 1, 0, kRing},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.ranges);
            HandPlacedRanges ranges(64);
            std::vector<Range> expected;
            for (UINT32 i = 0; i < c.ranges; ++i) {
                // Starts are 10 sectors apart and lengths at most 3, so no two ranges touch.
                // Changing zones and lengths make a misplaced entry visible.
                ranges.cache(4 + i % 2, 10 * i, 1 + i % 3);
                if (i >= c.firstListed) {
                    expected.emplace_back(4 + i % 2, 10 * i, 1 + i % 3);
                }
            }
            ZmdtSnapInfoHeader header = ringHeader(kRing);
            std::vector<ZmdtSnapEntry> entries;
            UINT32 count = 0;
            ASSERT_EQ(Build(ranges, entries, count, header).value, StatusCode::Success);
            // The count is of the ranges found, not of those kept: 15 here for a ring that can
            // list 7.
            EXPECT_EQ(count, c.ranges);
            EXPECT_EQ(header.headEntry.Get(), c.head);
            EXPECT_EQ(header.tailEntry.Get(), c.tail);
            EXPECT_EQ(listed(entries, header), expected);
            // The next case builds again within the same test, so the table can't wait for
            // TearDown.
            CacheRangeTracker::ReleaseZmdtSnapZoneTable();
        }
    });
}

TEST_F(MemoryPoolZmdtSnapTest, ZonesZeroToTwoAreCountedButNeverListed)
{
    onProcessThread([&] {
        HandPlacedRanges ranges(8);
        // Unlisted zones stand before and after the listed one, so a slot wasted on a skipped
        // range would show as a gap or a shift in the list.
        for (UINT32 zone : {0u, 5u, 1u, 2u}) {
            ranges.cache(zone, 0, 1);
        }
        ranges.cache(5, (1u << 21) + 7, 2);
        ZmdtSnapInfoHeader header = ringHeader(kRing);
        std::vector<ZmdtSnapEntry> entries;
        UINT32 count = 0;
        ASSERT_EQ(Build(ranges, entries, count, header).value, StatusCode::Success);
        EXPECT_EQ(count, 5u);
        // Skipped ranges take no slot; a sector past 2^21 keeps its low bits.
        EXPECT_EQ(listed(entries, header), (std::vector<Range>{{5, 0, 1}, {5, 7, 2}}));
        // Each range found adds 2 to its zone's heat, listed or not.
        ranges.tracker().SortZmdtSnapZoneTableByField(CacheRangeTracker::ZmdtSnapSortZone);
        // Zone 5 was found twice, which makes 2 + 2 = 4, the others once. Each zone is looked up a
        // single time, so the row shows exactly 1 more than the ranges gave it.
        for (auto [zone, heat] : {std::pair{0u, 2}, {1u, 2}, {2u, 2}, {5u, 4}}) {
            const auto* row = ranges.tracker().LookupZmdtSnapZoneTableByZone(zone, 0);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->heat, heat + 1) << zone; // the lookup's own weight
        }
    });
}

TEST_F(MemoryPoolZmdtSnapTest, AWalkPastItsTimeLimitFailsAndLeavesTheHeader)
{
    onProcessThread([&] {
        HandPlacedRanges ranges(600);
        // The walk looks at the clock only now and then, so the list must be long enough to reach
        // such a check; 600 ranges are well past 128.
        for (UINT32 i = 0; i < 600; ++i) {
            ranges.cache(5, i, 1);
        }
        ZmdtSnapInfoHeader header = ringHeader(kRing, 2, 1);
        std::vector<ZmdtSnapEntry> entries;
        UINT32 count = 0;
        // Board time races: the minute passes within the first 128 ranges.
        vx::clockScaleSet(1e10);
        const StatusCode status = Build(ranges, entries, count, header);
        // Goes back to normal speed before the checks, so that later tests don't inherit the
        // racing clock. At a scale of 1e10 a minute takes about 6 nanoseconds.
        vx::clockScaleSet(1);
        // The build gives up with a status that asks for a retry. The header still describes the
        // earlier ring, and the contents of the buffer are not checked.
        EXPECT_EQ(status.value, StatusCode::RetryRequest);
        EXPECT_EQ(header.headEntry.Get(), 2u);
        EXPECT_EQ(header.tailEntry.Get(), 1u);
    });
}

// Zones the re-reader may not read: not valid, or without metadata.
class TestZones : public LRU::ZmdtSnapZones {
public:
    // Both answers are yes unless the zone is in the matching set, so a test names only the
    // exceptions.
    bool Valid(UINT32 zone, IOTracker&) override { return invalid.count(zone) == 0; }
    bool HoldsMetadata(UINT32 zone, IOTracker&) override { return noMetadata.count(zone) == 0; }

    std::set<UINT32> invalid;
    std::set<UINT32> noMetadata;
};

// The ranges of the pool's prefer-evict list, least recently used first,
// as (set, first sector, sectors).
std::vector<Range> lruRanges(MemoryDiskTracker& tracker)
{
    using CRO = CacheRangeTracker::CacheRangeObject;
    std::vector<Range> out;
    for (dNode& node : tracker.GetMemoryPool()->mLRU.mPreferEvictList) {
        // The list links bare nodes. The cast relies on this list holding nothing but DL_CRO_NODE,
        // whose itMyself leads back to the range object.
        const CRO& cro = *static_cast<CRO::DL_CRO_NODE&>(node).itMyself;
        UINT32 set = 0;
        // A range object knows its set only by pointer, so the number is found by comparing
        // addresses across the map. If none matches, the set is reported as 0.
        for (auto& [key, entry] : tracker.mSetMap) {
            if (&entry == cro.pCrtSet) {
                set = static_cast<UINT32>(key);
            }
        }
        out.emplace_back(set, static_cast<UINT32>(cro.mCoveredBase), cro.mCoveredLength);
    }
    return out;
}

class ZmdtSnapRestoreTest : public PoolsFixture {
protected:
    void SetUp() override
    {
        PoolsFixture::SetUp();
        // Chunks of 8 sectors of 512 bytes are exactly one 4096-byte page, so in these tests
        // widening is limited by pages alone. TearDown puts back 1 for tests that follow.
        CacheRangeTracker::catChunkSectors = 8;
    }
    void TearDown() override
    {
        CacheRangeTracker::catChunkSectors = 1;
        CacheRangeTracker::ReleaseZmdtSnapZoneTable();
        PoolsFixture::TearDown();
    }

    // Packs the slots into a ring exactly as large as the list and restores from it. Success is
    // expected even when entries are skipped or malformed; the returned count tells how far the
    // walk got.
    UINT32 Restore(const std::vector<Range>& slots, UINT32 head, UINT32 tail)
    {
        std::vector<ZmdtSnapEntry> entries;
        for (const auto& [zone, sector, length] : slots) {
            entries.push_back(ZmdtSnapEntry::Make(zone, sector, length));
        }
        const ZmdtSnapInfoHeader header = ringHeader(static_cast<UINT32>(entries.size()), head, tail);
        UINT32 count = 0;
        EXPECT_EQ(
            tracker.GetMemoryPool()->PopulateZmdtSnapLruList(entries.data(), &count, header, tracker, zones).value,
            StatusCode::Success);
        return count;
    }

    MemoryDiskTracker tracker{64};
    TestZones zones;
};

TEST(ZmdtSnapWiden, RangesBecomeWholePagesInsideTheirChunk)
{
    struct Case {
        UINT32 offset, length, chunkSectors;
        UINT32 start, end;
    };
    // Offsets and results are in bytes, lengths and chunks in sectors. The start is rounded down
    // to its page but not below its chunk, the end up to its page. Thus 512 + 1 sector gives 0 to
    // 4096 with 8-sector chunks, but 512 to 4096 when a chunk is one sector. A range of 3584 to
    // 4608 touches two pages and becomes 0 to 8192.
    const Case cases[] = {
        {512, 1, 8, 0, 4096},        // the page that holds it
        {512, 1, 1, 512, 4096},      // the page's end is a chunk boundary too
        {4096, 8, 8, 4096, 8192},    // already whole
        {3584, 2, 8, 0, 8192},       // across two pages of two chunks
        {3584, 2, 16, 0, 8192},      // two pages of one chunk
        {7 * 512, 1, 1, 3584, 4096}, // the last sector of a page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length << " chunk " << c.chunkSectors);
        const LRU::WidenedRange range = LRU::WidenZmdtSnapCRO(c.offset, c.length, c.chunkSectors);
        EXPECT_EQ(range.start, c.start);
        EXPECT_EQ(range.end, c.end);
    }
}

TEST_F(ZmdtSnapRestoreTest, ReadsTheListOldestFirstAndSkipsWhatItMayNotRead)
{
    onProcessThread([&] {
        zones.invalid = {6};
        zones.noMetadata = {7};
        // Wrapped at slot 2: older slots 3 to 6, then newer 0 and 1.
        const std::vector<Range> slots = {{9, 64, 8}, {4, 8, 1}, {0, 0, 0}, {5, 16, 8},
                                          {1, 0, 8},  {6, 0, 8}, {7, 0, 8}};
        // Skipped entries still count, so all six slots in the runs are reported while only zones
        // 5, 9 and 4 are read. Zone 1 is too low to be read, 6 is invalid and 7 has no metadata;
        // slot 2, the head, is outside both runs.
        EXPECT_EQ(Restore(slots, 2, 3), 6u);
        EXPECT_EQ(tracker.mReads.load(), 3u);
        EXPECT_EQ(tracker.Ranges(5), (std::vector<std::pair<UINT64, UINT64>>{{16, 24}}));
        EXPECT_EQ(tracker.Ranges(9), (std::vector<std::pair<UINT64, UINT64>>{{64, 72}}));
        EXPECT_EQ(tracker.Ranges(4), (std::vector<std::pair<UINT64, UINT64>>{{8, 16}})) << "widened to its page";
        for (UINT32 zone : {1u, 6u, 7u}) {
            EXPECT_TRUE(tracker.Ranges(zone).empty()) << zone;
        }
        // Read in list order, the newest entries end most recently used.
        EXPECT_EQ(lruRanges(tracker), (std::vector<Range>{{5, 16, 8}, {9, 64, 8}, {4, 8, 8}}));
    });
}

TEST_F(ZmdtSnapRestoreTest, AMalformedEntryEndsItsRunOnly)
{
    onProcessThread([&] {
        // Older run: slots 3 and 4, the first of length 0; newer run: 0 and 1.
        const std::vector<Range> slots = {{4, 0, 8}, {4, 8, 8}, {9, 0, 8}, {5, 8, 0}, {5, 16, 8}};
        // Only slots 0 and 1 count: neither the malformed entry nor the good one behind it in the
        // same run does. The newer run is still read in full.
        EXPECT_EQ(Restore(slots, 2, 3), 2u);
        EXPECT_TRUE(tracker.Ranges(5).empty()) << "slot 3 ends the older run before slot 4";
        EXPECT_EQ(tracker.Ranges(4), (std::vector<std::pair<UINT64, UINT64>>{{0, 8}, {8, 16}}));
    });
}

TEST_F(ZmdtSnapRestoreTest, ChunksOfOneSectorReadFromTheSectorToThePageEnd)
{
    onProcessThread([&] {
        // Overrides the fixture's 8. Sector 1 is byte 512, which is now a chunk start, so the read
        // can't begin at sector 0; it runs to the page's end at sector 8.
        CacheRangeTracker::catChunkSectors = 1;
        EXPECT_EQ(Restore({{4, 1, 1}}, 1, 0), 1u);
        EXPECT_EQ(tracker.Ranges(4), (std::vector<std::pair<UINT64, UINT64>>{{1, 8}}));
    });
}

TEST_F(ZmdtSnapRestoreTest, BadRangesAreRefused)
{
    // The first range is empty. The second ends at 0xFFFFFE00 + 1024, which is past 32 bits and
    // would wrap round to 0x200. The third is 0x400000 sectors, or 2^31 bytes.
    for (auto [offset, length] : {std::pair{0u, 0u}, {0xFFFFFE00u, 2u}, {0u, 0x400000u}}) {
        SCOPED_TRACE(testing::Message() << offset << "+" << length);
        EXPECT_EQ(LRU::ReadZmdtSnapCRO(tracker, zones, 4, offset, length, 1).value, StatusCode::CACHE_InvalidRange);
    }
    // Refusal comes before the disk is touched, so the read counter has not moved.
    EXPECT_EQ(tracker.mReads.load(), 0u);
}

} // namespace
