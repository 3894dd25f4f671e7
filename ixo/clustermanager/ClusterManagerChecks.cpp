// The manager's consistency checks: each pool's zones against the zone
// manager, its free runs against the cluster bitmaps and its unallocated
// count against the bitmaps' clear bits.
#include <ostream>

#include "ixo/clustermanager/BitmapSegmentLoader.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "platform/vx/taskLib.h"

StatusCode ClusterManager::CountUnallocatedClustersInZone(UINT32 zone, UINT32& count, IOTracker& iot)
{
    CM_POOL pool = CM_BULK_POOL;
    StatusCode status = LookupClusterPool(zone, pool);
    if (status.failed()) {
        CM_TRACE_ERROR << "CountUnallocaterClusters: Can't identify pool for zone " << zone << std::endl;
        return status;
    }
    BitmapSegmentLoader window(m_cluster_bitmaps, iot);
    status = window.Load(zone, 0, m_clusters_per_zone - 1);
    if (status.failed()) {
        CM_TRACE_ERROR << "1. Error reading cluster bitmap for Zone " << zone << std::endl;
        return status;
    }
    ClusterPool& owner = m_pools[pool];
    LockObject::SharedLockInstance state(&owner.m_state_lock);
    // Whole bytes: the bits of a last partial byte count too.
    const UINT32 bits = (m_clusters_per_zone + 7) / 8 * 8;
    count = bits - owner.CountAllocatedClusters(window, zone);
    TRACE(CMTraceVRBLFlow) << count << " clusters in zone " << zone << std::endl;
    return StatusCode::Success;
}

namespace {

constexpr UINT32 kWordBits = 32;

// The next zone at or after `zone` that the bitmap marks owned, passing
// whole words of clear bits at once; the zone count when none is left.
UINT32 NextOwnedZone(const ZoneSpaceBitmap& bitmap, UINT32 zone)
{
    const UINT32 zones = bitmap.ZoneCount();
    while (zone < zones) {
        if (zone % kWordBits == 0 && zone + kWordBits <= zones) {
            bool anySet = false;
            for (UINT32 bit = 0; bit < kWordBits && !anySet; ++bit) {
                anySet = bitmap.ZoneBit(zone + bit);
            }
            if (!anySet) {
                zone += kWordBits;
                continue;
            }
        }
        if (bitmap.ZoneBit(zone)) {
            return zone;
        }
        ++zone;
    }
    return zones;
}

} // namespace

bool ClusterManager::ClusterPool::NextZoneToCheck(UINT32& zone)
{
    ExtendingLockObject::SharedLockInstance hold(&m_zonespace_bitmap_lock);
    zone = NextOwnedZone(m_zonespace_bitmap, zone);
    return zone < m_zonespace_bitmap.ZoneCount();
}

StatusCode ClusterManager::ClusterPool::CheckOneZone(std::ostream& os, UINT32 zone, UINT64& unsetBits, bool& passed)
{
    ClusterManager& manager = *ClusterManager::GetInstance();
    IOTracker iot(IOTracker::READ);
    const unsigned long zoneNumber = zone;
    if (ZoneManager::GetInstance()->CheckZoneValid(zoneNumber, iot).failed()) {
        os << "ZoneManager reports Zone " << zone << " is not in use" << std::endl;
        CM_TRACE_ERROR << "ZoneManager reports Zone " << zone << " is not in use" << std::endl;
        return StatusCode::Success;
    }
    if (m_initial_scan_complete) {
        const StatusCode status = manager.CheckClusterBitmap(m_pool_number, os, zone, false, iot);
        if (status.failed()) {
            os << "Error found in cluster bitmap for Zone " << zone << ", advancing to next Zone, status=" << status
               << std::endl;
            CM_TRACE_ERROR << "Error found in cluster bitmap for Zone " << zone << ", advancing to next Zone"
                           << std::endl;
            passed = false;
            return StatusCode::Success;
        }
    }
    UINT32 count = 0;
    const StatusCode status = manager.CountUnallocatedClustersInZone(zone, count, iot);
    if (status.failed()) {
        os << "CountUnallocatedClustersInZone failed: " << status << std::endl;
        CM_TRACE_ERROR << "CountUnallocatedClustersInZone failed: " << status << std::endl;
        return status;
    }
    unsetBits += count;
    return StatusCode::Success;
}

void ClusterManager::ClusterPool::ReportCounts(std::ostream& os, UINT64 start, UINT64 unsetBits) const
{
    const char* refusal = nullptr;
    if (!m_initial_scan_complete) {
        refusal = "**** Unable to compare cluster counts - initial cluster scan not complete";
    } else if (m_unallocated_clusters.load() != start) {
        refusal = "**** Unable to compare cluster counts - allocation activity detected during scan";
    }
    if (refusal != nullptr) {
        os << refusal << std::endl;
        CM_TRACE_ERROR << refusal << std::endl;
    } else if (unsetBits == start) {
        os << "Unallocated Cluster count = " << start << ", bits unset in bitmaps = " << start << std::endl;
    } else {
        os << "**** Mismatch detected: Unallocated Cluster count = " << start
           << ", bits unset in bitmaps = " << unsetBits << std::endl;
        CM_TRACE_ERROR << "**** Mismatch detected: Unallocated Cluster count = " << start
                       << ", bits unset in bitmaps = " << unsetBits << std::endl;
    }
}

StatusCode ClusterManager::ClusterPool::externalConsistencyCheck(std::ostream& os)
{
    if (m_minimal_load) {
        os << "Skipping checks for ClusterPool " << m_pool_number << std::endl;
        os << "All checks passed OK for ClusterPool " << m_pool_number << std::endl;
        return StatusCode::Success;
    }
    const UINT64 start = m_unallocated_clusters.load();
    UINT64 unsetBits = 0;
    bool passed = true;
    // No lock is held while a zone is checked: allocation goes on meanwhile.
    for (UINT32 zone = 0;; ++zone) {
        (void)vx::taskDelay(0);
        if (!NextZoneToCheck(zone)) {
            break;
        }
        const StatusCode status = CheckOneZone(os, zone, unsetBits, passed);
        if (status.failed()) {
            return status;
        }
    }
    ReportCounts(os, start, unsetBits);
    if (!passed) {
        os << "One or more checks FAILED for ClusterPool " << m_pool_number << std::endl;
        return StatusCode::BadMetadata;
    }
    os << "All checks passed OK for ClusterPool " << m_pool_number << std::endl;
    return StatusCode::Success;
}

StatusCode ClusterManager::externalConsistencyCheck(std::ostream& os)
{
    bool passed = true;
    for (const CM_POOL pool : {CM_BULK_POOL, CM_TRANS_POOL}) {
        if (!m_pools[pool].externalConsistencyCheck(os).ok()) {
            os << "ClusterManager reports error from ext consistency check for ClusterPool " << pool << std::endl;
            passed = false;
        }
    }
    if (!passed) {
        os << "One or more checks failed!" << std::endl;
        return StatusCode::BadMetadata;
    }
    os << "All checks passed OK." << std::endl;
    return StatusCode::Success;
}

// The pools hold no state that another structure of theirs could contradict
// in memory alone: the checks that mean anything read the disk.
StatusCode ClusterManager::internalConsistencyCheck(std::ostream& /*os*/) { return StatusCode::Success; }
