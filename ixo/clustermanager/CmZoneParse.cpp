// One zone's parse: its cluster bitmap read from disk into free runs, under
// the locks that keep allocation and deallocation consistent with it.
#include <algorithm>
#include <ostream>

#include "ixo/clustermanager/BitmapRange.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/clustermanager/CmNeighbours.h"
#include "ixo/clustermanager/FreeRunFinder.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/Registered.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/layout/Defragmenter.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "platform/vx/taskLib.h"

namespace {

// Runs filed between two releases of the state lock.
constexpr UINT32 kRunsPerLockHold = 1000;
// The most run nodes a TRANS zone gives.
constexpr UINT32 kMaxTransNodes = kRunsPerLockHold + 1;
// Run-finding steps between two accountings of the parse's processor time.
constexpr UINT32 kStepsPerAccounting = 32;

// The caller's processor time from construction to scope end, in
// microseconds, into the accumulator.
class OnProcSample {
public:
    // Built before StartZoneParse in both parse methods, so a parse that is refused or fails also
    // adds its sample to the accumulator.
    explicit OnProcSample(PerfAccumulator& perf) : mPerf(perf), mStart(getOnProcTime(0)) {}
    ~OnProcSample() { mPerf.Add(static_cast<UINT32>(ticksToUs(getOnProcTime(0) - mStart))); }
    OnProcSample(const OnProcSample&) = delete;
    OnProcSample& operator=(const OnProcSample&) = delete;

private:
    PerfAccumulator& mPerf;
    UINT64 mStart;
};

// Read afresh on each call, since the policy can change between two zones. GiveBackEmptyZone keeps
// the value in a local so that its decision and its trace agree.
UINT32 defragPolicy() { return Defragmenter::GetInstance()->mCurrentPolicy; }

} // namespace

// What one zone parse has found so far.
struct ClusterManager::ClusterPool::ZoneParse {
    // Used in trace and error lines only, where it tells the two parse methods apart in the steps
    // they share.
    const char* caller;
    UINT32 zone;
    bool initialScan;
    // Free clusters met so far, whether or not their runs were filed. After a TRANS top-up scan
    // that stopped at the node cap it covers only the part of the zone scanned.
    UINT32 unallocated = 0;
    // In a BULK parse the free runs filed; in a TRANS parse the nodes filed, of which one long
    // free run can give several.
    UINT32 runs = 0;
    UINT32 steps = 0;
    // Set by FileBulkRuns alone, when the wholly free zone is to go back to the zone manager
    // instead of being filed.
    bool freeZone = false;
};

// The zone's bitmap window locked and read for the body; the window stays
// locked until the body has returned.
template <typename Body>
StatusCode ClusterManager::ClusterPool::ReadZoneBitmap(ZoneParse& parse, Body&& body)
{
    // The tracker is declared before the loader that refers to it, so it outlives the loader and
    // spans the whole body.
    IOTracker iot(IOTracker::READ);
    CacheTrackerObject* cto = nullptr;
    StatusCode status = LockZoneBitmap(parse, iot, cto);
    // Each step that fails has already cleared m_parsing_zone and let go of the parsing lock, so a
    // failure needs no cleanup here or in the callers.
    if (status.failed()) {
        return status;
    }
    BitmapSegmentLoader loader(ClusterManager::GetInstance()->m_cluster_bitmaps, cto, iot);
    status = LoadZoneBitmap(parse, loader);
    if (status.failed()) {
        return status;
    }
    // The parsing lock is free again by now, but m_parsing_zone still names the zone. The body has
    // to clear it, which both callers do through CountParsedZone.
    body(loader);
    return StatusCode::Success;
}

// clustersFound is added to, not set, so a caller can sum over several zones. On failure it is
// left as it was.
StatusCode ClusterManager::ClusterPool::ParseBulkClusterBitmap(UINT32 zone, bool initialScan, UINT64& clustersFound)
{
    TRACE(CMTraceVRBVLFlow) << "ParseBulkClusterBitmap: " << m_pool_number << " pool" << std::endl;
    IXO_ASSERT("m_pool_number == CM_BULK_POOL", m_pool_number == CM_BULK_POOL);
    OnProcSample sample(m_zone_parse_perf);
    ZoneParse parse{"ParseBulkClusterBitmap", zone, initialScan};
    TRACE(CMTraceVRBHFlow) << cmTask << parse.caller << ": parsing bitmap for Zone " << zone << " into ClusterPool "
                           << "BULK" << std::endl;
    // Success means that m_parsing_lock and m_state_lock are both held exclusively; a refusal has
    // released both.
    StatusCode status = StartZoneParse(parse);
    if (status.failed()) {
        return status;
    }
    // Done while the state lock is still held and before the bitmap is read, because FileBulkRuns
    // files every free run it finds without looking for one filed earlier.
    EvictClustersInOneOrAllZones(zone);
    // Only the state lock goes here. The parsing lock stays held until LockZoneBitmap has the
    // bitmap window or has failed, and on failure ClearParsingZone takes the state lock itself.
    TraceLockStep(parse, " releasing state lock");
    m_state_lock.LockRelease();

    status = ReadZoneBitmap(parse, [&](BitmapSegmentLoader& loader) {
        FileBulkRuns(parse, loader);
        // Three outcomes: a wholly free zone goes back to the zone manager; a top-up scan that
        // found free clusters only checks the space bit; an initial scan, or a top-up scan that
        // found the zone full, may rewrite the bit.
        if (parse.freeZone) {
            FreeEmptyZone(parse);
        } else if (!initialScan && parse.unallocated > 0) {
            CheckSpaceBit(parse);
        } else {
            RepairSpaceBit(parse);
        }
        TraceLockStep(parse, " taking state lock to clear m_parsing_zone");
        // Taken only after the branches above are done, because they take m_zonespace_bitmap_lock.
        // The order is that lock first and m_state_lock inside it, as in SetZoneOutOfPool.
        LockObject::ExclusiveLockInstance hold(&m_state_lock);
        CountParsedZone(parse, clustersFound);
    });
    if (status.failed()) {
        return status;
    }
    TRACE(CMTraceVRBVLFlow) << "ParseBulkClusterBitmap: " << m_pool_number << " pool, exit" << std::endl;
    return StatusCode::Success;
}

StatusCode ClusterManager::ClusterPool::ParseTransClusterBitmap(UINT32 zone, bool initialScan,
                                                                CmZoneBucketEntry*& entry, UINT64& clustersFound)
{
    // A null entry together with Success is a normal result: the zone is already in the store, or
    // it has no free run. Callers must test the pointer as well as the status.
    entry = nullptr;
    TRACE(CMTraceVRBVLFlow) << "ParseBulkTransClusterBitmap: " << m_pool_number << " pool" << std::endl;
    IXO_ASSERT("m_pool_number == CM_TRANS_POOL", m_pool_number == CM_TRANS_POOL);
    OnProcSample sample(m_zone_parse_perf);
    ZoneParse parse{"ParseTransClusterBitmap", zone, initialScan};
    TRACE(CMTraceVRBHFlow) << cmTask << parse.caller << ": parsing bitmap for Zone " << zone << " into ClusterPool "
                           << m_pool_number << std::endl;
    StatusCode status = StartZoneParse(parse);
    if (status.failed()) {
        return status;
    }
    TraceLockStep(parse, " releasing state lock");
    m_state_lock.LockRelease();
    // A zone the store already holds is not parsed again, as that would file its runs a second
    // time. clustersFound stays unchanged.
    if (m_zone_buckets.IsZoneInUse(zone)) {
        // The state lock had to be released before this call, which takes it exclusively. The
        // parsing lock is still held and is released next.
        ClearParsingZone(parse);
        m_parsing_lock.LockRelease();
        return StatusCode::Success;
    }

    return ReadZoneBitmap(parse,
                          [&](BitmapSegmentLoader& loader) { entry = FileTransRuns(parse, loader, clustersFound); });
}

void ClusterManager::ClusterPool::TraceLockStep(const ZoneParse& parse, const char* step) const
{
    TRACE(CMTraceVRBHFlow) << cmTask << ":" << parse.caller << ":pool " << m_pool_number << step << std::endl;
}

StatusCode ClusterManager::ClusterPool::StartZoneParse(ZoneParse& parse)
{
    // Lock order: the parsing lock, then the state lock. On success both stay held for the caller
    // and m_parsing_zone is set; on refusal both are released and m_parsing_zone is untouched.
    m_parsing_lock.LockExclusive();
    m_state_lock.LockExclusive();
    StatusCode refusal = StatusCode::Success;
    bool owns = false;
    // A zone being trimmed is turned away before ownership is looked at, and without an error
    // line, unlike the two refusals below.
    if (parse.zone == m_trimming_zone) {
        refusal = StatusCode::CM_ZeroClusters;
    } else if (const StatusCode owned = OwnsZone(parse.zone, owns); owned.failed()) {
        // The TRANS line keeps the spelling that log readers search for.
        const char* name = m_pool_number == CM_TRANS_POOL ? "ParseTranslusterBitmap" : parse.caller;
        CM_TRACE_ERROR << name << " received error status " << owned << " on call to OwnsZone" << std::endl;
        refusal = owned;
    } else if (!owns) {
        // The ownership lookup itself worked, but the zone belongs elsewhere: the caller passed a
        // wrong zone, hence InternalError.
        CM_TRACE_ERROR << parse.caller << " Zone " << parse.zone << " is not in " << m_pool_number << " pool"
                       << std::endl;
        refusal = StatusCode::InternalError;
    }
    if (refusal.failed()) {
        m_state_lock.LockRelease();
        m_parsing_lock.LockRelease();
        return refusal;
    }
    m_parsing_zone = parse.zone;
    return StatusCode::Success;
}

void ClusterManager::ClusterPool::ClearParsingZone(const ZoneParse& parse)
{
    // For the paths that end before CountParsedZone, which clears the field itself. The caller
    // must not hold m_state_lock.
    TraceLockStep(parse, " taking state lock to clear m_parsing_zone");
    LockObject::ExclusiveLockInstance hold(&m_state_lock);
    m_parsing_zone = 0;
}

StatusCode ClusterManager::ClusterPool::LockZoneBitmap(const ZoneParse& parse, IOTracker& iot, CacheTrackerObject*& cto)
{
    ClusterManager& manager = *ClusterManager::GetInstance();
    // The whole zone expressed as one run from cluster 0, so that the range lookup yields the
    // bitmap window covering all of it.
    const ClusterRun whole{{parse.zone, 0}, manager.m_cluster_bitmaps.GetZoneBitmapBits()};
    UINT32 cbmZone = 0;
    UINT32 start = 0;
    UINT32 count = 0;
    StatusCode status = manager.m_cluster_bitmaps.GetClusterBitmapRange(whole, cbmZone, start, count, true);
    if (status.ok()) {
        TRACE(CMTraceVRBHFlow) << cmTask << ":" << parse.caller << ":pool " << m_pool_number << " locking range "
                               << cbmZone << ":" << start << "+" << count << std::endl;
        const BitmapRange range(parse.zone, cbmZone, start, count);
        status = manager.LockClusterRange(range, cto, iot);
    }
    // Reached by a failed range lookup and by a failed window lock alike. m_parsing_zone is
    // cleared before the parsing lock is released, so the next parse does not start with this zone
    // still named.
    if (status.failed()) {
        ClearParsingZone(parse);
        TraceLockStep(parse, " releasing parsing lock ");
        m_parsing_lock.LockRelease();
        TRACE(CMTraceErrorFlow) << cmTask << ":" << parse.caller << ":pool " << m_pool_number
                                << " Error locking cluster bitmap for Zone " << parse.zone << " - status " << status
                                << std::endl;
        return status;
    }
    // Allocators hold their runs' windows before marking them: with the
    // whole zone's window ours, no bit can be half-way any longer.
    TraceLockStep(parse, " releasing parsing lock ");
    m_parsing_lock.LockRelease();
    return StatusCode::Success;
}

StatusCode ClusterManager::ClusterPool::LoadZoneBitmap(const ZoneParse& parse, BitmapSegmentLoader& loader)
{
    TRACE(CMTraceVRBHFlow) << cmTask << "Reading bitmap from disk" << std::endl;
    const StatusCode status = loader.Load();
    if (status.failed()) {
        // Only the field is left to undo: LockZoneBitmap released the parsing lock once it had the
        // window.
        ClearParsingZone(parse);
        CM_TRACE_ERROR << "4. Error reading cluster bitmap for Zone " << parse.zone << std::endl;
    }
    return status;
}

void ClusterManager::ClusterPool::CountStep(ZoneParse& parse)
{
    // The counter restarts at 1, not 0, because the current step already belongs to the next
    // group. Accounting thus falls on steps 33, 65, 97 and so on, 32 apart.
    if (++parse.steps > kStepsPerAccounting) {
        // Only the pool's own thread runs as its background process.
        if (m_bg_process != nullptr && vx::taskIdSelf() == m_thread_id) {
            BgSched::GetInstance()->accountOnProcTime(m_bg_process);
        }
        parse.steps = 1;
    }
}

void ClusterManager::ClusterPool::CycleStateLock(const ZoneParse& parse)
{
    TRACE(CMTraceVRBHFlow) << cmTask << ":" << parse.caller << ":pool " << m_pool_number << " Parsing bitmap for Zone "
                           << parse.zone << " has added " << parse.runs << " ClusterRuns, cycling state lock"
                           << std::endl;
    // The caller holds the lock exclusively before and after, but other threads may run in
    // between. Nothing read under the lock before this call may be relied on afterwards.
    m_state_lock.LockRelease();
    m_state_lock.LockExclusive();
}

void ClusterManager::ClusterPool::TraceZoneFound(const ZoneParse& parse) const
{
    TRACE(CMTraceVRBMFlow) << "Unallocated clusters in Zone " << parse.zone << " is " << parse.unallocated << std::endl;
    TRACE(CMTraceVRBMFlow) << "Unallocated ClusterRun count in Zone " << parse.zone << " is " << parse.runs
                           << std::endl;
}

// Under m_state_lock: whether an entirely free zone goes back to the zone
// manager; the first of a top-up scan stays, to take the next writes.
bool ClusterManager::ClusterPool::GiveBackEmptyZone(const ZoneParse& parse)
{
    // Counted before deciding, so the zone includes itself. With no empty zone so far the count
    // becomes 1 and the zone stays; the next one makes it 2 and may go. Forced compaction lets
    // even the first go. SetZoneOutOfPool takes the count back for a zone that leaves.
    ++m_empty_zones;
    const UINT32 policy = defragPolicy();
    const bool mayFree = ClusterManager::GetInstance()->ParserMayFreeZones();
    if ((m_empty_zones > 1 || policy == Defragmenter::PolicyForcedCompaction) && !parse.initialScan && mayFree) {
        return true;
    }
    TRACE(CMTraceVRBLFlow) << cmTask << "Not freeing empty zone " << parse.zone << "; m_empty_zones=" << m_empty_zones
                           << "; GetDefragPolicy=" << policy << "; initialScan=" << parse.initialScan
                           << "; parserMayFreeZones=" << mayFree << std::endl;
    return false;
}

void ClusterManager::ClusterPool::FileBulkRuns(ZoneParse& parse, BitmapSegmentLoader& loader)
{
    TraceLockStep(parse, " taking state lock exclusively to parse runs");
    m_state_lock.LockExclusive();
    // The callback gets the first free cluster and the one past the last, and returns false to end
    // the scan. The state lock is held throughout, apart from the brief cycling.
    findFreeRuns(loader, parse.zone, m_clusters_per_zone, [&](UINT32 first, UINT32 end) {
        CountStep(parse);
        parse.unallocated += end - first;
        // The sum reaches m_clusters_per_zone only when no cluster of the zone is allocated. The
        // test comes before the run is filed, so the run that completes a zone to be freed does
        // not enter the pool.
        if (parse.unallocated >= m_clusters_per_zone && GiveBackEmptyZone(parse)) {
            parse.freeZone = true;
            return false;
        }
        // AddFreeRun gets the last cluster inclusively: first 10 and end 14 file clusters 10 to
        // 13, which is end - first = 4.
        AddFreeRun(parse.zone, first, end - 1, false, true);
        if (++parse.runs % kRunsPerLockHold == 0) {
            CycleStateLock(parse);
        }
        return true;
    });
    TraceZoneFound(parse);
    TraceLockStep(parse, " releasing state lock");
    // Must be released before the caller goes on, since FreeEmptyZone takes
    // m_zonespace_bitmap_lock and then this lock again.
    m_state_lock.LockRelease();
}

void ClusterManager::ClusterPool::FreeEmptyZone(const ZoneParse& parse)
{
    IOTracker iot(IOTracker::WRITE);
    TRACE(CMTraceVRBHFlow) << cmTask << ":" << parse.caller << ":pool " << m_pool_number
                           << " taking zone bitmap lock to free zone " << parse.zone << std::endl;
    IXO_ASSERT("LockExclusiveExtending", m_zonespace_bitmap_lock.LockExclusiveExtending(iot).ok());
    // The pool gives the zone up before the zone manager receives it, so the zone is not counted
    // here once it has been handed over. If the zone manager refuses, KeepRefusedZone reverses
    // this step.
    SetZoneOutOfPool(parse.zone, iot);
    TRACE(CMTraceAllInfo) << "Freeing zone " << parse.zone
                          << " as we have too many empty Zones or are in PolicyForcedCompaction" << std::endl;
    const StatusCode freed = ZoneManager::GetInstance()->DeallocateZone(parse.zone, iot);
    if (freed.failed()) {
        CM_TRACE_ERROR << "Error dealocating zone " << parse.zone << ": " << freed
                       << " - zone kept in the cluster manager for a later scan" << std::endl;
        KeepRefusedZone(parse.zone, iot);
    }
    (void)iot.commit(); // what the commit reports is the journal's to handle
    TraceLockStep(parse, " releasing zone bitmap lock");
    m_zonespace_bitmap_lock.LockReleaseExtending();
}

// With m_zonespace_bitmap_lock held extending: the zone out of the pool's
// bitmaps and counts.
void ClusterManager::ClusterPool::SetZoneOutOfPool(UINT32 zone, IOTracker& iot)
{
    TRACE(CMTraceVRBHFlow) << cmTask << ":ParseBulkClusterBitmap:pool " << m_pool_number
                           << " taking state lock for accounting" << std::endl;
    // Taken inside m_zonespace_bitmap_lock, so the bitmap bits and the counts change together for
    // anyone holding the state lock.
    LockObject::ExclusiveLockInstance hold(&m_state_lock);
    if (const StatusCode cleared = m_zonespace_bitmap.SetZoneBitmapState(zone, false, iot); cleared.failed()) {
        CM_TRACE_ERROR << "Error making zone " << zone << " as not in use in the cluster manager: " << cleared
                       << ". This cannot be ignored. Sorry." << std::endl;
        IXO_ASSERT("SetZoneBitmapState", false);
    }
    (void)m_zonespace_bitmap.SetSpaceBitmapState(zone, false, iot); // the zone is gone either way
    // The zone's clusters are in this count already: GiveBackEmptyZone frees on top-up scans only,
    // and the initial scan adds each zone it keeps in CountParsedZone. m_allocated_clusters needs
    // no change, as the zone had nothing allocated.
    m_unallocated_clusters -= m_clusters_per_zone;
    --m_empty_zones;
    --m_zones_in_use;
    m_nth_zone_key = 0;
}

// The zone manager kept the zone: it stays the pool's, free and marked
// with space, so that the next scan files it or tries again. Its run is
// not filed now.
void ClusterManager::ClusterPool::KeepRefusedZone(UINT32 zone, IOTracker& iot)
{
    // Comes first because the rest depends on it: if the zone cannot be marked as the pool's
    // again, the counts stay lowered and the zone stays out. A failed space bit below is only
    // traced, and the counts are still restored.
    if (const StatusCode kept = m_zonespace_bitmap.SetZoneBitmapState(zone, true, iot); kept.failed()) {
        CM_TRACE_ERROR << "Error keeping zone " << zone << " in the cluster manager: " << kept << std::endl;
        return;
    }
    if (const StatusCode marked = m_zonespace_bitmap.SetSpaceBitmapState(zone, true, iot); marked.failed()) {
        CM_TRACE_ERROR << "ParseBulkClusterBitmap got error " << marked << " trying to set space bitmap state"
                       << std::endl;
    }
    LockObject::ExclusiveLockInstance hold(&m_state_lock);
    // The exact reverse of the changes in SetZoneOutOfPool; the two must be kept in step.
    m_unallocated_clusters += m_clusters_per_zone;
    ++m_empty_zones;
    ++m_zones_in_use;
    m_nth_zone_key = 0;
}

void ClusterManager::ClusterPool::CheckSpaceBit(const ZoneParse& parse)
{
    TraceLockStep(parse, " taking zone bitmap lock shared to check zone space bitmap");
    m_zonespace_bitmap_lock.LockShared();
    const bool hasSpace = GetSpaceBitmapState(parse.zone);
    m_zonespace_bitmap_lock.LockRelease();
    // A mismatch is traced but not corrected, and the parse succeeds either way. This runs only
    // when free clusters were found, so a clear bit is the one possible mismatch.
    if (!hasSpace) {
        TRACE(CMTraceErrorFlow) << "mismatch in zone bitmap state at zone = " << parse.zone
                                << " zoneUnallocatedClusters = " << parse.unallocated << " bit = " << hasSpace
                                << std::endl;
    }
}

void ClusterManager::ClusterPool::RepairSpaceBit(const ZoneParse& parse)
{
    const bool hasFree = parse.unallocated > 0;
    // Stays true on a top-up scan, which gets here only with no free cluster, so the bit is then
    // cleared without being read. An initial scan reads it: 12 free clusters and a clear bit set
    // it, 0 free and a set bit clear it, and agreement writes nothing.
    bool hasSpace = true;
    if (parse.initialScan) {
        TraceLockStep(parse, " taking zone bitmap lock shared to check zone space bitmap");
        m_zonespace_bitmap_lock.LockShared();
        hasSpace = GetSpaceBitmapState(parse.zone);
        m_zonespace_bitmap_lock.LockRelease();
    }
    if (hasSpace == hasFree) {
        return;
    }
    IOTracker iot(IOTracker::WRITE);
    TraceLockStep(parse, " taking zone bitmap lock for zone space bitmap adjustment");
    IXO_ASSERT("LockExclusiveExtending", m_zonespace_bitmap_lock.LockExclusiveExtending(iot).ok());
    // A failure here is traced only; the zone's runs stay filed and the caller still counts the
    // zone.
    if (const StatusCode set = m_zonespace_bitmap.SetSpaceBitmapState(parse.zone, hasFree, iot); set.failed()) {
        TRACE(CMTraceErrorFlow) << parse.caller << " got error " << set << " trying to set space bitmap state"
                                << std::endl;
    }
    TraceLockStep(parse, " releasing zone bitmap lock");
    m_zonespace_bitmap_lock.LockReleaseExtending();
    (void)iot.commit(); // what the commit reports is the journal's to handle
}

CmZoneBucketEntry* ClusterManager::ClusterPool::FileTransRuns(ZoneParse& parse, BitmapSegmentLoader& loader,
                                                              UINT64& clustersFound)
{
    // Owned here until the end: handed to the caller when it holds at least one node, deleted
    // otherwise.
    auto* entry = new CmZoneBucketEntry(parse.zone);
    // Worked out per parse, not once a process: the next pack may have
    // zones of another size.
    const UINT32 longestNode = std::max<UINT32>(m_clusters_per_zone / 16, 1);
    TraceLockStep(parse, " taking state lock exclusively to parse runs");
    m_state_lock.LockExclusive();
    findFreeRuns(loader, parse.zone, m_clusters_per_zone, [&](UINT32 first, UINT32 end) {
        CountStep(parse);
        parse.unallocated += end - first;
        if (parse.unallocated >= m_clusters_per_zone) {
            // An empty TRANS zone is counted but filed like any other; this method does not give
            // zones back.
            ++m_empty_zones;
        }
        if (parse.runs >= kMaxTransNodes) {
            return true; // only counted
        }
        // Long free runs are cut into nodes of at most longestNode clusters. With 1600 clusters
        // per zone that is 100, so a run of 250 from cluster 40 gives 40+100, 140+100 and 240+50.
        // At the node cap the rest of the run stays unfiled.
        for (UINT32 at = first; at < end && parse.runs < kMaxTransNodes; at += longestNode, ++parse.runs) {
            const UINT32 length = std::min(longestNode, end - at);
            entry->Add(new ClusterRunNode(ClusterRun{{parse.zone, at}, length}));
            // Raised by what was filed only, while parse.unallocated took the whole run, so the
            // two differ once the cap is reached.
            m_pool_clusters += length;
        }
        // Happens at most once per zone, since the cap is 1001 nodes and 1000 is the only multiple
        // within it.
        if (parse.runs % kRunsPerLockHold == 0) {
            CycleStateLock(parse);
        }
        // An initial scan runs on past the cap because CountParsedZone needs the zone's full free
        // count to work out the allocated clusters. A top-up scan has no such need and stops.
        return parse.initialScan || parse.runs < kMaxTransNodes;
    });
    TraceZoneFound(parse);
    // Called with the state lock still held, as it requires; the BULK parse takes the lock anew
    // for it.
    CountParsedZone(parse, clustersFound);
    entry->mParseTime = static_cast<INT32>(Registered<CmNeighbours>::Get().CalendarSeconds());
    TraceLockStep(parse, " releasing state lock");
    m_state_lock.LockRelease();
    if (parse.runs == 0) {
        delete entry;
        return nullptr;
    }
    return entry;
}

void ClusterManager::ClusterPool::CountParsedZone(const ZoneParse& parse, UINT64& clustersFound)
{
    m_parsing_zone = 0;
    // Only the initial scan adds to the pool totals; a top-up scan meets zones counted before, and
    // adding them again would double them.
    if (parse.initialScan && !parse.freeZone) {
        // Guards the unsigned subtraction below, which would wrap to a huge value. With 1000
        // clusters per zone and 300 free, 700 are added as allocated and 300 as unallocated.
        IXO_ASSERT_CMP("m_clusters_per_zone", m_clusters_per_zone, >=, "zoneUnallocatedClusters", parse.unallocated);
        const UINT32 allocated = m_clusters_per_zone - parse.unallocated;
        const UINT64 total = m_allocated_clusters += allocated;
        m_unallocated_clusters += parse.unallocated;
        TRACE(CMTraceAllocatedClusters) << cmTask << parse.caller << " increased pool " << m_pool_number
                                        << "'s m_allocated_clusters by (m_clusters_per_zone (" << m_clusters_per_zone
                                        << ") - zoneUnallocatedClusters (" << parse.unallocated << ")) = " << allocated
                                        << " to " << total << " on behalf of zone " << parse.zone << std::endl;
    }
    // Added for every parsed zone, including a BULK zone just given back, which counts with all
    // its clusters although its completing run was not filed.
    clustersFound += parse.unallocated;
}
