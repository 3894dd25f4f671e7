/*
 * Tests how host writes get their clusters: through the range check for one range, through the
 * populate call for an element of several requests, and through the console command that writes a
 * single entry. The tests make a call at a chosen tick and compare the returned runs with the
 * entries read back afterwards, in some cases also with the CAT sectors on disk. Runs and entries
 * are first broken into single clusters, so the comparison does not depend on how runs are cut.
 * Where the exact clusters matter, the bulk pool is shaped before the call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "ixo/memory/DataWindow.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "tests/ixo/cat/CltRangePack.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"

namespace {

using cltrange::kLun;
using cltrange::kSectorsPerCluster;
using clusterpack::run;

CATManager& catm() { return *CATManager::GetInstance(); }

// Outcome of one range check. `runs` stays empty after a failure, so a test cannot mistake
// leftovers in the buffer for an answer.
struct Checked {
    StatusCode status;
    std::vector<ClusterRun> runs;
    UINT32 newClusters = 0;
};

Checked check(UINT64 lba, UINT32 sectors)
{
    // The call fills a caller's array and reports how much of it counts, so the array is made as
    // large as the limit and cut down afterwards.
    std::vector<ClusterRun> runs(CATManager::kMaxPopulateRuns);
    UINT32 numberOfRuns = 0;
    Checked result;
    result.status = catm().ClusterRangeCheck(kLun, lba, sectors, runs.data(), numberOfRuns, result.newClusters);
    runs.resize(result.status.ok() ? numberOfRuns : 0);
    result.runs = runs;
    return result;
}

// The clusters of the entries, one by one, as runs of one.
std::vector<ClusterRun> clustersOf(const std::vector<CATEntry>& entries)
{
    std::vector<ClusterRun> clusters;
    for (const CATEntry& entry : entries) {
        // Keeps the order of the entries, which is host order, so comparing with oneByOne() also
        // proves that the runs come back in that order.
        clusters.push_back(cltrange::clusterOf(entry));
    }
    return clusters;
}

// A run of 3 clusters from cluster 10 becomes 10, 11 and 12, each a run of one, the same form that
// clustersOf() gives for entries.
std::vector<ClusterRun> oneByOne(const std::vector<ClusterRun>& runs)
{
    std::vector<ClusterRun> clusters;
    for (const ClusterRun& r : runs) {
        for (UINT32 i = 0; i < r.numberOfClusters; ++i) {
            clusters.push_back(run(r.startCluster.zone, r.startCluster.cluster + i, 1));
        }
    }
    return clusters;
}

// The three things a finished write leaves in an entry: a cluster, the Allocated hash key and the
// tick of the write.
void expectWrittenAt(const std::vector<CATEntry>& entries, UINT8 tick)
{
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_FALSE(entries[i].IsUnmapped()) << i;
        EXPECT_EQ(entries[i].GetHashKey(), CATEntry::Allocated) << i;
        EXPECT_EQ(entries[i].GetTimestamp(), tick) << i;
    }
}

// An unmapped range gets clusters, entry by entry in host order; checked
// again in the same tick nothing changes; in a later tick the same
// clusters come back with their timestamps refreshed.
TEST(ClusterPopulate, RangeCheckMapsWhatIsUnmappedAndKeepsWhatIsMapped)
{
    cltrange::onTable([](CATLookupTable& table) {
        cltrange::setTick(7);
        // Sectors 4 to 73 begin and end inside a cluster, and the partly covered clusters 0 and 9
        // are mapped as well: 73 / 8 = 9, so ten in all.
        const Checked first = check(4, 70); // host clusters 0 to 9
        ASSERT_EQ(first.status.value, StatusCode::Success);
        EXPECT_EQ(first.newClusters, 10u);
        EXPECT_EQ(clusterpack::clustersOf(first.runs), 10u);
        EXPECT_TRUE(clusterpack::allAllocated(first.runs, true));
        const std::vector<CATEntry> mapped = cltrange::stored(table, 0, 10);
        expectWrittenAt(mapped, 7);
        // Compares cluster by cluster, as one run may serve several entries.
        EXPECT_EQ(clustersOf(mapped), oneByOne(first.runs));

        const Checked again = check(4, 70);
        EXPECT_EQ(again.newClusters, 0u);
        EXPECT_EQ(again.runs, first.runs);
        EXPECT_EQ(clustersOf(cltrange::stored(table, 0, 10)), clustersOf(mapped));

        cltrange::setTick(9);
        // Sectors 8 to 15 are host cluster 1 alone, so only that entry may take tick 9 while its
        // neighbours keep 7.
        const Checked later = check(8, 8);
        EXPECT_EQ(later.newClusters, 0u);
        const std::vector<CATEntry> refreshed = cltrange::stored(table, 0, 3);
        EXPECT_EQ(refreshed[0].GetTimestamp(), 7);
        EXPECT_EQ(refreshed[1].GetTimestamp(), 9);
        EXPECT_EQ(refreshed[2].GetTimestamp(), 7);
        EXPECT_EQ(clustersOf(refreshed), clustersOf({mapped[0], mapped[1], mapped[2]}));
    });
}

// A write of at most 64 sectors asks the transactional pool first, a longer
// one the bulk pool.
TEST(ClusterPopulate, RangeCheckOfASmallWriteAsksTheTransactionalPoolFirst)
{
    cltrange::onTable([](CATLookupTable&) {
        // A reference to the live counters, so the expectations after the second check see the new
        // values without another fetch.
        const CATManager::CatStats& stats = catm().mStats;
        ASSERT_EQ(check(0, 64).status.value, StatusCode::Success);
        // The two counters are added because the request may be served from either pool; what is
        // tested is which pool was asked first.
        EXPECT_EQ(stats.AllocTrans + stats.AllocBulkOnTransReq, 1u);
        EXPECT_EQ(stats.AllocBulk + stats.AllocTransOnBulkReq, 0u);
        // Sectors 64 to 128 start where the first check ended, so none of them is mapped yet, and
        // 65 sectors is the shortest length that goes to the bulk pool.
        ASSERT_EQ(check(64, 65).status.value, StatusCode::Success);
        EXPECT_EQ(stats.AllocBulk + stats.AllocTransOnBulkReq, 1u);
        // Still 1, so the longer write has not asked for transactional clusters.
        EXPECT_EQ(stats.AllocTrans + stats.AllocBulkOnTransReq, 1u);
    });
}

TEST(ClusterPopulate, RangeCheckBeyondTheLunFails)
{
    cltrange::onTable([](CATLookupTable& table) {
        // Two sectors from MaxAddressableLba on run past the end of the LUN, and the whole range
        // is refused without a new cluster.
        const Checked beyond = check(table.MaxAddressableLba[kLun], 2);
        EXPECT_EQ(beyond.status.value, StatusCode::CATM_LBAOutOfRange);
        EXPECT_EQ(beyond.newClusters, 0u);
    });
}

// One host write in sectors; populate() puts the requests into the element in the order given.
struct Request {
    UINT64 lba;
    UINT32 length;
};

// Holds the element as well as the result, since the status of each single request is left in the
// element's entries.
struct Populated {
    StatusCode status;
    UINT32 numClusters = 0;
    std::vector<ClusterRun> runs;
    PostWriteElem pwe;
};

Populated populate(const std::vector<Request>& requests)
{
    Populated result;
    for (const Request& request : requests) {
        // Each entry starts out as Success, so any other status found later was set by the call.
        // The list may not be longer than the element has entries.
        result.pwe.entries[result.pwe.numEntries++] = {kLun,    request.lba,         request.length, nullptr,
                                                       nullptr, StatusCode::Success, nullptr};
    }
    std::vector<ClusterRun> runs(CATManager::kMaxPopulateRuns);
    // A second run array that the call requires; what it holds afterwards is not looked at.
    std::vector<ClusterRun> extra(CATManager::kMaxPopulateRuns);
    UINT32 numberOfRuns = 0;
    result.status =
        catm().ClusterRangePopulate(result.pwe, result.numClusters, runs.data(), numberOfRuns, extra.data());
    // As in check(), no runs are handed on after a failure.
    runs.resize(result.status.ok() ? numberOfRuns : 0);
    result.runs = runs;
    return result;
}

// Two bulk requests over host clusters on (z1, 10-11) and (z2, 3), the rest
// unmapped: with overwrites kept out of their own clusters, every host
// cluster gets a new cluster and the old ones go back, as a new process
// reads them after the disks were flushed.
TEST(ClusterPopulate, BulkOverwriteMovesToNewClusters)
{
    cltrange::onTable([](CATLookupTable& table) {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 z1 = bulk.addZone();
        const UINT32 z2 = bulk.addZone();
        // The buckets are emptied before the chosen runs are filed, so that the allocation of
        // three clusters below can be expected to take just these.
        bulk.emptyBuckets();
        bulk.file({run(z1, 10, 2), run(z2, 3, 1)});
        ASSERT_EQ(clusterpack::clustersOf(clusterpack::allocate(3).runs), 3u);
        cltrange::setTick(20);
        // Host clusters 0 and 1 get z1's clusters 10 and 11, and host cluster 9 gets cluster 3 of
        // z2, all with the tick of an earlier write.
        cltrange::place(table, 0, {{run(z1, 10, 1), 20}, {run(z1, 11, 1), 20}});
        cltrange::place(table, 9, {{run(z2, 3, 1), 20}});
        // Without this the old clusters could be written in place and would not have to go back to
        // the pool.
        catm().mayOverwriteOutsidePT = false;
        cltrange::setTick(21);
        // 72 sectors are 9 clusters, so the requests cover host clusters 0 to 8 and 9 to 17, one
        // old mapping or more in each. At 72 sectors they are also above the 64 of a small write.
        const Populated done = populate({{0, 72}, {72, 72}});
        ASSERT_EQ(done.status.value, StatusCode::Success);
        EXPECT_EQ(done.numClusters, 18u);
        EXPECT_EQ(done.pwe.entries[0].status.value, StatusCode::Success);
        EXPECT_EQ(done.pwe.entries[1].status.value, StatusCode::Success);
        EXPECT_EQ(clusterpack::clustersOf(done.runs), 18u);
        // The three old clusters must be free again, which shows that the move gives them back.
        EXPECT_TRUE(clusterpack::allAllocated({run(z1, 10, 2), run(z2, 3, 1)}, false));
        EXPECT_TRUE(clusterpack::allAllocated(done.runs, true));
        // Emptied so that stored() cannot answer from what the call left in the cache.
        clusterpack::emptyBitmapCache();
        const std::vector<CATEntry> after = cltrange::stored(table, 0, 18);
        expectWrittenAt(after, 21);
        EXPECT_EQ(clustersOf(after), oneByOne(done.runs));
    });
}

// With overwrites allowed in place, one request whose old run starts where
// the request does modulo 576 KiB and holds exactly its clusters gets them
// back: rewritten with the new tick, or left as stored when timestamps may
// be skipped.
// The first `sectors` CAT sectors of the LUN's first CAT zone as the disks
// hold them.
std::vector<UINT8> catSectorsOnDisk(CATLookupTable& table, UINT32 sectors = 1)
{
    const UINT32 bytes = sectors * 512;
    std::vector<UINT8> data(bytes);
    // Flushed before the read, so that committed entries have reached their CAT sector. The read
    // goes to the zone and not through the lookup table.
    EXPECT_EQ(J2Manager::GetInstance()->forceFlush(false).value, StatusCode::Success);
    DataWindow window(bytes, 0, bytes);
    IOTracker iot(IOTracker::READ);
    EXPECT_EQ(ZoneManager::GetInstance()
                  ->ReadData(table.zoneLists[kLun][0], 0, window, iot, ZoneManager::ZMIOUnchecked)
                  .value,
              StatusCode::Success);
    DataBuffer buffer{bytes, data.data()};
    EXPECT_EQ(window.Read(buffer).value, StatusCode::Success);
    return data;
}

// The bytes of host cluster `cluster`'s entry in CAT sectors read from the
// start of the zone: 73 entries to a sector, its last byte padding.
const UINT8* entryIn(const std::vector<UINT8>& sectors, UINT64 cluster)
{
    // Host cluster 74 is in sector 74 / 73 = 1 at entry 1, so its 7 bytes start at 512 + 7 = 519.
    // The pointer goes into `sectors`, which must outlive it.
    return sectors.data() + cluster / CATLookupTable::kCatEntriesPerSector * 512 +
           cluster % CATLookupTable::kCatEntriesPerSector * CATEntry::kBytes;
}

// Small writes of one cluster each in one CAT sector, three side by side
// and one apart: every entry written reaches the disk, whichever request's
// write-back carries it, and the entries between stay unmapped.
TEST(ClusterPopulate, SmallWritesSharingACatSectorAllReachTheDisk)
{
    cltrange::onTable([](CATLookupTable& table) {
        cltrange::setTick(30);
        // Clusters 3 and 4 are left out on purpose, as the gap that must stay unmapped.
        const std::vector<UINT64> written{0, 1, 2, 5};
        std::vector<Request> requests;
        for (const UINT64 cluster : written) {
            requests.push_back({cluster * kSectorsPerCluster, kSectorsPerCluster});
        }
        const Populated done = populate(requests);
        ASSERT_EQ(done.status.value, StatusCode::Success);
        EXPECT_EQ(done.numClusters, 4u);
        const std::vector<CATEntry> cached = cltrange::stored(table, 0, 6);
        const std::vector<UINT8> disk = catSectorsOnDisk(table);
        for (UINT64 i = 0; i < cached.size(); ++i) {
            const bool mapped = std::find(written.begin(), written.end(), i) != written.end();
            EXPECT_EQ(cached[i].IsUnmapped(), !mapped) << i;
            // Compared for the unmapped entries too, so a write-back that spoils its neighbours on
            // disk is noticed.
            EXPECT_EQ(std::memcmp(entryIn(disk, i), cached[i].bytes, CATEntry::kBytes), 0) << i;
        }
    });
}

// Requests side by side are looked up together: across the end of a CAT
// sector, and across a refused request between two of them; one apart is
// not. Each written host cluster gets its own new cluster, in host order,
// and reaches the disk; the host clusters between stay unmapped.
TEST(ClusterPopulate, RequestsSideBySideAreMappedAsOne)
{
    cltrange::onTable([](CATLookupTable& table) {
        cltrange::setTick(40);
        constexpr UINT64 k = kSectorsPerCluster;
        // In clusters: 70-71, 72 and 73-74 touch across the sector end, as entry 72 is the last of
        // sector 0 and 73 the first of sector 1. Then 80, 81 and 82 touch, with the refused
        // request between the first two.
        const Populated done = populate({{70 * k, 2 * k},
                                         {72 * k, k},
                                         {73 * k, 2 * k},
                                         {80 * k, k},
                                         {table.MaxAddressableLba[kLun], k},
                                         {81 * k, k},
                                         {82 * k, k}});
        ASSERT_EQ(done.status.value, StatusCode::Success);
        for (UINT32 i = 0; i < done.pwe.numEntries; ++i) {
            EXPECT_EQ(done.pwe.entries[i].status.value, i == 4 ? StatusCode::CATM_LBAOutOfRange : StatusCode::Success)
                << i;
        }
        // 2 + 1 + 2 for the first group and 1 + 1 + 1 for the second; the refused request adds
        // nothing.
        EXPECT_EQ(done.numClusters, 8u);
        // Entries 70 to 82 reach into the second CAT sector, which is why two sectors are read
        // from disk.
        const std::vector<CATEntry> cached = cltrange::stored(table, 70, 13);
        const std::vector<UINT8> disk = catSectorsOnDisk(table, 2);
        std::vector<CATEntry> mapped;
        for (UINT64 i = 0; i < cached.size(); ++i) {
            const UINT64 cluster = 70 + i;
            // Clusters 75 to 79 lie between the two groups and belong to no request.
            EXPECT_EQ(cached[i].IsUnmapped(), cluster >= 75 && cluster < 80) << cluster;
            EXPECT_EQ(std::memcmp(entryIn(disk, cluster), cached[i].bytes, CATEntry::kBytes), 0) << cluster;
            if (!cached[i].IsUnmapped()) {
                mapped.push_back(cached[i]);
            }
        }
        expectWrittenAt(mapped, 40);
        EXPECT_EQ(clustersOf(mapped), oneByOne(done.runs));
    });
}

TEST(ClusterPopulate, AlignedOverwriteKeepsItsClusters)
{
    cltrange::onTable([](CATLookupTable& table) {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = bulk.addZone();
        bulk.emptyBuckets();
        // 576 KiB are 1,152 sectors or 144 clusters, so cluster 144 has the same position modulo
        // 576 KiB as LBA 0, where the request starts. Nine clusters match its 72 sectors exactly.
        bulk.file({run(zone, 144, 9)});
        ASSERT_EQ(clusterpack::allocate(9).runs, std::vector<ClusterRun>{run(zone, 144, 9)});
        std::vector<cltrange::Placed> placed;
        // One entry for each cluster of the run, so host clusters 0 to 8 lie side by side on the
        // pack.
        for (UINT32 i = 0; i < 9; ++i) {
            placed.push_back({run(zone, 144 + i, 1), 30});
        }
        cltrange::setTick(30);
        cltrange::place(table, 0, placed);
        catm().mayOverwriteOutsidePT = true;
        cltrange::setTick(31);
        const Populated rewritten = populate({{0, 72}});
        ASSERT_EQ(rewritten.status.value, StatusCode::Success);
        // Counts the nine rewritten entries although no cluster is new.
        EXPECT_EQ(rewritten.numClusters, 9u);
        EXPECT_EQ(rewritten.runs, std::vector<ClusterRun>{run(zone, 144, 9)});
        const std::vector<CATEntry> stamped = cltrange::stored(table, 0, 9);
        expectWrittenAt(stamped, 31);
        EXPECT_EQ(clustersOf(stamped), oneByOne({run(zone, 144, 9)}));

        catm().maySkipTimestampUpdatesOnOverwrite = true;
        cltrange::setTick(32);
        const Populated skipped = populate({{0, 72}});
        ASSERT_EQ(skipped.status.value, StatusCode::Success);
        // No entry is written this time, so the count is 0, but the caller still gets the run to
        // write its data to.
        EXPECT_EQ(skipped.numClusters, 0u);
        EXPECT_EQ(skipped.runs, std::vector<ClusterRun>{run(zone, 144, 9)});
        // The tick stays 31 although the call ran at 32, which proves that the stored entries were
        // left alone.
        expectWrittenAt(cltrange::stored(table, 0, 9), 31);
        EXPECT_TRUE(clusterpack::allAllocated({run(zone, 144, 9)}, true));
    });
}

TEST(ClusterPopulate, RequestBeyondTheLunFailsAloneTheOthersArePopulated)
{
    cltrange::onTable([](CATLookupTable& table) {
        cltrange::setTick(3);
        // The request in the middle fails; those around it cover host clusters 0 and 1 and host
        // cluster 2, hence the three clusters below.
        const Populated done = populate({{0, 16}, {table.MaxAddressableLba[kLun], 16}, {16, 8}});
        ASSERT_EQ(done.status.value, StatusCode::Success);
        EXPECT_EQ(done.pwe.entries[0].status.value, StatusCode::Success);
        EXPECT_EQ(done.pwe.entries[1].status.value, StatusCode::CATM_LBAOutOfRange);
        EXPECT_EQ(done.pwe.entries[2].status.value, StatusCode::Success);
        EXPECT_EQ(done.numClusters, 3u);
        expectWrittenAt(cltrange::stored(table, 0, 3), 3);
    });
}

TEST(ClusterPopulate, ElementWithNothingInRangeFails)
{
    cltrange::onTable([](CATLookupTable& table) {
        const Populated done = populate({{table.MaxAddressableLba[kLun], 16}});
        // With no request left to populate the whole call fails with this status, and the reason
        // is found in the entry.
        EXPECT_EQ(done.status.value, StatusCode::LastStatusCode);
        EXPECT_EQ(done.numClusters, 0u);
        EXPECT_EQ(done.pwe.entries[0].status.value, StatusCode::CATM_LBAOutOfRange);
    });
}

// An armed injection point fails the call at once, before anything is
// looked up or mapped; disarmed, the call goes through.
TEST(ClusterPopulate, InjectedOutOfRangeFailsEachEntryPoint)
{
    cltrange::onTable([](CATLookupTable& table) {
        const auto rangeGet = [&] {
            cltpack::Lookup lookup;
            IOTracker iot(IOTracker::READ);
            UINT64 lba = 0;
            UINT32 entries = 0;
            const StatusCode status =
                table.ClusterRangeGet(kLun, lba, 8, lookup.entries, entries, CATLookupTable::CLT_READ, iot);
            // A lookup that succeeded has to be completed; one that failed has nothing to
            // complete. False, as no entry was changed.
            if (status.ok()) {
                (void)table.Complete(lookup.entries, iot, false);
            }
            return status;
        };
        struct Case {
            const char* module;
            const char* point;
            std::function<StatusCode()> call;
            // The host cluster the call is aimed at. Each case has its own, since the last call of
            // a case may map it and the next case expects an unmapped entry.
            UINT64 hostCluster;
        };
        const std::vector<Case> cases = {
            {"clt", "ClusterRangeGet.OOR", rangeGet, 0},
            {"catm", "ClusterRangeCheck.OOR", [] { return check(8, 8).status; }, 1},
            {"catm", "ClusterRangeAllocate.OOR",
             [] {
                 return populate({{16, 8}}).status;
             },
             2},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.point);
            ASSERT_EQ(consoletest::run({"apiError", c.module, "enable", c.point}).result, 0);
            EXPECT_EQ(c.call().value, StatusCode::CATM_LBAOutOfRange);
            // Looked at between the failed call and the one that succeeds, because that one may
            // map the entry.
            EXPECT_TRUE(cltrange::stored(table, c.hostCluster, 1)[0].IsUnmapped());
            // The point stays armed until it is disabled, so this must come before the call that
            // is to go through.
            ASSERT_EQ(consoletest::run({"apiError", c.module, "disable", c.point}).result, 0);
            EXPECT_EQ(c.call().value, StatusCode::Success);
        }
    });
}

// Puts the command name in front, checks the command's result and returns its output line by line.
// A refused entry still gives result 0; wrong syntax gives -1.
std::vector<std::string> writeClt(const std::vector<std::string>& arguments, int expected = 0)
{
    std::vector<std::string> words{"writeclt"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const consoletest::Run ran = consoletest::run(words);
    EXPECT_EQ(ran.result, expected);
    return testconsole::linesOf(consoletest::body(ran.output));
}

TEST(ClusterPopulate, WriteCltCommandWritesOneEntry)
{
    cltrange::onTable([](CATLookupTable& table) {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = bulk.addZone();
        cltrange::setTick(44);
        // LBA 0x13 is sector 19, which lies in host cluster 19 / 8 = 2, the entry read back below.
        // The numbers are taken in decimal or with 0x.
        EXPECT_EQ(writeClt({"0", "0x13", std::to_string(zone), "0x21", "06", "0x80"}),
                  (std::vector<std::string>{"writeclt: StatusCode::Success", "writeclt complete"}));
        const CATEntry entry = cltrange::stored(table, 2, 1)[0];
        EXPECT_EQ(cltrange::clusterOf(entry), run(zone, 0x21, 1));
        EXPECT_EQ(entry.GetHashKey(), CATEntry::Unmapped);
        EXPECT_EQ(entry.GetTimestamp(), 0x80);
        // Comes from the current tick and not from an argument, unlike the timestamp above.
        EXPECT_EQ(entry.GetScavengerTick(), 44);

        // Zone and cluster 0 unmap it.
        EXPECT_EQ(writeClt({"0", "0x13", "0", "0", "2", "0"}).back(), "writeclt complete");
        // Unmapped although a hash key of 2 was given, so the zeros for zone and cluster decide.
        EXPECT_TRUE(cltrange::stored(table, 2, 1)[0].IsUnmapped());
    });
}

// What the command refuses leaves the entry as it was; the status says why.
TEST(ClusterPopulate, WriteCltCommandRefusesWhatNoEntryMayHold)
{
    cltrange::onTable([](CATLookupTable& table) {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const std::string zone = std::to_string(bulk.addZone());
        const UINT32 clustersPerZone = SystemDrivePackInfo.mZoneSize / SystemDrivePackInfo.mClusterSize;
        // A write lookup of the first entry makes the table create the CAT zone, which is needed
        // for the case that aims at a metadata zone.
        cltpack::lookUp(table, kLun, 0, 1, CATLookupTable::CLT_WRITE); // the CAT zone, a metadata zone, now exists
        UINT32 catZone = 0;
        ASSERT_TRUE(table.CltZoneForHlba(kLun, 0, catZone));
        struct Case {
            std::vector<std::string> arguments;
            const char* status;
        };
        // Several cases sit just past a limit: LUN 16 follows LUN 15, and clusters in a zone run
        // from 0 to clustersPerZone - 1.
        const std::vector<Case> cases = {
            {{"16", "0", zone, "1", "1", "0"}, "StatusCode::CATM_LBAOutOfRange"},
            {{"0", "0", zone, "1", "8", "0"}, "StatusCode::CLT_BadHash"},
            {{"0", "0", std::to_string(catZone), "1", "1", "0"}, "StatusCode::InvalidZoneNumber"},
            {{"0", "0", "262144", "1", "1", "0"}, "StatusCode::InvalidZoneNumber"},
            {{"0", "0", zone, std::to_string(clustersPerZone), "1", "0"}, "StatusCode::CM_InvalidCluster"},
            {{"0", std::to_string(table.MaxAddressableLba[kLun] + 1), zone, "1", "1", "0"},
             "StatusCode::CATM_LBAOutOfRange"},
        };
        // A refusal shows only in the first line: the command still ends with "writeclt complete"
        // and result 0.
        for (const Case& c : cases) {
            EXPECT_EQ(writeClt(c.arguments),
                      (std::vector<std::string>{std::string("writeclt: ") + c.status, "writeclt complete"}))
                << c.arguments[0] << " " << c.arguments[2] << " " << c.arguments[3] << " " << c.arguments[4];
        }
        EXPECT_TRUE(cltrange::stored(table, 0, 1)[0].IsUnmapped());
        // Five arguments instead of six, so the command prints its usage and writes nothing.
        const std::vector<std::string> usage = writeClt({"0", "0", zone, "1", "1"}, -1);
        // Only the first two lines are compared. The minimum keeps the range inside a shorter
        // output, which then fails the comparison.
        EXPECT_EQ(std::vector<std::string>(usage.begin(), usage.begin() + std::min<size_t>(usage.size(), 2)),
                  (std::vector<std::string>{
                      "writeclt called with invalid parameters ...",
                      "valid syntax: ixo writeclt <LUN> <LBA> <ZoneNumber> <ZoneOffset> <Hash> <Timestamp>"}));
    });
}

} // namespace
