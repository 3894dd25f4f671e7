// Allocation from the BULK pool on a loaded pack: which runs a request is
// served by, what goes back to the buckets, the bits set in the cluster
// bitmap, the failures (too many runs, nothing under a zone limit, no
// zone left, a bitmap window that cannot be read), and allocations beside
// parses of their zone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/foundation/IOTracker.h"
#include "platform/vx/taskLib.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"
#include "tests/ixo/clustermanager/PoolZonesProbe.h"
#include "tests/support/ThreadRunner.h"

namespace {

using clusterpack::allAllocated;
using clusterpack::allocate;
using clusterpack::Allocation;
using clusterpack::kAnyRuns;
using clusterpack::kRunArray;
using clusterpack::oneClusterRuns;
using clusterpack::run;
using clusterpack::Runs;
using clusterpack::shapedZone;

// The cases of a run choice, in a zone Z of the pool: the runs filed, the
// request, the runs it returns and what the buckets hold afterwards.
struct ChoiceCase {
    const char* name;
    bool smallRuns;
    std::function<Runs(UINT32 zone)> filed;
    unsigned long clusters;
    std::function<Runs(UINT32 zone)> returned;
    // Held afterwards, in bucket order.
    std::function<Runs(UINT32 zone)> held;
};

Runs concat(Runs a, const Runs& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const ChoiceCase kChoices[] = {
    {"EightOfATwentyClusterRunFileTheTwelveBehind", false, [](UINT32 z) { return Runs{run(z, 100, 20)}; }, 8,
     [](UINT32 z) { return Runs{run(z, 100, 8)}; }, [](UINT32 z) { return Runs{run(z, 108, 12)}; }},
    {"FiveThousandFromThreeThousandAndTwoThousandOfTwentyFiveHundred", false,
     [](UINT32 z) {
         return Runs{run(z, 1000, 3000), run(z, 10000, 2500)};
     },
     5000,
     [](UINT32 z) {
         return Runs{run(z, 1000, 3000), run(z, 10000, 2000)};
     },
     [](UINT32 z) { return Runs{run(z, 12000, 500)}; }},
    // Small runs: the long run's front and three one-cluster runs, its tail
    // of 903 filed again.
    {"SmallRunsServeAHundredAsNinetySevenAndThreeOnes", true,
     [](UINT32 z) { return concat(oneClusterRuns(z, 0, 2001), Runs{run(z, 100000, 1000)}); }, 100,
     [](UINT32 z) {
         return Runs{run(z, 100000, 97), run(z, 0, 1), run(z, 2, 1), run(z, 4, 1)};
     },
     [](UINT32 z) { return concat(oneClusterRuns(z, 6, 1998), Runs{run(z, 100097, 903)}); }},
    // With small runs allowed but fewer than 2001 runs held, the long run
    // serves the request alone.
    {"FewRunsHeldServeAHundredFromTheLongRun", true,
     [](UINT32 z) { return concat(oneClusterRuns(z, 0, 3), Runs{run(z, 100000, 1000)}); }, 100,
     [](UINT32 z) { return Runs{run(z, 100000, 100)}; },
     [](UINT32 z) { return concat(oneClusterRuns(z, 0, 3), Runs{run(z, 100100, 900)}); }},
    // No run of the request's size: the longest shorter runs, one after
    // another, each tail after the first going back at once.
    {"FiveHundredSeventySixFromOneClusterRuns", false, [](UINT32 z) { return oneClusterRuns(z, 0, 580); }, 576,
     [](UINT32 z) { return oneClusterRuns(z, 0, 576); }, [](UINT32 z) { return oneClusterRuns(z, 1152, 4); }},
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class ClusterAllocChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ClusterAllocChoice, ReturnsTheRunsAndFilesWhatIsLeft)
{
    const ChoiceCase& c = GetParam();
    clusterpack::onLoadedPack([&] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = shapedZone(bulk);
        bulk.setSmallRuns(c.smallRuns);
        bulk.file(c.filed(zone));
        const UINT64 unallocated = bulk.unallocated();
        const UINT64 allocated = bulk.allocated();

        const Allocation got = allocate(c.clusters);

        ASSERT_EQ(got.status.value, StatusCode::Success);
        EXPECT_EQ(got.runs, c.returned(zone));
        EXPECT_EQ(bulk.heldRuns(), c.held(zone));
        EXPECT_TRUE(allAllocated(got.runs, true));
        EXPECT_TRUE(allAllocated(c.held(zone), false));
        EXPECT_EQ(bulk.allocated(), allocated + c.clusters);
        EXPECT_EQ(bulk.unallocated(), unallocated - c.clusters);
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, ClusterAllocChoice, ::testing::ValuesIn(kChoices),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClusterAlloc, ARequestNeedingMoreRunsThanAllowedFailsWithTheFirstRunStored)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = shapedZone(bulk);
        bulk.file({run(zone, 100, 20), run(zone, 200, 20)});
        const UINT64 allocated = bulk.allocated();

        const Allocation got = allocate(30, 1);

        EXPECT_EQ(got.status.value, StatusCode::CM_TooManyClusters);
        EXPECT_EQ(got.runs, (Runs{run(zone, 100, 20), run(0xDEAD, 0, 0)}));
        EXPECT_TRUE(allAllocated({run(zone, 100, 20), run(zone, 200, 20)}, false));
        EXPECT_EQ(bulk.allocated(), allocated);
    });
}

TEST(ClusterAlloc, NoRunUnderTheZoneLimitFailsAndPurgesTheRunsAbove)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = shapedZone(bulk);
        bulk.file({run(zone, 100, 20), run(zone, 300, 20)});

        const Allocation got = allocate(8, kAnyRuns, zone - 1);

        EXPECT_EQ(got.status.value, StatusCode::CM_ZeroClusters);
        EXPECT_EQ(bulk.heldRuns(), Runs{});
        EXPECT_EQ(bulk.poolClusters(), 0u);
    });
}

TEST(ClusterAlloc, ZeroClustersSucceedWithNoRunAndAreCounted)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = shapedZone(bulk);
        bulk.file({run(zone, 100, 20)});
        const UINT32 calls = bulk.allocCalls();

        const Allocation got = allocate(0);

        EXPECT_EQ(got.status.value, StatusCode::Success);
        EXPECT_EQ(got.runs, Runs{});
        EXPECT_EQ(bulk.allocCalls(), calls + 1);
        EXPECT_EQ(bulk.heldRuns(), Runs{run(zone, 100, 20)});
    });
}

TEST(ClusterAlloc, EmptyBucketsAddAZoneAndServeTheRequestFromIt)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 old = bulk.addZone();
        bulk.emptyBuckets();
        const UINT32 zones = bulk.zonesInUse();

        const Allocation got = allocate(8);

        ASSERT_EQ(got.status.value, StatusCode::Success);
        ASSERT_EQ(got.runs.size(), 1u);
        const UINT32 added = got.runs[0].startCluster.zone;
        EXPECT_NE(added, old);
        EXPECT_EQ(got.runs, Runs{run(added, 0, 8)});
        // The pool thread may add one more meanwhile: the emptied buckets
        // are below the low threshold.
        EXPECT_GE(bulk.zonesInUse(), zones + 1);
        EXPECT_TRUE(allAllocated(got.runs, true));
    });
}

TEST(ClusterAlloc, EmptyBucketsAndNoZoneLeftFailWithTheZoneFullStatus)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        shapedZone(bulk);

        const Allocation got = allocate(8);

        EXPECT_EQ(got.status.value, StatusCode::CM_ClusterZoneFull);
    });
}

TEST(ClusterAlloc, AllocationsTogetherHandOutEveryFreeClusterOnce)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = shapedZone(bulk);
        bulk.file({run(zone, 0, 4000)});

        Runs handedOut;
        for (unsigned long clusters : {1000ul, 1000ul, 1000ul, 1000ul}) {
            const Allocation got = allocate(clusters);
            ASSERT_EQ(got.status.value, StatusCode::Success);
            handedOut.insert(handedOut.end(), got.runs.begin(), got.runs.end());
        }

        EXPECT_EQ(handedOut,
                  (Runs{run(zone, 0, 1000), run(zone, 1000, 1000), run(zone, 2000, 1000), run(zone, 3000, 1000)}));
        EXPECT_EQ(allocate(1).status.value, StatusCode::CM_ClusterZoneFull);
    });
}

// A transaction holds the windows it has written back until it commits: its
// next allocation passes over the runs in them, as another's would, and
// they are free to take once it has committed.
TEST(ClusterAlloc, RunsInWindowsTheCallersTransactionHoldsArePassedOverUntilItCommits)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = bulk.addZone();
        const UINT32 other = shapedZone(bulk);
        bulk.file({run(zone, 0, 24), run(other, 0, 24)});
        ClusterManager& manager = *ClusterManager::GetInstance();
        ClusterManager::ClusterPool& pool = manager.GetPool(ClusterManager::CM_BULK_POOL);
        ClusterRun runs[kRunArray];
        unsigned long numRuns = 0;
        IOTracker iot(IOTracker::WRITE);
        ASSERT_EQ(pool.AllocateClusters(8, 0, kAnyRuns, numRuns, runs, iot).value, StatusCode::Success);
        ASSERT_EQ(Runs(runs, runs + numRuns), Runs{run(zone, 0, 8)});
        const IOTracker* const holders[] = {nullptr, &iot};
        for (const IOTracker* holder : holders) {
            EXPECT_EQ(manager.CheckBitmapRangeLock(run(zone, 8, 16), holder).value, StatusCode::CACHE_LockInUse);
            EXPECT_EQ(manager.CheckBitmapRangeLock(run(other, 0, 24), holder).value, StatusCode::Success);
        }
        ASSERT_EQ(pool.AllocateClusters(8, 0, kAnyRuns, numRuns, runs, iot).value, StatusCode::Success);
        EXPECT_EQ(Runs(runs, runs + numRuns), Runs{run(other, 0, 8)});
        ASSERT_EQ(iot.commit().value, StatusCode::Success);

        EXPECT_EQ(manager.CheckBitmapRangeLock(run(zone, 8, 16), &iot).value, StatusCode::Success);
        EXPECT_EQ(allocate(8).runs, Runs{run(zone, 8, 8)});
    });
}

// Another transaction's windows are known locked only to the cache: one
// pass asks it about each run in turn, under one hold of their segment's
// set, and takes the first run that no lock covers.
TEST(ClusterAlloc, RunsInWindowsAnotherTransactionHoldsArePassedOverForTheFirstFreeOne)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = bulk.addZone();
        const UINT32 other = shapedZone(bulk);
        bulk.file({run(zone, 0, 24), run(other, 0, 24)});
        ClusterManager::ClusterPool& pool = ClusterManager::GetInstance()->GetPool(ClusterManager::CM_BULK_POOL);
        ClusterRun runs[kRunArray];
        unsigned long numRuns = 0;
        IOTracker holder(IOTracker::WRITE);
        ASSERT_EQ(pool.AllocateClusters(8, 0, kAnyRuns, numRuns, runs, holder).value, StatusCode::Success);
        ASSERT_EQ(Runs(runs, runs + numRuns), Runs{run(zone, 0, 8)});

        IOTracker iot(IOTracker::WRITE);
        ASSERT_EQ(pool.AllocateClusters(8, 0, kAnyRuns, numRuns, runs, iot).value, StatusCode::Success);
        EXPECT_EQ(Runs(runs, runs + numRuns), Runs{run(other, 0, 8)});
        ASSERT_EQ(iot.commit().value, StatusCode::Success);
        ASSERT_EQ(holder.commit().value, StatusCode::Success);
        EXPECT_EQ(allocate(8).runs, Runs{run(zone, 8, 8)});
    });
}

TEST(ClusterAlloc, AWindowThatCannotBeReadLeavesNoRunOfTheCallAllocated)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = shapedZone(bulk);
        // Two runs in windows apart: the first window in the cache, the
        // second to be read from the disks, where the read fails.
        bulk.file({run(zone, 0, 20), run(zone, 100000, 20)});
        clusterpack::emptyBitmapCache();
        ASSERT_FALSE(clusterpack::clusterAllocated(zone, 0));
        const UINT64 allocated = bulk.allocated();

        std::vector<ClusterRun> runs(kRunArray);
        unsigned long numRuns = 0;
        IOTracker iot(IOTracker::WRITE);
        iot.mFlags |= IOTracker::kInjectedError;
        const StatusCode status = bulk.pool().AllocateClusters(40, 0, kAnyRuns, numRuns, runs.data(), iot);
        (void)iot.commit(); // what the failed call left in the tracker reaches the cache and the disks

        EXPECT_EQ(status.value, StatusCode::MediaError);
        EXPECT_TRUE(allAllocated({run(zone, 0, 20), run(zone, 100000, 20)}, false));
        EXPECT_EQ(bulk.allocated(), allocated);
    });
}

bool overlap(const ClusterRun& a, const ClusterRun& b)
{
    return a.startCluster.zone == b.startCluster.zone &&
           a.startCluster.cluster < b.startCluster.cluster + b.numberOfClusters &&
           b.startCluster.cluster < a.startCluster.cluster + a.numberOfClusters;
}

// An allocation cuts its first run short and files the tail again; a parse
// of that zone may start as soon as the allocation lets go of the parsing
// lock, and reads the tail free. Shaped so that a second filing shows: the
// first run is shorter than the free space it lies in (the parse files the
// tail with that space, as one run in another bucket), one cluster is
// taken a run, and the allocation's other 599 runs lie in a later zone,
// whose bits it sets after letting go of the first zone's window.
TEST(ClusterAlloc, ATailIsFiledOnceWhenItsZoneIsParsedMeanwhile)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 one = bulk.addZone();
        const UINT32 other = bulk.addZone();
        const UINT32 parsed = std::min(one, other);
        const UINT32 later = std::max(one, other);
        clusterpack::takeFreeZones();
        // Only this test parses: the pool thread's scans would parse beside it.
        PoolZonesProbe::Settle(bulk.pool());
        PoolZonesProbe::CapturedQueue queue(bulk.pool());
        // One cluster kept allocated: a zone found all free may be given back.
        bulk.emptyBuckets();
        bulk.file({run(parsed, 0, 1)});
        ASSERT_EQ(allocate(1).status.value, StatusCode::Success);
        bulk.setMaxClustersPerRun(1);

        constexpr UINT32 kRounds = 8;
        constexpr UINT32 kLong = 12288; // the extra bucket's shortest run
        constexpr UINT32 kRequest = 600;
        for (UINT32 round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            const UINT32 at = 1 + round * 2 * kLong;
            bulk.emptyBuckets();
            bulk.file({run(parsed, at, kLong), run(later, round * kRequest, 4000)});
            const UINT32 calls = bulk.allocCalls();
            Allocation got;
            {
                threadtest::Runner parser("tParse", 100, [&] {
                    while (bulk.allocCalls() == calls) {
                        vx::taskDelay(0);
                    }
                    UINT64 found = 0;
                    EXPECT_EQ(bulk.pool().ParseBulkClusterBitmap(parsed, false, found).value, StatusCode::Success);
                });
                got = allocate(kRequest);
            }
            ASSERT_EQ(got.status.value, StatusCode::Success);
            ASSERT_EQ(got.runs.front(), run(parsed, at, 1));

            Runs filed = bulk.heldRuns();
            std::sort(filed.begin(), filed.end());
            for (size_t i = 1; i < filed.size(); ++i) {
                ASSERT_FALSE(overlap(filed[i - 1], filed[i])) << filed[i - 1] << " and " << filed[i] << " both filed";
            }
        }
    });
}

TEST(ClusterAllocWidening, FewerWindowsWidenPastSeventyTwoRunsAndNoneFromFiveHundredSeventy)
{
    const struct {
        UINT32 runs;
        UINT32 widened;
    } cases[] = {{1, 1}, {72, 72}, {73, 71}, {79, 71}, {80, 70}, {569, 1}, {570, 0}, {576, 0}, {1156, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(ClusterPoolShaper::runsToWiden(c.runs), c.widened) << c.runs << " runs";
    }
}

} // namespace
