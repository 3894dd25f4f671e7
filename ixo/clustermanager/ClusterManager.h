// The cluster manager: allocation of the clusters of every zone. Here it
// holds its error-injection points.
// TODO(clustermanager): the allocator.
#pragma once

#include <atomic>

#include "ixo/debug/ManagerBase.h"

class ClusterManager : public ManagerBase {
public:
    static ClusterManager* GetInstance();

    StatusCode Initialize() override { return StatusCode::Success; }
    StatusCode LoadDiskPack() override { return StatusCode::Success; }
    StatusCode UnloadDiskPack() override { return StatusCode::Success; }

    enum CM_POOL : UINT32 { CM_POOL_BULK = 0, CM_POOL_TRANS = 1 };

    // A pool of clusters; its thread allocates and trims it.
    class ClusterPool {
    public:
        explicit ClusterPool(CM_POOL pool) : mPool(pool) {}
        // Asks the transactional pool's thread to trim it to the tier's
        // size and returns at once.
        // TODO(clustermanager): the pool's thread; with no zones there is nothing to trim.
        void TrimClusterPool();
        UINT32 GetTrimRequests() const { return mTrimRequests.load(); }

    private:
        CM_POOL mPool;
        std::atomic<UINT32> mTrimRequests{0};
    };
    ClusterPool& GetPool(CM_POOL pool) { return pool == CM_POOL_TRANS ? mTransPool : mBulkPool; }

    // Counts of a pool (2: both pools), for the utilisation daemon.
    // TODO(clustermanager): the bitmaps' counts; without them no cluster
    // is counted and the first bitmap scan never runs.
    UINT32 GetZonesInUse(UINT32) const { return 0; }
    UINT64 GetUnallocatedClusterCount(UINT32) const { return 0; }
    UINT64 GetAllocatedClusterCount(UINT32) const { return 0; }
    UINT64 GetTransFreeClusterCount() const { return 0; }
    UINT64 GetClustersPerZone() const { return 0; }
    bool IsInInitialScan() const { return false; }

private:
    ClusterManager();

    ClusterPool mBulkPool{CM_POOL_BULK};
    ClusterPool mTransPool{CM_POOL_TRANS};
};
