#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"
#include "tests/support/ConsoleRun.h"

namespace {

using clusterpack::Runs;
using consoletest::body;

ClusterManager& cm() { return *ClusterManager::GetInstance(); }
ClusterManager::ClusterPool& bulkPool() { return cm().GetPool(ClusterManager::CM_BULK_POOL); }
ClusterManager::ClusterPool& transPool() { return cm().GetPool(ClusterManager::CM_TRANS_POOL); }

struct Reply {
    int result;
    std::string text; // what the command printed, without the registry's lines
};

Reply type(const std::vector<std::string>& words)
{
    const consoletest::Run run = consoletest::run(words);
    return {run.result, body(run.output)};
}

std::string line(const std::vector<std::string>& words)
{
    std::string joined;
    for (const std::string& word : words) {
        joined += (joined.empty() ? "" : " ") + word;
    }
    return joined;
}

struct Golden {
    std::vector<std::string> words;
    int result;
    std::string text;
};

// A refused command prints its own lines, then the registry its usage.
void expectGolden(const Golden& golden)
{
    const Reply reply = type(golden.words);
    EXPECT_EQ(reply.result, golden.result) << line(golden.words);
    if (golden.result == 0) {
        EXPECT_EQ(reply.text, golden.text) << line(golden.words);
    } else {
        EXPECT_EQ(reply.text.substr(0, golden.text.size()), golden.text) << line(golden.words);
    }
}

const std::string kUnrecognisedPool = "Unrecognised pool name - please specify \"bulk\" or \"trans\"\n";

// Refusals that no pack is needed for: the words alone decide.
const Golden kWordRefusals[] = {
    {{"cmparse", "bulk", "trans"}, -1, "Too many arguments\n"},
    {{"cmTransferZone", "96"},
     -1,
     "Invalid args: usage: cmTransferZone zoneNum <bulk|trans> [count]\n"
     "e.g. cmTransferZone 96 trans\n"
     "     will transfer zone 96 from the bulk pool to the trans pool\n"
     "\n"
     "e.g. cmTransferZone 103 trans 17\n"
     "     will transfer 17 zones starting from 103 from the bulk pool to the trans pool\n"},
    {{"cmTransferZone", "96", "fast"}, -1, kUnrecognisedPool},
    {{"cmTransferZone", "103", "trans", "21"}, -1, "Count too high, max = 20, you asked for 21\n"},
    {{"cmFragment"}, -1, "Missing run length\n"},
    {{"cmbitmapinfo", "5"}, -1, ""},
    {{"cmbitmapinfo", "262145", "0"}, 0, "Invalid input zone number.\n"},
    {{"getBitmapLocation"},
     -1,
     "getBitmapLocationCommand called with invalid parameters ...\nvalid syntax: ixo getBitmapLocation zone\n"},
    {{"getClusterState", "5"},
     -1,
     "getClusterStateCommand called with invalid parameters ...\n"
     "valid syntax: ixo getClusterState zone cluster [count]\n"},
    {{"clearClusterState", "5", "6", "7"},
     -1,
     "clearClusterStateCommand called with invalid parameters ...\nvalid syntax: ixo setClusterState <zone> <cluster>\n"},
    {{"allocclusters"}, -1, "allocclusters <amount> [GiB]\n"},
    {{"allocclusters", "0"}, -1, "You must specify more than zero clusters to allocate\n"},
    {{"allocclusters", "4", "MiB"}, -1, "Invalid last parameter - must be blank or 'GiB'\n"},
    {{"allocZonesAndClusters"}, -1, ""},
    {{"allocZonesAndClusters", "0"}, -1, "You must specify more than 0 Zones to allocate\n"},
    {{"allocZonesAndClusters", "2", "101"}, -1, "The full percentage must be 0 to 100\n"},
    {{"cmTest"},
     -1,
     "Usage: \n"
     "   ixo  cmTest  trans   [num] --> single-thread transactional test\n"
     "   ixo  cmTest  transMT [num] --> multi-thread transactional test\n"
     "   ixo  cmTest  bulk    [num] --> single-thread bulk test\n"
     "   ixo  cmTest  bulkMT  [num] --> multi-thread bulk test\n"
     "   ixo  cmTest  all     [num] --> run all above tests\n"
     "   ixo  cmTest  empty  [zone] --> empty zone from Trans PreparseDB\n"
     "   ixo  cmTest  db            --> dump Trans PreparseDB\n"
     "\n"
     "   ixo  cmTest  transAllocOnly   [num] --> single-thread trans test with no dealloc\n"
     "   ixo  cmTest  transAllocOnlyMT [num] --> multi-thread trans test with no dealloc\n"
     "   ixo  cmTest  check     --> run consistency check on zones in TRANS preparseDB and parser list\n"
     "NOTE: AllocOnly tests have no way to recover space except CLEARDISK\n"
     "\n"},
    {{"cmTest", "bulk", "8", "9"}, -1, "Usage: \n"},
};

TEST(ClusterManagerCommands, RefuseBadWordsWithTheirTexts)
{
    for (const Golden& golden : kWordRefusals) {
        expectGolden(golden);
    }
}

UINT32 perZone() { return static_cast<UINT32>(cm().GetClustersPerZone()); }

void setAllocated(const ClusterRun& run)
{
    IOTracker iot(IOTracker::WRITE);
    ASSERT_EQ(cm().SetClusterState(run, true, iot).value, StatusCode::Success);
    ASSERT_EQ(iot.commit().value, StatusCode::Success);
}

std::string stateLine(UINT32 zone, UINT32 cluster, bool allocated)
{
    std::ostringstream text;
    text << "Zone " << zone << " cluster " << cluster << "(0x" << std::hex << cluster << std::dec << ")  is "
         << (allocated ? "allocated" : "not allocated") << ".\n";
    return text.str();
}

TEST(ClusterManagerCommands, ClusterStateCommandsNameOnlyClustersOfOwnedZonesAndStopAtTheZonesEnd)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = bulk.addZone();
        const std::string z = std::to_string(zone);
        const UINT32 n = perZone();
        setAllocated({{zone, 26}, 1});
        setAllocated({{zone, 0}, 1});

        EXPECT_EQ(type({"getClusterState", z, "25", "3"}).text,
                  stateLine(zone, 25, false) + stateLine(zone, 26, true) + stateLine(zone, 27, false));
        EXPECT_EQ(type({"getClusterState", z, "0"}).text, stateLine(zone, 0, true));
        EXPECT_EQ(type({"getClusterState", z, std::to_string(n - 2), "5"}).text,
                  stateLine(zone, n - 2, false) + stateLine(zone, n - 1, false));
        EXPECT_EQ(type({"getClusterState", z, "27", "-3"}).text, stateLine(zone, 27, false));
        for (const Golden& golden : {
                 Golden{{"getClusterState", z, "1", "0"}, 0, ""},
                 Golden{
                     {"getClusterState", z, std::to_string(n)}, -1, "Invalid zone or cluster number value entered\n"},
                 Golden{{"getClusterState", "0", "1"}, -1, "Invalid zone or cluster number value entered\n"},
                 Golden{{"clearClusterState", "0", "5"}, 0, "Invalid zone or cluster number value ignored: 0\n"},
                 Golden{{"clearClusterState", z, std::to_string(n)},
                        0,
                        "Invalid zone or cluster number value ignored: " + z + "\n"},
                 Golden{{"clearClusterState", z, "26"},
                        0,
                        "Zone " + z + " cluster 1a set no longer allocated (if it ever was, we didn't check).\n"},
                 Golden{{"clearClusterState", z, "0"},
                        0,
                        "Zone " + z + " cluster 0 set no longer allocated (if it ever was, we didn't check).\n"},
             }) {
            expectGolden(golden);
        }
        EXPECT_FALSE(clusterpack::clusterAllocated(zone, 26));
        EXPECT_FALSE(clusterpack::clusterAllocated(zone, 0));
    });
}

std::string hex32(UINT64 value)
{
    std::ostringstream text;
    text << HexPrint{value, 2};
    return text.str();
}

TEST(ClusterManagerCommands, BitmapInfoFindsTheBitsAStrideApartAndRefusesRunsPastTheZone)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = bulk.addZone();
        const std::string z = std::to_string(zone);
        const UINT32 n = perZone();
        CMClusterBitmapManager& bitmaps = cm().ClusterBitmaps();
        UINT32 segment = 0;
        UINT32 index = 0;
        ASSERT_EQ(bitmaps.FindIndex(zone, segment, index).value, StatusCode::Success);
        // Only a bitmap after the segment's first tells the stride from the bytes.
        ASSERT_GT(index, 0u);
        ASSERT_NE(bitmaps.GetZoneBitmapStride(), bitmaps.GetZoneBitmapBytes());
        const UINT64 base = UINT64{index} * bitmaps.GetZoneBitmapStride();
        const UINT32 firstSector = static_cast<UINT32>(base / 512) + 2; // cluster 8192
        expectGolden({{"cmbitmapinfo", z, "8192", "4097"},
                      0,
                      "Cluster bitmap zone " + hex32(bitmaps.GetSegment(segment).zone) + ", start sector " +
                          hex32(firstSector) + ", sector count " + hex32(2) +
                          ".\nByte offset of first cluster within first bitmap sector: " + hex32(base + 1024) +
                          "\nByte offset of last cluster within last bitmap sector: " + hex32(base + 1536) + "\n"});
        for (const Golden& golden : {
                 Golden{{"cmbitmapinfo", z, "0", "0"}, -1, "Invalid numClusters.\n"},
                 Golden{{"cmbitmapinfo", z, std::to_string(n)}, 0, "Invalid cluster number.\n"},
                 Golden{{"cmbitmapinfo", z, "0", std::to_string(n + 1)}, 0, "Invalid number of clusters.\n"},
                 Golden{{"cmbitmapinfo", z, "10", std::to_string(n - 9)}, 0, "Cluster run past end of zone.\n"},
             }) {
            expectGolden(golden);
        }
    });
}

TEST(ClusterManagerCommands, FragmentAcceptsOneToAZonesClustersAndCutsRunsToIt)
{
    clusterpack::onLoadedPack([] {
        const std::string n = std::to_string(perZone());
        expectGolden({{"cmFragment", "0"}, -1, "Run length must be 1 to " + n + "\n"});
        expectGolden({{"cmFragment", std::to_string(perZone() + 1)}, -1, "Run length must be 1 to " + n + "\n"});
        expectGolden({{"cmFragment", "3"}, 0, "Setting max ClusterRun length to 3\n"});
        const clusterpack::Allocation taken = clusterpack::allocate(10);
        ASSERT_EQ(taken.status.value, StatusCode::Success);
        EXPECT_EQ(taken.runs.size(), 4u);
        for (const ClusterRun& run : taken.runs) {
            EXPECT_LE(run.numberOfClusters, 3u) << run;
        }
    });
}

TEST(ClusterManagerCommands, AllocClustersTakesTheClustersAndTellsWhenThePackIsFull)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT64 before = bulk.allocated();
        expectGolden({{"allocclusters", "300"},
                      0,
                      "Request to allocate 300 clusters from BULK_POOL\nAllocated 300 clusters successfully\n"});
        EXPECT_EQ(bulk.allocated(), before + 300);

        clusterpack::takeFreeZones();
        bulk.emptyBuckets();
        const Reply full = type({"allocclusters", "1", "GiB"});
        EXPECT_EQ(full.result, -1);
        EXPECT_TRUE(full.text.starts_with("Request to allocate 1GiB of clusters\nError allocating clusters: "))
            << full.text;
        EXPECT_NE(full.text.find("\nPrior to this error we had already allocated 0\n"), std::string::npos) << full.text;
    });
}

std::vector<UINT32> newZones(const std::vector<UINT32>& before, const std::vector<UINT32>& after)
{
    std::vector<UINT32> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    return added;
}

Runs runsOfZone(ClusterPoolShaper& pool, UINT32 zone)
{
    Runs runs;
    for (const ClusterRun& run : pool.heldRuns()) {
        if (run.startCluster.zone == zone) {
            runs.push_back(run);
        }
    }
    std::sort(runs.begin(), runs.end());
    return runs;
}

// The zone's free runs cover exactly clusters first to the zone's end.
void expectFreeFrom(ClusterPoolShaper& pool, UINT32 zone, UINT32 first)
{
    const Runs held = runsOfZone(pool, zone);
    UINT32 next = first;
    for (const ClusterRun& run : held) {
        EXPECT_EQ(run.startCluster.cluster, next) << "zone " << zone << ": " << run;
        next = run.startCluster.cluster + run.numberOfClusters;
    }
    EXPECT_EQ(next, perZone()) << "zone " << zone;
}

TEST(ClusterManagerCommands, AllocZonesAndClustersKeepsOnlyTheUnmarkedClustersFree)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 n = perZone();
        struct {
            const char* zones;
            UINT32 percent;
            bool spaceBit;
        } cases[] = {{"1", 50, true}, {"2", 100, false}};
        std::vector<std::pair<UINT32, UINT32>> marked; // zone, clusters marked
        for (const auto& c : cases) {
            const UINT32 m = c.percent * (n / 100);
            const std::vector<UINT32> before = bulkPool().OwnedZones();
            const UINT64 allocatedBefore = bulk.allocated();
            const UINT32 zones = static_cast<UINT32>(std::stoul(c.zones));
            const Reply reply = type({"allocZonesAndClusters", c.zones, std::to_string(c.percent)});
            EXPECT_EQ(reply.text, "Request to allocate " + std::string(c.zones) + " Zones with each zone's with " +
                                      std::to_string(c.percent) +
                                      "% of clusters allocated\nGetClustersPerZone() = " + std::to_string(n) +
                                      " numClusters = " + std::to_string(m) + "\nAllocated " + c.zones +
                                      " Zones successfully\nAllocated " + std::to_string(zones * m) + " clusters\n");
            const std::vector<UINT32> added = newZones(before, bulkPool().OwnedZones());
            ASSERT_EQ(added.size(), zones);
            EXPECT_EQ(bulk.allocated(), allocatedBefore + UINT64{zones} * m) << c.percent;
            for (const UINT32 zone : added) {
                EXPECT_TRUE(clusterpack::clusterAllocated(zone, 0));
                EXPECT_TRUE(clusterpack::clusterAllocated(zone, m - 1));
                EXPECT_EQ(m < n && clusterpack::clusterAllocated(zone, m), false);
                EXPECT_EQ(bulkPool().GetSpaceBitmapState(zone), c.spaceBit) << zone;
                expectFreeFrom(bulk, zone, m);
                marked.emplace_back(zone, m);
            }
        }
        // No allocation is handed a marked cluster.
        for (int i = 0; i < 4; ++i) {
            const clusterpack::Allocation taken = clusterpack::allocate(4096);
            ASSERT_EQ(taken.status.value, StatusCode::Success);
            for (const ClusterRun& run : taken.runs) {
                for (const auto& [zone, m] : marked) {
                    EXPECT_FALSE(run.startCluster.zone == zone && run.startCluster.cluster < m) << run;
                }
            }
        }
    });
}

TEST(ClusterManagerCommands, AllocZonesAndClustersTellsHowFarItGotWhenNoZoneIsLeft)
{
    clusterpack::onLoadedPack([] {
        clusterpack::takeFreeZones();
        const Reply reply = type({"allocZonesAndClusters", "1"});
        EXPECT_EQ(reply.result, -1);
        EXPECT_TRUE(reply.text.starts_with("Request to allocate 1 Zones with each zone's with 0% of clusters "
                                           "allocated\nError allocating Zones: "))
            << reply.text;
        EXPECT_NE(reply.text.find("\nPrior to this error we had already allocated 0 and 0 clusters\n"),
                  std::string::npos)
            << reply.text;
    });
}

TEST(ClusterManagerCommands, TransferZoneMovesEachZoneAndGoesOnPastAFailure)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        // Two zones in a row: the first stays BULK's.
        const UINT32 first = bulk.addZone();
        const UINT32 zone = bulk.addZone();
        ASSERT_EQ(zone, first + 1);
        const std::string z = std::to_string(zone);
        expectGolden({{"cmTransferZone", z, "trans"}, 0, "Transferring zone " + z + " from BULK to TRANS pool\n"});
        bool owned = false;
        ASSERT_EQ(transPool().OwnsZone(zone, owned).value, StatusCode::Success);
        EXPECT_TRUE(owned);

        // The zone before it is not TRANS's: its transfer fails, the next goes on.
        ASSERT_EQ(transPool().OwnsZone(first, owned).value, StatusCode::Success);
        ASSERT_FALSE(owned);
        const Reply reply = type({"cmTransferZone", std::to_string(first), "bulk", "2"});
        EXPECT_EQ(reply.result, 0);
        EXPECT_TRUE(reply.text.starts_with("Transferring 2 zones starting at zone " + std::to_string(first) +
                                           " from TRANS to BULK pool\nTransfer of zone " + std::to_string(first) +
                                           " failed, status = "))
            << reply.text;
        ASSERT_EQ(bulkPool().OwnsZone(zone, owned).value, StatusCode::Success);
        EXPECT_TRUE(owned);
    });
}

TEST(ClusterManagerCommands, ParseAsksThePoolNamedAndDefaultsToBulkAndUnknownTestWordsDoNothing)
{
    clusterpack::onLoadedPack([] {
        for (const Golden& golden : {
                 Golden{{"cmparse"},
                        0,
                        "Pool not specified - defaulting to bulk pool\nForcing immediate ClusterManager parse run of "
                        "bulk pool\n"},
                 Golden{{"cmparse", "trans"}, 0, "Forcing immediate ClusterManager parse run of trans pool\n"},
                 Golden{{"cmparse", "Bulk"}, 0, kUnrecognisedPool},
                 Golden{{"cmTest", "empty", "0"}, 0, ""},
                 Golden{{"cmTest", "nosuch"}, 0, ""},
             }) {
            expectGolden(golden);
        }
    });
}

TEST(ClusterManagerCommands, BulkTestsGiveBackEveryClusterTheyTook)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT64 before = bulk.allocated();
        for (const char* word : {"bulk", "bulkMT"}) {
            const Reply reply = type({"cmTest", word, "40"});
            EXPECT_EQ(reply.result, 0) << word;
            EXPECT_EQ(bulk.allocated(), before) << word;
        }
    });
}

} // namespace
