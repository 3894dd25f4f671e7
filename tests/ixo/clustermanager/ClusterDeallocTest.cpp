// Deallocation on a loaded pack: freed runs are cleared in the cluster
// bitmap, filed back with the BULK pool (merged with free neighbours) or
// only counted for a TRANS zone, and a list holding a run already free
// still frees and gives back the others; the caller always hears Success.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/foundation/IOTracker.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"
#include "tests/ixo/clustermanager/PoolZonesProbe.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/ThreadRunner.h"

namespace {

using clusterpack::allAllocated;
using clusterpack::allocate;
using clusterpack::run;
using clusterpack::Runs;
using clusterpack::shapedZone;

ClusterManager& manager() { return *ClusterManager::GetInstance(); }

StatusCode deallocate(const Runs& runs)
{
    IOTracker iot(IOTracker::WRITE);
    const StatusCode status = manager().DeallocateClusterRuns(runs.data(), runs.size(), iot, nullptr, false);
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
    return status;
}

UINT32 globalErrors(GlobalErrorTracker::errorType type) { return ErrorPolicy::GetInstance()->globalErrorCount(type); }

void setBits(const ClusterRun& r)
{
    IOTracker iot(IOTracker::WRITE);
    ASSERT_EQ(manager().SetClusterState(r, true, iot).value, StatusCode::Success);
    ASSERT_EQ(iot.commit().value, StatusCode::Success);
}

// The runs filed and allocated one by one, each from a bucket of its own.
void allocateEach(ClusterPoolShaper& bulk, const Runs& runs)
{
    for (const ClusterRun& r : runs) {
        bulk.file({r});
        ASSERT_EQ(allocate(r.numberOfClusters).runs, Runs{r});
    }
}

TEST(ClusterDealloc, ABulkRunIsFiledBackMergedWithItsFreeNeighbours)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = shapedZone(bulk);
        allocateEach(bulk, {run(zone, 100, 30)});
        bulk.file({run(zone, 0, 100), run(zone, 130, 100)});
        const UINT64 allocated = bulk.allocated();
        const UINT64 unallocated = bulk.unallocated();
        const UINT64 freed = bulk.totalFreed();
        const UINT32 calls = bulk.deallocCalls();

        EXPECT_EQ(deallocate({run(zone, 100, 30)}).value, StatusCode::Success);

        EXPECT_EQ(bulk.heldRuns(), Runs{run(zone, 0, 230)});
        EXPECT_TRUE(allAllocated({run(zone, 100, 30)}, false));
        EXPECT_EQ(bulk.allocated(), allocated - 30);
        EXPECT_EQ(bulk.unallocated(), unallocated + 30);
        EXPECT_EQ(bulk.totalFreed(), freed + 30);
        EXPECT_EQ(bulk.deallocCalls(), calls + 1);
    });
}

TEST(ClusterDealloc, ATransRunIsClearedAndCountedButFiledWithNoPool)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper trans(ClusterManager::CM_TRANS_POOL);
        UINT32 zone = 0;
        ASSERT_EQ(trans.pool().AddNewZone(&zone, -1).value, StatusCode::Success);
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        shapedZone(bulk);
        // The TRANS pool's own allocation path is not needed here: the bits
        // are set as an allocation would set them.
        setBits(run(zone, 100, 30));
        const UINT64 allocated = trans.allocated();
        const UINT64 unallocated = trans.unallocated();
        const UINT32 transRuns = trans.poolRuns();

        EXPECT_EQ(deallocate({run(zone, 100, 30)}).value, StatusCode::Success);

        EXPECT_TRUE(allAllocated({run(zone, 100, 30)}, false));
        EXPECT_EQ(trans.allocated(), allocated - 30);
        EXPECT_EQ(trans.unallocated(), unallocated + 30);
        EXPECT_EQ(trans.poolRuns(), transRuns);
        EXPECT_EQ(bulk.heldRuns(), Runs{});
    });
}

// The free counts its clusters with the zone's owner before its caller
// commits, and until then its dirty window keeps out a transfer of the
// zone, which counts the zone's bits under a window over the whole zone:
// the freed clusters reach the BULK pool as free ones, counted once.
TEST(ClusterDealloc, ATransRunFreedWhileItsZoneMovesToBulkIsCountedByOnePoolOnce)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper trans(ClusterManager::CM_TRANS_POOL);
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        UINT32 zone = 0;
        ASSERT_EQ(trans.pool().AddNewZone(&zone, -1).value, StatusCode::Success);
        shapedZone(bulk);
        setBits(run(zone, 100, 30));
        const UINT64 clusters = manager().GetClustersPerZone();

        const Runs freed{run(zone, 100, 30)};
        IOTracker iot(IOTracker::WRITE);
        ASSERT_EQ(manager().DeallocateClusterRuns(freed.data(), 1, iot, nullptr, false).value, StatusCode::Success);
        const UINT64 transAllocated = trans.allocated();
        const UINT64 transUnallocated = trans.unallocated();
        const UINT64 bulkAllocated = bulk.allocated();
        const UINT64 bulkUnallocated = bulk.unallocated();
        {
            threadtest::Runner mover("tTransferTest", 100, [&] {
                EXPECT_EQ(trans.pool().TransferZoneToPool(zone, ClusterManager::CM_BULK_POOL, false).value,
                          StatusCode::Success);
            });
            ASSERT_TRUE(testwait::eventually([&] { return PoolZonesProbe::TrimmingZone(trans.pool()) == zone; }));
            bool owned = false;
            EXPECT_EQ(trans.pool().OwnsZone(zone, owned).value, StatusCode::Success);
            EXPECT_TRUE(owned) << "the zone waits for the free's commit";
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
        }

        EXPECT_TRUE(allAllocated(freed, false));
        EXPECT_EQ(trans.allocated(), transAllocated);
        EXPECT_EQ(trans.unallocated(), transUnallocated - clusters);
        EXPECT_EQ(bulk.allocated(), bulkAllocated) << "the freed clusters moved as free ones";
        EXPECT_EQ(bulk.unallocated(), bulkUnallocated + clusters);
    });
}

TEST(ClusterDealloc, ARunAlreadyFreeIsReportedWhileTheOthersAreFreedAndGivenBack)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = shapedZone(bulk);
        // Bitmap windows apart, the run found partly free first.
        allocateEach(bulk, {run(zone, 100, 20), run(zone, 200000, 20)});
        ASSERT_EQ(deallocate({run(zone, 100, 10)}).value, StatusCode::Success);
        ASSERT_EQ(bulk.heldRuns(), Runs{run(zone, 100, 10)});
        const UINT64 allocated = bulk.allocated();
        const UINT64 unallocated = bulk.unallocated();
        const UINT32 reports = globalErrors(GlobalErrorTracker::CLUSTER_ALREADY_DEALLOCATED);

        EXPECT_EQ(deallocate({run(zone, 100, 20), run(zone, 200000, 20)}).value, StatusCode::Success);

        EXPECT_TRUE(allAllocated({run(zone, 100, 20), run(zone, 200000, 20)}, false));
        // The faulty run is left to the parser; the other goes back.
        EXPECT_EQ(bulk.heldRuns(), (Runs{run(zone, 100, 10), run(zone, 200000, 20)}));
        // What was cleared counts as freed: half of the first run, the second.
        EXPECT_EQ(bulk.allocated(), allocated - 30);
        EXPECT_EQ(bulk.unallocated(), unallocated + 30);
        EXPECT_EQ(globalErrors(GlobalErrorTracker::CLUSTER_ALREADY_DEALLOCATED), reports + 1);
    });
}

TEST(ClusterDealloc, AFreeOfARunWithNoPoolAnswersSuccess)
{
    clusterpack::onLoadedPack([] {
        UINT32 zone = 0;
        {
            IOTracker iot(IOTracker::WRITE);
            ASSERT_EQ(ZoneManager::GetInstance()->AllocateZone(zone, iot, false).value, StatusCode::Success);
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
        }
        setBits(run(zone, 100, 30));
        const UINT32 reports = globalErrors(GlobalErrorTracker::ZONE_WITH_UNKNOWN_CLUSTER_POOL);

        EXPECT_EQ(deallocate({run(zone, 100, 30)}).value, StatusCode::Success);

        EXPECT_GT(globalErrors(GlobalErrorTracker::ZONE_WITH_UNKNOWN_CLUSTER_POOL), reports);
    });
}

// As the defragmenter frees: its transaction holds the run's bitmap window.
TEST(ClusterDealloc, ReturnClustersFreesInTheCallersTransactionAndAnswersSuccessForADoubleFree)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = shapedZone(bulk);
        bulk.file({run(zone, 100, 20)});
        Runs runs{run(zone, 100, 20)};
        ASSERT_EQ(allocate(20).runs, runs);
        const UINT32 reports = globalErrors(GlobalErrorTracker::CLUSTER_ALREADY_DEALLOCATED);

        for (unsigned time = 1; time <= 2; ++time) {
            IOTracker iot(IOTracker::WRITE);
            const auto window = ClusterPoolShaper::holdWindow(runs[0], iot);
            EXPECT_EQ(manager().ReturnClusters(runs.data(), 1, iot).value, StatusCode::Success) << time;
            window->Release();
            EXPECT_EQ(iot.commit().value, StatusCode::Success);
        }

        // The second free found the run free already: reported, and
        // the run not filed twice.
        EXPECT_EQ(globalErrors(GlobalErrorTracker::CLUSTER_ALREADY_DEALLOCATED), reports + 1);
        EXPECT_TRUE(allAllocated(runs, false));
        EXPECT_EQ(bulk.heldRuns(), runs);
    });
}

TEST(ClusterDealloc, AFreeWhoseWindowCannotBeReadAnswersSuccessAndLeavesTheRunAllocated)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = shapedZone(bulk);
        allocateEach(bulk, {run(zone, 100000, 20)});
        clusterpack::emptyBitmapCache();
        const UINT64 allocated = bulk.allocated();

        const Runs runs{run(zone, 100000, 20)};
        IOTracker iot(IOTracker::WRITE);
        iot.mFlags |= IOTracker::kInjectedError;
        EXPECT_EQ(manager().DeallocateClusterRuns(runs.data(), 1, iot, nullptr, false).value, StatusCode::Success);
        (void)iot.commit(); // what the failed free left in the tracker reaches the cache and the disks

        EXPECT_TRUE(allAllocated(runs, true));
        EXPECT_EQ(bulk.allocated(), allocated);
        EXPECT_EQ(bulk.heldRuns(), Runs{});
    });
}

// A run read from a broken CAT entry may name clusters past its zone's
// end: their bits are no cluster's, or the next zone's. Such a run is left
// alone, neither freed nor filed, while the rest of the list is freed.
TEST(ClusterDealloc, ARunPastItsZonesEndIsLeftOutAndTheOthersAreFreed)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = shapedZone(bulk);
        const UINT32 clusters = static_cast<UINT32>(manager().GetClustersPerZone());
        // The zone's bitmap ends in bits of no cluster; the next zone's follows.
        const UINT32 bitmapEnd = 8 * manager().ClusterBitmaps().GetZoneBitmapStride();
        ASSERT_LT(clusters, bitmapEnd);
        const ClusterRun last = run(zone, clusters - 8, 8);
        const ClusterRun next = run(zone + 1, 0, 8);
        const ClusterRun good = run(zone, 100, 20);
        allocateEach(bulk, {last, good});
        setBits(next);
        const UINT64 allocated = bulk.allocated();
        const struct {
            const char* what;
            ClusterRun run;
        } cases[] = {
            {"a run in the bits past the zone's clusters", run(zone, clusters, 8)},
            {"a run in the next zone's bitmap", run(zone, bitmapEnd, 8)},
            {"a run running into the next zone's bitmap", run(zone, clusters - 8, bitmapEnd - clusters + 16)},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(deallocate({c.run, good}).value, StatusCode::Success) << c.what;

            EXPECT_TRUE(allAllocated({next, last}, true)) << c.what;
            EXPECT_TRUE(allAllocated({good}, false)) << c.what;
            EXPECT_EQ(bulk.heldRuns(), Runs{good}) << c.what;
            EXPECT_EQ(bulk.allocated(), allocated - good.numberOfClusters) << c.what;
            ASSERT_EQ(allocate(good.numberOfClusters).runs, Runs{good}) << c.what;
        }
    });
}

// What the report says of a zone by which pools own it and which pool's
// update failed (2: both), before the zone's table entry.
TEST(ClusterDealloc, TheZoneReportSaysWhichPoolsOwnTheZone)
{
    const std::string both = " is in both TRANS and BULK bitmaps";
    const std::string neither = " is in neither TRANS and BULK bitmaps";
    const std::string notBulk = " is not in expected BULK bitmaps";
    const std::string notTrans = " is not in expected TRANS bitmaps";
    const std::string notPreparsed = " is not in expected TRANS preparse";
    const struct {
        bool bulk;
        bool trans;
        ClusterManager::CM_POOL pool;
        std::vector<std::string> said;
    } cases[] = {
        {true, true, ClusterManager::CM_BULK_POOL, {both}},
        {false, false, ClusterManager::CM_BULK_POOL, {neither, notBulk}},
        {true, false, ClusterManager::CM_TRANS_POOL, {notTrans, notPreparsed}},
        {false, true, ClusterManager::CM_TRANS_POOL, {notPreparsed}},
        {false, true, ClusterManager::CM_POOL_COUNT, {}},
    };
    const std::string all[] = {both, neither, notBulk, notTrans, notPreparsed};
    clusterpack::onLoadedPack([&] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        ClusterPoolShaper trans(ClusterManager::CM_TRANS_POOL);
        for (const auto& c : cases) {
            UINT32 zone = 0;
            IOTracker iot(IOTracker::WRITE);
            ASSERT_EQ(ZoneManager::GetInstance()->AllocateZone(zone, iot, false).value, StatusCode::Success);
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
            if (c.bulk) {
                bulk.markOwned(zone);
            }
            if (c.trans) {
                trans.markOwned(zone);
            }
            std::ostringstream entry;
            ZoneManager::GetInstance()->DumpZoneTableEntry(zone, entry);

            const std::string out = testconsole::consoleOf([&] { manager().CheckZoneOnErr(zone, c.pool, false); });

            const std::string prefix = "CheckZoneOnErr: zone=" + std::to_string(zone);
            std::vector<std::string> inOrder;
            for (const std::string& text : c.said) {
                inOrder.push_back(prefix + text);
            }
            // Console lines carry a time stamp each: the entry's first line.
            inOrder.push_back(testconsole::linesOf(entry.str()).at(0));
            testconsole::expectInOrder(out, inOrder);
            for (const std::string& text : all) {
                if (std::find(c.said.begin(), c.said.end(), text) == c.said.end()) {
                    EXPECT_EQ(out.find(prefix + text), std::string::npos) << out;
                }
            }
        }
    });
}

} // namespace
