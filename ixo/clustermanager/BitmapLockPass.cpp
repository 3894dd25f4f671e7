/*
 * Tests a run in two steps: Check turns the run into a segment zone and sector range, then
 * consults the holder's staged write-backs, and TestInCache asks the zone metadata cache only if
 * those do not answer. The set hold is kept in the object between calls, so runs sorted by segment
 * zone cost one hold per zone, while runs that alternate between zones take a new hold at each
 * change.
 */
#include "ixo/clustermanager/BitmapLockPass.h"

#include <ostream>

#include "ixo/clustermanager/BitmapSegmentLoader.h"
#include "ixo/clustermanager/ClusterBitmaps.h"
#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/zonetable/ZoneMetaDataCache.h"

StatusCode BitmapLockPass::Check(const ClusterRun& run)
{
    UINT32 cbmZone = 0;
    UINT32 startSector = 0;
    UINT32 sectorCount = 0;
    const StatusCode located = mBitmaps.GetClusterBitmapRange(run, cbmZone, startSector, sectorCount, true);
    if (located.failed()) {
        CM_TRACE_ERROR << "Error getting location of CM allocation bitmap for Zone " << run.startCluster.zone
                       << " status=" << located << std::endl;
        return located;
    }
    // The holder's own uncommitted write-backs need no look in the cache.
    const StatusCode status = mHolder != nullptr && heldUntilCommit(*mHolder, cbmZone, startSector, sectorCount)
                                  ? StatusCode::CACHE_LockInUse
                                  : TestInCache(cbmZone, startSector, sectorCount);
    if (status.failed()) {
        TRACE(CMTraceVRBLFlow) << "Bitmap range locked" << std::endl;
    }
    return status;
}

StatusCode BitmapLockPass::TestInCache(UINT32 cbmZone, UINT32 startSector, UINT32 sectorCount)
{
    ZoneMetaDataTracker& cache = zoneMetaDataCache();
    if (const StatusCode valid = cache.IsSetAndRangeValid(cbmZone, startSector, sectorCount); valid.failed()) {
        return valid;
    }
    // mHeldZone means something only while mHold has a value; its initial 0 does not stand for a
    // held zone.
    if (!mHold.has_value() || mHeldZone != cbmZone) {
        mHold.reset();
        mHold.emplace(cache, cbmZone);
        mHeldZone = cbmZone;
    }
    return cache.TestLockRange(mHold->Set(), startSector, sectorCount);
}
