// The end of a lookup, the run search over the chunk bitmaps and the CAT
// zone table of the page-cache population.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ixo/cat/CATLookupTable.h"
#include "ixo/foundation/IOTracker.h"
#include "tests/ixo/cat/CltPackFixture.h"

namespace {

using cltpack::addLun;
using cltpack::lookUp;
using cltpack::onTable;

TEST(CltEntryUpdate, CompleteWithoutUpdateWritesNothingAndReleasesTheLocks)
{
    onTable([](CATLookupTable& table) {
        addLun(table, 0, 1);
        cltpack::Lookup lookup;
        IOTracker iot(IOTracker::WRITE);
        // Ten entries are taken for writing from LBA 0, so the lookup holds its sectors until
        // Complete is called.
        ASSERT_EQ(table.GetCATEntry(lookup.entries, 0, 0, 10, CATLookupTable::CLT_WRITE, iot).value,
                  StatusCode::Success);
        EXPECT_TRUE(lookup.entries.catEntriesInProgress);
        // Changes an entry in the window without asking for it to be written. The false passed to
        // Complete must drop the change, which the second lookup confirms by finding entry 4
        // unmapped.
        lookup.entries.Entry(4).SetZoneNumber(44);
        EXPECT_EQ(table.Complete(lookup.entries, iot, false).value, StatusCode::Success);
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
        // After Complete the lookup holds nothing any more: no work in progress, no cache tracker
        // object and an empty window.
        EXPECT_FALSE(lookup.entries.catEntriesInProgress);
        EXPECT_EQ(lookup.entries.pCacheTrackerObject, nullptr);
        EXPECT_EQ(lookup.entries.catEntryWindow.GetLength(), 0u);
        // Another transaction takes the same sectors and finds them unchanged.
        const std::vector<CATEntry> found = lookUp(table, 0, 0, 10, CATLookupTable::CLT_WRITE);
        EXPECT_TRUE(found[4].IsUnmapped());
    });
}

// Runs of initialised chunks, H host LBAs each, over LUNs 1 and 2 (LUN 0
// has no CAT zones).
TEST(CltEntryUpdate, RunSearchesFollowTheChunkBitmaps)
{
    onTable([](CATLookupTable& table) {
        addLun(table, 1, 1);
        addLun(table, 2, 1);
        // The number of host LBAs that one chunk bit covers: the clusters mapped by a chunk's
        // entries times the sectors of a cluster. The cast makes the whole product 64 bits wide.
        const UINT64 h = static_cast<UINT64>(table.sectorsPerCluster) * CATLookupTable::numberOfSectorsPerChunk *
                         CATLookupTable::kCatEntriesPerSector;
        const UINT64 m = table.MaxAddressableLba[1];
        const UINT64 last = m / h;
        // Bits 2 and 3 are neighbours and must be joined into one run; bit 6 stands alone. The
        // last two bits make a run that ends in the LUN's final chunk, which may be partly used.
        // The bits are set directly, so the search is tested on the bitmap alone.
        for (const UINT32 bit : {2u, 3u, 6u, static_cast<UINT32>(last - 1), static_cast<UINT32>(last)}) {
            table.chunkBitmaps[1][bit / 32] |= 1u << (bit % 32);
        }
        table.chunkBitmaps[2][0] |= 1u;
        struct Case {
            const char* what;
            ActiveCATEntries from;
            UINT64 limit;
            bool found;
            ActiveCATEntries run;
        };
        const UINT64 all = ~0ull;
        // A search resumes at startLba + length: from {2h, 2h} it goes on at 4h and finds chunk 6.
        // With length 0 it starts at startLba itself, so 100 sectors into chunk 2 the run is 2h -
        // 100 long. A limit of 6h excludes a run that starts there. The last run is one full chunk
        // plus m % h + 1 sectors, as LBA m itself is included.
        const Case cases[] = {
            {"a LUN without CAT zones: the next LUN's", {0, 0, 0}, all, true, {1, 2 * h, UINT32(2 * h)}},
            {"after a run, the next", {1, 2 * h, UINT32(2 * h)}, all, true, {1, 6 * h, UINT32(h)}},
            {"from inside a chunk", {1, 2 * h + 100, 0}, all, true, {1, 2 * h + 100, UINT32(2 * h - 100)}},
            {"a limit at the next run", {1, 2 * h, UINT32(2 * h)}, 6 * h, false, {}},
            {"through the last LBA", {1, 6 * h, UINT32(h)}, all, true, {1, (last - 1) * h, UINT32(h + m % h + 1)}},
            {"past the LUN's end: the next LUN's", {1, m, 0}, all, true, {2, 0, UINT32(h)}},
            {"no run after the last", {2, 0, UINT32(h)}, all, false, {}},
            {"a LUN beyond the header's count", {16, 0, 0}, all, false, {}},
        };
        for (const Case& test : cases) {
            ActiveCATEntries cursor = test.from;
            IOTracker iot(IOTracker::READ);
            // The cursor is both input and result, so each case works on a copy; its content is
            // compared when a run was found.
            ASSERT_EQ(table.FindCATEntryRuns(cursor, test.limit, iot), test.found) << test.what;
            if (test.found) {
                EXPECT_EQ(cursor.lun, test.run.lun) << test.what;
                EXPECT_EQ(cursor.startLba, test.run.startLba) << test.what;
                EXPECT_EQ(cursor.length, test.run.length) << test.what;
            }
        }
    });
}

TEST(CltEntryUpdate, TheBfcTableListsEveryCatZoneByZone)
{
    onTable([](CATLookupTable& table) {
        CATLookupTable::PopulateBfcLookup_t* records = nullptr;
        // Starts at 1 so that the test can see the call set it to 0 for a table without CAT zones.
        unsigned long count = 1;
        table.PopulateBfcSetup(records, count);
        EXPECT_EQ(records, nullptr);
        EXPECT_EQ(count, 0u);
        addLun(table, 0, 2);
        addLun(table, 3, 1);
        // The zone numbers are out of order on purpose: the records must come sorted by zone, 5,
        // 7, 9, and not by LUN or position in the list.
        table.zoneLists[0][0] = 9;
        table.zoneLists[0][1] = 5;
        table.zoneLists[3][0] = 7;
        table.PopulateBfcSetup(records, count);
        ASSERT_EQ(count, 3u);
        // Host LBA at which a LUN's second CAT zone begins. Zone 5 is entry 1 of LUN 0's list, so
        // its record carries this value, while zones 7 and 9 are first entries and start at LBA 0.
        const UINT64 second = static_cast<UINT64>(table.clustersPerCATZone) * table.sectorsPerCluster;
        const UINT32 zones[] = {5, 7, 9};
        const UINT32 luns[] = {0, 3, 0};
        const UINT32 catZones[] = {1, 0, 0};
        const UINT64 lbas[] = {second, 0, 0};
        for (unsigned long i = 0; i < count; ++i) {
            EXPECT_EQ(records[i].zone, zones[i]);
            EXPECT_EQ(records[i].lun, luns[i]);
            EXPECT_EQ(records[i].catZone, catZones[i]);
            EXPECT_EQ(records[i].lba, lbas[i]);
        }
        // The caller owns the record array and has to release it with free, not with delete.
        std::free(records);
    });
}

} // namespace
