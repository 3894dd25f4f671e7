// Reallocation in the BULK pool on a loaded pack: the runs an aligned or a
// continuing request is served by and what goes back, the old runs handed
// back where the settings allow it, and the old runs' bits, space bits and
// counts after the call.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ixo/cat/CATManager.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/layout/Defragmenter.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"

// Reallocation's counters and a pool's space bits.
class ReallocProbe {
public:
    using Pool = ClusterManager::ClusterPool;

    // The counters run on from call to call, so a test reads them before and after a request and
    // compares the difference, not the value.
    static UINT64 foundFollowing(const Pool& pool) { return pool.m_found_following; }
    static UINT64 contigAllInOne(const Pool& pool) { return pool.m_contig_all_in_one; }
    static UINT64 noncontigAllInOne(const Pool& pool) { return pool.m_noncontig_all_in_one; }
    static UINT32 alignedReallocs(const Pool& pool) { return pool.m_aligned_reallocs; }
    static UINT32 alignedCalls(const Pool& pool) { return pool.m_aligned_realloc_calls; }

    // hasSpace starts false, so a failed lookup records a test failure and then answers "no space"
    // instead of an undefined value.
    static bool spaceBit(Pool& pool, UINT32 zone)
    {
        bool hasSpace = false;
        EXPECT_EQ(pool.m_zonespace_bitmap.GetSpaceBitmapState(zone, hasSpace).value, StatusCode::Success);
        return hasSpace;
    }
    static void clearSpaceBit(Pool& pool, UINT32 zone)
    {
        // The bit is changed through a tracker of this function's own, committed before it
        // returns, so the change is not left pending when the test makes its next call.
        IOTracker iot(IOTracker::WRITE);
        {
            // The lock instance is built on the same tracker as the write it covers. The inner
            // block ends it before the commit below.
            ExtendingLockObject::ExtendingExclusiveLockInstance hold(&pool.m_zonespace_bitmap_lock, iot);
            EXPECT_EQ(pool.m_zonespace_bitmap.SetSpaceBitmapState(zone, false, iot).value, StatusCode::Success);
        }
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
    }
};

namespace {

using clusterpack::allAllocated;
using clusterpack::clustersOf;
using clusterpack::run;
using clusterpack::Runs;
using clusterpack::shapedZone;
using Pool = ClusterManager::ClusterPool;

constexpr UINT32 kAnyRuns = clusterpack::kAnyRuns;
// 576 KiB in 4 KiB clusters: an aligned request's unit.
constexpr UINT32 kUnit = 144;

Pool& bulkPool() { return ClusterManager::GetInstance()->GetPool(ClusterManager::CM_BULK_POOL); }

// The defaults describe a request that asks for nothing: no clusters, no old runs, no zone limit.
// Tests name just the fields they change, in designated initializers, which C++ accepts in
// declaration order only, so reordering these members breaks the callers. With src set and
// clusters left at 0 the call does nothing but free.
struct Request {
    UINT32 clusters = 0;
    Runs src{};
    UINT32 belowZone = 0;
    UINT32 maxRuns = kAnyRuns;
    ClusterManager::ClusterReturnPolicy policy = ClusterManager::ReturnToPool;
    bool forceNew = false;
    // Passed on as a pointer, or as null when empty: a null pointer means there is no earlier run
    // to continue.
    std::optional<ClusterRun> prevRun{};
};

struct Answer {
    StatusCode status;
    // Filled on success only. After a failure it stays empty, so tests that index runs[0] assert
    // the status first.
    Runs runs;
    bool same = false;
};

// One reallocation on the BULK pool, committed.
Answer reallocate(const Request& r)
{
    std::vector<ClusterRun> array(clusterpack::kRunArray);
    // Starts as a junk count, so that an answer of no runs, as a pure free gives, has to come from
    // the call and cannot be a leftover zero.
    UINT32 numRuns = 0xDEAD;
    Answer answer;
    // With old runs the flag starts true, so a test expecting false passes only if the call
    // cleared it.
    answer.same = !r.src.empty(); // the call must say
    IOTracker iot(IOTracker::WRITE);
    answer.status = bulkPool().ReallocateClusters(
        r.clusters, r.belowZone, r.maxRuns, r.src.data(), static_cast<UINT32>(r.src.size()), array.data(), numRuns, iot,
        r.policy, r.forceNew, &answer.same, nullptr, r.prevRun ? &*r.prevRun : nullptr, false);
    // The commit comes before the tests look at bits or counts, and it is expected to succeed even
    // when the reallocation itself was refused.
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
    if (answer.status.ok()) {
        answer.runs.assign(array.begin(), array.begin() + numRuns);
    }
    return answer;
}

// Sets the runs' bits as an earlier allocation would have.
void markAllocated(const Runs& runs)
{
    // One tracker carries all the runs and is committed once at the end. Only bits are set here:
    // nothing is taken out of the buckets, so the runs passed in should not be filed there as
    // well.
    IOTracker iot(IOTracker::WRITE);
    for (const ClusterRun& r : runs) {
        EXPECT_EQ(ClusterManager::GetInstance()->SetClusterState(r, true, iot).value, StatusCode::Success) << r;
    }
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
}

// An aligned request of one unit, in zone Z from cluster `base` on (a
// multiple of the unit): the runs filed, the run chosen, what stays held.
struct AlignedCase {
    const char* name;
    // Functions rather than ready-made runs, because the zone is known only once the pack is
    // loaded and the base moves with each case. The lambdas below must stay without captures to
    // convert to these pointers.
    Runs (*filed)(UINT32 z, UINT32 base);
    ClusterRun (*chosen)(UINT32 z, UINT32 base);
    Runs (*held)(UINT32 z, UINT32 base);
    bool stayedAligned;
};

const AlignedCase kAligned[] = {
    // Front excess {10, 134} joins the run before it, back excess
    // {288, 722} the run after it.
    {"LongRunCutAtBothEnds",
     [](UINT32 z, UINT32 b) {
         // The runs of 10 and 50 are too short for 144 clusters, so only the middle one can serve.
         // It starts at b + 10, and the first unit boundary inside it is b + 144.
         return Runs{run(z, b, 10), run(z, b + 10, 1000), run(z, b + 1010, 50)};
     },
     [](UINT32 z, UINT32 b) { return run(z, b + 144, 144); },
     [](UINT32 z, UINT32 b) {
         // The middle run ends at b + 1010. In front 10 + 134 = 144 clusters stay, behind the
         // answer 722 + 50 = 772.
         return Runs{run(z, b, 144), run(z, b + 288, 772)};
     },
     true},
    {"ShortRunStillHoldsAnAlignedUnit", [](UINT32 z, UINT32 b) { return Runs{run(z, b + 100, 200)}; },
     [](UINT32 z, UINT32 b) { return run(z, b + 144, 144); },
     [](UINT32 z, UINT32 b) {
         // The run covers b + 100 to b + 299. Reaching the boundary costs 44 clusters and the unit
         // 144, together 188 of 200, which leaves 12 at the back. The piece of 12 is expected
         // first although it lies behind the other: the list is not in cluster order.
         return Runs{run(z, b + 288, 12), run(z, b + 100, 44)};
     },
     true},
    // 150 < 44 + 144: the request gives up its alignment.
    {"ShortRunTooShortToAlign", [](UINT32 z, UINT32 b) { return Runs{run(z, b + 100, 150)}; },
     [](UINT32 z, UINT32 b) { return run(z, b + 100, 144); },
     [](UINT32 z, UINT32 b) { return Runs{run(z, b + 244, 6)}; }, false},
};

TEST(ClusterRealloc, AnAlignedRequestStartsOnTheUnitAndFilesWhatIsCutOff)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = shapedZone(bulk);
        UINT32 base = 0;
        for (const AlignedCase& c : kAligned) {
            SCOPED_TRACE(c.name);
            // Raised before use, so the cases work from clusters 4608, 9216 and 13824 on. The
            // widest case spans 1060 clusters, so none touches another's, which matters because
            // the clusters a case was given are never freed again. The step must stay a multiple
            // of the unit, or the expected boundaries shift.
            base += 32 * kUnit;
            // What the previous case left filed would otherwise be able to serve this one.
            bulk.emptyBuckets();
            bulk.file(c.filed(zone, base));
            const UINT32 calls = ReallocProbe::alignedCalls(bulk.pool());
            const UINT32 aligned = ReallocProbe::alignedReallocs(bulk.pool());

            const Answer got = reallocate({.clusters = kUnit});

            ASSERT_EQ(got.status.value, StatusCode::Success);
            EXPECT_EQ(got.runs, Runs{c.chosen(zone, base)});
            EXPECT_FALSE(got.same);
            EXPECT_EQ(bulk.heldRuns(), c.held(zone, base));
            EXPECT_TRUE(allAllocated(got.runs, true));
            EXPECT_TRUE(allAllocated(c.held(zone, base), false));
            EXPECT_EQ(ReallocProbe::alignedCalls(bulk.pool()), calls + 1);
            // A request that gives up its alignment still counts as an aligned call, but not as an
            // aligned reallocation. In the third case only 106 clusters remain from b + 144 on, so
            // the first counter moves and this one does not.
            EXPECT_EQ(ReallocProbe::alignedReallocs(bulk.pool()), aligned + (c.stayedAligned ? 1 : 0));
        }
    });
}

TEST(ClusterRealloc, ARunContinuingPrevRunInTheLongRunBucketsIsTakenFirst)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = shapedZone(bulk);
        // Covers clusters 500 to 519, so only a run starting at 520 continues it. It is merely
        // named in the request, neither allocated nor filed.
        const ClusterRun prev = run(zone, 500, 20);
        const struct {
            const char* name;
            ClusterRun follower; // filed beside a short run at cluster 0
            std::optional<ClusterRun> prevRun;
            ClusterRun chosen;
            // How far each counter must move. Without a prevRun none does; with one, a single-run
            // answer counts as contiguous or as non-contiguous.
            UINT64 following, contig, noncontig;
        } cases[] = {
            {"NoPrevRun", run(zone, 520, 1500), std::nullopt, run(zone, 0, 100), 0, 0, 0},
            {"FollowerInBucketTen", run(zone, 520, 1500), prev, run(zone, 520, 100), 1, 1, 0},
            {"FollowerInTheExtraBucket", run(zone, 520, 20000), prev, run(zone, 520, 100), 1, 1, 0},
            // A gap after prevRun: no run continues it.
            {"NoRunContinuesIt", run(zone, 521, 1500), prev, run(zone, 0, 100), 0, 0, 1},
        };
        // These two checks tie the case names to the bucket limits: if the limits change, the test
        // stops here instead of silently covering other buckets.
        ASSERT_EQ(Pool::BucketOfRun(1500), 10u);
        ASSERT_EQ(Pool::BucketOfRun(20000), 11u);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // All cases use the same clusters, and the free at the end of a case files its run
            // again. Without emptying, that run would be in the buckets beside the ones filed
            // next.
            bulk.emptyBuckets();
            // The run of 200 could serve every case and is the one taken when nothing continues
            // prevRun, so an answer at 520 shows that the continuing run was preferred.
            bulk.file({run(zone, 0, 200), c.follower});
            const UINT64 following = ReallocProbe::foundFollowing(bulk.pool());
            const UINT64 contig = ReallocProbe::contigAllInOne(bulk.pool());
            const UINT64 noncontig = ReallocProbe::noncontigAllInOne(bulk.pool());

            const Answer got = reallocate({.clusters = 100, .prevRun = c.prevRun});

            ASSERT_EQ(got.status.value, StatusCode::Success);
            EXPECT_EQ(got.runs, Runs{c.chosen});
            EXPECT_EQ(ReallocProbe::foundFollowing(bulk.pool()), following + c.following);
            EXPECT_EQ(ReallocProbe::contigAllInOne(bulk.pool()), contig + c.contig);
            EXPECT_EQ(ReallocProbe::noncontigAllInOne(bulk.pool()), noncontig + c.noncontig);
            // Freed for the next case.
            ASSERT_EQ(reallocate({.src = got.runs, .forceNew = true}).status.value, StatusCode::Success);
        }
    });
}

// A BULK zone as shapedZone leaves it, and a TRANS zone added before it.
struct ShapedPools {
    ClusterPoolShaper bulk{ClusterManager::CM_BULK_POOL};
    ClusterPoolShaper trans{ClusterManager::CM_TRANS_POOL};
    // Members are initialised in declaration order: both shapers exist before their zones are
    // made, and moving this line below the next would make the BULK zone first.
    UINT32 transZone = trans.addZone();
    UINT32 zone = shapedZone(bulk);
};

// Which of the settings lets an overwrite reuse its own clusters.
struct Permission {
    bool outsidePT = false;
    Defragmenter::DefragmenterPolicy policy = Defragmenter::PolicyNone;
    bool acrossPools = false;
};

// Writes all three settings each time, so a case inherits nothing from the one before, and
// permit({}) turns every permission off again.
void permit(const Permission& p)
{
    CATManager::GetInstance()->mayOverwriteOutsidePT = p.outsidePT;
    CATManager::GetInstance()->mayOverwriteAcrossPools = p.acrossPools;
    Defragmenter::GetInstance()->mCurrentPolicy = p.policy;
}

TEST(ClusterRealloc, TheOldRunsAreHandedBackUnchangedWhereTheSettingsAllow)
{
    clusterpack::onLoadedPack([] {
        ShapedPools pools;
        ClusterPoolShaper& bulk = pools.bulk;
        const UINT32 zone = pools.zone;
        const UINT32 transZone = pools.transZone;
        const Runs own{run(zone, 1000, 60), run(zone, 2000, 40)};
        // The second run lies in the TRANS zone, so this list is handed back only with the
        // permission to overwrite across pools on top of the one outside PT.
        const Runs mixed{run(zone, 1000, 60), run(transZone, 0, 40)};
        // Marked once for all cases: an accepted reuse leaves the runs allocated, so the next case
        // finds them as they were.
        markAllocated({run(zone, 1000, 60), run(zone, 2000, 40), run(transZone, 0, 40)});
        // Enough free clusters for a fresh answer, so getting the old runs back is a choice and
        // not the last resort.
        bulk.file({run(zone, 10000, 5000)});
        const struct {
            const char* name;
            Permission permission;
            const Runs& old;
        } cases[] = {
            {"MayOverwriteOutsidePT", {.outsidePT = true}, own},
            {"ForcedCompaction", {.policy = Defragmenter::PolicyForcedCompaction}, own},
            {"BestEffortCompaction", {.policy = Defragmenter::PolicyBestEffortCompaction}, own},
            {"MayOverwriteAcrossPools", {.outsidePT = true, .acrossPools = true}, mixed},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            permit(c.permission);
            const Runs held = bulk.heldRuns();
            const UINT64 allocated = bulk.allocated();

            // The old runs fit exactly: 60 + 40 = 100 clusters, in 2 runs where 2 are accepted.
            const Answer got = reallocate({.clusters = 100, .src = c.old, .maxRuns = 2});

            ASSERT_EQ(got.status.value, StatusCode::Success);
            EXPECT_TRUE(got.same);
            EXPECT_EQ(got.runs, c.old);
            EXPECT_TRUE(allAllocated(c.old, true));
            EXPECT_EQ(bulk.heldRuns(), held);
            EXPECT_EQ(bulk.allocated(), allocated);
        }
        permit({});
    });
}

TEST(ClusterRealloc, RefusedReuseGivesNewClustersAndFreesTheOldRuns)
{
    clusterpack::onLoadedPack([] {
        ShapedPools pools;
        ClusterPoolShaper& bulk = pools.bulk;
        const UINT32 zone = pools.zone;
        const UINT32 transZone = pools.transZone;
        // Starts far above every old run below, so the cluster number alone tells new clusters
        // from old ones.
        bulk.file({run(zone, 100000, 20000)});
        // Each row misses one condition for reuse. With 100 clusters asked for, old runs of 60 are
        // too few and 120 too many, and two runs of 50 exceed a limit of one. The mixed row lacks
        // only the permission across pools, which the test before this one grants.
        const struct {
            const char* name;
            Permission permission;
            Runs old;
            UINT32 clusters;
            UINT32 maxRuns;
            bool forceNew;
        } cases[] = {
            {"NoSettingAllowsIt", {}, {run(zone, 1000, 100)}, 100, kAnyRuns, false},
            {"ForcedNewClusters", {.outsidePT = true}, {run(zone, 2000, 100)}, 100, kAnyRuns, true},
            // A range that was only partly mapped.
            {"OldRunsShortOfTheRequest", {.outsidePT = true}, {run(zone, 3000, 60)}, 100, kAnyRuns, false},
            {"OldRunsBeyondTheRequest", {.outsidePT = true}, {run(zone, 4000, 120)}, 100, kAnyRuns, false},
            {"MoreOldRunsThanAccepted", {.outsidePT = true}, {run(zone, 5000, 50), run(zone, 5100, 50)}, 100, 1, false},
            {"AnOldRunInTheOtherPool",
             {.outsidePT = true},
             {run(zone, 6000, 50), run(transZone, 0, 50)},
             100,
             kAnyRuns,
             false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Done for each case, because the call frees these runs; the last row is the only one
            // that needs the TRANS zone.
            markAllocated(c.old);
            permit(c.permission);

            const Answer got =
                reallocate({.clusters = c.clusters, .src = c.old, .maxRuns = c.maxRuns, .forceNew = c.forceNew});

            ASSERT_EQ(got.status.value, StatusCode::Success);
            EXPECT_FALSE(got.same);
            EXPECT_EQ(clustersOf(got.runs), c.clusters);
            EXPECT_EQ(got.runs[0].startCluster.zone, zone);
            // Also rules out the runs freed by earlier cases, which all lie below 100000.
            EXPECT_GE(got.runs[0].startCluster.cluster, 100000u);
            EXPECT_TRUE(allAllocated(got.runs, true));
            EXPECT_TRUE(allAllocated(c.old, false));
        }
        permit({});
    });
}

// An old run from a broken CAT entry that reaches past its zone's
// clusters names clusters that do not exist: it is never the answer, and
// new clusters are given instead.
TEST(ClusterRealloc, AnOldRunPastItsZonesEndIsNotHandedBack)
{
    clusterpack::onLoadedPack([] {
        ShapedPools pools;
        ClusterPoolShaper& bulk = pools.bulk;
        const UINT32 zone = pools.zone;
        const UINT32 clusters = static_cast<UINT32>(ClusterManager::GetInstance()->GetClustersPerZone());
        bulk.file({run(zone, 100000, 20000)});
        permit({.outsidePT = true});

        // A zone's clusters are numbered from 0 to clusters - 1, so this run starts just past the
        // last one. Its length matches the request and the setting permits reuse, so the range is
        // the only reason left to refuse it.
        const Answer got = reallocate({.clusters = 8, .src = {run(zone, clusters, 8)}});

        ASSERT_EQ(got.status.value, StatusCode::Success);
        EXPECT_FALSE(got.same);
        EXPECT_EQ(got.runs, Runs{run(zone, 100000, 8)});
        EXPECT_TRUE(allAllocated(got.runs, true));
        // 20000 - 8 = 19992 clusters remain, and nothing else is held: the impossible old run was
        // not filed as free space either.
        EXPECT_EQ(bulk.heldRuns(), Runs{run(zone, 100008, 19992)});
        permit({});
    });
}

TEST(ClusterRealloc, FreedOldRunsGoBackToTheirPoolsMergedWithFreeNeighbours)
{
    clusterpack::onLoadedPack([] {
        ShapedPools pools;
        ClusterPoolShaper& bulk = pools.bulk;
        const UINT32 zone = pools.zone;
        const UINT32 transZone = pools.transZone;
        // 1000-1099 freed between a free neighbour (held) and an allocated one.
        markAllocated({run(zone, 1000, 200), run(transZone, 500, 30)});
        // Ends at cluster 999, directly before the run about to be freed, so the two must come
        // back as one run of 200 from 900 on.
        bulk.file({run(zone, 900, 100)});
        const UINT64 bulkAllocated = bulk.allocated();
        const UINT64 transAllocated = pools.trans.allocated();
        const UINT64 transFreed = pools.trans.totalFreed();
        const UINT32 deallocs = bulk.deallocCalls();

        // No clusters are asked for, so the call only frees, and one call covers runs of both
        // pools.
        const Answer got = reallocate({.src = {run(zone, 1000, 100), run(transZone, 500, 30)}, .forceNew = true});

        ASSERT_EQ(got.status.value, StatusCode::Success);
        EXPECT_EQ(got.runs, Runs{});
        EXPECT_TRUE(allAllocated({run(zone, 1000, 100), run(transZone, 500, 30)}, false));
        // The rest of the allocated stretch: freeing must stop at the run's end and not clear its
        // neighbour.
        EXPECT_TRUE(allAllocated({run(zone, 1100, 100)}, true));
        // The TRANS run is only counted: its parser files it again.
        EXPECT_EQ(bulk.heldRuns(), Runs{run(zone, 900, 200)});
        // The counts fall, hence old minus new. Each pool is charged for its own run only, 100
        // here and 30 for TRANS, while the call itself is counted once on the BULK pool.
        EXPECT_EQ(bulkAllocated - bulk.allocated(), 100u);
        EXPECT_EQ(transAllocated - pools.trans.allocated(), 30u);
        EXPECT_EQ(pools.trans.totalFreed() - transFreed, 30u);
        EXPECT_EQ(bulk.deallocCalls(), deallocs + 1);
    });
}

TEST(ClusterRealloc, KeptOldRunsStayAllocatedAndOutOfTheBuckets)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = shapedZone(bulk);
        const Runs old{run(zone, 1000, 100)};
        markAllocated(old);
        bulk.file({run(zone, 5000, 300)});
        const UINT64 allocated = bulk.allocated();

        const Answer got =
            reallocate({.clusters = 100, .src = old, .policy = ClusterManager::KeepAllocated, .forceNew = true});

        ASSERT_EQ(got.status.value, StatusCode::Success);
        EXPECT_EQ(got.runs, Runs{run(zone, 5000, 100)});
        EXPECT_TRUE(allAllocated(old, true));
        EXPECT_TRUE(allAllocated(got.runs, true));
        EXPECT_EQ(bulk.heldRuns(), Runs{run(zone, 5100, 200)});
        // The old 100 clusters remain counted beside the new 100. Had they gone back to the pool,
        // the count would have come out unchanged.
        EXPECT_EQ(bulk.allocated(), allocated + 100);
    });
}

TEST(ClusterRealloc, NothingBelowTheZoneLimitAnswersZeroClusters)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = shapedZone(bulk);
        bulk.file({run(zone, 1000, 300)});

        // The only filed run lies in a zone above the limit. The zone has to be 2 or higher for
        // this to work: a limit of 0 is what the other tests pass for no limit.
        const Answer got = reallocate(
            {.clusters = 100, .belowZone = zone - 1, .policy = ClusterManager::KeepAllocated, .forceNew = true});

        EXPECT_EQ(got.status.value, StatusCode::CM_ZeroClusters);
        // The run would have been long enough, and being passed over must leave its bits clear.
        EXPECT_TRUE(allAllocated({run(zone, 1000, 300)}, false));
    });
}

TEST(ClusterRealloc, AnOldRunFoundFreeIsReportedWhileTheOthersAreStillFreedAndGivenBack)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = shapedZone(bulk);
        // The first run half free already, in the first window; the second
        // run in a later window.
        const ClusterRun partlyFree = run(zone, 0, 100);
        const ClusterRun allocatedRun = run(zone, 100000, 100);
        // Of the first run only clusters 50 to 99 are set; 0 to 49 stay free, which is what the
        // call must notice.
        markAllocated({run(zone, 50, 50), allocatedRun});
        ErrorPolicy& policy = *ErrorPolicy::GetInstance();
        const UINT32 doubleFrees = policy.globalErrorCount(GlobalErrorTracker::CLUSTER_ALREADY_DEALLOCATED);
        const UINT64 allocated = bulk.allocated();
        const UINT64 freed = bulk.totalFreed();

        const Answer got = reallocate({.src = {partlyFree, allocatedRun}, .forceNew = true});

        // The double free does not fail the call. It shows in the global error count alone, which
        // rises by one for the run, not by one per cluster.
        EXPECT_EQ(got.status.value, StatusCode::Success);
        EXPECT_TRUE(allAllocated({partlyFree, allocatedRun}, false));
        EXPECT_EQ(policy.globalErrorCount(GlobalErrorTracker::CLUSTER_ALREADY_DEALLOCATED), doubleFrees + 1);
        // The faulty run is left to the parser; its 50 cleared bits count.
        EXPECT_EQ(bulk.heldRuns(), Runs{allocatedRun});
        // 50 clusters that were really allocated in the first run plus 100 in the second. Counting
        // the 50 already free would give 200 and put the pool's figures off.
        EXPECT_EQ(allocated - bulk.allocated(), 150u);
        EXPECT_EQ(bulk.totalFreed() - freed, 150u);
    });
}

TEST(ClusterRealloc, AnOldRunsZoneGetsItsSpaceBitBack)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = shapedZone(bulk);
        const Runs old{run(zone, 1000, 100)};
        markAllocated(old);
        // Cleared by hand, so that finding it set afterwards has to be the work of the free.
        ReallocProbe::clearSpaceBit(bulk.pool(), zone);

        const Answer got = reallocate({.src = old, .forceNew = true});

        ASSERT_EQ(got.status.value, StatusCode::Success);
        EXPECT_TRUE(ReallocProbe::spaceBit(bulk.pool(), zone));
    });
}

TEST(ClusterRealloc, AWindowThatCannotBeReadLeavesEveryRunOfTheCallAsItWas)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = shapedZone(bulk);
        // The old runs' windows apart: the first one cached again below, the
        // second read from the disks, where the read fails.
        const Runs old{run(zone, 0, 20), run(zone, 100000, 20)};
        markAllocated(old);
        bulk.file({run(zone, 200, 40)});
        // Has to follow markAllocated, whose writes go through the bitmap and could leave both
        // windows cached, and then no read would be there to fail.
        clusterpack::emptyBitmapCache();
        // More than a check: looking up cluster 0 brings the first window back into the cache, so
        // the failure strikes at the second old run, after the first could already be handled.
        ASSERT_TRUE(clusterpack::clusterAllocated(zone, 0));
        const UINT64 allocated = bulk.allocated();

        std::vector<ClusterRun> runs(clusterpack::kRunArray);
        UINT32 numRuns = 0;
        IOTracker iot(IOTracker::WRITE);
        // The flag belongs to this one tracker, so the test calls the pool directly: reallocate()
        // makes its own tracker and expects its commit to succeed.
        iot.mFlags |= IOTracker::kInjectedError;
        const StatusCode status =
            bulkPool().ReallocateClusters(40, 0, kAnyRuns, old.data(), 2, runs.data(), numRuns, iot,
                                          ClusterManager::ReturnToPool, true, nullptr, nullptr, nullptr, false);
        (void)iot.commit(); // what the failed call left in the tracker reaches the cache and the disks

        EXPECT_EQ(status.value, StatusCode::MediaError);
        // All or nothing: the first old run, whose window was at hand, must not have been freed
        // when the second one fails.
        EXPECT_TRUE(allAllocated(old, true));
        // The run meant for the new clusters has no bit set either, and the allocated count below
        // confirms that neither half of the exchange was booked.
        EXPECT_TRUE(allAllocated({run(zone, 200, 40)}, false));
        EXPECT_EQ(bulk.allocated(), allocated);
    });
}

} // namespace
