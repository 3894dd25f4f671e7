// The zones of a pool: adding a new zone from the zone manager, moving a
// zone (with its counts) between the pools, trimming the TRANS pool to the
// transactional tier's size, dropping a zone's free runs from the store,
// and the measurements the defragmenter takes of a pool.
#include <algorithm>
#include <bit>
#include <limits>
#include <ostream>

#include "ixo/clustermanager/BitmapSegmentLoader.h"
#include "ixo/clustermanager/ClusterBitmaps.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/clustermanager/CmNeighbours.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/layout/Defragmenter.h"
#include "ixo/layout/LayoutManager.h"
#include "ixo/regionmanager/RegionLayouts.h"
#include "ixo/zonemanager/ZoneManager.h"

namespace {

// Brings zones into a pool, moves them between the BULK and TRANS pools and clears their free runs
// from memory. An addition runs from InitiateAddZoneRestricted, which queues a request, and
// AddNewZone, which allocates and marks a zone under the zone bitmap lock and counts it afterwards
// under m_state_lock. TransferZoneToPool first blocks the zone through m_trimming_zone, then moves
// its bits, its counts and its tier flags in that order. The two trims choose zones and leave the
// move to TransferZoneToPool. The bitmaps and the counts are under different locks, so they agree
// only once an operation has finished.
CmNeighbours& neighbours() { return Registered<CmNeighbours>::Get(); }

// The count of physically free zones, or no answer when the query fails.
std::optional<UINT32> PhysicallyFreeZones()
{
    IOTracker iot(IOTracker::READ);
    UINT32 zones = 0;
    if (ZoneManager::GetInstance()
            ->GetPhysicalFreeOverallZoneCount(zones, iot, ZoneManager::TotalPool, nullptr)
            .failed()) {
        // No answer differs from zero: AddNewZone stops on zero but still tries to allocate when
        // the count is unknown.
        return std::nullopt;
    }
    return zones;
}

void GiveZoneBack(UINT32 zone, IOTracker& iot)
{
    // The zone was never anyone's: a failed release leaves it allocated to
    // no pool, which the zone manager's own checks report.
    (void)ZoneManager::GetInstance()->DeallocateZone(zone, iot);
}

} // namespace

// Adds one zone to this pool. Success with *newZone left at 0 means the pool already had enough
// clusters and no zone was taken. A negative clustersNeeded asks for a zone whatever the pool
// holds.
StatusCode ClusterManager::ClusterPool::AddNewZone(UINT32* newZone, long clustersNeeded)
{
    TRACE(CMTraceVRBVLFlow) << "AddNewZone: Adding new Zone to CM pool for ClusterPool " << m_pool_number << std::endl
                            << "Count of remaining Clusters in Free pool = " << m_pool_clusters << std::endl;
    if (newZone != nullptr) {
        *newZone = 0;
    }
    const std::optional<UINT32> freeZones = PhysicallyFreeZones();
    if (!freeZones) {
        CM_TRACE_ERROR << "AddNewZone():GetPhysicalFreeOverallZoneCount() failed, will try to get new zone anyway"
                       << std::endl;
    } else if (*freeZones == 0) {
        TRACE(CMTraceVRBLFlow) << "AddNewZone(): no phyZone although need a NewZone, CMpool:" << m_pool_number
                               << " clustersInPool=" << m_pool_clusters << " outsidePool=" << m_unallocated_clusters
                               << std::endl;
        // Only the BULK pool records the shortage. The same holds when the allocation itself
        // fails.
        if (m_pool_number == CM_BULK_POOL) {
            m_no_physically_free_zones = true;
        }
        return StatusCode::CM_ClusterZoneFull;
    }

    IOTracker iot(IOTracker::WRITE);
    TRACE(CMTraceVRBHFlow) << cmTask << ":AddNewZone taking zone bitmap lock\n";
    // Held over the test for an existing owner and the writes of both zone bits, so that no other
    // holder of this lock can change them in between.
    const StatusCode locked = m_zonespace_bitmap_lock.LockExclusiveExtending(iot);
    IXO_ASSERT("LockExclusiveExtending", locked.ok());
    UINT32 zone = 0;
    const StatusCode taken = TakeNewZone(clustersNeeded, iot, zone);
    TRACE(CMTraceVRBHFlow) << cmTask << ":AddNewZone releasing zone bitmap lock\n";
    m_zonespace_bitmap_lock.LockReleaseExtending();
    // The bits were written in this tracker; what its commit reports is
    // the journal's to handle.
    (void)iot.commit();
    // A zone of 0 with a good status is the case of enough clusters: nothing was allocated, so
    // nothing may be counted.
    if (taken.failed() || zone == 0) {
        return taken;
    }
    // Counting waits until the bits are written and the bitmap lock is released. A failed addition
    // therefore has no counts to undo.
    CountNewZone(zone);
    if (newZone != nullptr) {
        *newZone = zone;
    }
    return StatusCode::Success;
}

// Runs under the exclusive zone bitmap lock taken by AddNewZone. The zone number is to be used
// only on success, since a failed marking leaves it set although the zone was not added.
StatusCode ClusterManager::ClusterPool::TakeNewZone(long clustersNeeded, IOTracker& iot, UINT32& zone)
{
    // With 6000 clusters in the pool, a need of 5000 ends here and the zone stays 0. The test runs
    // under the lock, so a zone added while this call waited can make another one unnecessary.
    if (clustersNeeded >= 0 && m_pool_clusters >= static_cast<UINT64>(clustersNeeded)) {
        TRACE(CMTraceVRBLFlow) << "AddNewZone: Already have enough clusters: " << m_pool_number
                               << " clustersNeeded=" << clustersNeeded << " clustersInPool=" << m_pool_clusters
                               << std::endl;
        return StatusCode::Success;
    }
    const StatusCode allocated = AllocateZoneForPool(zone, iot);
    if (allocated.failed()) {
        return allocated;
    }
    const StatusCode marked = MarkNewZone(zone, iot);
    if (marked.failed()) {
        return marked;
    }
    // The new zone is not in m_zones_in_use yet, as CountNewZone runs later. The comparison covers
    // the zones held before this addition.
    if (m_pool_number == CM_TRANS_POOL && neighbours().TransTierZones() < m_zones_in_use) {
        TrimClusterPool();
    }
    return StatusCode::Success;
}

// Takes a zone from the tier that matches the pool and gives it a first temperature. An unknown
// pool type fails before anything is allocated, so there is nothing to give back.
StatusCode ClusterManager::ClusterPool::AllocateZoneForPool(UINT32& zone, IOTracker& iot)
{
    ZoneManager* zones = ZoneManager::GetInstance();
    StatusCode allocated = StatusCode::Success;
    UINT32 temperature = 0;
    if (m_pool_number == CM_BULK_POOL) {
        TRACE(CMTraceVRBHPool) << "AddNewZone: Allocating Zone from bulk tier" << std::endl;
        allocated = zones->AllocateZone(zone, iot, false);
    } else if (m_pool_number == CM_TRANS_POOL) {
        TRACE(CMTraceVRBHPool) << "AddNewZone: Allocating Zone from fast tier" << std::endl;
        // Read first: the allocation holds the zone table for `iot`, and
        // the tier's temperatures are read in a transaction of their own.
        temperature = LayoutManager::GetInstance()->GetTransTierAvgTemp();
        allocated = zones->AllocateTransactionalZone(zone, iot, false);
    } else {
        CM_TRACE_ERROR << "AddNewZone: Unknown CM pool type: " << m_pool_number << std::endl;
        return StatusCode::InternalError;
    }
    if (allocated.failed()) {
        ZoneAllocationFailed(allocated);
        return allocated;
    }
    // BULK zones start at 0 and TRANS zones at the average of their tier. At 0 a new TRANS zone
    // would look like the coldest and be the first choice of ColdestOwnedZone. A failure here is
    // traced, and the zone is used all the same.
    if (zones->setIOCount(zone, temperature, iot).failed()) {
        CM_TRACE_ERROR << "AddNewZone: Unable to set zone " << zone << " temp in " << m_pool_number << " pool"
                       << std::endl;
    }
    return StatusCode::Success;
}

void ClusterManager::ClusterPool::ZoneAllocationFailed(StatusCode status)
{
    {
        // The lock covers only the limiter and its message; it is released before the background
        // scan is requested.
        ReentrantLockObject::LockInstance hold(&m_warning_lock);
        if (m_warn_limiter.warnNowDefault()) {
            CM_TRACE_ERROR << "Error allocating new Zone, status=" << status << std::endl;
        }
    }
    if (m_pool_number == CM_BULK_POOL) {
        m_no_physically_free_zones = true;
    }
    // Clusters freed meanwhile are found without a new zone.
    InitiateBackgroundScan(false, false);
}

// Makes an allocated zone the pool's own: cluster bits cleared, zone bit set, owner recorded,
// space bit set. The clearing comes first so that the zone is not owned while its bitmap still
// shows old allocations. Failures hand the zone back to the zone manager, except when the pool
// turns out to own it already.
StatusCode ClusterManager::ClusterPool::MarkNewZone(UINT32 zone, IOTracker& iot)
{
    if (zone >= m_zonespace_bitmap.ZoneCount()) {
        GiveZoneBack(zone, iot);
        return StatusCode::InternalError;
    }
    TRACE(CMTraceVRBLFlow) << "Adding zone = " << zone << " to the Zone bitmap in the CM" << std::endl;
    bool owned = false;
    if (m_zonespace_bitmap.GetZoneBitmapState(zone, owned).failed()) {
        tracef(CMTraceErrorFlow, "%s:%u Error getting Zone bitmap state for zone: %u\n", __FILE_NAME__, __LINE__, zone);
        GiveZoneBack(zone, iot);
        return StatusCode::InternalError;
    }
    // The zone is not given back here: the pool already owns it and it may hold allocated
    // clusters, which a release would offer to others.
    if (owned) {
        tracef(CMTraceErrorFlow, "%s:%u Zone %u is already owned by the cluster manager!\n", __FILE_NAME__, __LINE__,
               zone);
        if (InLabMode()) {
            IXO_ASSERT("!allocated", !owned);
        }
        return StatusCode::InternalError;
    }
    TRACE(CMTraceVRBHFlow) << cmTask << ":AddNewZone taking range locks to clear bits to 0\n";
    // A clear bit is a free cluster, so this marks the whole zone as free.
    const StatusCode cleared = ClusterManager::GetInstance()->SetCompleteClusterBitmap(zone, false, iot);
    if (cleared.failed()) {
        tracef(CMTraceErrorFlow, "%s:%u Error setting cluster bitmap to zero for Zone %u\n", __FILE_NAME__, __LINE__,
               zone);
        GiveZoneBack(zone, iot);
        if (cleared.value == StatusCode::InvalidZoneNumber) {
            m_no_physically_free_zones = true;
        }
        TRACE(CMTraceVRBMFlow) << "Error setting cluster bitmap to zero for zone " << zone << std::endl;
        return StatusCode::InternalError;
    }
    if (m_zonespace_bitmap.SetZoneBitmapState(zone, true, iot).failed()) {
        tracef(CMTraceErrorFlow, "%s:%u Error setting Zone bitmap state for zone: %u\n", __FILE_NAME__, __LINE__, zone);
        GiveZoneBack(zone, iot);
        TRACE(CMTraceVRBMFlow) << "Error setting zone bitmap state for zone " << zone << std::endl;
        return StatusCode::InternalError;
    }
    RecordOwnership(zone, iot);
    if (m_zonespace_bitmap.SetSpaceBitmapState(zone, true, iot).failed()) {
        CM_TRACE_ERROR << "Error setting zone space bitmap state for zone " << zone << std::endl;
        // Owned with its space bit clear, the next load would count the
        // zone full without reading it: it would be lost for good. Both
        // bits go back to clear, in memory at least (a failed save keeps
        // the new bit there), so that the zone's next addition writes them.
        (void)m_zonespace_bitmap.SetSpaceBitmapState(zone, false, iot);
        (void)m_zonespace_bitmap.SetZoneBitmapState(zone, false, iot);
        GiveZoneBack(zone, iot);
        return StatusCode::InternalError;
    }
    return StatusCode::Success;
}

void ClusterManager::ClusterPool::RecordOwnership(UINT32 zone, IOTracker& iot)
{
    TRACE(CMTraceVRBLFlow) << "Setting CM as owner of zone " << zone << std::endl;
    RecoveryBlock::_ZISRecovery::_ZoneOwnership owner{};
    owner.owner.Set(RecoveryBlock::_ZISRecovery::_ZoneOwnership::CM);
    // The record only helps a recovery; the bitmaps decide ownership.
    (void)ZoneManager::GetInstance()->SetZoneOwnership(zone, owner, iot);
    TRACE(CMTraceVRBLFlow) << "Done setting CM as owner" << std::endl;
}

// Enters a marked zone in the counts, all under one hold of m_state_lock. m_empty_zones is left
// alone, which is why MoveZoneCounts tests it before lowering it.
void ClusterManager::ClusterPool::CountNewZone(UINT32 zone)
{
    TRACE(CMTraceVRBHFlow) << cmTask << ":AddNewZone taking state lock for accounting\n";
    {
        LockObject::ExclusiveLockInstance hold(&m_state_lock);
        // The whole zone goes in as one range, which AddFreeRun cuts into pieces. Combining is off
        // because a new zone has no held runs to join. For TRANS no run is added here, only the
        // counts change.
        if (m_pool_number != CM_TRANS_POOL) {
            AddFreeRun(zone, 0, m_clusters_per_zone - 1, false, false, false);
        }
        ++m_zones_in_use;
        m_unallocated_clusters += m_clusters_per_zone;
        // Goes back to 0 wherever m_zones_in_use changes, here and on both sides of
        // MoveZoneCounts. A new path that changes the pool's zones has to do the same.
        m_nth_zone_key = 0;
    }
    TRACE(CMTraceVRBHFlow) << cmTask << ":AddNewZone releasing state lock\n";
    TRACE(CMTraceVRBLFlow) << "AddNewZone: Zone add complete" << std::endl;
}

// Tells whether the compaction policy forbids a new zone, and as a side effect sets
// m_use_small_runs for LocateBucket. Forced compaction turns small runs on, so large requests no
// longer go to the extra bucket first. Best-effort compaction also refuses zones but keeps large
// runs preferred. Without compaction the setting follows HostNoSpace.
bool ClusterManager::ClusterPool::ZoneRestrictionExceeded()
{
    switch (Defragmenter::GetInstance()->mCurrentPolicy) {
    case Defragmenter::PolicyForcedCompaction:
        TRACE(CMTraceVRBMFlow) << "ZoneRestrictionExceeded: Forced compaction expected - Zone limit exceeded"
                               << std::endl;
        m_use_small_runs = true;
        return true;
    case Defragmenter::PolicyBestEffortCompaction:
        TRACE(CMTraceVRBMFlow) << "ZoneRestrictionExceeded: BestEffort compaction expected - Zone limit exceeded"
                               << std::endl;
        m_use_small_runs = false;
        return true;
    default:
        m_use_small_runs = neighbours().HostNoSpace();
        return false;
    }
}

// Queues at most one zone addition at a time. m_add_zone_count is the claim: only the caller that
// moves it from 0 to 1 goes on, and the others return without queueing anything.
void ClusterManager::ClusterPool::InitiateAddZoneRestricted()
{
    UINT32 idle = 0;
    if (!m_add_zone_count.compare_exchange_strong(idle, 1)) {
        return;
    }
    // Once the request is sent the claim stays at 1, so further calls do nothing while it is
    // outstanding.
    if (!ZoneRestrictionExceeded() && SendRequest({CMREQUEST::kAddZone, 0, 0, 0, 1})) {
        return;
    }
    // Reached when the policy refuses or the send fails. Keeping the claim here would make later
    // calls return early without a request ever being queued.
    --m_add_zone_count;
}

// Called on the pool that gives the zone up. RetryRequest means the parser is reading the zone
// now, so the caller may try again later. On success the zone's bits, counts and flags have moved
// and m_trimming_zone is 0 again.
StatusCode ClusterManager::ClusterPool::TransferZoneToPool(UINT32 zone, CM_POOL destination, bool relayout)
{
    if (destination == m_pool_number) {
        CM_TRACE_ERROR << "CM:TransferZoneToPool: ERROR: source and dest pools the same, pool = " << m_pool_number
                       << std::endl;
        return StatusCode::CM_InvalidIndex;
    }
    // Keeps the parser from starting on the zone until its bitmap window is loaded. The two early
    // exits release this lock themselves; after that MoveOwnedZone does.
    m_parsing_lock.LockExclusive();
    if (!StartTrimming(zone)) {
        m_parsing_lock.LockRelease();
        return StatusCode::RetryRequest;
    }
    if (!OwnsZoneShared(zone)) {
        // StartTrimming has already evicted the zone's runs, and they are not put back; only the
        // block on new ones is lifted.
        StopTrimming();
        m_parsing_lock.LockRelease();
        CM_TRACE_ERROR << "CM:TransferZoneToPool: ERROR: zone " << zone << " NOT owned by pool " << m_pool_number
                       << std::endl;
        return StatusCode::CM_InvalidZoneNumber;
    }
    IOTracker iot(IOTracker::WRITE);
    UINT32 unallocated = 0;
    // Returns with m_parsing_lock released whether it worked or not, so the lock must not be
    // released again below.
    const StatusCode moved = MoveOwnedZone(zone, destination, iot, unallocated);
    if (moved.failed()) {
        // A failure here comes from loading the window, before any bit or count has moved, so
        // lifting the block is all the undoing needed.
        StopTrimming();
        TRACE(CMTraceErrorFlow) << cmTask << "TransferZoneToPool Error locking cluster bitmap for Zone " << zone
                                << " - status " << moved << std::endl;
        return moved;
    }
    (void)iot.commit(); // what the commit reports is the journal's to handle
    TRACE(CMTraceAllInfo) << cmTask << "Zone " << zone << " moved from " << m_pool_number << " pool with "
                          << unallocated << " unallocated Clusters out of " << m_clusters_per_zone << " total ("
                          << unallocated * 100ULL / m_clusters_per_zone << "% unallocated)" << std::endl;
    TRACE(CMTraceVRBLPool) << "Count of remaining Clusters in Free pool = " << m_pool_clusters << std::endl;
    // The trims pass false and ask for one repair after their loop, instead of one for each zone
    // moved.
    if (relayout) {
        LayoutManager::GetInstance()->InitiateBackgroundRepair();
    }
    return StatusCode::Success;
}

// Blocks the zone and empties it of held runs in a single hold of m_state_lock. From then on
// AddFreeRun refuses runs of this zone, so none can return while it moves. It fails without
// changing anything if the parser is on the zone.
bool ClusterManager::ClusterPool::StartTrimming(UINT32 zone)
{
    LockObject::ExclusiveLockInstance hold(&m_state_lock);
    if (m_parsing_zone == zone) {
        return false;
    }
    m_trimming_zone = zone;
    EvictClustersInOneOrAllZones(zone);
    return true;
}

// Used where a transfer gives up; a completed one clears the zone in MoveZoneCounts. Zero stands
// for no zone being trimmed.
void ClusterManager::ClusterPool::StopTrimming()
{
    LockObject::ExclusiveLockInstance hold(&m_state_lock);
    m_trimming_zone = 0;
}

// A failed lookup counts as not owned, so the transfer is refused instead of going ahead on an
// unknown state.
bool ClusterManager::ClusterPool::OwnsZoneShared(UINT32 zone)
{
    m_zonespace_bitmap_lock.LockShared();
    bool owned = false;
    const bool known = m_zonespace_bitmap.GetZoneBitmapState(zone, owned).ok();
    m_zonespace_bitmap_lock.LockRelease();
    return known && owned;
}

// Entered with m_parsing_lock held and left with it released. The bits move before the counts, and
// MoveZoneCounts lifts the trimming block, so runs of the zone stay refused until the bitmaps show
// its new pool.
StatusCode ClusterManager::ClusterPool::MoveOwnedZone(UINT32 zone, CM_POOL destination, IOTracker& iot,
                                                      UINT32& unallocated)
{
    ClusterManager* manager = ClusterManager::GetInstance();
    // Lives until the method returns, which keeps the window loaded through the count and the
    // moves. The range covers all bits of the zone's bitmap, from 0 to the last bit of its last
    // byte.
    BitmapSegmentLoader window(manager->m_cluster_bitmaps, iot);
    // The parser may not start on the zone until its whole window is ours.
    const StatusCode loaded = window.Load(zone, 0, manager->m_cluster_bitmaps.GetZoneBitmapBytes() * 8 - 1);
    m_parsing_lock.LockRelease();
    if (loaded.failed()) {
        return loaded;
    }
    const UINT32 allocated = CountAllocatedClusters(window, zone);
    // Set before the moves, because the caller reports it. Together with the allocated count it
    // makes up the whole zone, so the counts of the two pools keep their sum.
    unallocated = m_clusters_per_zone - allocated;
    ClusterPool& target = manager->GetPool(destination);
    MoveZoneBits(zone, target, iot);
    MoveZoneCounts(zone, target, allocated, unallocated);
    SetZoneTierFlags(zone, iot);
    return StatusCode::Success;
}

// A set bit is an allocated cluster, and each step of 8 clusters is one byte: 00000111 adds 3. The
// address is asked for anew each time because the window is contiguous only within a sector. Whole
// bytes are counted, so the cluster count must be a multiple of 8.
UINT32 ClusterManager::ClusterPool::CountAllocatedClusters(BitmapSegmentLoader& window, UINT32 zone) const
{
    UINT32 allocated = 0;
    for (UINT32 cluster = 0; cluster < m_clusters_per_zone; cluster += 8) {
        allocated += std::popcount(*window.GetAddress(zone, cluster));
    }
    return allocated;
}

// Moves the zone bit and the space bit from this pool to the target. All four writes happen with
// the bitmap locks of both pools held, so no holder of either lock sees the zone in two pools or
// in none.
void ClusterManager::ClusterPool::MoveZoneBits(UINT32 zone, ClusterPool& target, IOTracker& iot)
{
    ClusterManager* manager = ClusterManager::GetInstance();
    ClusterPool& trans = manager->GetPool(CM_TRANS_POOL);
    ClusterPool& bulk = manager->GetPool(CM_BULK_POOL);
    // TRANS is locked before BULK whichever way the zone goes. Two transfers in opposite
    // directions thus wait for each other in the same order and cannot deadlock.
    IXO_ASSERT("LockExclusiveExtending", trans.m_zonespace_bitmap_lock.LockExclusiveExtending(iot).ok());
    IXO_ASSERT("LockExclusiveExtending", bulk.m_zonespace_bitmap_lock.LockExclusiveExtending(iot).ok());
    StatusCode status = target.m_zonespace_bitmap.SetZoneBitmapState(zone, true, iot);
    if (status.failed()) {
        CM_TRACE_ERROR << "CM:TransferZoneToPool: ERROR: marking Zone " << zone << " allocated in pool "
                       << target.m_pool_number << " : " << status << std::endl;
        IXO_ASSERT("SetZoneBitmapState", false);
    }
    status = m_zonespace_bitmap.SetZoneBitmapState(zone, false, iot);
    if (status.failed()) {
        CM_TRACE_ERROR << "CM:TransferZoneToPool: ERROR: marking Zone " << zone << " free in pool " << m_pool_number
                       << " : " << status << std::endl;
        IXO_ASSERT("SetZoneBitmapState", false);
    }
    bool hasSpace = false;
    // Read before this pool's space bit is cleared further down, or the target would be told that
    // the zone has no room. A failed read skips the copy and ends in the same error branch as a
    // failed write.
    status = m_zonespace_bitmap.GetSpaceBitmapState(zone, hasSpace);
    if (status.ok()) {
        status = target.m_zonespace_bitmap.SetSpaceBitmapState(zone, hasSpace, iot);
    }
    if (status.failed()) {
        CM_TRACE_ERROR << "CM:TransferZoneToPool: ERROR copying Space bitmap entry for Zone " << zone << " : " << status
                       << std::endl;
        IXO_ASSERT("SetSpaceBitmapState", false);
    }
    status = m_zonespace_bitmap.SetSpaceBitmapState(zone, false, iot);
    if (status.failed()) {
        CM_TRACE_ERROR << "Error making Zone " << zone << " as no-free-space in the Trans pool: " << status
                       << std::endl;
        IXO_ASSERT("SetSpaceBitmapState", false);
    }
    trans.m_zonespace_bitmap_lock.LockReleaseExtending();
    bulk.m_zonespace_bitmap_lock.LockReleaseExtending();
}

// Takes the zone out of one pool's counts and puts it into the other's under two separate holds,
// so the two state locks are never held together here. Between them the zone is in neither pool's
// counts, and a sum over both pools is briefly one zone short.
void ClusterManager::ClusterPool::MoveZoneCounts(UINT32 zone, ClusterPool& target, UINT32 allocated, UINT32 unallocated)
{
    {
        LockObject::ExclusiveLockInstance hold(&m_state_lock);
        m_allocated_clusters -= allocated;
        m_unallocated_clusters -= unallocated;
        --m_zones_in_use;
        // Only a scan counts empty zones: one added since is not among them.
        if (allocated == 0 && m_empty_zones > 0) {
            --m_empty_zones;
        }
        m_nth_zone_key = 0;
        // Lifts the block set by StartTrimming in the same hold that removes the zone from the
        // counts. The zone bit in this pool is already clear by now.
        m_trimming_zone = 0;
    }
    {
        LockObject::ExclusiveLockInstance hold(&target.m_state_lock);
        target.m_allocated_clusters += allocated;
        target.m_unallocated_clusters += unallocated;
        ++target.m_zones_in_use;
        // The transfer has just counted the zone's bits, so an empty zone is known without waiting
        // for a scan.
        if (allocated == 0) {
            ++target.m_empty_zones;
        }
        target.m_nth_zone_key = 0;
    }
    TRACE(CMTraceAllocatedClusters) << cmTask << "TransferZoneToPool decreased pool " << m_pool_number
                                    << "'s m_allocated_clusters to " << m_allocated_clusters << " and increased pool "
                                    << target.m_pool_number << "'s m_allocated_clusters to "
                                    << target.m_allocated_clusters << " on behalf of zone " << zone << std::endl;
}

void ClusterManager::ClusterPool::SetZoneTierFlags(UINT32 zone, IOTracker& iot)
{
    // Leaving TRANS the zone becomes an ordinary one; leaving BULK it joins
    // the transactional tier. A refused flag leaves the zone where the
    // bitmaps put it; the zone table's checks report the mismatch.
    const bool transactional = m_pool_number == CM_BULK_POOL;
    ZoneManager* zones = ZoneManager::GetInstance();
    (void)zones->SetTransactional(zone, iot, transactional);
    (void)zones->SetMirrorOnly(zone, iot, transactional);
}

// Moves zones to BULK until the pool has at most zoneLimit. With physical tiering the coldest
// zones go first; otherwise the highest zone numbers not in use do.
void ClusterManager::ClusterPool::TrimClusterPool(UINT32 zoneLimit)
{
    TRACE(CMTraceVRBLPool) << "Asked to try to trim pool " << m_pool_number << " to " << zoneLimit << " zones"
                           << std::endl;
    const UINT32 tableZones = ZoneManager::GetInstance()->GetZoneTable().GetNumberEntries();
    // The smaller count bounds the loops, as each zone number is looked up both in the pool's
    // bitmap and through the zone manager.
    const UINT32 zones = std::min(m_zonespace_bitmap.ZoneCount(), tableZones);
    if (neighbours().PhysicalTiering()) {
        TrimPhysicalTier(zoneLimit, zones);
    } else {
        TrimLogicalTier(zoneLimit, zones);
    }
}

void ClusterManager::ClusterPool::TrimPhysicalTier(UINT32 zoneLimit, UINT32 zones)
{
    // A zone that failed to move stays the coldest; it is passed over for
    // the rest of this trim instead of being retried for ever.
    std::list<UINT32> failed;
    bool trimmed = false;
    // A successful transfer lowers m_zones_in_use in MoveZoneCounts, and a failed one adds to the
    // skipped list, so each round brings the end nearer.
    while (m_zones_in_use > zoneLimit) {
        TRACE(CMTraceVRBLPool) << "Scanning for " << m_zones_in_use - zoneLimit << " Zones to evict from the Trans pool"
                               << std::endl;
        const UINT32 zone = ColdestOwnedZone(zones, failed);
        // Zero is the answer when no candidate is left, for instance when all the zones still
        // owned have failed to move.
        if (zone == 0) {
            CM_TRACE_ERROR << "Invalid Zone number found during eviction" << std::endl;
            return;
        }
        trimmed = true;
        if (TransferZoneToPool(zone, CM_BULK_POOL, false).failed()) {
            CM_TRACE_ERROR << "TrimClusterPool: Unable to transfer zone " << zone << " from " << m_pool_number
                           << std::endl;
            failed.push_back(zone);
        }
    }
    if (trimmed) {
        LayoutManager::GetInstance()->InitiateBackgroundRepair();
    }
}

// Finds the owned zone with the lowest temperature by reading each one afresh, leaving out the
// skipped ones. Ties go to the lowest number: with 40, 12 and 12 for zones 5, 9 and 14 the answer
// is 9. A zone whose temperature cannot be read is passed over, and 0 means that none was found.
UINT32 ClusterManager::ClusterPool::ColdestOwnedZone(UINT32 zones, const std::list<UINT32>& skipped)
{
    ExtendingLockObject::SharedLockInstance hold(&m_zonespace_bitmap_lock);
    UINT32 coldest = 0;
    unsigned long lowest = std::numeric_limits<UINT32>::max();
    for (UINT32 zone = 0; zone < zones; ++zone) {
        if (!m_zonespace_bitmap.ZoneBit(zone) || std::ranges::find(skipped, zone) != skipped.end()) {
            continue;
        }
        IOTracker iot(IOTracker::READ);
        unsigned long temperature = 0;
        if (ZoneManager::GetInstance()->GetIOCount(zone, temperature, iot).ok() && temperature < lowest) {
            lowest = temperature;
            coldest = zone;
        }
    }
    return coldest;
}

// Makes one pass from the highest zone number down, so a zone that fails to move is tried once and
// not again. The pass may end above the limit if too many zones are in use.
void ClusterManager::ClusterPool::TrimLogicalTier(UINT32 zoneLimit, UINT32 zones)
{
    TRACE(CMTraceVRBLPool) << "Scanning for " << m_zones_in_use - zoneLimit
                           << " Zones to evict from the Trans pool (LT)" << std::endl;
    bool tried = false;
    m_zonespace_bitmap_lock.LockShared();
    // The decrement follows the test, so the unsigned counter visits zones - 1 down to 0. The
    // limit is checked again for each zone, as a transfer changes the count.
    for (UINT32 zone = zones; zone-- > 0 && m_zones_in_use > zoneLimit;) {
        if (!m_zonespace_bitmap.ZoneBit(zone) || IsZoneInUse(zone)) {
            continue;
        }
        // The transfer takes this lock exclusively in MoveZoneBits and would wait on our own
        // shared hold. It is taken again before the next zone bit is read, and since no bit is
        // remembered across the gap, changes made meanwhile are seen.
        m_zonespace_bitmap_lock.LockRelease();
        tried = true;
        if (TransferZoneToPool(zone, CM_BULK_POOL, false).failed()) {
            CM_TRACE_ERROR << "TrimClusterPool: Unable to transfer zone " << zone << " from " << m_pool_number
                           << std::endl;
        }
        m_zonespace_bitmap_lock.LockShared();
    }
    m_zonespace_bitmap_lock.LockRelease();
    // Asks for a repair if a transfer was tried, even a failed one, but not while a rebuild is in
    // progress.
    if (tried && !LayoutManager::GetInstance()->mRebuildInProgress) {
        LayoutManager::GetInstance()->InitiateBackgroundRepair();
    }
}

// Drops the held runs of one zone, or of all zones when none is given. The clusters stay free in
// the bitmaps. The caller holds m_state_lock, as StartTrimming does, because sets and counters
// change here.
void ClusterManager::ClusterPool::EvictClustersInOneOrAllZones(std::optional<UINT32> zone)
{
    if (zone) {
        TRACE(CMTraceParserInfo) << cmTask << "Evicting any entries from Zone " << *zone
                                 << " from the free pool for pool " << m_pool_number << std::endl;
    } else {
        TRACE(CMTraceParserInfo) << cmTask << "Evicting all entries from the free pool for pool " << m_pool_number
                                 << std::endl;
    }
    // On-processor time: an eviction of every zone walks all held runs
    // under m_state_lock.
    const UINT64 start = getOnProcTime(0);
    if (m_pool_number == CM_TRANS_POOL) {
        (void)m_zone_buckets.EvictZoneBuckets(zone); // NotFound: the store does not hold it
        evictZoneFromParserPool(zone);
        // Must follow both evictions, so that the pool's figures show what is left in the store.
        RefreshStoreFigures();
    } else {
        EvictBulkRuns(zone);
    }
    const UINT64 end = getOnProcTime(0);
    const UINT64 perUs = timebase_us();
    // The comparison keeps the unsigned difference from wrapping, and the zero test guards the
    // division. At 300 ticks per microsecond, 3000 ticks are recorded as 10; a case that fails
    // either test is recorded as 0.
    ClusterManager::m_evict_clusters.Add(end > start && perUs != 0 ? static_cast<UINT32>((end - start) / perUs) : 0);
}

// Does TakeRun's bookkeeping in place, because erase returns the next iterator and the walk can go
// on from it. All buckets are visited, as one zone can have runs of many lengths.
void ClusterManager::ClusterPool::EvictBulkRuns(std::optional<UINT32> zone)
{
    for (FreeRunBucket& bucket : m_free_runs) {
        for (auto run = bucket.begin(); run != bucket.end();) {
            if (zone && run->startCluster.zone != *zone) {
                ++run;
                continue;
            }
            // Both counters are lowered before the erase, while the run's length can still be
            // read.
            --m_pool_runs;
            m_pool_clusters -= run->numberOfClusters;
            run = bucket.erase(run);
        }
    }
}

// Works out how many zones the allocated clusters need and tells whether the pool has more than
// that. The caller gets zonesNeeded in both cases.
bool ClusterManager::ClusterPool::CanZonesBeReclaimed(UINT32& zonesNeeded) const
{
    const UINT64 perZone = ClusterManager::GetInstance()->GetClustersPerZone();
    const UINT64 allocated = m_allocated_clusters.load();
    // Rounds up to whole zones, with ClusterLowThreshold as spare room and two more zones on top.
    // If a zone had 8192 clusters and the threshold were 1000, 20000 allocated clusters would give
    // 29191 / 8192 = 3, plus 2 makes 5, and the pool would need at least 6 zones in use. The sum
    // is done in 64 bits.
    zonesNeeded = static_cast<UINT32>((allocated + ClusterLowThreshold + perZone - 1) / perZone + 2);
    const bool reclaimable = zonesNeeded < m_zones_in_use;
    TRACE(CMTraceReclaim) << cmTask << "CanZonesBeReclaimed(): allocClusters=" << allocated
                          << " zNeeded=" << zonesNeeded << " zInUse=" << m_zones_in_use
                          << " ret=" << (reclaimable ? 1 : 0) << std::endl;
    return reclaimable;
}
