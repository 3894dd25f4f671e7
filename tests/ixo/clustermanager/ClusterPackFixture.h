// A loaded pack over small sparse images, for the tests of the cluster
// allocator and of everything built on it (the allocator's, reallocation's,
// the pool zones' and the bitmaps' tests share it): the region stack's
// disks form a new pack, the system manager's own start-up loads it (the
// cluster manager's LoadDiskPack among its second stage), and the test's
// body runs in a child process of its own on a process thread:
//
//     TEST(ClusterAlloc, ...)
//     {
//         clusterpack::onLoadedPack([] {
//             ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
//             const UINT32 zone = bulk.addZone();        // a zone of its own
//             bulk.emptyBuckets();
//             bulk.file({{{zone, 100}, 20}});            // the runs the case needs
//             ... bulk.pool().AllocateClusters(...) ...
//             EXPECT_EQ(bulk.heldRuns(), (std::vector<ClusterRun>{...}));
//         });
//     }
//
// Beside it: run(), allocate() (one committed BULK allocation),
// allAllocated() (the runs' bits as read back), shapedZone().
//
// ClusterPoolShaper reads and shapes a pool's free-run buckets and counts
// under the pool's own state lock. A pool asks the pool thread for zones
// by itself when its buckets run low; a case whose buckets must stay as it
// shaped them takes every free zone of the pack first (takeFreeZones), so
// that no zone can arrive meanwhile.
//
// Link the test program with zelko_region_stack, zelko_disk_stack and
// zelko_kernel (tests/ixo/CMakeLists.txt does for this folder).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "ixo/clustermanager/BitmapRange.h"
#include "ixo/clustermanager/BitmapSegmentLoader.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "tests/support/RegionStack.h"
#include "tests/support/SystemPack.h"

namespace clusterpack {

// Two 64 GiB disks: after zone 0, the metadata zones and the four bitmap
// segment zones, room for a few data zones, which allocations fill in
// seconds (only their bitmaps are written).
constexpr unsigned kDisks = 2;
constexpr UINT64 kDiskSectors = 64ull << 21;

inline std::vector<regionstack::Disk> smallDisks()
{
    std::vector<regionstack::Disk> disks;
    for (unsigned slot = 0; slot < kDisks; ++slot) {
        disks.push_back(regionstack::Disk{slot, kDiskSectors});
    }
    return disks;
}

// Runs `body` in a child process once the system manager has loaded a new
// pack of small disks, the pack (its disks) in reach; the test fails when
// the child does.
inline void onLoadedPackWithDisks(const std::function<void(systempack::SystemPack&)>& body)
{
    regionstack::Stages stages;
    stages.run(1, [&] { systempack::layNewPack(stages, smallDisks()); });
    stages.run(2, [&] {
        systempack::SystemPack pack(stages);
        // The pack is new to the second load stage's managers: the cluster
        // manager writes its header and bitmaps as on a new pack's first load.
        ASSERT_TRUE(pack.startUp(true, [] { SystemManager::GetInstance()->setClearDiskRequested(true); }));
        body(pack);
    });
}

inline void onLoadedPack(const std::function<void()>& body)
{
    onLoadedPackWithDisks([&](systempack::SystemPack&) { body(); });
}

// Takes every free zone of the pack from the zone manager, for no owner:
// a pool's zone additions fail from now on. Returns how many it took.
inline UINT32 takeFreeZones()
{
    UINT32 taken = 0;
    IOTracker iot(IOTracker::WRITE);
    for (UINT32 zone = 0; ZoneManager::GetInstance()->AllocateZone(zone, iot, false).ok(); zone = 0) {
        ++taken;
    }
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
    return taken;
}

// What the pack's zone-metadata cache holds written out and dropped: the
// bitmap sectors read next come from the disks.
inline void emptyBitmapCache()
{
    (void)J2Manager::GetInstance()->forceFlush(false); // what stays staged is flushed with the cache
    MetaDataTracker::FlushMadeCache(SystemManager::GetInstance()->pMetaDataTracker, "pMetaDataTracker");
}

// Whether the cluster's bit is set in the cluster bitmap, read through the
// zone-metadata cache.
inline bool clusterAllocated(UINT32 zone, UINT32 cluster)
{
    bool allocated = false;
    IOTracker iot(IOTracker::READ);
    EXPECT_EQ(ClusterManager::GetInstance()->GetClusterState(zone, cluster, allocated, iot).value, StatusCode::Success)
        << "zone " << zone << " cluster " << cluster;
    return allocated;
}

// Every cluster's bit of the zone, read through one window over its whole
// bitmap (a cluster at a time costs a lookup each).
inline std::vector<bool> zoneClusters(UINT32 zone)
{
    ClusterManager& manager = *ClusterManager::GetInstance();
    const UINT32 clusters = static_cast<UINT32>(manager.GetClustersPerZone());
    std::vector<bool> allocated(clusters, false);
    IOTracker iot(IOTracker::READ);
    BitmapSegmentLoader loader(manager.ClusterBitmaps(), iot);
    const StatusCode loaded = loader.Load(zone, 0, clusters - 1);
    EXPECT_EQ(loaded.value, StatusCode::Success) << "zone " << zone;
    for (UINT32 c = 0; loaded.ok() && c < clusters; ++c) {
        allocated[c] = ((*loader.GetAddress(zone, c) >> (c % 8)) & 1) != 0;
    }
    return allocated;
}

} // namespace clusterpack

// A pool's buckets and counts, read and shaped under its state lock.
class ClusterPoolShaper {
public:
    using Pool = ClusterManager::ClusterPool;

    explicit ClusterPoolShaper(ClusterManager::CM_POOL pool) : mPool(ClusterManager::GetInstance()->GetPool(pool)) {}

    Pool& pool() { return mPool; }

    // A new zone for the pool, its clusters filed in the buckets.
    UINT32 addZone()
    {
        UINT32 zone = 0;
        EXPECT_EQ(mPool.AddNewZone(&zone, -1).value, StatusCode::Success);
        return zone;
    }

    // Every run out of the buckets; the clusters stay free in the bitmap.
    void emptyBuckets()
    {
        LockObject::ExclusiveLockInstance hold(&mPool.m_state_lock);
        while (mPool.m_pool_runs > 0) {
            mPool.EvictSmallestRun();
        }
    }

    // Each run filed as it stands: no combining, no cutting.
    void file(const std::vector<ClusterRun>& runs)
    {
        LockObject::ExclusiveLockInstance hold(&mPool.m_state_lock);
        for (const ClusterRun& run : runs) {
            mPool.AddFreeRunInternal(run);
        }
    }

    std::vector<ClusterRun> bucket(UINT32 number)
    {
        LockObject::ExclusiveLockInstance hold(&mPool.m_state_lock);
        return {mPool.m_free_runs[number].begin(), mPool.m_free_runs[number].end()};
    }

    // Every held run, bucket after bucket.
    std::vector<ClusterRun> heldRuns()
    {
        LockObject::ExclusiveLockInstance hold(&mPool.m_state_lock);
        std::vector<ClusterRun> runs;
        for (const FreeRunBucket& bucket : mPool.m_free_runs) {
            runs.insert(runs.end(), bucket.begin(), bucket.end());
        }
        return runs;
    }

    UINT32 poolRuns() const { return mPool.m_pool_runs; }
    UINT64 poolClusters() const { return mPool.m_pool_clusters; }
    UINT64 allocated() const { return mPool.m_allocated_clusters; }
    UINT64 unallocated() const { return mPool.m_unallocated_clusters; }
    UINT64 totalFreed() const { return mPool.m_total_clusters_freed; }
    UINT32 addZoneCount() const { return mPool.m_add_zone_count; }
    UINT32 allocCalls() const { return mPool.m_alloc_calls; }
    UINT32 deallocCalls() const { return mPool.m_dealloc_calls; }
    UINT32 zonesInUse() const { return mPool.m_zones_in_use; }

    static UINT32 runsToWiden(UINT32 runs) { return Pool::RunsToWiden(runs); }

    // The zone's bit set in the pool's zone bitmap, as if the pool owned it.
    void markOwned(UINT32 zone)
    {
        IOTracker iot(IOTracker::WRITE);
        {
            ExtendingLockObject::ExtendingExclusiveLockInstance hold(&mPool.m_zonespace_bitmap_lock, iot);
            EXPECT_EQ(mPool.m_zonespace_bitmap.SetZoneBitmapState(zone, true, iot).value, StatusCode::Success);
        }
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
    }

    // The run's bitmap window locked for the transaction, as a caller that
    // frees with its windows extended holds them; released with the range.
    static std::unique_ptr<BitmapRange> holdWindow(const ClusterRun& run, IOTracker& iot)
    {
        ClusterManager& manager = *ClusterManager::GetInstance();
        UINT32 cbmZone = 0;
        UINT32 start = 0;
        UINT32 count = 0;
        EXPECT_EQ(manager.m_cluster_bitmaps.GetClusterBitmapRange(run, cbmZone, start, count, true).value,
                  StatusCode::Success);
        auto range = std::make_unique<BitmapRange>(run.startCluster.zone, cbmZone, start, count);
        EXPECT_EQ(manager.LockClusterRange(*range, range->mCto, iot).value, StatusCode::Success);
        return range;
    }

    void setSmallRuns(bool on)
    {
        LockObject::ExclusiveLockInstance hold(&mPool.m_state_lock);
        mPool.m_use_small_runs = on;
    }

    // The most clusters one run of an allocation takes; the rest of a
    // longer run is its tail.
    void setMaxClustersPerRun(UINT32 clusters)
    {
        LockObject::ExclusiveLockInstance hold(&mPool.m_state_lock);
        mPool.m_max_clusters_per_run = clusters;
    }

private:
    Pool& mPool;
};

namespace clusterpack {

using Runs = std::vector<ClusterRun>;

constexpr unsigned long kAnyRuns = 0xFFFFFFFF;
// Room for the host path's largest answer.
constexpr unsigned kRunArray = 1156;

inline ClusterRun run(UINT32 zone, UINT32 first, UINT32 count) { return ClusterRun{{zone, first}, count}; }

// `count` one-cluster runs two clusters apart from `first` on, so that none
// touches another.
inline Runs oneClusterRuns(UINT32 zone, UINT32 first, UINT32 count)
{
    Runs runs;
    for (UINT32 i = 0; i < count; ++i) {
        runs.push_back(run(zone, first + 2 * i, 1));
    }
    return runs;
}

struct Allocation {
    StatusCode status;
    Runs runs;
};

// One BULK allocation, committed. The array's entries past the answer keep
// a mark (zone 0xDEAD), so that a test sees what was written: the answer's
// runs after a success, the first two entries after a failure.
inline Allocation allocate(unsigned long clusters, unsigned long maxRuns = kAnyRuns, unsigned long zoneLimit = 0)
{
    std::vector<ClusterRun> array(kRunArray, run(0xDEAD, 0, 0));
    unsigned long numRuns = 0;
    IOTracker iot(IOTracker::WRITE);
    Allocation result;
    result.status = ClusterManager::GetInstance()
                        ->GetPool(ClusterManager::CM_BULK_POOL)
                        .AllocateClusters(clusters, zoneLimit, maxRuns, numRuns, array.data(), iot);
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
    result.runs.assign(array.begin(), array.begin() + (result.status.ok() ? numRuns : 2));
    return result;
}

inline UINT64 clustersOf(const Runs& runs)
{
    UINT64 clusters = 0;
    for (const ClusterRun& r : runs) {
        clusters += r.numberOfClusters;
    }
    return clusters;
}

inline bool allAllocated(const Runs& runs, bool allocated)
{
    for (const ClusterRun& r : runs) {
        for (UINT32 c = r.startCluster.cluster; c < r.startCluster.cluster + r.numberOfClusters; ++c) {
            if (clusterAllocated(r.startCluster.zone, c) != allocated) {
                ADD_FAILURE() << "zone " << r.startCluster.zone << " cluster " << c << " not "
                              << (allocated ? "allocated" : "free");
                return false;
            }
        }
    }
    return true;
}

// A BULK zone of the pool's own whose buckets hold only what a case files;
// no zone can be added meanwhile.
inline UINT32 shapedZone(ClusterPoolShaper& bulk)
{
    const UINT32 zone = bulk.addZone();
    takeFreeZones();
    bulk.emptyBuckets();
    return zone;
}

} // namespace clusterpack
