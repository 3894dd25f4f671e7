/*
 * Loads and unloads the cluster manager's state for a disk pack and runs one worker thread per
 * pool, BULK and TRANS. Loading reads the metadata header, then takes over an existing pack or
 * creates a new one, and lets both pools load their state; a minimal load stops after the
 * creation. Other tasks reach a pool's thread through its message queue, which carries scan, trim
 * and add-zone requests, and a long silence on the queue starts a rescan. Resetting a pool first
 * ends its thread, so its counters, buckets and bitmap are cleared with nobody working on them.
 */
#include "ixo/clustermanager/ClusterManager.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/clustermanager/CmNeighbours.h"
#include "ixo/debug/DebugConsistencyCheck.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "platform/vx/errnoLib.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr ErrorInjection::PointText kApiPoints[] = {
    {"cm.AllocateClusters_ZF", "CM API Error Injection AllocateClusters Fails with Zero Free"},
    {"cm.DeallocateClusters_IC", "CM API Error Injection DeallocateClusters Fails with Invalid Clusters"},
    {"cm.SetZoneBitmap.Fail.0", "CM Setting Zone bitmap fails"},
    {"cm.SaveZoneBitmap.Fail.0", "CM Saving the Zone bitmap fails"},
};

constexpr UINT32 kClusterSizeBits = 12;
// Requests are sent without waiting, so once 16 are queued the next send fails and its sender has
// to cope with that.
constexpr int kQueueMessages = 16;
constexpr int kThreadPriority = 120;
// On VxWorks a larger number is less urgent: the loop declares 202 for its work, behind the 120
// the thread is created with.
constexpr int kBackgroundCodePathPriority = 202;
// Any message starts the wait anew, so a rescan needs 300 seconds of silence. With the period
// below, a forced one comes after at least 101 × 300 s, about 8.4 hours.
constexpr int kIdleSeconds = 300;
// Every 101st periodic rescan is forced.
constexpr UINT32 kForcedRescanPeriod = 101;
// 2^32 - 1, the largest 32-bit value, kept in 64 bits. Reset stores it as the starting value of
// m_min_pool_clusters.
constexpr UINT64 kNoPoolMinimum = 4294967295ULL;
// Sent by Reset only: the thread ends instead of serving it.
constexpr UINT32 kStopKind = 0xFFFFFFFF;

CmNeighbours& neighbours() { return Registered<CmNeighbours>::Get(); }

// One trim at a time across both pools' threads.
std::atomic<bool> trimInProgress{false};

// String literals, so the returned pointer stays valid for as long as a lock may keep it.
const char* stateLockName(ClusterManager::CM_POOL pool)
{
    return pool == ClusterManager::CM_BULK_POOL ? "lCMBulkStateLock" : "lCMTransStateLock";
}

const char* parsingLockName(ClusterManager::CM_POOL pool)
{
    return pool == ClusterManager::CM_BULK_POOL ? "lCMBulkParsingLock" : "lCMTransParsingLock";
}

} // namespace

bool ClusterManager::m_no_physically_free_zones = false;
// Set when LoadDiskPack falls back to a minimal load after a metadata failure; cleared by
// Initialize and UnloadDiskPack.
bool ClusterManager::m_minimal_load = false;

// The function-local static is built on first use and only once, even if several tasks get here
// together.
ClusterManager* ClusterManager::GetInstance()
{
    // Never destroyed: I/O may still complete while the process exits.
    static ClusterManager* instance = new ClusterManager;
    return instance;
}

ClusterManager::ClusterManager()
{
    mErrorInjection.declareAPIInjectionPoints(kApiPoints);
    m_pools[CM_TRANS_POOL].m_pool_number = CM_TRANS_POOL;
}

ClusterManager::~ClusterManager()
{
    IXO_ASSERT_CMP("m_parser_zone_freeing_preventions", m_parser_zone_freeing_preventions.load(), ==, "0", 0u);
}

// Brings both pools to their empty state and reads nothing from the pack; that is left to
// LoadDiskPack. Reset also ends a thread and deletes a queue left from an earlier run.
StatusCode ClusterManager::Initialize()
{
    m_no_physically_free_zones = false;
    m_minimal_load = false;
    for (const CM_POOL pool : {CM_BULK_POOL, CM_TRANS_POOL}) {
        const StatusCode status = m_pools[pool].Reset(pool);
        if (status.failed()) {
            CM_TRACE_ERROR << "Error calling Initialize for ClusterPool " << pool << " Error = " << status << std::endl;
            return status;
        }
    }
    return StatusCode::Success;
}

// Three ways through: metadata found leads to LoadExistingPack; readable but not initialized leads
// to CreatePack(false), which insists on a clear-disk request; a failed read leads to
// CreatePack(true), but only in minimal load mode, and otherwise fails the load.
StatusCode ClusterManager::LoadDiskPack()
{
    // The cluster size has to be known before the bitmap geometry and the clusters per zone are
    // worked out from it.
    SystemDrivePackInfo.SetClusterSizeBits(kClusterSizeBits);
    bool initialized = false;
    StatusCode status = m_metadata.IsInitialized(initialized);
    bool minimal = false;
    if (status.failed()) {
        CM_TRACE_ERROR << "Failed to initialize metadata: " << status << std::endl;
        if (!neighbours().MinimalLoadMode()) {
            return status;
        }
        CM_TRACE_ERROR << "Attempting minimal load, initialized = " << initialized << std::endl;
        m_minimal_load = true;
        minimal = true;
        // Whatever IsInitialized reported before it failed is dropped, so the next step is
        // CreatePack and not LoadExistingPack.
        initialized = false;
    }
    status = initialized ? LoadExistingPack() : CreatePack(minimal);
    // A minimal load ends here without LoadPools but still counts as loaded if the creation
    // worked; a failure leaves the flag false.
    if (status.failed() || minimal) {
        m_disk_pack_loaded = status.ok();
        return status;
    }
    status = LoadPools();
    if (status.ok()) {
        m_disk_pack_loaded = true;
    }
    return status;
}

// The steps build on each other: the geometry yields the stride, the stride goes into the header
// before the header is created, and the pools' zone bitmaps and the segment zones are then set up
// against that header.
StatusCode ClusterManager::CreatePack(bool minimal)
{
    // Without this test a pack whose metadata is merely absent would be laid out anew and lose its
    // contents. A minimal load is exempt: its segment zones are only counted, not allocated.
    if (!minimal && !neighbours().ClearDiskRequested()) {
        CM_TRACE_ERROR << "ClusterManager metadata not found, but cleardisk not requested - failing load" << std::endl;
        return StatusCode::BadMetadata;
    }
    StatusCode status = m_cluster_bitmaps.Initialize(&m_metadata, true);
    if (status.failed()) {
        return status;
    }
    // A count that is already set is kept; only 0 takes the default.
    if (m_metadata.mZoneBitmapCount == 0) {
        m_metadata.mZoneBitmapCount = CMMetaData::kDefaultZoneBitmapCount;
    }
    IXO_ASSERT_CMP("mCis.clusterBitmapSize", m_metadata.mCis.clusterBitmapSize, ==, "0", 0u);
    // The stride is recorded because bitmaps are located by it: with a stride of 8,192 bytes, the
    // bitmap at index 3 of a segment starts at byte 24,576.
    m_metadata.SetClusterBitmapSize(m_cluster_bitmaps.GetZoneBitmapStride());
    status = m_metadata.InitialCreate(minimal);
    if (status.failed()) {
        CM_TRACE_ERROR << "Failed to create initial CIS: " << status << std::endl;
        return status;
    }
    for (const CM_POOL pool : {CM_BULK_POOL, CM_TRANS_POOL}) {
        status = m_pools[pool].InitializeZoneSpaceBitmap(&m_metadata, !minimal);
        if (status.failed()) {
            CM_TRACE_ERROR << "Unable to initialize the zone space bitmaps ... " << status << std::endl;
            return status;
        }
    }
    status = m_cluster_bitmaps.InitialCreate(minimal);
    if (status.failed()) {
        return status;
    }
    SetClustersPerZone();
    return StatusCode::Success;
}

StatusCode ClusterManager::LoadExistingPack()
{
    CM_TRACE_ERROR << " CM metadata is available " << std::endl;
    // Must come before the bitmap manager takes over the segment list, since from then on cluster
    // bits go to the zones it names.
    StatusCode status = CheckSegmentZones();
    if (status.failed()) {
        return status;
    }
    status = m_cluster_bitmaps.Initialize(&m_metadata, false);
    if (status.failed()) {
        CM_TRACE_ERROR << "Unable to load the Cluster allocation bitmap" << std::endl;
        return status;
    }
    for (const CM_POOL pool : {CM_BULK_POOL, CM_TRANS_POOL}) {
        CM_TRACE_ERROR << "Loading CMPOOL " << pool << " now " << std::endl;
        status = m_pools[pool].InitializeZoneSpaceBitmap(&m_metadata, false);
        if (status.failed()) {
            CM_TRACE_ERROR << "Unable to load the ZoneSpace bitmap for ClusterPool " << pool << std::endl;
            return status;
        }
    }
    SetClustersPerZone();
    return StatusCode::Success;
}

// Every zone's cluster bits are written into the segment zones that the
// header names: each must be a metadata zone, and no other segment's.
StatusCode ClusterManager::CheckSegmentZones() const
{
    const CMMetaData::Cis& cis = m_metadata.mCis;
    ZoneManager& zones = *ZoneManager::GetInstance();
    // The count comes from the pack's header; the cap keeps a too large one from running the loop
    // past the segment array.
    const UINT32 count = std::min(cis.zoneBitmapSegmentCount, CMMetaData::MAX_BITMAP_SEGMENT_COUNT);
    for (UINT32 i = 0; i < count; ++i) {
        const UINT32 zone = cis.zoneBitmapSegments[i].zone;
        IOTracker iot(IOTracker::READ);
        const unsigned long checked = zone;
        // Comparing with the earlier entries is enough to find any pair. For zones 7, 9, 7 the
        // third entry meets the first and the load fails; for the first entry the range is empty
        // and the result false.
        const bool twice = std::any_of(cis.zoneBitmapSegments, cis.zoneBitmapSegments + i,
                                       [zone](const CMMetaData::Segment& other) { return other.zone == zone; });
        // The order matters: zone 0 and repeats are refused without a lookup, and IsMetadata is
        // asked only about a zone that CheckZoneValid has accepted.
        if (zone == 0 || twice || zones.CheckZoneValid(checked, iot).failed() || !zones.IsMetadata(zone, iot)) {
            CM_TRACE_ERROR << "Cluster bitmap segment " << i << " names zone " << zone
                           << ", which is no metadata zone of its own" << std::endl;
            return StatusCode::BadMetadata;
        }
    }
    return StatusCode::Success;
}

// A failure in BULK ends the load before TRANS is tried, and LoadDiskPack then does not mark the
// pack as loaded.
StatusCode ClusterManager::LoadPools()
{
    for (const CM_POOL pool : {CM_BULK_POOL, CM_TRANS_POOL}) {
        CM_TRACE_ERROR << "LoadState for " << pool << " now" << std::endl;
        const StatusCode status = m_pools[pool].LoadState(&m_metadata);
        if (status.failed()) {
            CM_TRACE_ERROR << "Errro returned from LoadState() for ClusterPool " << pool << std::endl;
            return status;
        }
    }
    return StatusCode::Success;
}

void ClusterManager::SetClustersPerZone()
{
    // Whole clusters only, as the division drops a remainder. A 256 MiB zone with 4 KiB clusters,
    // for example, has 65,536. The cluster size must be set by now, or this would divide by zero.
    m_clusters_per_zone = SystemDrivePackInfo.GetZoneSize() / SystemDrivePackInfo.mClusterSize;
}

StatusCode ClusterManager::UnloadDiskPack()
{
    // The pools go first: Reset ends their threads, so none of them still uses the header or the
    // segment list when those are cleared below.
    for (const CM_POOL pool : {CM_BULK_POOL, CM_TRANS_POOL}) {
        const StatusCode status = m_pools[pool].Reset(pool);
        if (status.failed()) {
            CM_TRACE_ERROR << "Unable to unload the state for ClusterPool " << pool << std::endl;
            return status;
        }
    }
    // The next load reads its own pack's header and segment zones.
    m_metadata.Reset();
    m_cluster_bitmaps.Reset();
    m_disk_pack_loaded = false;
    m_minimal_load = false;
    m_clusters_per_zone = 0;
    SystemDrivePackInfo.ClearClusterSizeBits();
    return StatusCode::Success;
}

void ClusterManager::InitiateBackgroundScan(CM_POOL pool, bool initialScan, bool forceScan)
{
    m_pools[pool].InitiateBackgroundScan(initialScan, forceScan);
}

// Byte offset of the cluster from the start of its zone: with 4 KiB clusters, cluster 3 is at
// 12,288. The result has 32 bits, so offsets must stay below 4 GiB.
UINT32 ClusterManager::LocateCluster(UINT32 cluster) const { return cluster * SystemDrivePackInfo.mClusterSize; }

// CM_POOL_COUNT stands for both pools together, here and in the next two getters; any other value
// is used directly as the array index. The two counters are read one after the other, so a sum
// taken while the threads work may mix two moments.
UINT64 ClusterManager::GetUnallocatedClusterCount(UINT32 pool) const
{
    if (pool == CM_POOL_COUNT) {
        return m_pools[CM_BULK_POOL].m_unallocated_clusters + m_pools[CM_TRANS_POOL].m_unallocated_clusters;
    }
    return m_pools[pool].m_unallocated_clusters;
}

UINT64 ClusterManager::GetAllocatedClusterCount(UINT32 pool) const
{
    if (pool == CM_POOL_COUNT) {
        return m_pools[CM_BULK_POOL].m_allocated_clusters + m_pools[CM_TRANS_POOL].m_allocated_clusters;
    }
    return m_pools[pool].m_allocated_clusters;
}

UINT32 ClusterManager::GetZonesInUse(UINT32 pool) const
{
    if (pool == CM_POOL_COUNT) {
        return m_pools[CM_BULK_POOL].m_zones_in_use + m_pools[CM_TRANS_POOL].m_zones_in_use;
    }
    return m_pools[pool].m_zones_in_use;
}

bool ClusterManager::IsInInitialScan() const
{
    // True until both pools have finished, and so also after a Reset when no scan has been started
    // yet.
    return !(m_pools[CM_BULK_POOL].m_initial_scan_complete && m_pools[CM_TRANS_POOL].m_initial_scan_complete);
}

bool ClusterManager::IsPoolBusy(CM_POOL pool) const
{
    const ClusterPool& p = m_pools[pool];
    // Covers add-zone requests not yet finished and a scan from its request on. A trim does not
    // make the pool busy.
    return p.m_add_zone_count.load() != 0 || p.m_scan_pending.load() || p.m_currently_scanning.load();
}

// BULK is asked first, so a zone marked in both bitmaps is reported as BULK. The output is written
// only on success; a zone in neither pool gives the same error as one beyond the bitmap's end.
StatusCode ClusterManager::LookupClusterPool(UINT32 zone, CM_POOL& pool)
{
    for (const CM_POOL candidate : {CM_BULK_POOL, CM_TRANS_POOL}) {
        bool owns = false;
        const StatusCode status = m_pools[candidate].OwnsZone(zone, owns);
        if (status.failed()) {
            CM_TRACE_ERROR << "Error looking up pool for ZoneNumber " << zone << std::endl;
            return status;
        }
        if (owns) {
            TRACE(CMTraceVRBHPool) << "ClusterPool owning ZoneNumber " << zone << " is ClusterPool " << candidate
                                   << std::endl;
            pool = candidate;
            return StatusCode::Success;
        }
    }
    TRACE(CMTraceErrorFlow) << cmTask << "Couldn't find a pool owning ZoneNumber " << zone << std::endl;
    return StatusCode::CM_InvalidZoneNumber;
}

UINT64 ClusterManager::GetTransFreeClusterCount() const
{
    // Taken from the zone buckets, not from the m_unallocated_clusters counter that
    // GetUnallocatedClusterCount reports.
    return m_pools[CM_TRANS_POOL].m_zone_buckets.GetNumClusters();
}

// The locks start with general names; Reset gives the state and parsing locks those of their pool.
// The limiter's 60,000,000 microseconds are one minute, and the ULL suffix keeps the product in 64
// bits.
ClusterManager::ClusterPool::ClusterPool()
    : m_zonespace_bitmap_lock("eCMZoneSpaceBitmapLock", 41), m_parsing_lock("lCMParsingLock", 40),
      m_state_lock("lCMStateLock", 42), m_warn_limiter(timebase_us() * 60'000'000ULL),
      m_warning_lock("warning lock", 90)
{
}

ClusterManager::ClusterPool::~ClusterPool() = default;

// Returns the pool to its state before any load. It must not run on the pool's own thread, which
// StopThread waits for, and it starts no new thread.
StatusCode ClusterManager::ClusterPool::Reset(CM_POOL pool)
{
    TRACE(CMTraceAllInfo) << "Reset state for ClusterPool " << pool << std::endl;
    // First, so that nothing below runs beside a request in progress.
    StopThread();
    m_pool_number = pool;
    m_pool_runs = 0;
    m_prev_low_zone_runs = 0;
    m_pool_clusters = 0;
    m_initial_scan_complete = false;
    // Add-zone requests still queued when the thread stopped were never served; without this their
    // count would keep IsPoolBusy true.
    m_add_zone_count = 0;
    m_use_small_runs = false;
    m_currently_scanning = false;
    // A scan request lost with the old queue would otherwise leave this set, and
    // InitiateBackgroundScan would skip every later request.
    m_scan_pending = false;
    m_parsing_zone = 0;
    m_trimming_zone = 0;
    m_zones_in_use = 0;
    m_empty_zones = 0;
    m_allocated_clusters = 0;
    m_unallocated_clusters = 0;
    m_total_clusters_freed = 0;
    m_total_clusters_allocated = 0;
    // Key 0 marks the cache of GetNthZoneInUse as empty, so that the next pack is not answered
    // with a zone of this one.
    m_nth_zone_key = 0;
    m_nth_zone_value = 0;
    m_min_pool_clusters_last_scan = 0;
    m_min_pool_clusters = kNoPoolMinimum;
    m_alloc_calls = m_alloc_calls_at_scan = 0;
    m_realloc_calls = m_aligned_realloc_calls = m_aligned_reallocs = m_realloc_calls_at_scan = 0;
    m_dealloc_calls = m_dealloc_calls_at_scan = 0;
    m_combine_attempts = m_combine_prev_attempts = m_combine_next_attempts = 0;
    m_combine_prev_hits = m_combine_next_hits = 0;
    m_all_buckets_empty = m_bitmap_locks_held = m_all_in_one = m_partial_run_allocs = 0;
    m_noncontig_all_in_one = m_contig_all_in_one = m_found_following = 0;
    ResetPreparsed();
    m_periodic_rescans = 0;
    for (FreeRunBucket& bucket : m_free_runs) {
        bucket.clear();
    }
    m_zone_buckets.Reset();
    m_state_lock.SetName(stateLockName(pool));
    m_parsing_lock.SetName(parsingLockName(pool));
    FreeZoneSpaceBitmap();
    return StatusCode::Success;
}

void ClusterManager::ClusterPool::StopThread()
{
    if (m_thread_id != 0) {
        // The thread would wait below for its own end and never get there.
        IXO_ASSERT_CMP("m_thread_id", m_thread_id, !=, "taskIdSelf()", vx::taskIdSelf());
        // Set before the send: the loop tests this flag after each receive, whatever the message
        // was, so a request already queued ends the thread just as well as the stop message.
        m_stop_requested = true;
        // A full queue wakes the thread by itself.
        (void)SendRequest({kStopKind, 0, 0, 0, 0});
        // Blocks while the flag is still true and returns at once if the loop has already ended.
        // The stop flag may be cleared only after this, or the thread could miss it.
        m_thread_running.wait(true);
        m_thread_id = 0;
        m_stop_requested = false;
    }
    // Tested apart from the thread id, because a failed thread creation leaves a queue without a
    // thread. The null pointer afterwards makes SendRequest refuse.
    if (mqCM != nullptr) {
        (void)vx::msgQDelete(mqCM); // no thread is left to receive from it
        mqCM = nullptr;
    }
    m_bg_process = nullptr;
}

StatusCode ClusterManager::ClusterPool::CreateCMThread()
{
    mqCM = vx::msgQCreate(kQueueMessages, sizeof(CMREQUEST), vx::MSG_Q_PRIORITY);
    if (mqCM == nullptr) {
        CM_TRACE_ERROR << "mqCM was not created" << std::endl;
        return StatusCode::InitFailed;
    }
    char name[32];
    std::snprintf(name, sizeof(name), "tClusterM%d", static_cast<int>(m_pool_number));
    // Set before the creation, since the new thread may run and even finish before the call
    // returns. Set afterwards, it could overwrite the thread's false and leave StopThread waiting
    // forever.
    m_thread_running = true;
    // The pool itself is the argument (one word: the build is 32-bit).
    if (vxworks_thread_create(&m_thread_id, name, reinterpret_cast<FUNCPTR>(ClusterManagerThread),
                              static_cast<int>(reinterpret_cast<intptr_t>(this)), kThreadPriority) != 0) {
        CM_TRACE_ERROR << "tClusterM thread created failed" << std::endl;
        m_thread_running = false;
        m_thread_id = 0;
        return StatusCode::InitFailed;
    }
    return StatusCode::Success;
}

int ClusterManager::ClusterPool::ClusterManagerThread(int argument)
{
    // Reverses the cast made in CreateCMThread. The pool must outlive the thread, which StopThread
    // ensures by waiting for its end.
    reinterpret_cast<ClusterPool*>(static_cast<intptr_t>(argument))->ClusterManagerLoop();
    return 0;
}

// The body of a pool's thread: one message per round, until a stop is requested. Scans and trims
// run between the scheduler's start and stop, whereas adding a zone is done outside them.
void ClusterManager::ClusterPool::ClusterManagerLoop()
{
    char name[32];
    std::snprintf(name, sizeof(name), "CMParser%i", static_cast<int>(m_pool_number));
    BgSched::BackgroundProcess process(
        m_pool_number == CM_BULK_POOL ? BgSched::BGP_ID_CM_PARSER_BULK : BgSched::BGP_ID_CM_PARSER_TRANS, name);
    int priority = kBackgroundCodePathPriority;
    vxworks_code_path_priority_start(&priority);
    process.Group().join();
    process.scheduler->start(&process, false, nullptr);
    // Points to an object on this thread's stack, so it must be null again before the function
    // returns.
    m_bg_process = &process;
    process.scheduler->stop(&process, true, true, nullptr);
    // The receive timeout counts in clock ticks: at 60 ticks a second, 300 seconds are 18,000.
    const int timeout = kIdleSeconds * cached_sysclk_rate_get();
    for (;;) {
        CMREQUEST request{};
        const ssize_t length = vx::msgQReceive(mqCM, reinterpret_cast<char*>(&request), sizeof(request), timeout);
        // Tested before the result is looked at, so a stop wins over a timeout, an error or a real
        // request, which is then dropped.
        if (m_stop_requested) {
            break;
        }
        // errno is read only after an ERROR result, since a successful receive says nothing about
        // it.
        const bool timedOut = length == ERROR && errno == vx::S_objLib_OBJ_TIMEOUT;
        if (length == ERROR && !timedOut) {
            TRACE(CMTraceErrorFlow) << cmTask << "ClusterManagerLoop"
                                    << ": msgQReceive() returned unexpected errno " << std::hex << errno << std::dec
                                    << std::endl;
            continue;
        }
        if (!timedOut) {
            IXO_ASSERT_CMP("length", length, ==, "sizeof(CMREQUEST)", static_cast<ssize_t>(sizeof(CMREQUEST)));
            if (request.kind == CMREQUEST::kAddZone) {
                TRACE(CMTraceVRBLFlow) << "ClusterManager performing background AddZone" << std::endl;
                (void)AddNewZone(nullptr, -1); // a failure leaves the pool to the next request
                // Counted down only after the attempt, and on failure too, so IsPoolBusy holds for
                // the whole time and does not stick.
                --m_add_zone_count;
                continue;
            }
        }
        process.scheduler->start(&process, false, nullptr);
        if (timedOut) {
            PeriodicRescan();
        } else {
            ServeRequest(request);
        }
        process.scheduler->stop(&process, true, true, nullptr);
    }
    process.Group().leave();
    vxworks_code_path_priority_end(&priority);
    // Cleared before the running flag, because StopThread may go on and delete the queue as soon
    // as that flag is false.
    m_bg_process = nullptr;
    m_thread_running = false;
    m_thread_running.notify_all();
}

void ClusterManager::ClusterPool::PeriodicRescan()
{
    (void)ZoneRestrictionExceeded(); // updates m_use_small_runs
    // Nothing to do if the pool already holds all unallocated clusters and is not below the low
    // threshold. With 500,000 unallocated and 480,000 in the pool, 20,000 are still to be found
    // and the scan runs.
    if ((m_unallocated_clusters <= m_pool_clusters && m_pool_clusters >= ClusterLowThreshold) ||
        !neighbours().PackLoaded()) {
        return;
    }
    TRACE(CMTraceVRBLFlow) << "ClusterManager running periodic rescan to top up the free pool" << std::endl;
    // Runs from 1 to 101 and starts over: 0 gives 1, 100 gives 101, which is forced, and 101 gives
    // 1 again. Rounds that returned above are not counted.
    m_periodic_rescans = m_periodic_rescans % kForcedRescanPeriod + 1;
    ScanAllClusterBitmaps(false, m_periodic_rescans == kForcedRescanPeriod, 1);
}

void ClusterManager::ClusterPool::ServeRequest(const CMREQUEST& request)
{
    switch (request.kind) {
    case CMREQUEST::kScan:
        // Supply may have recovered while the request was queued, so a plain scan is tested again
        // here; an initial or forced one always runs. The pending flag has to be cleared on this
        // path because no scan follows that could do it.
        if (!request.initialScan && !request.forceScan && m_pool_clusters >= m_unallocated_clusters &&
            m_pool_clusters >= ClusterLowThreshold) {
            m_scan_pending = false; // nothing to parse
            return;
        }
        TRACE(CMTraceVRBLFlow) << "ClusterManager performing background parse on demand, m_pool_clusters="
                               << m_pool_clusters << std::endl;
        ScanAllClusterBitmaps(request.initialScan != 0, request.forceScan != 0, request.startLoopCount);
        return;
    case CMREQUEST::kTrim:
        // exchange returns the former value: true means that the other pool's thread is trimming,
        // and this request is dropped, not postponed.
        if (trimInProgress.exchange(true)) {
            return;
        }
        TRACE(CMTraceVRBLPool) << "ClusterManager performing background ClusterPool trim" << std::endl;
        TrimClusterPool(request.argument);
        trimInProgress = false;
        return;
    default:
        CM_TRACE_ERROR << "Unknown message (" << request.kind << ") received in ClusterManager thread" << std::endl;
        return;
    }
}

// False if there is no queue or the message does not fit; it does not wait for room. The queue
// copies the message, so a caller may pass a local or temporary request.
bool ClusterManager::ClusterPool::SendRequest(const CMREQUEST& request) const
{
    return mqCM != nullptr && vx::msgQSend(mqCM, reinterpret_cast<const char*>(&request), sizeof(request), NO_WAIT,
                                           vx::MSG_PRI_NORMAL) == OK;
}

void ClusterManager::ClusterPool::InitiateBackgroundScan(bool initialScan, bool forceScan)
{
    // One scan at a time: a request made meanwhile is dropped together with its flags, even if it
    // asks for a forced scan.
    if (m_currently_scanning || m_scan_pending) {
        TRACE(CMTraceVRBVLFlow) << "ClusterManager scan already in progress, skipping. m_currently_scanning = "
                                << m_currently_scanning << ", m_scan_pending = " << m_scan_pending << std::endl;
        return;
    }
    // Set before the send, as the thread may serve the request at once. Set afterwards, the flag
    // could stay on with nothing queued and block later scans.
    m_scan_pending = true;
    m_last_scan_scheduled = getTimebase();
    const CMREQUEST request{CMREQUEST::kScan, initialScan, forceScan, 0, 1};
    if (!SendRequest(request)) {
        m_scan_pending = false; // the next request may send again
    }
}

// Only queues the trim; the overload that takes a number does the work on the pool's thread. The
// tier size is read now and travels in the message.
void ClusterManager::ClusterPool::TrimClusterPool() const
{
    IXO_ASSERT_CMP("pool", m_pool_number, ==, "CM_TRANS_POOL", CM_TRANS_POOL);
    // A full queue drops it: the next change of the tier sizes asks again.
    (void)SendRequest({CMREQUEST::kTrim, 0, 0, neighbours().TransTierZones(), 0});
}

StatusCode ClusterManager::ClusterPool::OwnsZone(UINT32 zone, bool& owns) const
{
    // Zone numbers start at 0, so one equal to the count is already outside. The output is left
    // alone on this path, and callers such as CheckZoneOnErr set it to false beforehand.
    if (zone >= m_zonespace_bitmap.ZoneCount()) {
        CM_TRACE_ERROR << "OwnsZone: Zone " << zone << " is beyond end of Zone bitmap" << std::endl;
        return StatusCode::CM_InvalidZoneNumber;
    }
    owns = m_zonespace_bitmap.ZoneBit(zone);
    return StatusCode::Success;
}

// n counts from 1 in ascending zone order: with zones 3, 5 and 8 in use, n = 2 gives 5 and n = 4
// gives kNoZone, as does n = 0. The last answer is kept, so repeating the same n avoids another
// walk over the bitmap.
UINT32 ClusterManager::ClusterPool::GetNthZoneInUse(UINT32 n)
{
    if (m_nth_zone_key != 0 && m_nth_zone_value != 0 && m_nth_zone_key == n) {
        return m_nth_zone_value;
    }
    m_nth_zone_key = n;
    UINT32 found = 0;
    const UINT32 zones = m_zonespace_bitmap.ZoneCount();
    for (UINT32 zone = 0; zone < zones; ++zone) {
        if (m_zonespace_bitmap.ZoneBit(zone) && ++found == n) {
            m_nth_zone_value = zone;
            return zone;
        }
    }
    // Fewer zones than n: no zone, never a count that reads as one.
    m_nth_zone_value = kNoZone;
    return kNoZone;
}

// A copy in ascending order: later changes to the bitmap do not show in it, and a pool without
// zones gives an empty vector.
std::vector<UINT32> ClusterManager::ClusterPool::OwnedZones() const
{
    std::vector<UINT32> zones;
    const UINT32 end = m_zonespace_bitmap.ZoneCount();
    for (UINT32 zone = 0; zone < end; ++zone) {
        if (m_zonespace_bitmap.ZoneBit(zone)) {
            zones.push_back(zone);
        }
    }
    return zones;
}

namespace {

// The console's error injection and consistency battery reach the manager as "cm".
ErrorInjectionModule errorInjectionModule("cm", apiInterpreter<ClusterManager::GetInstance>,
                                          ioInterpreter<ClusterManager::GetInstance>);
// GetInstance goes in as a template argument and not as a ready object, so the declaration itself
// needs no existing manager.
ConsistencyCheck consistencyCheck("cm", managerCheck<ClusterManager::GetInstance>);

} // namespace
