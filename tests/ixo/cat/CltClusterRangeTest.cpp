/*
 * Checks how the CAT lookup table treats a range of host sectors: how many clusters the range
 * touches, when it lies beyond the LUN, and what a reclaim does with the entries it covers. Each
 * test runs on a table set up by cltrange::onTable. The reclaim tests place entries with chosen
 * clusters and timestamps, set the ticker, reclaim the range, then read the stored entries back
 * and ask the cluster pool which clusters are still allocated. The ticker is set after the entries
 * are placed, so an entry's age follows from its timestamp and the tick of the call.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/ixo/cat/CltRangePack.h"

namespace {

using cltrange::kLun;
using cltrange::Placed;
using clusterpack::run;

TEST(CltClusterRange, CountsTheHostClustersARangeTouches)
{
    cltrange::onTable([](CATLookupTable&) {
        struct Case {
            UINT64 lba;
            UINT32 sectors;
            UINT32 clusters;
        };
        // With 8 sectors to a cluster, the count depends on where the range starts and not just on
        // its length. Sectors 7 and 8 lie in clusters 0 and 1, so two sectors touch two clusters,
        // while 8 to 15 fill cluster 1 alone. Sectors 9 to 16 are again eight, but reach into
        // cluster 2.
        for (const Case& c : {Case{0, 1, 1}, Case{7, 2, 2}, Case{8, 8, 1}, Case{9, 8, 2}, Case{0, 4624 * 8, 4624}}) {
            EXPECT_EQ(CATLookupTable::HostClustersOf(c.lba, c.sectors), c.clusters) << c.lba << " +" << c.sectors;
        }
    });
}

// A range may end right after the LUN's addressable LBA, not a sector later;
// a LUN the table does not have addresses nothing.
TEST(CltClusterRange, RefusesRangesBeyondTheAddressableEnd)
{
    cltrange::onTable([](CATLookupTable& table) {
        const UINT64 last = 0x10007;
        table.MaxAddressableLba[kLun] = last;
        struct Case {
            UINT32 lun;
            UINT64 lba;
            UINT32 sectors;
            StatusCode::Code status;
            UINT32 entries;
        };
        // LBA last - 7 is 0x10000, the start of a cluster, so eight sectors end exactly on last
        // and need one entry. The ninth sector would be last + 1. MAX_LUNS is the first number
        // past the table's LUNs.
        for (const Case& c : {Case{kLun, last - 7, 8, StatusCode::Success, 1},
                              Case{kLun, last - 7, 9, StatusCode::CATM_LBAOutOfRange, 0},
                              Case{CATLookupTable::MAX_LUNS, 0, 1, StatusCode::CATM_LBAOutOfRange, 0}}) {
            cltpack::Lookup lookup;
            IOTracker iot(IOTracker::READ);
            UINT64 lba = c.lba;
            UINT32 entries = 0;
            const StatusCode status =
                table.ClusterRangeGet(c.lun, lba, c.sectors, lookup.entries, entries, CATLookupTable::CLT_READ, iot);
            EXPECT_EQ(status.value, c.status) << c.lun << ": " << c.lba << " +" << c.sectors;
            // The lookup must leave the caller's LBA as it was, on success and on refusal alike.
            EXPECT_EQ(lba, c.lba);
            if (status.ok()) {
                EXPECT_EQ(entries, c.entries);
                // A successful lookup has to be ended with Complete before its tracker goes out of
                // scope; false ends it without writing the entries.
                EXPECT_EQ(table.Complete(lookup.entries, iot, false).value, StatusCode::Success);
            }
        }
    });
}

// The counters start at 0 because a reclaim adds to what the caller passes in and does not
// overwrite it.
struct Reclaimed {
    StatusCode status;
    UINT32 empty = 0;
    UINT32 young = 0;
};

Reclaimed reclaim(CATLookupTable& table, UINT64 firstCluster, UINT32 clusters, bool checkAge, UINT8 tick,
                  CATLookupTable::ReclaimMethod method)
{
    Reclaimed result;
    UINT64 lba = firstCluster * cltrange::kSectorsPerCluster;
    // The table is addressed in host sectors, so the first cluster and the cluster count are both
    // scaled here; the tests themselves can then speak in whole host clusters.
    result.status = cltrange::reclaimInterlocked(table, kLun, lba, clusters * cltrange::kSectorsPerCluster,
                                                 result.empty, checkAge, tick, result.young, method);
    return result;
}

// Host clusters 0 to 3 on (z1, 10), nothing, (z1, 11), (z2, 3): two runs,
// {z1, 10, 2} and {z2, 3, 1}, go back to the pool; host cluster 4's
// (z1, 12) outside the range stays. The cleared entries keep their write's
// timestamp and take the reclaim's tick and the method's hash key.
TEST(CltClusterRange, ReclaimGivesBackExactlyTheRangesMappedClusters)
{
    cltrange::onTable([](CATLookupTable& table) {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 z1 = bulk.addZone();
        const UINT32 z2 = bulk.addZone();
        cltrange::place(table, 0, {cltrange::unmapped()}); // the CAT zone before the pack's last zones go
        clusterpack::takeFreeZones();
        struct Case {
            CATLookupTable::ReclaimMethod method;
            UINT8 hash;
            UINT32 firstCluster;
        };
        // Each method must leave its own hash key in the entries. The second round uses clusters
        // from 200 on, so what the first round freed or left allocated from 100 on cannot
        // influence its checks.
        for (const Case& c : {Case{CATLookupTable::ReclaimedByHost, CATEntry::WriteSame0, 100},
                              Case{CATLookupTable::ReclaimedAsFree, CATEntry::Freed, 200}}) {
            SCOPED_TRACE(c.method);
            bulk.emptyBuckets();
            bulk.file({run(z1, c.firstCluster, 3), run(z2, c.firstCluster, 1)});
            // The pool's buckets were emptied and then given just these four clusters, so
            // allocating four takes precisely the ones the entries below will map.
            ASSERT_EQ(clusterpack::clustersOf(clusterpack::allocate(4).runs), 4u);
            cltrange::setTick(40);
            cltrange::place(table, 0,
                            {{run(z1, c.firstCluster, 1), 30},
                             cltrange::unmapped(),
                             {run(z1, c.firstCluster + 1, 1), 31},
                             {run(z2, c.firstCluster, 1), 32},
                             {run(z1, c.firstCluster + 2, 1), 33}});
            cltrange::setTick(50);
            // The age check is off, so the timestamps 30 to 33 play no part and nothing is counted
            // as young. The one empty entry is host cluster 1.
            const Reclaimed result = reclaim(table, 0, 4, false, 50, c.method);
            EXPECT_EQ(result.status.value, StatusCode::Success);
            EXPECT_EQ(result.empty, 1u);
            EXPECT_EQ(result.young, 0u);
            EXPECT_TRUE(clusterpack::allAllocated({run(z1, c.firstCluster, 2), run(z2, c.firstCluster, 1)}, false));
            EXPECT_TRUE(clusterpack::allAllocated({run(z1, c.firstCluster + 2, 1)}, true));
            // Five entries are read although four were reclaimed, to see that the neighbour right
            // after the range is untouched.
            const std::vector<CATEntry> after = cltrange::stored(table, 0, 5);
            for (UINT32 i : {0u, 2u, 3u}) {
                EXPECT_TRUE(after[i].IsUnmapped()) << i;
                EXPECT_EQ(after[i].GetHashKey(), c.hash) << i;
                EXPECT_EQ(after[i].GetScavengerTick(), 50) << i;
            }
            EXPECT_EQ(after[0].GetTimestamp(), 30);
            EXPECT_EQ(after[3].GetTimestamp(), 32);
            // An entry that was unmapped before the reclaim does not receive the method's hash
            // key, so it can still be told from a reclaimed one.
            EXPECT_EQ(after[1].GetHashKey(), CATEntry::NeverUsed);
            EXPECT_EQ(cltrange::clusterOf(after[4]), run(z1, c.firstCluster + 2, 1));
        }
    });
}

// Only entries mapped at least the slack (5 ticks) before the caller's tick
// go, ages counted modulo 256; a caller's tick ahead of the ticker's keeps
// them all, where the slack would wrap the bound round to a small age.
TEST(CltClusterRange, ReclaimKeepsEntriesYoungerThanTheSlack)
{
    cltrange::onTable([](CATLookupTable& table) {
        // The timestamps in the cases below are chosen for a slack of 5 and would test the wrong
        // boundary with another value.
        ASSERT_EQ(CATLookupTable::ReclaimSlack(), 5u);
        struct Entry {
            UINT8 timestamp;
            bool reclaimed;
        };
        struct Case {
            UINT8 now;
            UINT8 tick;
            bool checkAge;
            std::vector<Entry> entries;
        };
        // In the first case 96 is 4 ticks old and stays, while 95 is 5 ticks old and goes. In the
        // second, 2 - 254 is 4 modulo 256 and 2 - 253 is 5, so the boundary holds across the wrap.
        // In the third even timestamp 0 stays, since tick 103 is ahead of 100. In the fourth the
        // age counts from the caller's 90, not from the ticker's 100: 86 is 4 old and stays.
        // Without the age check everything goes, even an entry of the current tick.
        const std::vector<Case> cases = {
            {100, 100, true, {{96, false}, {95, true}, {0, true}}},
            {2, 2, true, {{254, false}, {253, true}, {2, false}}},
            {100, 103, true, {{0, false}, {95, false}, {99, false}}},
            {100, 90, true, {{85, true}, {86, false}}},
            {100, 100, false, {{100, true}, {99, true}}},
        };
        UINT64 firstCluster = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "now " << int{c.now} << " tick " << int{c.tick});
            const std::vector<ClusterRun> clusters = cltrange::allocated(c.entries.size());
            std::vector<Placed> placed;
            UINT32 young = 0;
            for (size_t i = 0; i < c.entries.size(); ++i) {
                placed.push_back({clusters[i], c.entries[i].timestamp});
                young += c.entries[i].reclaimed ? 0 : 1;
            }
            cltrange::place(table, firstCluster, placed);
            cltrange::setTick(c.now);
            const Reclaimed result = reclaim(table, firstCluster, static_cast<UINT32>(placed.size()), c.checkAge,
                                             c.tick, CATLookupTable::ReclaimedAsFree);
            EXPECT_EQ(result.status.value, StatusCode::Success);
            EXPECT_EQ(result.young, young);
            const std::vector<CATEntry> after =
                cltrange::stored(table, firstCluster, static_cast<UINT32>(placed.size()));
            for (size_t i = 0; i < c.entries.size(); ++i) {
                EXPECT_EQ(after[i].IsUnmapped(), c.entries[i].reclaimed) << "timestamp " << int{c.entries[i].timestamp};
                EXPECT_TRUE(clusterpack::allAllocated({clusters[i]}, !c.entries[i].reclaimed));
            }
            // Each case gets host clusters of its own, starting at 0, 3, 6, 9 and 11, so no case
            // overwrites the entries of an earlier one.
            firstCluster += placed.size();
        }
    });
}

// Unmapped entries only count as empty; nothing is freed.
TEST(CltClusterRange, ReclaimOfAnUnmappedRangeCountsItEmpty)
{
    cltrange::onTable([](CATLookupTable& table) {
        // The counters start at nonzero values to show that the reclaim accumulates. Sectors 4 to
        // 19 touch host clusters 0, 1 and 2, which adds 3 to empty; young stays at 2 although the
        // age check is on.
        UINT32 empty = 3;
        UINT32 young = 2;
        UINT64 lba = 4;
        EXPECT_EQ(
            cltrange::reclaimInterlocked(table, kLun, lba, 16, empty, true, 0, young, CATLookupTable::ReclaimedByHost)
                .value,
            StatusCode::Success);
        EXPECT_EQ(empty, 3u + 3u);
        EXPECT_EQ(young, 2u);
        // A reclaim that finds nothing to free is still timed, unlike the refused one in the next
        // test.
        EXPECT_EQ(table.reclaimTimes.samples, 1u);
        for (const CATEntry& entry : cltrange::stored(table, 0, 3)) {
            EXPECT_EQ(entry.GetHashKey(), CATEntry::NeverUsed);
        }
    });
}

TEST(CltClusterRange, ReclaimBeyondTheLunChangesNothing)
{
    cltrange::onTable([](CATLookupTable& table) {
        UINT32 empty = 0;
        UINT32 young = 0;
        // The first sector is the last addressable one and the other 15 lie beyond it. The range
        // is refused as a whole, without counting its valid part and without a timing sample.
        UINT64 lba = table.MaxAddressableLba[kLun];
        EXPECT_EQ(
            cltrange::reclaimInterlocked(table, kLun, lba, 16, empty, false, 0, young, CATLookupTable::ReclaimedByHost)
                .value,
            StatusCode::CATM_LBAOutOfRange);
        EXPECT_EQ(empty + young, 0u);
        EXPECT_EQ(table.reclaimTimes.samples, 0u);
    });
}

} // namespace
