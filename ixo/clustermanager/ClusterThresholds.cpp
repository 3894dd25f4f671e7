// A pool's Low, Elevated and Critical thresholds on its free pool, the
// load of its state, and the host-write throttle that the BULK pool's free
// pool drives.
#include <ostream>

#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/clustermanager/CmNeighbours.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/layout/Defragmenter.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

constexpr UINT32 kMaxThrottleTicks = 2 * 60;

// Clusters as bytes in powers-of-1024 units, two decimals.
struct ClusterBytes {
    UINT64 clusters;
};

std::ostream& operator<<(std::ostream& os, ClusterBytes size)
{
    return SizeDumper(size.clusters * SystemDrivePackInfo.mClusterSize).dump(os, 2);
}

// The delay wanted for P free clusters: none at or above Critical, the
// most at 0, in between falling with P / Elevated.
UINT32 WantedThrottleTicks(UINT64 poolClusters, UINT32 elevated, UINT32 critical)
{
    if (poolClusters >= critical) {
        return 0;
    }
    if (poolClusters == 0) {
        return kMaxThrottleTicks;
    }
    const UINT64 ticksBelowMax = poolClusters * kMaxThrottleTicks / elevated;
    IXO_ASSERT_CMP("ticksBelowMax", ticksBelowMax, <=, "(2 * 60)", kMaxThrottleTicks);
    return kMaxThrottleTicks - static_cast<UINT32>(ticksBelowMax);
}

} // namespace

ClusterManager::ClusterPool::Thresholds ClusterManager::ClusterPool::ThresholdsFor(CM_POOL pool, UINT32 clustersPerZone)
{
    Thresholds thresholds{};
    thresholds.low = pool == CM_TRANS_POOL ? clustersPerZone * 5 / 100 : clustersPerZone * 9 / 10;
    thresholds.elevated = thresholds.low * 7 / 10;
    thresholds.critical = thresholds.elevated * 7 / 10;
    return thresholds;
}

void ClusterManager::ClusterPool::SetThresholds(UINT32 clustersPerZone)
{
    const Thresholds thresholds = ThresholdsFor(m_pool_number, clustersPerZone);
    ClusterLowThreshold = thresholds.low;
    ClusterElevatedThreshold = thresholds.elevated;
    ClusterCriticalThreshold = thresholds.critical;
    IXO_ASSERT_CMP("ClusterCriticalThreshold", ClusterCriticalThreshold, <, "ClusterElevatedThreshold",
                   ClusterElevatedThreshold);
}

StatusCode ClusterManager::ClusterPool::LoadState(CMMetaData* header)
{
    TRACE(CMTraceAllInfo) << "Running LoadState() for ClusterPool " << m_pool_number << std::endl;
    const StatusCode loaded = InitializeZoneSpaceBitmap(header, false);
    if (loaded.failed()) {
        CM_TRACE_ERROR << "Unable to load the ZoneSpace bitmap for ClusterPool " << m_pool_number << std::endl;
        return loaded;
    }
    TRACE(CMTraceAllInfo) << "m_zonespace_bitmap.Initialize is done for " << m_pool_number << std::endl;
    m_zones_in_use = static_cast<UINT32>(OwnedZones().size());

    const UINT32 clustersPerZone = SystemDrivePackInfo.mZoneSize / SystemDrivePackInfo.mClusterSize;
    IXO_ASSERT_CMP("clustersPerZone % 8", clustersPerZone % 8, ==, "0", 0U);
    m_clusters_per_zone = clustersPerZone;
    m_max_clusters_per_run = clustersPerZone;
    for (FreeRunBucket& bucket : m_free_runs) {
        bucket.clear();
    }
    m_zone_buckets.Reset();
    SetThresholds(clustersPerZone);

    const StatusCode created = CreateCMThread();
    if (created.failed()) {
        CM_TRACE_ERROR << "Unable to create ClusterManager thread for ClusterPool " << m_pool_number
                       << " status=" << created << std::endl;
        return created;
    }
    WaitForFirstRefill();
    if (m_pool_number == CM_TRANS_POOL) {
        TrimClusterPool();
    }
    return StatusCode::Success;
}

void ClusterManager::ClusterPool::WaitForFirstRefill()
{
    while (__atomic_load_n(&m_bg_process, __ATOMIC_ACQUIRE) == nullptr) {
        vx::taskDelay(1);
    }
    m_parsing_zone = 0;
    coutTrace << "Starting CM Bitmap Background Scan for ClusterPool " << m_pool_number << std::endl;
    // A hold on the parser is lifted for the first refill and put back
    // after it; a parser not held is left so (a halt here would hold every
    // later scan, and the process could not end unheld).
    const bool held = m_bg_process->GetHaltCount() > 0;
    if (held) {
        BgSched::GetInstance()->resume(m_bg_process);
    }
    InitiateBackgroundScan(true, false);
    // The pool thread sets it; polled, as the boot thread has nothing else
    // to do meanwhile. The whole scan is waited for: the pool's counts come
    // from it and the TRANS store is filled at its end.
    while (!__atomic_load_n(&m_initial_scan_complete, __ATOMIC_ACQUIRE)) {
        vx::taskDelay(vx::sysClkRateGet());
    }
    if (held) {
        BgSched::GetInstance()->halt(m_bg_process);
    }
    coutTrace << "Done CM Bitmap Background Scan for ClusterPool " << m_pool_number << std::endl;
}

void ClusterManager::PublishThrottle(UINT32 ticks)
{
    __atomic_store_n(&m_throttle_ticks, ticks, __ATOMIC_RELAXED);
    CmNeighbours& host = Registered<CmNeighbours>::Get();
    host.SetCmThrottleTicks(ticks);
    host.SetSynchronousWriteMode(ticks > 0);
    host.WakeJ1DrainThread(false);
    host.WakeJ1DrainThread(true);
}

// Without the lock, a caller that computed an older figure could publish
// it after a newer one, and the next caller, seeing its own figure as the
// current one, would leave the stale one standing. The free-zone count
// runs outside it: it reads the disk lists, and what it finds only matters
// to the next call.
template <class Read>
void ClusterManager::Throttle(Read read)
{
    if (NothingToPublish(read)) {
        return;
    }
    bool recount = false;
    {
        LockObject::ExclusiveLockInstance hold(&m_throttle_lock);
        m_throttle_updates.fetch_add(1);
        recount = UpdateThrottle(read());
        m_throttle_updates.fetch_add(1);
    }
    if (recount) {
        ForgetNoFreeZonesIfFound();
    }
}

// Most calls find the throttle off and nothing to switch on: they need not
// queue on the lock. Such a call stands only if no locked update overlapped
// its reads (the update count even and unchanged); an update that starts
// later reads inputs at least as new and publishes after it anyway.
template <class Read>
bool ClusterManager::NothingToPublish(Read read) const
{
    const UINT32 updates = m_throttle_updates.load(std::memory_order_acquire);
    if (updates % 2 != 0) {
        return false;
    }
    const ThrottleInputs inputs = read();
    const bool idle = __atomic_load_n(&m_throttle_ticks, __ATOMIC_RELAXED) == 0 && !m_no_physically_free_zones &&
                      WantedThrottleTicks(inputs.poolClusters, inputs.elevated, inputs.critical) == 0;
    std::atomic_thread_fence(std::memory_order_acquire);
    return idle && m_throttle_updates.load(std::memory_order_relaxed) == updates;
}

void ClusterManager::CheckThrottling()
{
    Throttle([this] {
        const ClusterPool& bulk = m_pools[CM_BULK_POOL];
        return ThrottleInputs{__atomic_load_n(&bulk.m_pool_clusters, __ATOMIC_RELAXED), bulk.ClusterElevatedThreshold,
                              bulk.ClusterCriticalThreshold, Defragmenter::GetInstance()->mCurrentPolicy};
    });
}

void ClusterManager::CheckThrottling(const ThrottleInputs& inputs)
{
    Throttle([&inputs] { return inputs; });
}

bool ClusterManager::UpdateThrottle(const ThrottleInputs& inputs)
{
    const UINT32 wanted = WantedThrottleTicks(inputs.poolClusters, inputs.elevated, inputs.critical);
    PublishWanted(inputs, wanted);
    return wanted == 0 && m_no_physically_free_zones;
}

void ClusterManager::PublishWanted(const ThrottleInputs& inputs, UINT32 wanted)
{
    const UINT64 poolClusters = inputs.poolClusters;
    const UINT32 policy = inputs.defragPolicy;
    const UINT32 current = m_throttle_ticks;
    if (wanted > 0 && (m_no_physically_free_zones || policy == Defragmenter::PolicyForcedCompaction)) {
        if (wanted == current) {
            return;
        }
        if (current == 0) {
            TRACE(CMTraceAllInfo) << cmTask << "CmAllocateClusters: Enabling host write throttling; cluster pool low: "
                                  << ClusterBytes{poolClusters} << " no_free_zones = " << m_no_physically_free_zones
                                  << " defragPolicy = " << policy << " new throttle ticks = " << wanted << std::endl;
        }
        PublishThrottle(wanted);
        TRACE(CMTraceAllInfo) << cmTask << "CmAllocateClusters: Changing host write throttling to " << wanted
                              << " ticks, free Cluster pool = " << ClusterBytes{poolClusters} << std::endl;
        return;
    }
    if (current == 0) {
        return;
    }
    if (poolClusters < inputs.elevated) {
        if (wanted > 0 || current == 1) {
            return;
        }
        TRACE(CMTraceAllInfo) << cmTask
                              << "CmAllocateClusters: Leaving host write throttling enabled because of hysteresis; "
                                 "cluster pool low: "
                              << ClusterBytes{poolClusters} << " no_free_zones = " << m_no_physically_free_zones
                              << " defragPolicy = " << policy << " old throttle ticks = " << current
                              << " new throttle ticks = " << 1 << std::endl;
        PublishThrottle(1);
        return;
    }
    PublishThrottle(0);
    TRACE(CMTraceAllInfo) << cmTask << "CmAllocateClusters: Disabling host write throttling, free Cluster pool = "
                          << ClusterBytes{poolClusters}
                          << "; m_no_physically_free_zones = " << m_no_physically_free_zones
                          << "; defragPolicy = " << policy << std::endl;
}

void ClusterManager::ForgetNoFreeZonesIfFound()
{
    IOTracker iot(IOTracker::READ);
    UINT32 zones = 0;
    const StatusCode counted =
        ZoneManager::GetInstance()->GetPhysicalFreeOverallZoneCount(zones, iot, ZoneManager::BulkPool, nullptr);
    if (counted.failed() || zones == 0) {
        return;
    }
    m_no_physically_free_zones = false;
    TRACE(CMTraceAllInfo) << cmTask << "CmAllocateClusters: Disabling m_no_physically_free_zones; numZones = " << zones
                          << std::endl;
}
