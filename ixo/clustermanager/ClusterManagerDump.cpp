// The manager's state dump, the pools' operation log dump, the run-list
// trace of the error paths and the diagnostics' share of the dump.
#include <ios>
#include <ostream>

#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/clustermanager/ClusterRunIndex.h"
#include "ixo/clustermanager/CmNeighbours.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"

namespace {

void ClusterManagerDiags(std::ostream& os)
{
    os << "These are the diags for the ClusterManager" << std::endl << std::endl;
    ClusterManager::GetInstance()->Dump(os, false) << std::endl;
}

// " (" the size of n clusters ")"
struct ClustersSize {
    UINT64 clusters;
};

std::ostream& operator<<(std::ostream& os, ClustersSize size)
{
    os << " (";
    return SizeDumper(size.clusters * SystemDrivePackInfo.mClusterSize).dump(os, 2) << ")";
}

// The time from a time-base value until now; 0 for a value in the future.
struct SinceDumper {
    UINT64 timebase;
};

std::ostream& operator<<(std::ostream& os, SinceDumper since)
{
    const UINT64 now = getTimebase();
    return os << TimeDumper(now > since.timebase ? ticksToUs(now - since.timebase) : 0, 2);
}

// count × 100 / total, 0 for no total; 64-bit so that large call counts
// do not wrap.
UINT64 percent(UINT64 count, UINT64 total) { return total == 0 ? 0 : count * 100 / total; }

const char* flag(bool on) { return on ? "1" : "0"; }

UINT32 setBits(const ZoneSpaceBitmap& bitmap, bool space)
{
    UINT32 count = 0;
    for (UINT32 zone = 0; zone < bitmap.ZoneCount(); ++zone) {
        count += (space ? bitmap.SpaceBit(zone) : bitmap.ZoneBit(zone)) ? 1 : 0;
    }
    return count;
}

} // namespace

DiagnosticHandler ClusterManagerDiagnosticsHandler(ClusterManagerDiags, "ClusterManager", 50);

std::ostream& ClusterManager::Dump(std::ostream& os, bool verbose) const
{
    if (!m_disk_pack_loaded) {
        return os << "ClusterManager state unavailable - DiskPack not loaded" << std::endl;
    }
    LockObject::ExclusiveLockInstance display(&m_display_lock);
    os << "Host throttling ticks requested   = " << m_throttle_ticks << std::endl << std::endl;
    os << "m_no_physically_free_zones = " << (m_no_physically_free_zones ? "TRUE" : "FALSE") << std::endl;
    m_pools[CM_BULK_POOL].Dump(os, verbose);
    m_pools[CM_TRANS_POOL].Dump(os, verbose);
    os << std::endl << "ClusterManager common state:" << std::endl;
    return os << m_metadata << std::endl;
}

std::ostream& operator<<(std::ostream& os, const ClusterManager& manager) { return manager.Dump(os, false); }

std::ostream& ClusterManager::ClusterPool::Dump(std::ostream& os, bool verbose) const
{
    // A read of the pool that still takes its locks and clears the
    // per-dump counters.
    ClusterPool& pool = const_cast<ClusterPool&>(*this);
    ExtendingLockObject::SharedLockInstance zoneSpace(&pool.m_zonespace_bitmap_lock);
    LockObject::SharedLockInstance state(&pool.m_state_lock);
    const std::ios_base::fmtflags format = os.flags();
    os << std::dec;
    DumpActivity(os);
    DumpCounts(os);
    DumpCalls(os);
    pool.DumpPerDumpCounters(os);
    os << m_zonespace_bitmap << std::endl;
    DumpFreeRuns(os);
    os << std::endl;
    if (verbose) {
        DumpZones(os);
    }
    os.flags(format);
    return os;
}

void ClusterManager::ClusterPool::DumpActivity(std::ostream& os) const
{
    os << std::endl << "ClusterManager state for ClusterPool " << m_pool_number << ":" << std::endl;
    os << "Background parser thread is: ";
    if (m_currently_scanning) {
        os << "PARSING ";
        if (m_parsing_zone == 0) {
            os << "Space bitmap at bit for Zone " << m_scan_position;
        } else {
            os << "Allocation bitmap for Zone " << m_parsing_zone;
        }
    } else if (m_trimming_zone != 0) {
        os << "TRIMMING zone " << m_trimming_zone << " from transactional pool";
    } else {
        os << "IDLE";
    }
    os << std::endl;
    os << "m_add_zone_count=" << m_add_zone_count.load() << "; m_currently_scanning=" << flag(m_currently_scanning)
       << "; m_scan_pending=" << flag(m_scan_pending) << "; m_initial_scan_complete=" << flag(m_initial_scan_complete)
       << std::endl;
    os << "m_zones_in_use=" << m_zones_in_use << "; m_empty_zones=" << m_empty_zones << std::endl;
    os << "Last scan scheduled " << SinceDumper{m_last_scan_scheduled} << " ago" << std::endl;
    os << "Last scan run started " << SinceDumper{m_last_scan_started} << " ago" << std::endl;
    os << "Last scan run completed " << SinceDumper{m_last_scan_completed} << " ago" << std::endl;
    os << "Current message queue length: " << (mqCM != nullptr ? vx::msgQNumMsgs(mqCM) : 0) << std::endl;
}

void ClusterManager::ClusterPool::DumpCounts(std::ostream& os) const
{
    os << "Count of ClusterRuns in Free pool = " << m_pool_runs << std::endl;
    os << "Previous pool low Zone Runs was   = " << m_prev_low_zone_runs << std::endl;
    os << "Count of Clusters in Free pool    = " << m_pool_clusters << ClustersSize{m_pool_clusters} << std::endl;
    os << "Minimum Pool Clusters last scan   = " << m_min_pool_clusters_last_scan << std::endl;
    os << "Minimum Pool Clusters since boot  = " << m_min_pool_clusters << std::endl;
    os << "Low Clusters Free pool threshold  = " << ClusterLowThreshold << ClustersSize{ClusterLowThreshold}
       << std::endl;
    os << "Elev Clusters Free pool threshold = " << ClusterElevatedThreshold << ClustersSize{ClusterElevatedThreshold}
       << std::endl;
    os << "Crit Clusters Free pool threshold = " << ClusterCriticalThreshold << ClustersSize{ClusterCriticalThreshold}
       << std::endl;
    os << "Use of small ClusterRuns          = " << (m_use_small_runs ? "Enabled" : "Disabled") << std::endl;
    const UINT32 zonesInUse = setBits(m_zonespace_bitmap, false);
    os << "Zones in use by the ClusterManager                 = " << zonesInUse << std::endl;
    os << "Zones in use by the ClusterManager with free space = " << setBits(m_zonespace_bitmap, true) << std::endl;
    if (m_pool_number == CM_TRANS_POOL) {
        os << "Transactional ClusterPool Zone limit               = "
           << Registered<CmNeighbours>::Get().TransTierZones() << std::endl;
    }
    UINT32 zonesNeeded = 0;
    const bool reclaimable = CanZonesBeReclaimed(zonesNeeded);
    os << "Minimum zones needed for current cluster usage     = " << zonesNeeded << std::endl;
    if (!reclaimable) {
        os << "WARNING: zonesNeeded(" << zonesNeeded << ") >= zonesInUse(" << zonesInUse
           << ") - OverCommit, CanZonesBeReclaimed()=" << 0 << std::endl;
    }
    os << "Usable Clusters per Zone = " << m_clusters_per_zone << ClustersSize{m_clusters_per_zone} << std::endl;
    const UINT64 allocated = m_allocated_clusters.load();
    const UINT64 unallocated = m_unallocated_clusters.load();
    os << "Total counts:  Clusters Allocated = " << allocated << ClustersSize{allocated} << std::endl;
    os << "             Clusters Unallocated = " << unallocated << ClustersSize{unallocated} << std::endl
       << std::endl
       << std::endl;
}

void ClusterManager::ClusterPool::DumpCalls(std::ostream& os) const
{
    os << "Total Allocation Calls        = " << m_alloc_calls << std::endl;
    os << "Total Reallocation Calls      = " << m_realloc_calls << std::endl;
    os << "Aligned Reallocation Calls    = " << m_aligned_realloc_calls << " ("
       << percent(m_aligned_realloc_calls, m_realloc_calls) << "% of reallocation calls)" << std::endl;
    os << "Aligned Reallocations         = " << m_aligned_reallocs << " ("
       << percent(m_aligned_reallocs, m_aligned_realloc_calls) << "% of aligned reallocation calls, "
       << percent(m_aligned_reallocs, m_realloc_calls) << "% of total reallocation calls)" << std::endl;
    os << "Total Deallocation Calls      = " << m_dealloc_calls << std::endl;
    os << "Total Clusters Ever Allocated = " << m_total_clusters_allocated.load() << std::endl;
    os << "Total Clusters Ever Freed     = " << m_total_clusters_freed.load() << std::endl;
    os << "Total attempts to find adjacent runs and combine   = " << m_combine_attempts << std::endl;
    os << "Attempts to find adjacent previous run             = " << m_combine_prev_attempts << std::endl;
    os << "Attempts to find adjacent next run                 = " << m_combine_next_attempts << std::endl;
    if (m_combine_prev_attempts != 0) {
        os << "Successful combines with previous run              = " << m_combine_prev_hits << " ("
           << percent(m_combine_prev_hits, m_combine_prev_attempts) << "% hits)" << std::endl;
    }
    if (m_combine_next_attempts != 0) {
        os << "Successful combines with next run                  = " << m_combine_next_hits << " ("
           << percent(m_combine_next_hits, m_combine_next_attempts) << "% hits)" << std::endl;
    }
}

void ClusterManager::ClusterPool::DumpPerDumpCounters(std::ostream& os)
{
    // Each dump shows the counts since the previous one.
    struct Counter {
        const char* label;
        UINT64& value;
    };
    const Counter counters[] = {
        {"m_all_buckets_empty=", m_all_buckets_empty},
        {"m_bitmap_locks_held=", m_bitmap_locks_held},
        {"m_all_in_one=", m_all_in_one},
        {"m_contig_all_in_one=", m_contig_all_in_one},
        {"m_noncontig_all_in_one=", m_noncontig_all_in_one},
        {"m_partial_run_allocs=", m_partial_run_allocs},
        {"m_found_following=", m_found_following},
    };
    for (const Counter& counter : counters) {
        os << counter.label << counter.value << std::endl;
        counter.value = 0;
    }
}

void ClusterManager::ClusterPool::DumpFreeRuns(std::ostream& os) const
{
    if (m_pool_number != CM_TRANS_POOL) {
        DumpBuckets(os);
        return;
    }
    m_zone_buckets.Dump(os, false);
    os << "Trans parser pre-parsed entries:" << std::endl
       << std::string(32, '=') << std::endl
       << "Num entries: " << m_preparsed_entries.size() << std::endl
       << std::endl;
    UINT32 i = 0;
    for (const auto& entry : m_preparsed_entries) {
        os << "Entry: " << i++ << std::endl;
        entry.Dump(os, false);
    }
}

void ClusterManager::ClusterPool::DumpZones(std::ostream& os) const
{
    for (UINT32 zone = 0; zone < m_zonespace_bitmap.ZoneCount(); ++zone) {
        const bool space = m_zonespace_bitmap.SpaceBit(zone);
        if (m_zonespace_bitmap.ZoneBit(zone)) {
            os << "Zone " << zone << " used by ClusterManager" << (space ? " (contains free Clusters)" : "")
               << std::endl;
        } else if (space) {
            os << "Zone " << zone << " contains free Clusters but is not used by ClusterManager" << std::endl;
        }
    }
}

std::ostream& ClusterManager::ClusterPool::DumpCmLog(std::ostream& os, bool force) const
{
    if (!force && !InLabMode()) {
        return os << "Skipping ClusterManager allocation log dump -- not in lab mode" << std::endl;
    }
    os << (m_pool_number == CM_TRANS_POOL ? "TRANS CM alloc log" : "BULK CM alloc log") << std::endl;
    LockObject::SharedLockInstance state(&const_cast<ClusterPool&>(*this).m_state_lock);
    m_cmlog.Print(os);
    return os;
}

void ClusterManager::ClusterPool::DumpRunListInfo(const char* function, int line, dList<ClusterRunIndex>& runList,
                                                  const char* arrayName, const ClusterRun* runs, unsigned long index,
                                                  unsigned long count)
{
    TRACE(CMTraceErrorFlow) << cmTask << "SetClusterState() ERROR from " << function << "():" << line << std::endl;
    TRACE(CMTraceErrorFlow) << cmTask << "   index into " << arrayName << "=" << index << " for array of " << count
                            << " ClusterRun's" << (index < count ? "" : " - INDEX OUT OF RANGE ERROR") << std::endl;
    TRACE(CMTraceErrorFlow) << cmTask << "   runList[size=" << runList.size() << "] - one of these is index being used"
                            << std::endl;
    UINT32 node = 0;
    for (ClusterRunIndex& entry : runList) {
        TRACE(CMTraceErrorFlow) << cmTask << "      runList[" << node++ << "]= " << entry.mIndex << std::endl;
    }
    TRACE(CMTraceErrorFlow) << cmTask << "   " << arrayName << "[size=" << count << "]" << std::endl;
    for (unsigned long i = 0; i < count; ++i) {
        TRACE(CMTraceErrorFlow) << cmTask << "      " << arrayName << "[" << i << "]= " << runs[i] << std::endl;
    }
}
