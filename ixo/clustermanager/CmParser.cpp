// The pool's parser: refills its free runs from the cluster bitmaps. A scan
// walks the pool's zones from the top down on the pool's own thread, parses
// those with free space and files their runs: BULK into the length buckets,
// TRANS into one entry per zone that waits until the per-zone store takes it.
#include <ostream>

#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/clustermanager/CmNeighbours.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/DiskUtilizationDaemon.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/Registered.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/layout/Defragmenter.h"
#include "ixo/zonemanager/ZoneManager.h"

namespace {

Trace CMTraceIgnoreAddTransZone("clustermanager", "vrbl", "ignoreAddTransZone", false);

// Pre-parsed TRANS entries wanted by a top-up and by an initial scan.
constexpr UINT32 kTopUpQuota = 4;
constexpr UINT32 kInitialQuota = 12;
// Fewer waiting entries than this make taking one ask for a scan.
constexpr UINT32 kRescanBelow = 4;
// Zones the TRANS store is filled to at load.
constexpr unsigned long kStoreZones = 8;
// Valid zones visited between two scheduler checks without a parse.
constexpr UINT32 kZonesPerCheck = 32;
// A waiting entry this poor keeps a top-up scan going.
constexpr UINT32 kPoorClusters = 12800;
constexpr UINT32 kPoorRuns = 1000;
// BULK top-up: enough runs and clusters (times Low) to stop early.
constexpr UINT32 kFullEnoughRuns = 4000;
constexpr UINT32 kFullEnoughLows = 4;
// Seconds between the utilisation daemon's recalculations once loaded.
constexpr UINT32 kDudSleepDemo = 10;
constexpr UINT32 kDudSleep = 30;
// Markers in m_scan_position, which otherwise holds the number of the zone being visited:
// BeginScan sets the first and EndScan the second. A scan stopped part way leaves the last zone it
// visited there.
constexpr UINT32 kPositionBeforeLoop = 0xFFFFFFFF;
constexpr UINT32 kPositionAfterLoop = 0xFFFFFFFE;
// Must agree with the shift by 4 in FreshZoneEntry, which sizes the nodes as a sixteenth of a
// zone.
constexpr UINT32 kFreshZoneNodes = 16;

CmNeighbours& neighbours() { return Registered<CmNeighbours>::Get(); }

// The pool's free-run pool in bytes, as the parser's traces print it.
struct PoolSize {
    UINT64 clusters;
};

std::ostream& operator<<(std::ostream& os, const PoolSize& size)
{
    return SizeDumper(size.clusters * SystemDrivePackInfo.mClusterSize).dump(os, 2);
}

UINT32 microseconds(UINT64 ticks) { return static_cast<UINT32>(ticksToUs(ticks)); }

} // namespace

// One scan's arguments and what it has found so far.
struct ClusterManager::ClusterPool::ScanState {
    bool initialScan;
    bool forceScan;
    // 1 for a scan from the top zone; a continuation carries the loop count at which the earlier
    // scan stopped.
    UINT32 startLoopCount;
    UINT32 bitmapBitCount = 0;
    UINT32 quota = 0;
    // Counts from 1, the zone being bitmapBitCount - loopCount. A value above bitmapBitCount means
    // the walk got past zone 0, which EndScan tests.
    UINT32 loopCount = 0;
    UINT32 lastZone = 0;
    UINT64 clustersFound = 0;
    UINT64 onProcStart = 0;
    UINT64 wallStart = 0;
    UINT32 sinceCheck = 0;
    // The last zone was parsed, so VisitZone makes a scheduler check before it handles the next
    // valid one.
    bool parsed = false;
};

// BeginScan sets the range, ScanZones walks it and EndScan takes the closing figures. When
// ScanZones answers false, EndScan is left out, so the call counts and the completion time stay
// those of the last finished scan. A start beyond the range goes straight to EndScan.
void ClusterManager::ClusterPool::ScanAllClusterBitmaps(bool initialScan, bool forceScan, UINT32 startLoopCount)
{
    TRACE(CMTraceVRBVLFlow) << "ScanAllClusterBitmaps: Scanning all Cluster allocation bitmaps for ClusterPool"
                            << m_pool_number << std::endl;
    m_scan_pending = false;
    m_last_scan_started = getTimebase();
    if (m_currently_scanning) {
        TRACE(CMTraceVRBVLFlow) << "ScanAllClusterBitmaps: already scanning, skipping" << std::endl;
        return;
    }
    TRACE(CMTraceVRBMFlow) << "Allocation Calls: " << m_alloc_calls << " Deallocation Calls: " << m_dealloc_calls
                           << std::endl;
    if (!forceScan && m_initial_scan_complete && NoCallsSinceLastScan()) {
        TRACE(CMTraceVRBMFlow) << "No cluster (de)allocation made since last run, skipping ScanAllClusterBitmaps()"
                               << std::endl;
        return;
    }
    ScanState scan{initialScan, forceScan, startLoopCount};
    BeginScan(scan);
    if (scan.bitmapBitCount >= scan.startLoopCount && !ScanZones(scan)) {
        return; // stopped for a zone add, to resume where it stopped
    }
    EndScan(scan);
}

// Compares the running call counts with the copies EndScan takes. A scan stopped for a zone add
// takes no copies, so the difference that let it start still stands when its continuation is
// tested here.
bool ClusterManager::ClusterPool::NoCallsSinceLastScan() const
{
    return m_alloc_calls == m_alloc_calls_at_scan && m_dealloc_calls == m_dealloc_calls_at_scan &&
           m_realloc_calls == m_realloc_calls_at_scan;
}

void ClusterManager::ClusterPool::BeginScan(ScanState& scan)
{
    m_scan_position = kPositionBeforeLoop;
    m_currently_scanning = true;
    m_empty_zones = 0;
    TRACE(CMTraceAllocatedClusters) << (scan.initialScan ? "Performing initial scan" : "Performing topup scan")
                                    << std::endl;
    m_prev_low_zone_runs = 0;
    const UINT32 tableZones = static_cast<UINT32>(ZoneManager::GetInstance()->GetZoneTable().GetNumberEntries());
    // The smaller of the two sizes keeps each zone number of the walk inside both the space bitmap
    // and the zone table.
    scan.bitmapBitCount = std::min(m_zonespace_bitmap.ZoneCount(), tableZones);
    // A continuation counts from the zones of the scan it continues: the
    // zone added meanwhile may have grown the table, and its runs are filed.
    if (scan.startLoopCount > 1 && m_resume_bit_count != 0) {
        // Suppose a scan of 100 zones stopped at loop count 41, due to visit zone 59, and the
        // table has since grown to 101. Without the cap, count 41 would now mean zone 60, which
        // was already visited; with it, 100 - 41 is zone 59 again.
        scan.bitmapBitCount = std::min(scan.bitmapBitCount, m_resume_bit_count);
    }
    m_resume_bit_count = 0;
    if (scan.startLoopCount == 1) {
        TRACE(CMTraceParserInfo) << cmTask << "Starting full parser scan of " << scan.bitmapBitCount
                                 << " zones in pool " << m_pool_number << "; current free run pool size "
                                 << PoolSize{m_pool_clusters} << std::endl;
    }
    TRACE(CMTraceVRBMFlow) << "Scanning Space bitmap from zone " << scan.bitmapBitCount << " to zone 0" << std::endl;
    scan.quota = scan.initialScan ? kInitialQuota : kTopUpQuota;
    scan.onProcStart = getOnProcTime(0);
    scan.wallStart = getTimebase();
    scan.loopCount = scan.startLoopCount;
}

bool ClusterManager::ClusterPool::ScanZones(ScanState& scan)
{
    IOTracker iot(IOTracker::READ);
    // With 100 zones, loop count 1 is zone 99 and loop count 100 is zone 0. The two stop tests
    // come before the zone is touched, so the count handed to a continuation is that of the first
    // zone not yet visited. An initial scan does not break off for a zone add.
    for (; scan.loopCount <= scan.bitmapBitCount; ++scan.loopCount) {
        if (m_stop_requested) {
            m_currently_scanning = false; // the pool is being reset
            return false;
        }
        if (m_add_zone_count != 0 && !scan.initialScan) {
            StopForZoneAdd(scan);
            return false;
        }
        const UINT32 zone = scan.bitmapBitCount - scan.loopCount;
        if (VisitZone(scan, zone, iot) == Visit::Stop) {
            scan.lastZone = zone;
            return true;
        }
        scan.lastZone = zone;
    }
    scan.lastZone = 0;
    return true;
}

void ClusterManager::ClusterPool::StopForZoneAdd(const ScanState& scan)
{
    // Covers just the stretch walked by this scan. The continuation begins with its own start
    // count, clock readings and cluster sum, so nothing is counted twice.
    RecordScanStatistics(scan);
    m_resume_bit_count = scan.bitmapBitCount;
    const CMREQUEST resume{CMREQUEST::kScan, false, scan.forceScan, 0, scan.loopCount};
    // A full queue loses it: the periodic rescan or the next request scans again.
    (void)SendRequest(resume);
    TRACE(CMTraceVRBVLFlow)
        << "Aborting ScanAllClusterBitmaps due to pending AddZone request (will resume at loop count " << scan.loopCount
        << ")" << std::endl;
    m_currently_scanning = false;
}

ClusterManager::ClusterPool::Visit ClusterManager::ClusterPool::VisitZone(ScanState& scan, UINT32 zone, IOTracker& iot)
{
    m_scan_position = zone;
    if (ZoneManager::GetInstance()->CheckZoneValid(zone, iot).failed()) {
        return Visit::Next;
    }
    // The check comes straight after a parse, or at the 33rd valid zone since the last one. It is
    // made before either lock is taken, so a parser that has to wait here holds neither of them.
    if (++scan.sinceCheck > kZonesPerCheck || scan.parsed) {
        TRACE(CMTraceVRBHFlow) << "ClusterManager cluster bitmap parsing yielding, bitoffset=" << zone
                               << ", bitmapBitCount=" << scan.bitmapBitCount << ", m_pool_clusters=" << m_pool_clusters
                               << ", parsed=" << scan.parsed << std::endl;
        BgSched::GetInstance()->scheduleMaybeChunkComplete(m_bg_process);
        scan.sinceCheck = 0;
    }
    // Lock order: the bitmap lock first, then the state lock. Both are needed for the decision,
    // which looks at the store, the waiting entries and the pool's figures.
    m_zonespace_bitmap_lock.LockShared();
    m_state_lock.LockShared();
    const Visit decision = m_pool_number == CM_TRANS_POOL ? TransVisit(scan, zone) : BulkVisit(scan, zone);
    if (decision != Visit::Parse) {
        m_state_lock.LockRelease();
        m_zonespace_bitmap_lock.LockRelease();
        // No parse was done for this zone, so the next one needs no immediate scheduler check.
        if (decision == Visit::Skip) {
            scan.parsed = false;
        }
        return decision == Visit::Stop ? Visit::Stop : Visit::Next;
    }
    // The state lock must go before ParseZone or PassFullZone, which take it exclusively
    // themselves. The bitmap lock stays until both bits are read, so that they describe the zone
    // at one moment.
    m_state_lock.LockRelease();
    const bool owned = m_zonespace_bitmap.ZoneBit(zone);
    const bool hasSpace = m_zonespace_bitmap.SpaceBit(zone);
    m_zonespace_bitmap_lock.LockRelease();
    if (hasSpace) {
        ParseZone(scan, zone);
        scan.parsed = true;
        scan.sinceCheck = 0;
    } else {
        PassFullZone(scan, zone, owned);
        scan.parsed = false;
    }
    return Visit::Next;
}

// Under both locks shared.
ClusterManager::ClusterPool::Visit ClusterManager::ClusterPool::TransVisit(const ScanState& scan, UINT32 zone)
{
    // The zone's runs are already in the store or in a waiting entry; parsing it again would file
    // the same free clusters twice.
    if (m_zone_buckets.IsZoneInUse(zone) || FindPreparsed(zone) != nullptr) {
        return Visit::Skip;
    }
    // A top-up ends once four entries wait and none is poor. If one of the four has 9000 clusters
    // in 300 runs, the walk goes on, so that FilePreparsed can swap in a richer one. An initial
    // scan is not cut short here.
    if (!scan.initialScan && !AnyPoorPreparsed() && m_preparsed_count >= scan.quota) {
        TRACE(CMTraceVRBLFlow) << "Parsing of pool " << m_pool_number << " stopping at zone " << zone << std::endl;
        return Visit::Stop;
    }
    return Visit::Parse;
}

// Under both locks shared.
ClusterManager::ClusterPool::Visit ClusterManager::ClusterPool::BulkVisit(const ScanState& scan, UINT32 zone)
{
    // An unforced top-up parses until the pool has both 4000 runs and enough clusters. From then
    // on the compaction goal decides whether the scan stops, passes the zone over or still parses
    // it.
    if (scan.initialScan || scan.forceScan || m_pool_runs < kFullEnoughRuns || !FullEnoughClusters()) {
        return Visit::Parse;
    }
    const UINT32 goal = Defragmenter::GetInstance()->mCompactionGoal;
    if (goal == 0) {
        TRACE(CMTraceVRBMFlow) << "Cluster pool full enough - stopping scan" << std::endl;
        return Visit::Stop;
    }
    // The walk runs downwards, so the zones above the target come first. Skip rather than Stop
    // lets it go on to the lower zones, which are still parsed.
    if (GetNthZoneInUse(goal) < zone) {
        TRACE(CMTraceVRBMFlow) << "Skipping parsing bitmap of Zone above the compaction target" << std::endl;
        return Visit::Skip;
    }
    return Visit::Parse;
}

bool ClusterManager::ClusterPool::FullEnoughClusters() const
{
    // The product is taken in 32 bits, as the threshold was set for it.
    const UINT32 wanted = kFullEnoughLows * ClusterLowThreshold;
    return m_pool_clusters >= (UINT64{1} << 32) || m_pool_clusters >= wanted;
}

void ClusterManager::ClusterPool::ParseZone(ScanState& scan, UINT32 zone)
{
    TRACE(CMTraceVRBMFlow) << "Found ClusterManager owned Zone with free space: " << zone << std::endl;
    if (m_pool_number == CM_BULK_POOL) {
        const StatusCode status = ParseBulkClusterBitmap(zone, scan.initialScan, scan.clustersFound);
        if (status.failed()) {
            TRACE(CMTraceErrorFlow) << cmTask << "Error " << status << " parsing cluster bitmap for Zone " << zone
                                    << std::endl;
        }
        return;
    }
    CmZoneBucketEntry* entry = nullptr;
    const StatusCode status = ParseTransClusterBitmap(zone, scan.initialScan, entry, scan.clustersFound);
    if (status.failed()) {
        TRACE(CMTraceErrorFlow) << cmTask << "Error " << status << " parsing cluster bitmap for Zone " << zone
                                << " in pool " << m_pool_number << std::endl;
        delete (entry);
    } else if (entry == nullptr) {
        TRACE(CMTraceVRBMFlow) << "Zone " << zone << " from pool " << m_pool_number << " has no free space "
                               << std::endl;
    } else {
        // Taken only after the parse, to change the list and the figures together. FilePreparsed
        // takes the entry over, so it must not be used or deleted here afterwards.
        LockObject::ExclusiveLockInstance hold(&m_state_lock);
        FilePreparsed(entry, scan.quota);
    }
}

// Takes ownership: the entry ends up in the list or deleted. With quota 4 and waiting entries of
// 9000, 20000, 5000 and 30000 clusters, a new one of 10000 replaces the 9000 one, the first poorer
// in list order and not the poorest. A new one of 4000 is deleted.
void ClusterManager::ClusterPool::FilePreparsed(CmZoneBucketEntry* entry, UINT32 quota)
{
    if (m_preparsed_count < quota) {
        AppendPreparsed(entry);
        return;
    }
    // Full: a richer entry pushes out the first poorer one.
    for (CmZoneBucketEntry& waiting : m_preparsed_entries) {
        if (waiting.mNumClusters < entry->mNumClusters) {
            // One entry goes out and one comes in, so m_preparsed_count stays as it is. The method
            // must return after this, as the loop cannot step on from a deleted entry.
            m_preparsed_entries.remove(&waiting);
            delete (&waiting);
            m_preparsed_entries.push_back(entry);
            RefreshStoreFigures();
            return;
        }
    }
    delete (entry);
    RefreshStoreFigures();
}

void ClusterManager::ClusterPool::AppendPreparsed(CmZoneBucketEntry* entry)
{
    m_preparsed_entries.push_back(entry);
    ++m_preparsed_count;
    RefreshStoreFigures();
}

// The caller now owns the entry and must file or delete it. m_pool_clusters still includes its
// clusters until RefreshStoreFigures runs, which evictZoneFromParserPool and LoadPreparseDbPT see
// to.
CmZoneBucketEntry* ClusterManager::ClusterPool::TakePreparsed(CmZoneBucketEntry* entry)
{
    m_preparsed_entries.remove(entry);
    --m_preparsed_count;
    return entry;
}

CmZoneBucketEntry* ClusterManager::ClusterPool::FindPreparsed(unsigned long zone) const
{
    for (CmZoneBucketEntry& entry : m_preparsed_entries) {
        if (entry.mZone == zone) {
            return &entry;
        }
    }
    return nullptr;
}

bool ClusterManager::ClusterPool::AnyPoorPreparsed() const
{
    for (const CmZoneBucketEntry& entry : m_preparsed_entries) {
        // Both figures must be low. An entry of 5000 clusters in 1200 runs does not count as poor,
        // while one of 5000 in 400 does.
        if (entry.mNumClusters < kPoorClusters && entry.mNumRuns < kPoorRuns) {
            return true;
        }
    }
    return false;
}

void ClusterManager::ClusterPool::PassFullZone(const ScanState& scan, UINT32 zone, bool owned)
{
    if (!owned || !scan.initialScan) {
        TRACE(CMTraceVRBMFlow) << "Skipping zone = " << zone << " as it is not owned by the CM or has no free clusters"
                               << std::endl;
        return;
    }
    LockObject::ExclusiveLockInstance hold(&m_state_lock);
    // A full zone is not parsed, so its clusters enter the allocated total here. This is done in
    // the initial scan alone, since a later scan would add the same zone again.
    const UINT64 total = m_allocated_clusters += m_clusters_per_zone;
    TRACE(CMTraceVRBMFlow) << "Skipping zone = " << zone << " as it has no free clusters" << std::endl;
    TRACE(CMTraceAllocatedClusters) << cmTask << "ScanAllClusterBitmaps"
                                    << " increased pool " << m_pool_number
                                    << "'s m_allocated_clusters by m_clusters_per_zone (" << m_clusters_per_zone
                                    << ") to " << total << " on behalf of zone " << zone << std::endl;
}

void ClusterManager::ClusterPool::RecordScanStatistics(const ScanState& scan) const
{
    ClusterManager::m_zone_scan_bitmap_onproc_perf.Add(microseconds(getOnProcTime(0) - scan.onProcStart));
    ClusterManager::m_zone_scan_bitmap_wall_perf.Add(microseconds(getTimebase() - scan.wallStart));
    // A full walk of 100 zones ends with loop count 101 and records 100. A scan that stops at
    // count 41 records 40, leaving out the zone it stopped at.
    ClusterManager::m_zone_scan_bitmap_bits.Add(scan.loopCount - scan.startLoopCount);
    ClusterManager::m_zone_scan_bytes_added.Add(scan.clustersFound * SystemDrivePackInfo.mClusterSize);
}

void ClusterManager::ClusterPool::EndScan(ScanState& scan)
{
    TRACE(CMTraceParserInfo) << cmTask << "Finished full parser scan in pool " << m_pool_number
                             << "; current free run pool size " << PoolSize{m_pool_clusters} << "; stopped at zone "
                             << scan.lastZone << std::endl;
    m_state_lock.LockExclusive();
    // Holds when the walk ran out of zones before TransVisit stopped it, so the bitmaps may not
    // have filled the list and a fresh zone may have to.
    if (m_pool_number == CM_TRANS_POOL && !scan.initialScan && scan.loopCount > scan.bitmapBitCount) {
        AddFreshEntryAtEnd();
    }
    m_scan_position = kPositionAfterLoop;
    RecordScanStatistics(scan);
    m_min_pool_clusters_last_scan = m_pool_clusters;
    m_min_pool_clusters = std::min(m_min_pool_clusters, m_pool_clusters);
    m_alloc_calls_at_scan = m_alloc_calls;
    m_realloc_calls_at_scan = m_realloc_calls;
    m_dealloc_calls_at_scan = m_dealloc_calls;
    TRACE(CMTraceVRBMPool) << "Scanning completed for ClusterPool " << m_pool_number
                           << ", Pool Run count = " << m_pool_runs << ", Pool cluster count = " << m_pool_clusters
                           << std::endl;
    if (m_pool_number == CM_BULK_POOL) {
        TopUpBulkWithZone();
    }
    m_last_scan_completed = getTimebase();
    m_currently_scanning = false;
    m_state_lock.LockRelease();
    // Called after the lock is released, because LoadPreparseDbPT takes m_state_lock exclusively
    // itself.
    if (scan.initialScan) {
        FinishInitialScan();
    }
    TRACE(CMTraceAllocatedClusters) << "ScanAllClusterBitmaps: Scan complete" << std::endl;
}

// Under m_state_lock exclusively.
void ClusterManager::ClusterPool::AddFreshEntryAtEnd()
{
    if (m_preparsed_count >= kRescanBelow) {
        TRACE(CMTraceIgnoreAddTransZone)
            << "ScanAllClusterBitmaps()- add TRANS zBuck, IGNORE end of list ADD, transBucketCOunt="
            << m_preparsed_count << std::endl;
        return;
    }
    CmZoneBucketEntry* entry = nullptr;
    // Forcing a new zone matters here: otherwise the call could take the front waiting entry, and
    // appending it would just move it to the back. The state lock is let go inside the call and
    // held again on return.
    if (getNewCmZoneBucketEntry(entry, true).ok()) {
        AppendPreparsed(entry);
    }
}

// Under m_state_lock exclusively, let go around the zone's addition.
void ClusterManager::ClusterPool::TopUpBulkWithZone()
{
    UINT32 idle = 0;
    // The exchange from 0 to 1 succeeds only if no other addition is counted, so two do not run
    // side by side from here. While the count is not 0, ScanZones breaks off this pool's top-up
    // scans. The factor 2ULL keeps the product in 64 bits.
    if (m_pool_clusters < 2ULL * ClusterLowThreshold && m_add_zone_count.compare_exchange_strong(idle, 1)) {
        TRACE(CMTraceVRBVLFlow)
            << "2 * Low threshold not reached, allocating another Zone for use by the ClusterManager" << std::endl;
        m_state_lock.LockRelease();
        (void)AddNewZone(nullptr, -1); // without a zone the pool waits for the next scan or request
        TRACE(CMTraceVRBLFlow) << "New Zone allocated - Pool Run count = " << m_pool_runs
                               << ", Pool cluster count = " << m_pool_clusters << std::endl;
        m_state_lock.LockExclusive();
        --m_add_zone_count;
    }
    // Looks at the pool afresh, since the lock may have been let go above and the new zone may
    // have lifted the pool over the threshold.
    if (m_pool_clusters < ClusterLowThreshold) {
        TRACE(CMTraceVRBLPool) << "Pool Run count = " << m_pool_runs << ", Pool cluster count = " << m_pool_clusters
                               << std::endl;
        ClusterManager::GetInstance()->CheckThrottling();
    }
}

void ClusterManager::ClusterPool::FinishInitialScan()
{
    if (m_pool_number == CM_TRANS_POOL) {
        (void)LoadPreparseDbPT(); // a short store fills from later scans
    }
    TRACE(CMTraceVRBLFlow) << "ClusterManager initial scan complete" << std::endl;
    // The release order makes what was written before, the loaded store included, visible to a
    // thread that reads the flag with acquire order and finds it true.
    __atomic_store_n(&m_initial_scan_complete, true, __ATOMIC_RELEASE);
    DiskUtilizationDaemon* dud = DiskUtilizationDaemon::GetInstance();
    dud->mSleepTime = dud->mbDemoMode ? kDudSleepDemo : kDudSleep;
    dud->WakeDUD();
}

// Must be entered with m_state_lock held exclusively and returns with it held, on failure too. On
// the fresh path it is let go in between, so the caller must not rely on what it read before the
// call. On success the caller owns the entry; on failure the entry is null.
StatusCode ClusterManager::ClusterPool::getNewCmZoneBucketEntry(CmZoneBucketEntry*& entry, bool forceNewZone)
{
    IXO_ASSERT("m_state_lock.OwnsLock()", m_state_lock.OwnsLock());
    IXO_ASSERT("m_state_lock.isExclusiveLocked()", m_state_lock.isExclusiveLocked());
    IXO_ASSERT_CMP("m_pool_number", m_pool_number, ==, "CM_TRANS_POOL", CM_TRANS_POOL);
    const bool fresh = forceNewZone || m_preparsed_entries.empty();
    if (!fresh) {
        entry = TakePreparsed(m_preparsed_entries.front());
    } else {
        m_state_lock.LockRelease();
        entry = FreshZoneEntry();
        if (entry == nullptr) {
            m_state_lock.LockExclusive();
            return StatusCode::OutOfSpace;
        }
    }
    entry->mAllocTime = static_cast<INT32>(neighbours().CalendarSeconds());
    // Tested after the entry was taken: with four waiting, taking one leaves three and asks for a
    // scan, so the list is refilled before it runs dry.
    if (m_preparsed_count < kRescanBelow) {
        InitiateBackgroundScan(false, false);
    }
    if (fresh) {
        m_state_lock.LockExclusive();
    }
    return StatusCode::Success;
}

// Without m_state_lock: a zone from the zone manager cut into equal nodes.
CmZoneBucketEntry* ClusterManager::ClusterPool::FreshZoneEntry()
{
    UINT32 zone = 0;
    (void)AddNewZone(&zone, -1); // the zone number says whether one was added
    if (zone == 0) {
        ReentrantLockObject::LockInstance hold(&m_warning_lock);
        if (m_warn_limiter.warnNowDefault()) {
            TRACE(CMTraceErrorFlow) << cmTask << "Error: Unable to syncronously add a new zone to " << m_pool_number
                                    << " cluster pool" << std::endl;
        }
        return nullptr;
    }
    static const UINT32 nodeClusters = m_clusters_per_zone >> 4;
    auto* entry = new CmZoneBucketEntry(zone);
    for (UINT32 node = 0; node < kFreshZoneNodes; ++node) {
        const UINT32 first = node * nodeClusters;
        // The last node takes what the division leaves over, so the nodes cover the zone exactly.
        // With 1000 clusters per zone, 15 nodes have 62 each and the last starts at 930 and has
        // 70.
        const UINT32 count = node + 1 < kFreshZoneNodes ? nodeClusters : m_clusters_per_zone - first;
        entry->Add(new ClusterRunNode(ClusterRun{zone, first, count}));
    }
    entry->mParseTime = static_cast<INT32>(neighbours().CalendarSeconds());
    return entry;
}

StatusCode ClusterManager::ClusterPool::LoadPreparseDbPT()
{
    StatusCode result = StatusCode::Success;
    while (m_zone_buckets.GetNumZones() < kStoreZones) {
        CmZoneBucketEntry* entry = nullptr;
        m_state_lock.LockExclusive();
        // Each pass uses up a waiting entry or, when none is left, a fresh zone. The lock covers
        // this call but not AddZoneBuckets below.
        result = getNewCmZoneBucketEntry(entry, false);
        m_state_lock.LockRelease();
        if (result.failed()) {
            break;
        }
        const UINT32 zone = entry->mZone;
        unsigned long total = 0;
        result = m_zone_buckets.AddZoneBuckets(entry, total);
        // The entry is deleted only on failure; after a success it belongs to the store.
        if (result.failed()) {
            delete (entry);
        }
        {
            LockObject::ExclusiveLockInstance hold(&m_state_lock);
            // Needed on both outcomes: the entry has left the waiting list, and is now either in
            // the store or gone.
            RefreshStoreFigures();
        }
        if (result.failed()) {
            break;
        }
        TRACE(CMTraceVRBMFlow) << cmTask << ":"
                               << "LoadPreparseDbPT"
                               << ":" << m_pool_number << " LoadPreparseDbPT() load z=" << zone << " for PT preparseDB"
                               << std::endl;
    }
    if (m_zone_buckets.GetNumZones() >= kStoreZones) {
        m_preparse_db_loaded = true;
    }
    return result;
}

// Recomputes the figures from the lists instead of adjusting them, so it must run after each
// change to the store or the waiting entries. The clusters cover both, while the runs are those of
// the store.
void ClusterManager::ClusterPool::RefreshStoreFigures()
{
    IXO_ASSERT("m_state_lock.OwnsLock()", m_state_lock.OwnsLock());
    UINT64 clusters = m_zone_buckets.GetNumClusters();
    for (const CmZoneBucketEntry& entry : m_preparsed_entries) {
        clusters += entry.mNumClusters;
    }
    m_pool_clusters = clusters;
    m_pool_runs = static_cast<UINT32>(m_zone_buckets.GetNumRuns());
}

// With a zone given, drops that zone's waiting entry if it has one; without, drops the front
// entry. TransVisit no longer finds the zone waiting, so a later scan may parse it again. A short
// list asks for that scan even if nothing was dropped.
void ClusterManager::ClusterPool::evictZoneFromParserPool(std::optional<unsigned long> zone)
{
    IXO_ASSERT("m_state_lock.OwnsLock()", m_state_lock.OwnsLock());
    IXO_ASSERT("m_state_lock.isExclusiveLocked()", m_state_lock.isExclusiveLocked());
    IXO_ASSERT_CMP("m_pool_number", m_pool_number, ==, "CM_TRANS_POOL", CM_TRANS_POOL);
    CmZoneBucketEntry* entry = zone ? FindPreparsed(*zone) : m_preparsed_entries.front();
    if (entry != nullptr) {
        delete (TakePreparsed(entry));
        RefreshStoreFigures();
    }
    if (m_preparsed_count < kRescanBelow) {
        InitiateBackgroundScan(false, false);
    }
}

// Takes m_state_lock itself, so a caller already holding it would block on its own lock; the
// assertion catches that. The same holds for IsZoneInUse when the store does not have the zone.
bool ClusterManager::ClusterPool::isParserUsingZone(UINT32 zone) const
{
    IXO_ASSERT("!m_state_lock.OwnsLock()", !m_state_lock.OwnsLock());
    IXO_ASSERT_CMP("m_pool_number", m_pool_number, ==, "CM_TRANS_POOL", CM_TRANS_POOL);
    LockObject::ExclusiveLockInstance hold(&m_state_lock);
    return FindPreparsed(zone) != nullptr;
}

bool ClusterManager::ClusterPool::IsZoneInUse(UINT32 zone) const
{
    return m_zone_buckets.IsZoneInUse(zone) || isParserUsingZone(zone);
}

void ClusterManager::ClusterPool::ResetPreparsed()
{
    // The list and its count must be cleared together, because the quota tests use the count
    // alone. The loaded flag stays false until LoadPreparseDbPT has the store at eight zones
    // again.
    m_preparsed_entries.clearAndDelete();
    m_preparsed_count = 0;
    m_preparse_db_loaded = false;
}

void ClusterManager::HaltParsers()
{
    for (ClusterPool& pool : m_pools) {
        // A pool without a background process yet is passed over. The halted flag keeps a repeated
        // call from halting the same process twice.
        BgSched::BackgroundProcess* process = __atomic_load_n(&pool.m_bg_process, __ATOMIC_ACQUIRE);
        if (process != nullptr && !pool.m_parser_halted) {
            // Returns once the parser is off the chunk: at a zone boundary
            // or waiting to start.
            process->scheduler->halt(process);
            pool.m_parser_halted = true;
        }
    }
}

void ClusterManager::ResumeParsers()
{
    for (ClusterPool& pool : m_pools) {
        // Resumes just the pools that HaltParsers marked, which keeps halts and resumes paired.
        // Clearing the flag lets the next HaltParsers halt the pool again.
        if (pool.m_parser_halted) {
            pool.m_bg_process->scheduler->resume(pool.m_bg_process);
            pool.m_parser_halted = false;
        }
    }
}
