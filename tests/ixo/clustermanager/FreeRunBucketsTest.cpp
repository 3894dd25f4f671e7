/*
 * Exercises how a cluster pool files free runs into length buckets, picks a bucket for a request,
 * evicts and combines runs, and reports its contents. The fixture gives each test a pool whose
 * state lock is already held and whose zone requests land in a queue the test can count.
 * Table-driven tests build a fresh pool per case and take that pool's lock themselves, since the
 * fixture's lock covers its own pool. Results are read back bucket by bucket and compared with
 * literal lists, and the pool's run and cluster counts are often checked against the same
 * contents.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/layout/Defragmenter.h"
#include "platform/vx/msgQLib.h"
#include "tests/ixo/clustermanager/FreeRunPoolProbe.h"
#include "tests/support/DataBufferPools.h"

namespace {

using Pool = ClusterManager::ClusterPool;
using Probe = FreeRunPoolProbe;

// A run together with the bucket it was found in, so one comparison checks both the filing and the
// extent. The defaulted equality is what lets whole vectors of these be compared.
struct Held {
    UINT32 bucket;
    ClusterRun run;
    bool operator==(const Held&) const = default;
};

// Lets gtest print a readable entry when a comparison fails: run(2, 90, 22) in bucket 4 shows as
// "bucket 4: 2/90+22".
std::ostream& operator<<(std::ostream& os, const Held& held)
{
    return os << "bucket " << held.bucket << ": " << held.run.startCluster.zone << "/" << held.run.startCluster.cluster
              << "+" << held.run.numberOfClusters;
}

// The third argument is a length, not a last cluster: run(2, 100, 10) covers clusters 100 to 109.
ClusterRun run(UINT32 zone, UINT32 first, UINT32 count) { return {{zone, first}, count}; }

// A BULK pool of its own, on 4 KiB clusters, whose state lock the test
// holds as the pool's callers do.
class FreeRunBucketsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(databufferpools::poolsReady()); }
    void SetUp() override
    {
        // 12 bits give 4096-byte clusters. The sizes expected from the dump depend on this, as 20
        // clusters must come out as 80 KiB.
        if (SystemDrivePackInfo.mClusterSize != 4096) {
            SystemDrivePackInfo.SetClusterSizeBits(12);
        }
        Probe::Queue(pool) = vx::msgQCreate(16, sizeof(ClusterManager::CMREQUEST), 0);
        ASSERT_NE(Probe::Queue(pool), nullptr);
        Probe::StateLock(pool).LockExclusive();
    }
    void TearDown() override
    {
        Probe::StateLock(pool).LockRelease();
        // The defragmenter is a shared instance, so a policy set by one test would otherwise carry
        // over into the next.
        Defragmenter::GetInstance()->mCurrentPolicy = Defragmenter::PolicyNone;
        (void)vx::msgQDelete(Probe::Queue(pool));
        // The pool member outlives TearDown, so it must not keep the id of a deleted queue.
        Probe::Queue(pool) = nullptr;
    }

    void file(std::initializer_list<ClusterRun> runs)
    {
        for (const ClusterRun& r : runs) {
            pool.AddFreeRunInternal(r);
        }
    }
    // Entries come out by ascending bucket, then in the bucket's own order, which is by zone and
    // then first cluster. Expected lists have to be written in that order, not in the order of
    // filing.
    std::vector<Held> held() const
    {
        std::vector<Held> all;
        for (UINT32 bucket = 0; bucket < Pool::maxClusterBuckets; ++bucket) {
            for (const ClusterRun& r : pool.FreeRuns(bucket)) {
                all.push_back({bucket, r});
            }
        }
        return all;
    }
    // The pool's two counts agree with what its buckets hold.
    void expectCountsMatch() const
    {
        const std::vector<Held> all = held();
        UINT64 clusters = 0;
        for (const Held& h : all) {
            clusters += h.run.numberOfClusters;
        }
        EXPECT_EQ(pool.PoolRuns(), all.size());
        EXPECT_EQ(pool.PoolClusters(), clusters);
    }
    // Counts the requests still waiting in the queue. Nothing here consumes them, so they add up
    // until a test receives them.
    int zoneRequests() { return vx::msgQNumMsgs(Probe::Queue(pool)); }

    Pool pool;
};

TEST_F(FreeRunBucketsTest, EachLengthGoesToItsBucket)
{
    // The lengths sit on bucket edges. Up to bucket 9 each bucket starts at a power of two, so 7
    // goes to 2 and 8 to 3. Bucket 10 is wider, from 1024 to 12287, and bucket 11 takes everything
    // from 12288 up.
    const struct {
        UINT32 length;
        UINT32 bucket;
    } cases[] = {{1, 0},    {2, 1},     {3, 1},      {4, 2},      {7, 2},     {8, 3},
                 {1023, 9}, {1024, 10}, {12287, 10}, {12288, 11}, {49152, 11}};
    for (const auto& c : cases) {
        EXPECT_EQ(Pool::BucketOfRun(c.length), c.bucket) << c.length << " clusters";
    }
}

TEST_F(FreeRunBucketsTest, LocateBucketChoosesByRequestAndAsksForAZoneWhenShort)
{
    // A zone is requested when the search has to settle for a bucket below the one it started
    // from. For 1500 clusters the search starts at 11, because bucket 10 may hold runs as short as
    // 1024; finding only the 2000-cluster run, it returns 10 and queues one request. With small
    // runs allowed the search starts at 10, so settling there queues nothing.
    const struct {
        const char* name;
        std::vector<UINT32> lengths; // one run each, in zones 2, 3, ...
        UINT32 count;
        bool smallRuns;
        UINT32 bucket;
        int zoneRequests;
    } cases[] = {
        {"one cluster from a higher bucket", {8}, 1, false, 3, 0},
        {"1000 from bucket 9 when 10 and 11 are empty", {600}, 1000, false, 9, 1},
        {"1500 starts at 11 and falls back to 10", {2000}, 1500, false, 10, 1},
        {"576 is a maximal request", {2000, 20000}, 576, false, 11, 0},
        {"576 with small runs starts at 10", {2000, 20000}, 576, true, 10, 0},
        {"with small runs a request beyond every bucket starts at 10", {5000}, 20000, true, 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pool probe;
        // The local pool borrows the fixture's queue so that zoneRequests() sees what it sends.
        Probe::Queue(probe) = Probe::Queue(pool);
        Probe::UseSmallRuns(probe) = c.smallRuns;
        Probe::StateLock(probe).LockExclusive();
        UINT32 zone = 2;
        for (UINT32 length : c.lengths) {
            probe.AddFreeRunInternal(run(zone++, 0, length));
        }
        // 99 is no valid bucket, so a call that reports success without setting the result fails
        // the check below.
        UINT32 bucket = 99;
        EXPECT_EQ(probe.LocateBucket(c.count, bucket, 0).value, StatusCode::Success);
        EXPECT_EQ(bucket, c.bucket);
        EXPECT_EQ(zoneRequests(), c.zoneRequests);
        Probe::StateLock(probe).LockRelease();
        Probe::Queue(probe) = nullptr;
        // Empties the shared queue so the next case counts from zero. The fatal assertion also
        // ends the loop if a receive fails, which would otherwise repeat forever.
        while (zoneRequests() > 0) {
            ClusterManager::CMREQUEST request;
            ASSERT_GT(vx::msgQReceive(Probe::Queue(pool), reinterpret_cast<char*>(&request), sizeof request, NO_WAIT),
                      0);
        }
    }
}

TEST_F(FreeRunBucketsTest, LocateBucketFailsOnlyWhenEveryBucketIsEmpty)
{
    UINT32 bucket = 0;
    EXPECT_EQ(pool.LocateBucket(8, bucket, 0).value, StatusCode::CM_ZeroClusters);
    file({run(4, 0, 1)});
    // Success promises a non-empty bucket, not a run long enough: a single cluster answers a
    // request for 4000.
    EXPECT_EQ(pool.LocateBucket(4000, bucket, 0).value, StatusCode::Success);
    EXPECT_EQ(bucket, 0u);
}

TEST_F(FreeRunBucketsTest, AZoneLimitedSearchPurgesRunsAboveTheLimitUnlessCompactionNeedsThem)
{
    // The pool holds three runs, 81 clusters in all. A low threshold of 100 is therefore not met
    // and forced compaction keeps the runs, while a threshold of 0 leaves them open to purging.
    const struct {
        const char* name;
        Defragmenter::DefragmenterPolicy policy;
        UINT32 lowThreshold;
        size_t runsLeft;
    } cases[] = {
        {"purged", Defragmenter::PolicyNone, 0, 1},
        {"purged while the pool stays above Low", Defragmenter::PolicyForcedCompaction, 0, 1},
        {"kept by forced compaction near Low", Defragmenter::PolicyForcedCompaction, 100, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pool probe;
        Probe::LowThreshold(probe) = c.lowThreshold;
        Defragmenter::GetInstance()->mCurrentPolicy = c.policy;
        Probe::StateLock(probe).LockExclusive();
        // Bucket 5 only above the limit; bucket 0 has one at it.
        for (const ClusterRun& r : {run(9, 0, 40), run(12, 0, 40), run(5, 7, 1)}) {
            probe.AddFreeRunInternal(r);
        }
        UINT32 bucket = 0;
        // The limit is inclusive: the run in zone 5 qualifies under a limit of 5. The search
        // starts at bucket 5, finds only zones 9 and 12 there, and moves down to bucket 0.
        EXPECT_EQ(probe.LocateBucket(32, bucket, 5).value, StatusCode::Success);
        EXPECT_EQ(bucket, 0u);
        EXPECT_EQ(probe.PoolRuns(), c.runsLeft);
        // One run is the single cluster in bucket 0, which survives in every case, so bucket 5
        // holds the remainder: none or two.
        EXPECT_EQ(probe.FreeRuns(5).size(), c.runsLeft - 1);
        Probe::StateLock(probe).LockRelease();
    }
}

TEST_F(FreeRunBucketsTest, AZoneLimitedSearchWithNothingAtOrBelowTheLimitFailsWithoutAskingForAZone)
{
    file({run(9, 0, 2000), run(12, 0, 30)});
    UINT32 bucket = 0;
    // Both runs lie above zone 8, so the failing search also empties the pool. Unlike a search
    // without a limit that comes up short, it queues no request.
    EXPECT_EQ(pool.LocateBucket(20000, bucket, 8).value, StatusCode::CM_ZeroClusters);
    EXPECT_TRUE(held().empty());
    expectCountsMatch();
    EXPECT_EQ(zoneRequests(), 0);
}

TEST_F(FreeRunBucketsTest, AtTheRunCapSmallRunsGiveWayOnlyToLongerOnes)
{
    // The cases fit one rule: a newcomer needs at least twice the smallest bucket's starting
    // length. Against bucket 1, which starts at 2, a run of 3 is short of 4. Against bucket 10,
    // 2047 is short of 2048, although both lengths belong to bucket 10 themselves.
    const struct {
        const char* name;
        UINT32 fillLength; // of the 4,000 runs held
        UINT32 returned;
        bool admitted;
    } cases[] = {
        {"a one-cluster run is dropped", 1, 1, false},
        {"3 clusters do not displace bucket 1", 2, 3, false},
        {"3 clusters displace bucket 0", 1, 3, true},
        {"bucket 10 gives way only to 2,048 or more", 1024, 2047, false},
        {"2,048 clusters displace bucket 10", 1024, 2048, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pool probe;
        Probe::StateLock(probe).LockExclusive();
        for (UINT32 i = 0; i < 4000; ++i) {
            // Each run gets its own zone, so none counts as a duplicate and zone 10 is the first
            // in order.
            probe.AddFreeRunInternal(run(10 + i, 0, c.fillLength));
        }
        probe.AddFreeRunInternal(run(5, 0, c.returned));
        const UINT32 bucket = Pool::BucketOfRun(c.returned);
        EXPECT_EQ(probe.FreeRuns(bucket).count(run(5, 0, c.returned)), c.admitted ? 1u : 0u);
        // The count stays at the cap either way: the newcomer is dropped, or it replaces exactly
        // one run. With 2048 clusters both share bucket 10 and zone 5 sorts first, so room has to
        // be made before the newcomer is filed, or it would evict itself.
        EXPECT_EQ(probe.PoolRuns(), 4000u);
        const UINT32 fillBucket = Pool::BucketOfRun(c.fillLength);
        // The first run (lowest zone) of the smallest bucket made room.
        EXPECT_EQ(probe.FreeRuns(fillBucket).count(run(10, 0, c.fillLength)), c.admitted ? 0u : 1u);
        Probe::StateLock(probe).LockRelease();
    }
}

TEST_F(FreeRunBucketsTest, ALongFreeStretchIsFiledInPiecesOf49152)
{
    // The third argument is the last cluster, inclusive, so this is 100000 clusters: two pieces of
    // 49152 and a rest of 1696 starting at 98304. The rest falls in bucket 10 and is therefore
    // listed first.
    pool.AddFreeRun(3, 0, 99999, false, false, false);
    EXPECT_EQ(held(),
              (std::vector<Held>{{10, run(3, 98304, 1696)}, {11, run(3, 0, 49152)}, {11, run(3, 49152, 49152)}}));
    expectCountsMatch();
}

TEST_F(FreeRunBucketsTest, AReturnedRunCombinesWithTheTouchingRunsItIsAskedTo)
{
    // Hits count the runs absorbed on each side, not the calls. In the later-bucket case 100+10
    // takes in 110+2, then touches 112+8 and takes that too, giving 20 clusters and two next hits.
    // In the last case 40000, 10000 and 10000 join into 60000, which is then cut at 49152, leaving
    // 10848.
    const struct {
        const char* name;
        std::vector<ClusterRun> held;
        ClusterRun returned;
        bool prev, next;
        std::vector<Held> after;
        UINT32 prevHits, nextHits;
    } cases[] = {
        {"both sides", {run(2, 90, 10), run(2, 110, 2)}, run(2, 100, 10), true, true, {{4, run(2, 90, 22)}}, 1, 1},
        {"previous side only",
         {run(2, 90, 10), run(2, 110, 2)},
         run(2, 100, 10),
         true,
         false,
         {{1, run(2, 110, 2)}, {4, run(2, 90, 20)}},
         1,
         0},
        {"next side only",
         {run(2, 90, 10), run(2, 110, 2)},
         run(2, 100, 10),
         false,
         true,
         {{3, run(2, 90, 10)}, {3, run(2, 100, 12)}},
         0,
         1},
        {"not asked",
         {run(2, 90, 10)},
         run(2, 100, 10),
         false,
         false,
         {{3, run(2, 90, 10)}, {3, run(2, 100, 10)}},
         0,
         0},
        {"touching runs of another zone stay apart",
         {run(1, 90, 10), run(3, 0, 5)},
         run(2, 100, 10),
         true,
         true,
         {{2, run(3, 0, 5)}, {3, run(1, 90, 10)}, {3, run(2, 100, 10)}},
         0,
         0},
        {"a run not touching stays apart",
         {run(2, 80, 10), run(2, 111, 4)},
         run(2, 100, 10),
         true,
         true,
         {{2, run(2, 111, 4)}, {3, run(2, 80, 10)}, {3, run(2, 100, 10)}},
         0,
         0},
        {"the grown run meets the next of a later bucket",
         {run(2, 110, 2), run(2, 112, 8)},
         run(2, 100, 10),
         false,
         true,
         {{4, run(2, 100, 20)}},
         0,
         2},
        {"the combined run is cut into pieces",
         {run(2, 0, 40000), run(2, 50000, 10000)},
         run(2, 40000, 10000),
         true,
         true,
         {{10, run(2, 49152, 10848)}, {11, run(2, 0, 49152)}},
         1,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pool probe;
        Probe::StateLock(probe).LockExclusive();
        for (const ClusterRun& r : c.held) {
            probe.AddFreeRunInternal(r);
        }
        const ClusterRun& r = c.returned;
        // Start plus length is one past the run, while the call takes the last cluster: 100 + 10 -
        // 1 = 109.
        probe.AddFreeRun(r.startCluster.zone, r.startCluster.cluster, r.startCluster.cluster + r.numberOfClusters - 1,
                         c.prev, c.next, false);
        std::vector<Held> all;
        UINT64 clusters = 0;
        for (UINT32 bucket = 0; bucket < Pool::maxClusterBuckets; ++bucket) {
            for (const ClusterRun& h : probe.FreeRuns(bucket)) {
                all.push_back({bucket, h});
                clusters += h.numberOfClusters;
            }
        }
        EXPECT_EQ(all, c.after);
        EXPECT_EQ(probe.PoolRuns(), all.size());
        EXPECT_EQ(probe.PoolClusters(), clusters);
        EXPECT_EQ(Probe::CombinePrevHits(probe), c.prevHits);
        EXPECT_EQ(Probe::CombineNextHits(probe), c.nextHits);
        // One attempt is counted per call that asks for either side, even when no neighbour is
        // found.
        EXPECT_EQ(Probe::CombineAttempts(probe), c.prev || c.next ? 1u : 0u);
        Probe::StateLock(probe).LockRelease();
    }
}

TEST_F(FreeRunBucketsTest, RunsOfZonesBeingTrimmedOrParsedAreRefused)
{
    // The two calls for zone 8 differ only in their last argument: true gets a run past the
    // parsing check, but does not help for zone 7, which is being trimmed.
    Probe::TrimmingZone(pool) = 7;
    Probe::ParsingZone(pool) = 8;
    pool.AddFreeRun(7, 0, 99, false, true); // trimming refuses even the parser
    pool.AddFreeRun(8, 0, 99, false, false);
    EXPECT_TRUE(held().empty());
    pool.AddFreeRun(8, 0, 99, false, true);
    EXPECT_EQ(held(), (std::vector<Held>{{6, run(8, 0, 100)}}));
    expectCountsMatch();
}

TEST_F(FreeRunBucketsTest, TheTransPoolKeepsNoRunInTheBuckets)
{
    Probe::PoolNumber(pool) = ClusterManager::CM_TRANS_POOL;
    pool.AddFreeRun(4, 0, 999, false, false);
    EXPECT_TRUE(held().empty());
}

TEST_F(FreeRunBucketsTest, EvictionTakesTheFirstRunOfTheLowestNonEmptyBucket)
{
    // The lengths 3 and 2 share bucket 1, where zone 1 comes before zone 2 although it was filed
    // later. The 900-cluster run starts at a lower cluster of zone 1, yet stays, because the
    // bucket decides first.
    file({run(2, 0, 3), run(1, 50, 2), run(1, 10, 900)});
    pool.EvictSmallestRun();
    EXPECT_EQ(held(), (std::vector<Held>{{1, run(2, 0, 3)}, {9, run(1, 10, 900)}}));
    expectCountsMatch();
    pool.EvictSmallestRun();
    pool.EvictSmallestRun();
    pool.EvictSmallestRun(); // empty: nothing changes
    EXPECT_TRUE(held().empty());
    expectCountsMatch();
}

TEST_F(FreeRunBucketsTest, ARunAlreadyHeldIsNotFiledTwice)
{
    // Within a bucket a run is identified by its start, so the second one is refused despite its
    // different length, and the counts must not grow by its 2 clusters.
    file({run(2, 0, 3), run(2, 0, 2)}); // one bucket
    EXPECT_EQ(held(), (std::vector<Held>{{1, run(2, 0, 3)}}));
    expectCountsMatch();
}

TEST_F(FreeRunBucketsTest, TheDumpListsNonEmptyBucketsWithTheirLengthRanges)
{
    std::ostringstream empty;
    pool.DumpBuckets(empty);
    EXPECT_EQ(empty.str(), "DumpBuckets(): maxClusterBuckets=12\n");

    // Bucket 4 spans 16 to 31 clusters, printed as 64 KiB up to just under 128 KiB. The upper
    // figure is cut, not rounded, hence 127.99. Bucket 11 has no upper end and reads "and
    // greater".
    file({run(2, 0, 20), run(2, 100, 5000), run(3, 0, 49152)});
    std::ostringstream dump;
    pool.DumpBuckets(dump);
    EXPECT_EQ(dump.str(), "DumpBuckets(): maxClusterBuckets=12\n"
                          "Bucket  4 contains 20 clusters (80.00KiB) in 1 runs of 64.00KiB to 127.99KiB\n"
                          "Bucket 10 contains 5000 clusters (19.53MiB) in 1 runs of 4.00MiB to 47.99MiB\n"
                          "Bucket 11 contains 49152 clusters (192.00MiB) in 1 runs of 48.00MiB and greater\n");
}

} // namespace
