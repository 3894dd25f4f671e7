// The pool's parser: refills its free runs from the cluster bitmaps.
#include "ixo/clustermanager/ClusterManager.h"

// TODO(clustermanager): walk the pool's zones and parse their cluster
// bitmaps into free runs; until then a scan only ends the initial scan, so
// a loaded pack's counts start at 0 and allocation adds zones as it needs.
void ClusterManager::ClusterPool::ScanAllClusterBitmaps(bool initialScan, bool, UINT32)
{
    m_scan_pending = false;
    m_currently_scanning = false;
    if (initialScan) {
        m_initial_scan_complete = true;
    }
}

bool ClusterManager::ClusterPool::IsZoneInUse(UINT32 zone) const
{
    return m_zone_buckets.IsZoneInUse(zone) || isParserUsingZone(zone);
}

bool ClusterManager::ClusterPool::isParserUsingZone(UINT32) const { return false; }

void ClusterManager::ClusterPool::evictZoneFromParserPool(std::optional<unsigned long>) {}

StatusCode ClusterManager::ClusterPool::getNewCmZoneBucketEntry(CmZoneBucketEntry*& entry, bool)
{
    entry = nullptr;
    return StatusCode::OutOfSpace;
}

StatusCode ClusterManager::ClusterPool::LoadPreparseDbPT() { return StatusCode::Success; }

void ClusterManager::ClusterPool::RefreshStoreFigures()
{
    m_pool_clusters = m_zone_buckets.GetNumClusters();
    m_pool_runs = static_cast<UINT32>(m_zone_buckets.GetNumRuns());
}
