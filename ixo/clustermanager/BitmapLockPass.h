// The lock test of runs' bitmap windows over one pass of a bucket's runs:
// the windows of one segment zone are tested under one hold of its set in
// the zone metadata cache, taken at the first window that needs the cache
// and given up when the pass reaches another segment zone or ends. A
// window that the holder's transaction holds until its commit is known
// without the cache. Every answer may be stale at once.
#pragma once

#include <optional>

#include "ixo/clustermanager/ClusterRun.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/rangecache/CacheRangeTracker.h"

class CMClusterBitmapManager;
class IOTracker;

class BitmapLockPass {
public:
    BitmapLockPass(const CMClusterBitmapManager& bitmaps, const IOTracker* holder) : mBitmaps(bitmaps), mHolder(holder)
    {
    }
    BitmapLockPass(const BitmapLockPass&) = delete;
    BitmapLockPass& operator=(const BitmapLockPass&) = delete;

    // Success when no range lock covers the run's widened window right now,
    // else the cache's status, or the status of a window not located.
    [[nodiscard]] StatusCode Check(const ClusterRun& run);

private:
    StatusCode TestInCache(UINT32 cbmZone, UINT32 startSector, UINT32 sectorCount);

    const CMClusterBitmapManager& mBitmaps;
    const IOTracker* mHolder;
    std::optional<CacheRangeTracker::SetHold> mHold;
    UINT32 mHeldZone = 0;
};
