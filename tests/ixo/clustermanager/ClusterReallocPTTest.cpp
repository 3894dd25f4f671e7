// Reallocation in the TRANS pool on a loaded pack: runs from the per-zone
// store, a worn or exhausted zone exchanged for a fresh one inside the
// call, a request cut into too many runs refused with its runs kept in the
// store, runs whose windows cannot be read given back, and four cores
// reallocating at once while worn zones are exchanged under them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "ixo/cat/CATManager.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/clustermanager/CmZoneBuckets.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/hostrequest/HRManager.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/ThreadRunner.h"

// The TRANS form's counters, its operation log and the parser's entries.
class TransReallocProbe {
public:
    using Pool = ClusterManager::ClusterPool;

    static UINT64 totalAllocated(const Pool& pool) { return pool.m_total_clusters_allocated; }
    static UINT32 allocCalls(const Pool& pool) { return pool.m_alloc_calls; }
    static UINT32 reallocCalls(const Pool& pool) { return pool.m_realloc_calls; }

    static bool logged(Pool& pool, const char* label)
    {
        LockObject::SharedLockInstance hold(&pool.m_state_lock);
        for (UINT32 age = 0; age < CmLog::kRecords; ++age) {
            if (std::strcmp(pool.m_cmlog.FromOldest(age).label, label) == 0) {
                return true;
            }
        }
        return false;
    }

    // The store holds exactly these entries, taken as loaded, and the
    // parser none: an exchange can only take a fresh zone.
    static void shapeStore(Pool& pool, const std::vector<std::pair<UINT32, std::vector<ClusterRun>>>& entries)
    {
        LockObject::ExclusiveLockInstance hold(&pool.m_state_lock);
        while (pool.m_zone_buckets.EvictZoneBuckets(std::nullopt).ok()) {}
        while (!pool.m_preparsed_entries.empty()) {
            pool.evictZoneFromParserPool(std::nullopt);
        }
        for (const auto& [zone, runs] : entries) {
            auto* entry = new CmZoneBucketEntry(zone);
            entry->GetMemAndAdd(runs.data(), runs.size());
            unsigned long total = 0;
            EXPECT_EQ(pool.m_zone_buckets.AddZoneBuckets(entry, total).value, StatusCode::Success);
        }
        pool.RefreshStoreFigures();
        pool.m_preparse_db_loaded = true;
    }

    // What the console's "cmTest empty" does: the zone's runs dropped and
    // an empty entry filed in their place.
    static void emptyZone(Pool& pool, UINT32 zone)
    {
        LockObject::ExclusiveLockInstance hold(&pool.m_state_lock);
        pool.EvictClustersInOneOrAllZones(zone);
        unsigned long total = 0;
        EXPECT_EQ(pool.m_zone_buckets.AddZoneBuckets(new CmZoneBucketEntry(zone), total).value, StatusCode::Success);
        pool.RefreshStoreFigures();
    }

    static UINT64 poolClusters(Pool& pool)
    {
        LockObject::SharedLockInstance hold(&pool.m_state_lock);
        return pool.m_pool_clusters;
    }

    // The free pool's count against the store's and the parser's clusters,
    // read together: the parser files entries meanwhile.
    static bool poolCountsStoreAndParser(Pool& pool)
    {
        LockObject::SharedLockInstance hold(&pool.m_state_lock);
        UINT64 clusters = pool.m_zone_buckets.GetNumClusters();
        for (const CmZoneBucketEntry& entry : pool.m_preparsed_entries) {
            clusters += entry.mNumClusters;
        }
        return pool.m_pool_clusters == clusters;
    }

    // Neither pool lock stays held after a call. The pool's background
    // work (a parse, a zone asked for) may take either for a moment, so
    // both must come free together, not be free at one look.
    static bool locksFree(Pool& pool)
    {
        return testwait::eventually([&pool] { return locksFreeNow(pool); });
    }

    static bool locksFreeNow(Pool& pool)
    {
        const bool parsing = pool.m_parsing_lock.TryLockExclusive().ok();
        const bool state = pool.m_state_lock.TryLockExclusive().ok();
        if (state) {
            pool.m_state_lock.LockRelease();
        }
        if (parsing) {
            pool.m_parsing_lock.LockRelease();
        }
        return parsing && state;
    }
};

namespace {

using clusterpack::allAllocated;
using clusterpack::clustersOf;
using clusterpack::run;
using clusterpack::Runs;
using Pool = ClusterManager::ClusterPool;
using Probe = TransReallocProbe;

constexpr UINT32 kAnyRuns = 0xFFFFFFFF;
const ClusterRun kMark = run(0xDEAD, 0, 0);

Pool& transPool() { return ClusterManager::GetInstance()->GetPool(ClusterManager::CM_TRANS_POOL); }
CmZoneBuckets& store() { return transPool().ZoneBuckets(); }

std::vector<UINT32> storeZones()
{
    CmZoneBuckets::ZoneEntries entries{};
    unsigned long count = 0;
    EXPECT_EQ(store().GetZoneEntries(entries, count).value, StatusCode::Success);
    std::vector<UINT32> zones;
    for (unsigned long i = 0; i < count; ++i) {
        zones.push_back(static_cast<UINT32>(entries[i]->mZone));
    }
    return zones;
}

// `count` zones of the TRANS pool's own, their clusters free: those the
// store holds after the pack's load first, then new ones.
std::vector<UINT32> transZones(UINT32 count)
{
    std::vector<UINT32> zones = storeZones();
    zones.resize(std::min<size_t>(zones.size(), count));
    ClusterPoolShaper trans(ClusterManager::CM_TRANS_POOL);
    while (zones.size() < count) {
        zones.push_back(trans.addZone());
    }
    return zones;
}

struct Request {
    UINT32 clusters = 0;
    Runs src{};
    UINT32 maxRuns = kAnyRuns;
    bool forceNew = true;
    UINT32 flags = 0;
};

struct Answer {
    StatusCode status;
    Runs runs;
    // The array as the call left it, past the answer too.
    Runs array;
    bool same = false;
};

// One TRANS reallocation (an allocation without source runs), committed.
Answer reallocate(const Request& r, UINT32 arrayRuns = clusterpack::kRunArray)
{
    Answer answer;
    answer.array.assign(arrayRuns, kMark);
    UINT32 numRuns = 0;
    IOTracker iot(IOTracker::WRITE);
    iot.mFlags |= r.flags;
    answer.status = transPool().ReallocateClustersPT(
        r.clusters, 0, r.maxRuns, r.src.empty() ? nullptr : r.src.data(), static_cast<UINT32>(r.src.size()),
        answer.array.data(), numRuns, iot, ClusterManager::ReturnToPool, r.forceNew, &answer.same, nullptr, false);
    (void)iot.commit();
    if (answer.status.ok()) {
        answer.runs.assign(answer.array.begin(), answer.array.begin() + numRuns);
    }
    return answer;
}

TEST(ClusterReallocPT, AnAllocationTakesItsRunsFromTheStoreAndMarksThemAllocated)
{
    clusterpack::onLoadedPack([] {
        const UINT32 zone = transZones(1)[0];
        Probe::shapeStore(transPool(), {{zone, {run(zone, 100, 50), run(zone, 300, 5)}}});
        const UINT32 calls = Probe::allocCalls(transPool());
        const UINT64 total = Probe::totalAllocated(transPool());

        std::vector<ClusterRun> array(16, kMark);
        unsigned long numRuns = 0;
        IOTracker iot(IOTracker::WRITE);
        const StatusCode status = transPool().AllocateClustersPT(5, 0, 16, numRuns, array.data(), iot);
        ASSERT_EQ(iot.commit().value, StatusCode::Success);

        ASSERT_EQ(status.value, StatusCode::Success);
        ASSERT_EQ(numRuns, 1u);
        EXPECT_EQ(array[0], run(zone, 300, 5)); // the exact length first
        EXPECT_TRUE(allAllocated({array[0]}, true));
        EXPECT_EQ(Probe::allocCalls(transPool()), calls + 1);
        EXPECT_EQ(Probe::totalAllocated(transPool()), total + 5);
        EXPECT_EQ(store().GetNumClusters(), 50u);
        EXPECT_EQ(Probe::poolClusters(transPool()), 50u);
        EXPECT_EQ(ClusterManager::GetInstance()->GetTransFreeClusterCount(), 50u);
        EXPECT_TRUE(Probe::logged(transPool(), "ReallClusPT1(0,totClus,dstRuns)"));
        EXPECT_TRUE(Probe::logged(transPool(), "AllocTrans(run):allocDst"));
    });
}

TEST(ClusterReallocPT, AcceptedReuseHandsTheOldRunsBackWithoutCountingThem)
{
    clusterpack::onLoadedPack([] {
        const UINT32 zone = transZones(1)[0];
        Probe::shapeStore(transPool(), {{zone, {run(zone, 1000, 500)}}});
        const Answer first = reallocate({.clusters = 30});
        ASSERT_EQ(first.status.value, StatusCode::Success);
        const UINT64 total = Probe::totalAllocated(transPool());
        const UINT64 held = store().GetNumClusters();
        CATManager::GetInstance()->mayOverwriteOutsidePT = true;

        const Answer same = reallocate({.clusters = 30, .src = first.runs, .forceNew = false});

        CATManager::GetInstance()->mayOverwriteOutsidePT = false;
        ASSERT_EQ(same.status.value, StatusCode::Success);
        EXPECT_TRUE(same.same);
        EXPECT_EQ(same.runs, first.runs);
        EXPECT_TRUE(allAllocated(first.runs, true));
        EXPECT_EQ(Probe::totalAllocated(transPool()), total);
        EXPECT_EQ(store().GetNumClusters(), held);
    });
}

TEST(ClusterReallocPT, AZoneReportedWornIsExchangedAfterItsRunsWereTaken)
{
    clusterpack::onLoadedPack([] {
        // 9 clusters: taking one leaves 8, which makes the zone due.
        const UINT32 zone = transZones(1)[0];
        Probe::shapeStore(transPool(), {{zone, {run(zone, 10, 5), run(zone, 20, 4)}}});

        const Answer got = reallocate({.clusters = 1});

        ASSERT_EQ(got.status.value, StatusCode::Success);
        ASSERT_EQ(got.runs.size(), 1u);
        EXPECT_EQ(got.runs[0].startCluster.zone, zone);
        EXPECT_TRUE(allAllocated(got.runs, true));
        const std::vector<UINT32> zones = storeZones();
        ASSERT_EQ(zones.size(), 1u);
        EXPECT_NE(zones[0], zone);
        EXPECT_FALSE(store().IsZoneInUse(zone));
        // The free pool: the store's clusters and those the parser holds,
        // once the parser has filed the worn zone it was handed.
        EXPECT_TRUE(testwait::eventually([] { return Probe::poolCountsStoreAndParser(transPool()); }));
    });
}

TEST(ClusterReallocPT, AnExhaustedStoreTakesAFreshZoneForTheRequest)
{
    clusterpack::onLoadedPack([] {
        const UINT32 zone = transZones(1)[0];
        Probe::shapeStore(transPool(), {{zone, {run(zone, 10, 3)}}});

        const Answer got = reallocate({.clusters = 100});

        ASSERT_EQ(got.status.value, StatusCode::Success);
        EXPECT_EQ(clustersOf(got.runs), 100u);
        EXPECT_TRUE(allAllocated(got.runs, true));
        ASSERT_FALSE(got.runs.empty());
        EXPECT_NE(got.runs[0].startCluster.zone, zone);
        // No zone was named: with room in the store the fresh one joins it.
        EXPECT_EQ(storeZones(), (std::vector<UINT32>{zone, got.runs[0].startCluster.zone}));
    });
}

TEST(ClusterReallocPT, AnExhaustedStoreWithNoFreshZoneFailsAndHoldsNoLock)
{
    clusterpack::onLoadedPack([] {
        const UINT32 zone = transZones(1)[0];
        Probe::shapeStore(transPool(), {{zone, {run(zone, 10, 3)}}});
        clusterpack::takeFreeZones();

        const Answer got = reallocate({.clusters = 100});

        EXPECT_EQ(got.status.value, StatusCode::CM_ZeroClusters);
        EXPECT_TRUE(Probe::locksFree(transPool()));
        EXPECT_EQ(store().GetNumClusters(), 3u);
        EXPECT_TRUE(allAllocated({run(zone, 10, 3)}, false));
    });
}

// A host write on a full unit must get an error, never wait: every zone of
// the store emptied as "cmTest empty" does, no zone left on the pack and
// the BULK pool's buckets empty too. Asked twice, on threads of their own:
// the first failure must leave nothing behind that holds the second.
TEST(ClusterReallocPT, AFullPackFailsAnAllocationPromptlyAndAgain)
{
    clusterpack::onLoadedPack([] {
        clusterpack::takeFreeZones();
        ClusterPoolShaper(ClusterManager::CM_BULK_POOL).emptyBuckets();
        for (const UINT32 zone : storeZones()) {
            ClusterManager::GetInstance()->EmptyTransZone(zone);
        }
        ASSERT_EQ(store().GetNumClusters(), 0u);

        for (const char* attempt : {"first", "second"}) {
            SCOPED_TRACE(attempt);
            StatusCode status = StatusCode::Success;
            unsigned long numRuns = 0;
            std::vector<ClusterRun> array(16, kMark);
            {
                threadtest::Runner caller("tTransFull", 100, [&] {
                    IOTracker iot(IOTracker::WRITE);
                    status = transPool().AllocateClustersPT(100, 0, 16, numRuns, array.data(), iot);
                    (void)iot.commit();
                });
                caller.Join(std::chrono::seconds(30));
            }
            EXPECT_EQ(status.value, StatusCode::CM_ZeroClusters);
            EXPECT_EQ(numRuns, 0u);
            EXPECT_EQ(array[0], kMark);
            EXPECT_TRUE(Probe::locksFree(transPool()));
        }
    });
}

TEST(ClusterReallocPT, MoreRunsThanTheCallerTakesAreRefusedAndStayInTheStore)
{
    clusterpack::onLoadedPack([] {
        const UINT32 zone = transZones(1)[0];
        const Runs ones = clusterpack::oneClusterRuns(zone, 0, 12);
        Probe::shapeStore(transPool(), {{zone, ones}});
        clusterpack::takeFreeZones();
        // The caller's array holds its limit of runs and no more: nothing
        // may be written past it.
        const struct {
            const char* name;
            UINT32 clusters;
            UINT32 maxRuns;
        } cases[] = {{"FiveRunsForTwo", 5, 2}, {"TwoRunsForOne", 2, 1}, {"AnyRunForNone", 1, 0}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const Answer got = reallocate({.clusters = c.clusters, .maxRuns = c.maxRuns}, c.maxRuns + 1);

            EXPECT_EQ(got.status.value, StatusCode::CM_TooManyRuns);
            EXPECT_EQ(got.array.back(), kMark);
            EXPECT_EQ(store().GetNumClusters(), 12u);
            EXPECT_EQ(Probe::poolClusters(transPool()), 12u);
            EXPECT_TRUE(Probe::locksFree(transPool()));
        }
        EXPECT_TRUE(Probe::logged(transPool(), "TooManyRunsERROR"));
        EXPECT_TRUE(allAllocated(ones, false));
        // Within the limit the same store serves the request.
        const Answer within = reallocate({.clusters = 5, .maxRuns = 5}, 5);
        ASSERT_EQ(within.status.value, StatusCode::Success);
        EXPECT_EQ(within.runs.size(), 5u);
    });
}

TEST(ClusterReallocPT, RunsWhoseWindowCannotBeReadGoBackToTheStore)
{
    clusterpack::onLoadedPack([] {
        const UINT32 zone = transZones(1)[0];
        // Windows apart, so that one of them is read from the disks.
        Probe::shapeStore(transPool(), {{zone, {run(zone, 0, 20), run(zone, 100000, 20)}}});
        clusterpack::takeFreeZones();
        clusterpack::emptyBitmapCache();
        const UINT64 allocated = ClusterPoolShaper(ClusterManager::CM_TRANS_POOL).allocated();

        const Answer got = reallocate({.clusters = 40, .flags = IOTracker::kInjectedError});

        EXPECT_EQ(got.status.value, StatusCode::MediaError);
        EXPECT_EQ(store().GetNumClusters(), 40u);
        EXPECT_EQ(Probe::poolClusters(transPool()), 40u);
        EXPECT_EQ(ClusterPoolShaper(ClusterManager::CM_TRANS_POOL).allocated(), allocated);
        EXPECT_TRUE(Probe::locksFree(transPool()));
        EXPECT_TRUE(allAllocated({run(zone, 0, 20), run(zone, 100000, 20)}, false));
        EXPECT_TRUE(Probe::logged(transPool(), "clusBitmapLoadERROR"));
        // The runs are the store's again: the next call is served by them.
        const Answer again = reallocate({.clusters = 40});
        ASSERT_EQ(again.status.value, StatusCode::Success);
        EXPECT_EQ(clustersOf(again.runs), 40u);
    });
}

TEST(ClusterReallocPT, OldRunsInABulkZoneAreCountedFreeButFiledNowhere)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 transZone = transZones(1)[0];
        const UINT32 bulkZone = clusterpack::shapedZone(bulk);
        Probe::shapeStore(transPool(), {{transZone, {run(transZone, 0, 1000)}}});
        const Runs old{run(bulkZone, 500, 10)};
        {
            IOTracker iot(IOTracker::WRITE);
            ASSERT_EQ(ClusterManager::GetInstance()->SetClusterState(old[0], true, iot).value, StatusCode::Success);
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
        }
        const UINT64 bulkFreed = bulk.totalFreed();
        const UINT32 reallocs = Probe::reallocCalls(transPool());

        const Answer got = reallocate({.clusters = 10, .src = old});

        ASSERT_EQ(got.status.value, StatusCode::Success);
        EXPECT_EQ(got.runs[0].startCluster.zone, transZone);
        EXPECT_TRUE(allAllocated(old, false));
        EXPECT_EQ(bulk.totalFreed(), bulkFreed + 10);
        EXPECT_TRUE(bulk.heldRuns().empty());
        EXPECT_EQ(Probe::reallocCalls(transPool()), reallocs + 1);
        EXPECT_TRUE(Probe::logged(transPool(), "ReallocTrans(run):deallocSrc"));
    });
}

// What the reallocating threads hold, cluster by cluster: a cluster handed
// to two holders at once is a fault.
class Holdings {
public:
    // Before a call gives the runs up.
    void release(const Runs& runs)
    {
        std::lock_guard<std::mutex> hold(mMutex);
        for (const ClusterRun& r : runs) {
            for (UINT32 c = 0; c < r.numberOfClusters; ++c) {
                mHeld.erase({r.startCluster.zone, r.startCluster.cluster + c});
            }
        }
    }
    // False when a cluster of the runs is held already.
    bool take(const Runs& runs)
    {
        std::lock_guard<std::mutex> hold(mMutex);
        bool fresh = true;
        for (const ClusterRun& r : runs) {
            for (UINT32 c = 0; c < r.numberOfClusters; ++c) {
                fresh = mHeld.insert({r.startCluster.zone, r.startCluster.cluster + c}).second && fresh;
            }
        }
        return fresh;
    }

private:
    std::mutex mMutex;
    std::set<std::pair<UINT32, UINT32>> mHeld;
};

constexpr UINT32 kThreads = 4;
constexpr UINT32 kCallsPerThread = 10000;

// Each thread reallocates its own runs again and again, 1 to 8 clusters.
void reallocateOnCore(Holdings& holdings, UINT32 core, UINT32& failures, UINT32& doubles)
{
    Runs held;
    std::vector<ClusterRun> array(8);
    for (UINT32 i = 0; i < kCallsPerThread; ++i) {
        const UINT32 clusters = 1 + (i * 5 + core) % 8;
        holdings.release(held);
        UINT32 numRuns = 0;
        IOTracker iot(IOTracker::WRITE);
        const StatusCode status = transPool().ReallocateClustersPT(
            clusters, 0, 8, held.empty() ? nullptr : held.data(), static_cast<UINT32>(held.size()), array.data(),
            numRuns, iot, ClusterManager::ReturnToPool, true, nullptr, nullptr, false);
        if (status.failed() || iot.commit().failed()) {
            ++failures;
            held.clear();
            continue;
        }
        held.assign(array.begin(), array.begin() + numRuns);
        doubles += holdings.take(held) ? 0 : 1;
    }
}

TEST(ClusterReallocPTAlone, FourCoresReallocateWhileEmptiedZonesAreExchanged)
{
    clusterpack::onLoadedPack([] {
        // A host attached: without one the unit goes to standby after five
        // minutes of its clock, which holds the pack's writes.
        HRManager::GetInstance()->mediaReady = true;
        // Eight zones of the pool's own in the store, and room on the pack
        // for the exchanges.
        const std::vector<UINT32> zones = transZones(8);
        std::vector<std::pair<UINT32, Runs>> entries;
        for (const UINT32 zone : zones) {
            entries.push_back({zone, {run(zone, 0, 16380), run(zone, 16380, 16380)}});
        }
        Probe::shapeStore(transPool(), entries);
        Probe::emptyZone(transPool(), zones[0]);
        Probe::emptyZone(transPool(), zones[1]);

        Holdings holdings;
        UINT32 failures[kThreads] = {};
        UINT32 doubles[kThreads] = {};
        {
            std::vector<std::unique_ptr<threadtest::Runner>> runners;
            for (UINT32 core = 0; core < kThreads; ++core) {
                runners.push_back(std::make_unique<threadtest::Runner>(
                    "tTransRealloc", 100,
                    [&, core] { reallocateOnCore(holdings, core, failures[core], doubles[core]); },
                    static_cast<int>(core)));
            }
        }

        for (UINT32 core = 0; core < kThreads; ++core) {
            EXPECT_EQ(failures[core], 0u) << "core " << core;
            EXPECT_EQ(doubles[core], 0u) << "core " << core;
        }
        // Each empty entry was exchanged: its zone is gone, or back from a
        // parse of what its bitmap still holds free.
        for (const UINT32 emptied : {zones[0], zones[1]}) {
            EXPECT_TRUE(!store().IsZoneInUse(emptied) || store().GetZoneNumClusters(emptied) > 0) << emptied;
        }
        EXPECT_EQ(store().GetNumZones(), 8u);
        std::ostringstream report;
        EXPECT_EQ(store().CheckAllZonesClusterBitmap(nullptr, report, false).value, StatusCode::Success)
            << report.str();
        EXPECT_EQ(ClusterManager::GetInstance()->externalConsistencyCheck(report).value, StatusCode::Success)
            << report.str();
    });
}

} // namespace
