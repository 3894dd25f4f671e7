// Zone creation, allocation and release: which table entry receives a new
// zone, its flags, the pool its regions come from and what is retried; the
// entry written to every copy of the zone table and the cached counts kept
// in step. A write the table refuses undoes the operation's own change.
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/regionmanager/StorageSystem.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneTraces.h"
#include "platform/vx/taskLib.h"

using Entry = ZoneTable::ZoneTableEntry;

namespace {

// This bounds AllocateZone's loop; the metadata and transactional allocators have their own second
// try in another pool.
constexpr unsigned kAllocateAttempts = 3;
// A new pack's zone 0 starts with this many zero bytes.
constexpr unsigned long kZoneZeroClearedBytes = 4096;

// A new zone's entry: in use, initialised, the type's default stripe block
// and the selected regions in order.
Entry NewEntry(Entry::RedundancyType type, const Region* regions, UINT16 count, UINT32 flags)
{
    // The zone number is left for the caller: CreateZone reads it back after InsertEntry, and
    // ReuseReleasedZone sets it itself.
    Entry entry;
    entry.mRedundancyType = type;
    entry.mStripeBlockSize = Entry::GetDefaultStripeBlockSize(type);
    entry.mFlags = Entry::InUseFlag | Entry::InitCompleteFlag | flags;
    for (UINT16 i = 0; i < count && i < ZoneTable::kMaxRegionSlots; ++i) {
        entry.mLogicalDisk[i] = regions[i].ld;
        entry.mRegionNumber[i] = regions[i].region;
    }
    return entry;
}

UINT32 FlagsOf(bool metadata, bool mirrorOnly, bool transactional)
{
    // The flags combine freely. A metadata zone made in the transactional pool passes true three
    // times and starts with all three bits set.
    UINT32 flags = 0;
    flags |= metadata ? UINT32{Entry::MetadataFlag} : 0u;
    flags |= mirrorOnly ? UINT32{Entry::MirrorOnlyFlag} : 0u;
    flags |= transactional ? UINT32{Entry::TransactionalFlag} : 0u;
    return flags;
}

// An entry that holds nothing: what an undone creation leaves.
Entry BlankEntry(unsigned long zone)
{
    Entry entry;
    // The number is kept so that ReuseReleasedZone finds it matching the index when it takes this
    // entry up later.
    entry.mZoneNumber = static_cast<UINT32>(zone);
    return entry;
}

} // namespace

bool ZoneManager::WarnAllowed()
{
    // The limiter is shared by all callers, so it is consulted only under this lock.
    ReentrantLockObject::LockInstance hold(&mWarningLock);
    return mWarnLimiter.warnNowDefault();
}

// One AllocateZone call can be refused regions on each of its attempts, so the report goes through
// the rate limiter.
void ZoneManager::TraceRegionsRefused(const StatusCode& status)
{
    if (WarnAllowed()) {
        TRACE(zoneTraceErrorFlow) << threadPrefix << "Zone allocate failed - error allocating Regions - " << status
                                  << std::endl;
    }
}

// Selects regions, inserts an entry, writes it to the table and then moves the cached counts. Each
// failure gives back what the earlier steps took, and zone is assigned only on success.
StatusCode ZoneManager::CreateZone(UINT32& zone, IOTracker& iot, bool metadata, bool mirrorOnly, bool transactional,
                                   bool recordOwnership)
{
    // AllocateMetadataZone and others call in here with this lock already held, so it must admit
    // the same thread again.
    ExtendingLockObject::ExtendingExclusiveLockInstance hold(&m_zone_table_lock, iot);
    RedundancyType type = Entry::NotSet;
    Region regions[kMaxZoneRegions];
    UINT16 count = 0;
    // SelectRegions also chooses the redundancy type. The regions it returns belong to this call
    // until an entry records them, which is why the failure paths below have to free them.
    const StatusCode selected = SelectRegions(type, regions, count, iot, mirrorOnly, false, metadata, transactional);
    if (selected.failed()) {
        TraceRegionsRefused(selected);
        return selected;
    }
    Entry entry = NewEntry(type, regions, count, FlagsOf(metadata, mirrorOnly, transactional));
    const StatusCode inserted = m_zone_table.InsertEntry(entry, iot);
    if (inserted.failed()) {
        (void)entry.FreeAllRegions(iot); // a region that stays allocated is lost to no zone
        return inserted;
    }
    // InsertEntry has put the zone's number into the entry by now; this write stores the entry
    // under that number, with the ownership choice.
    const StatusCode written =
        m_zone_table.UpdateZoneTableEntry(entry.mZoneNumber, entry, recordOwnership, iot, nullptr);
    if (written.failed()) {
        // The inserted number is not taken out of the table. It stays as an entry out of use,
        // which ReuseReleasedZone can pick up.
        UndoNewZone(entry, BlankEntry(entry.mZoneNumber), iot);
        return written;
    }
    // The counts move only after the table has accepted the entry, so no failure path needs to
    // move them back.
    ShiftCachedCounts(Entry(), entry);
    zone = entry.mZoneNumber;
    return StatusCode::Success;
}

// Callers hold the table lock. The regions are freed first, then the entry is replaced, so that it
// no longer lists regions another zone may receive. Only the memory copy is set, as the full write
// has just been refused.
void ZoneManager::UndoNewZone(const Entry& entry, const Entry& previous, IOTracker& iot)
{
    tracef(zoneTraceErrorFlow, "%s:%u Zone %u not written - its regions are given back\n", __FILE__, __LINE__,
           entry.mZoneNumber);
    (void)entry.FreeAllRegions(iot); // a region that stays allocated is lost to no zone
    (void)m_zone_table.UpdateZoneTableEntryInMemory(entry.mZoneNumber, previous); // in range: it was just written
}

// Hands out a zone whose regions were prepared earlier, so no regions are selected here and a
// failed write has none to give back.
StatusCode ZoneManager::AllocatePreinitializedZone(UINT32& zone, IOTracker& iot, bool recordOwnership)
{
    TRACE(zoneTraceVRBLFlow) << "Using preinitialized Zone" << std::endl;
    // The test sees n before the decrement and the body sees it after, so the search runs from the
    // last entry down to kZoneOne inclusive and never reaches zone 0. An empty table ends it at
    // once.
    for (unsigned long n = m_zone_table.GetNumberEntries(); n-- > kZoneOne;) {
        Entry entry;
        if (m_zone_table.RawLookupZone(n, entry).failed() || !entry.InUse() || !entry.Preinitialized()) {
            continue;
        }
        // AllocateZone promises a plain zone, so the special-purpose flags are cleared along with
        // the preinitialized mark, whatever the entry carried.
        entry.SetPreinitialized(false);
        entry.SetMirrorOnly(false);
        entry.SetMetadata(false);
        entry.SetTransactional(false);
        const StatusCode written = m_zone_table.UpdateZoneTableEntry(n, entry, recordOwnership, iot, nullptr);
        if (written.failed()) {
            return written;
        }
        ShiftCachedCounts(Entry(), entry);
        zone = static_cast<UINT32>(n);
        return StatusCode::Success;
    }
    // Reached when the table's count promised a preinitialized zone but no readable entry is one.
    // AllocateZone does not retry after this.
    tracef(zoneTraceErrorFlow, "%s:%u AllocateZone: no preinitialized Zone found\n", __FILE__, __LINE__);
    return StatusCode::InternalError;
}

// Gives new regions to the first entry that is out of use, so the table does not grow. What the
// entry held before is dropped even if the attempt then fails.
StatusCode ZoneManager::ReuseReleasedZone(UINT32& zone, IOTracker& iot, bool recordOwnership)
{
    TRACE(zoneTraceVRBLFlow) << "Using existing but not inuse Zone" << std::endl;
    unsigned long n = 0;
    Entry released;
    // Unreadable entries are skipped like those in use. When the loop stops early, released holds
    // the entry at n, and the code below relies on that.
    while (n < m_zone_table.GetNumberEntries() &&
           (m_zone_table.RawLookupZone(n, released).failed() || released.InUse())) {
        ++n;
    }
    if (n == m_zone_table.GetNumberEntries()) {
        tracef(zoneTraceErrorFlow, "%s:%u AllocateZone: no Zone out of use found\n", __FILE__, __LINE__);
        return StatusCode::InternalError;
    }
    // A wrong number is only reported here. The repair comes from the writes below, since both the
    // blank entry and the new one carry n.
    if (released.mZoneNumber != n) {
        tracef(zoneTraceErrorFlow,
               "%s:%u AllocateZone: ZoneTableEntry contains bad ZoneNumber (%lu) expected %lu - repairing\n", __FILE__,
               __LINE__, static_cast<unsigned long>(released.mZoneNumber), n);
    }
    const Entry emptied = BlankEntry(n);
    // An entry out of use can still list regions: DeallocateZone leaves in it those that could not
    // be freed at the time.
    if (released.HasRegions()) {
        tracef(zoneTraceErrorFlow, "%s:%u Freeing current Regions for Zone before reusing\n", __FILE__, __LINE__);
        (void)released.FreeAllRegions(iot); // what stays allocated is lost to no zone
    }
    // The freed regions leave the entry at once: a failed attempt must not
    // free them again once they belong to another zone.
    (void)m_zone_table.UpdateZoneTableEntryInMemory(n, emptied); // in range: found above
    TRACE(zoneTraceVRBMFlow) << "Allocating Regions for new Zone" << std::endl;
    RedundancyType type = Entry::NotSet;
    Region regions[kMaxZoneRegions];
    UINT16 count = 0;
    // With every option false this asks for the regions of an ordinary zone, matching the flag
    // value 0 given to NewEntry.
    const StatusCode selected = SelectRegions(type, regions, count, iot, false, false, false, false);
    if (selected.failed()) {
        TraceRegionsRefused(selected);
        // The entry stays blank and out of use, so a further attempt can find it again and has no
        // old regions to free.
        return selected;
    }
    Entry entry = NewEntry(type, regions, count, 0);
    entry.mZoneNumber = static_cast<UINT32>(n);
    const StatusCode written = m_zone_table.UpdateZoneTableEntry(n, entry, recordOwnership, iot, nullptr);
    if (written.failed()) {
        // The state to go back to is the blank entry, not the one found at first, whose regions
        // have already been given up.
        UndoNewZone(entry, emptied, iot);
        return written;
    }
    ShiftCachedCounts(Entry(), entry);
    zone = static_cast<UINT32>(n);
    return StatusCode::Success;
}

// Chooses the source of the zone: a preinitialized one first, then a new entry if the table is
// full, else a released one. With 10 entries and 10 in use it creates an eleventh; with 8 in use
// it reuses one of the other two.
StatusCode ZoneManager::AllocateZoneAttempt(UINT32& zone, IOTracker& iot, bool recordOwnership)
{
    // The lock covers both the counts and the action chosen from them; otherwise another thread
    // could take the entry in between.
    ExtendingLockObject::ExtendingExclusiveLockInstance hold(&m_zone_table_lock, iot);
    if (m_zone_table.GetInitializedZonesInUse() > 0) {
        return AllocatePreinitializedZone(zone, iot, recordOwnership);
    }
    if (m_zone_table.GetZonesInUse() >= m_zone_table.GetNumberEntries()) {
        return CreateZone(zone, iot, false, false, false, recordOwnership);
    }
    return ReuseReleasedZone(zone, iot, recordOwnership);
}

// Up to three attempts are made when no zone was preinitialized; otherwise the first result
// stands. The caller may use zone only if the result is success.
StatusCode ZoneManager::AllocateZone(UINT32& zone, IOTracker& iot, bool recordOwnership)
{
    if (m_zone_table.IsReadOnly()) {
        tracef(zoneTraceErrorFlow, "%s:%u AllocateZone: ZoneManager in read only mode - returning error\n", __FILE__,
               __LINE__);
        return StatusCode::ReadOnlyMode;
    }
    ZMAllocateContext context;
    const UINT64 start = getTimebase();
    StatusCode result = StatusCode::InternalError;
    unsigned attempts = 0;
    while (attempts < kAllocateAttempts) {
        if (attempts > 0) {
            // From the second attempt on, a delay of 0 ticks lets other ready tasks of the same
            // priority run first.
            vx::taskDelay(0);
        }
        ++attempts;
        // Read before the attempt, because a successful attempt can itself change this count.
        const bool preinitialized = m_zone_table.GetInitializedZonesInUse() > 0;
        result = AllocateZoneAttempt(zone, iot, recordOwnership);
        if (result.ok() || preinitialized) {
            break;
        }
    }
    if (attempts > 1) {
        TRACE(zoneTraceVRBMFlow) << threadPrefix << "AllocateZone: Allocation "
                                 << (result.ok() ? "passed on" : "failed after") << " attempt number " << attempts
                                 << std::endl;
    }
    // The sample spans all attempts and the yields between them, and failed allocations count as
    // well. Only the read-only refusal goes unrecorded.
    mTimings[kAllocationTimings].Add(static_cast<UINT32>(ticksToUs(getTimebase() - start)));
    return result;
}

// Finishes a zone whose flag must differ from the pool it came from. On failure the caller's zone
// variable still holds the number of a zone already given up, so only the status tells whether it
// may be used.
StatusCode ZoneManager::SetTransactionalOrRelease(const UINT32& zone, IOTracker& iot, bool value)
{
    const StatusCode set = SetTransactional(zone, iot, value);
    if (set.failed()) {
        // A zone whose flags are not what its allocator promises is not handed out.
        (void)DeallocateZone(zone, iot); // its own failure is traced; the flag's is the answer
    }
    return set;
}

StatusCode ZoneManager::AllocateMetadataZone(UINT32& zone, IOTracker& iot, bool recordOwnership)
{
    if (m_zone_table.IsReadOnly()) {
        tracef(zoneTraceErrorFlow, "%s:%u AllocateMetadataZone: ZoneManager in read only mode - returning error\n",
               __FILE__, __LINE__);
        return StatusCode::ReadOnlyMode;
    }
    // Held across both tries and the flag change, so that no other holder of the table lock sees
    // the zone while it is still flagged transactional.
    ExtendingLockObject::ExtendingExclusiveLockInstance hold(&m_zone_table_lock, iot);
    // Goes straight to CreateZone, so metadata never lands in a preinitialized zone or in a
    // released entry.
    StatusCode status = CreateZone(zone, iot, true, true, false, recordOwnership);
    if (status.ok()) {
        return status;
    }
    tracef(zoneTraceErrorFlow,
           "%s:%u AllocateMetadataZone: Metadata Zone allocation failed - %s : retrying in transactional pool\n",
           __FILE__, __LINE__, status.Dump().c_str());
    // The last true selects the transactional pool but also sets the zone's Transactional flag.
    // The flag has to be cleared afterwards, or the zone would count as transactional and not just
    // as metadata.
    status = CreateZone(zone, iot, true, true, true, recordOwnership);
    if (status.ok()) {
        status = SetTransactionalOrRelease(zone, iot, false);
    }
    if (status.failed()) {
        TRACE(zoneTraceErrorFlow) << threadPrefix << "AllocateMetadataZone: Metadata Zone allocation failed - "
                                  << status << std::endl;
    }
    return status;
}

StatusCode ZoneManager::AllocateTransactionalZone(UINT32& zone, IOTracker& iot, bool recordOwnership)
{
    if (m_zone_table.IsReadOnly()) {
        tracef(zoneTraceErrorFlow, "%s:%u AllocateTransactionalZone: ZoneManager in read only mode - returning error\n",
               __FILE__, __LINE__);
        return StatusCode::ReadOnlyMode;
    }
    ExtendingLockObject::ExtendingExclusiveLockInstance hold(&m_zone_table_lock, iot);
    StatusCode status = StatusCode::Success;
    // Only physical tiering tries the transactional pool first. In that case success returns at
    // once, because CreateZone has already set the flag.
    if (storageSystem().PhysicalTiering()) {
        status = CreateZone(zone, iot, false, true, true, recordOwnership);
        if (status.ok()) {
            return status;
        }
        TRACE(zoneTraceErrorFlow) << threadPrefix
                                  << "ZM: AllocateTransactionalZone: Transactional Zone allocation failed - " << status
                                  << " : retrying in bulk pool" << std::endl;
    }
    // Logical tiering has no transactional disks; the physical fall-back
    // flags a bulk zone Transactional.
    status = CreateZone(zone, iot, false, true, false, recordOwnership);
    // The zone was created without the flag to get regions from the bulk pool, so the flag is
    // added here. If that fails the zone is released again.
    if (status.ok()) {
        status = SetTransactionalOrRelease(zone, iot, true);
    }
    // The limiter is asked only after a failure, as the second operand is not evaluated on
    // success.
    if (status.failed() && WarnAllowed()) {
        tracef(zoneTraceErrorFlow, "%s:%u AllocateTransactionalZone: Transactional Zone allocation failed - %s\n",
               __FILE__, __LINE__, status.Dump().c_str());
    }
    return status;
}

// Used when the released entry could not be written: the zone remains in the table with its
// regions, some of which have already been freed. Those are allocated again so that no other zone
// gets them. DeallocateZone still holds the table lock, which the allocators here also need.
void ZoneManager::ReclaimFreedRegions(const Entry& entry, IOTracker& iot)
{
    RegionManager* regions = RegionManager::GetInstance();
    // The count comes from the entry, so it is capped at the number of slots the arrays have.
    const UINT32 used = std::min(entry.GetRegionCount(), ZoneTable::kMaxRegionSlots);
    for (UINT32 slot = 0; slot < used; ++slot) {
        const UINT16 ld = entry.mLogicalDisk[slot];
        const UINT32 region = entry.mRegionNumber[slot];
        bool allocated = true;
        // Region number 0 is passed over, as are regions whose state cannot be read and those
        // still allocated, such as the ones the region manager had refused to free.
        if (region == 0 || regions->IsAllocated(ld, region, allocated, iot).failed() || allocated) {
            continue;
        }
        const StatusCode status = regions->SetAsAllocated(ld, 1, &region, iot);
        // A failure is reported and the loop goes on, so one lost region does not keep the rest
        // from being recovered.
        if (status.failed()) {
            tracef(zoneTraceErrorFlow, "%s:%u Region %u:%u of Zone %u cannot be allocated again - %s\n", __FILE__,
                   __LINE__, ld, region, entry.mZoneNumber, status.Dump().c_str());
        }
    }
}

// Frees the regions first, then writes the entry as out of use, moves the counts and trims the
// table. Only a refused write brings regions back; failures to free or to trim are traced and do
// not change the result.
StatusCode ZoneManager::DeallocateZone(const UINT32& zone, IOTracker& iot)
{
    if (m_zone_table.IsReadOnly()) {
        tracef(zoneTraceErrorFlow, "%s:%u DeallocateZone: ZoneManager in read only mode - returning error\n", __FILE__,
               __LINE__);
        return StatusCode::ReadOnlyMode;
    }
    ZMDeallocateContext context(zone);
    // Zone 0 and kZoneOne, the two that CreateNewPackZones sets up, can never be released.
    if (zone <= kZoneOne) {
        tracef(zoneTraceErrorFlow, "%s:%u Deallocation of reserved Zone %lu not allowed\n", __FILE__, __LINE__,
               static_cast<unsigned long>(zone));
        return StatusCode::InvalidZoneNumber;
    }
    const UINT64 start = getTimebase();
    ExtendingLockObject::ExtendingExclusiveLockInstance hold(&m_zone_table_lock, iot);
    Entry entry;
    const StatusCode found = m_zone_table.LookupZone(zone, entry);
    if (found.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u Lookup of Zone to be deallocated failed - %s\n", __FILE__, __LINE__,
               found.Dump().c_str());
        return found;
    }
    // The regions the region manager refuses to free stay listed in the
    // released entry: its next use frees them.
    Entry released = entry;
    unsigned long freedZone = zone;
    unsigned long keptZone = kZoneOne;
    const StatusCode freedRegions = FreeNonMatchingRegions(freedZone, keptZone, iot, &released);
    // The release continues after this failure, since the regions not freed remain recorded in
    // released.
    if (freedRegions.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u FreeNonMatchingRegions for Zone %u failed - %s\n", __FILE__, __LINE__, zone,
               freedRegions.Dump().c_str());
    }
    // Number and type are set from the zone again, so they do not depend on what the call above
    // did to the entry.
    released.mZoneNumber = zone;
    released.mRedundancyType = entry.mRedundancyType;
    released.mStripeBlockSize = 0;
    // Metadata and MirrorOnly are not in the mask, so they survive the release if set. Reuse is
    // not affected, because NewEntry builds its flags from scratch.
    released.mFlags = entry.mFlags & ~(Entry::InUseFlag | Entry::InitCompleteFlag | Entry::InitializingFlag |
                                       Entry::PreinitializedFlag | Entry::TransactionalFlag);
    const StatusCode written = m_zone_table.UpdateZoneTableEntry(zone, released, false, iot, nullptr);
    if (written.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u Zone %u not released - %s\n", __FILE__, __LINE__, zone,
               written.Dump().c_str());
        ReclaimFreedRegions(entry, iot);
        // The counts have not been moved yet and the zone is still in use, so the caller may try
        // the release again.
        return written;
    }
    // Before and after are both real entries here, unlike in the creating functions, which start
    // from an empty one.
    ShiftCachedCounts(entry, released);
    // Trimming drops the entry: one still listing regions stays.
    if (zone + 1 == m_zone_table.GetNumberEntries() && !released.HasRegions()) {
        const StatusCode trimmed = m_zone_table.TrimZoneTable(iot);
        if (trimmed.failed()) {
            // The zone is already released at this point, so a failed trim only leaves the table
            // longer than necessary.
            tracef(zoneTraceErrorFlow, "%s:%u ZoneTable trim failed - %s\n", __FILE__, __LINE__,
                   trimmed.Dump().c_str());
        }
    }
    // Only completed releases are timed; every failure has returned before this line.
    mTimings[kDeallocationTimings].Add(static_cast<UINT32>(ticksToUs(getTimebase() - start)));
    return StatusCode::Success;
}

// Sets up the first two zones of a pack in order, each with its own tracker and commit. If zone 0
// fails, the second is not attempted.
StatusCode ZoneManager::CreateNewPackZones()
{
    coutTrace << "Creating ZoneZero" << std::endl;
    {
        IOTracker iot(IOTracker::iotType(1));
        // Declared after the tracker it refers to, so it is destroyed before it.
        ExtendingLockObject::ExtendingExclusiveLockInstance hold(&m_zone_table_lock, iot);
        UINT32 zone = 0;
        StatusCode status = AllocateMetadataZone(zone, iot, true);
        // On an empty table the first zone has to be number 0. Another number means that entries
        // existed already, and the clearing write below must not run.
        if (status.ok() && zone != 0) {
            status = StatusCode::InitFailed;
        }
        if (status.ok()) {
            DataWindow zeros(kZoneZeroClearedBytes, 0, kZoneZeroClearedBytes);
            zeros.ZeroInit();
            status = WriteData(0, 0, zeros, iot, ZMIOUnchecked);
        }
        // The commit runs even after a failure, so that whatever the tracker has collected is
        // completed. The earlier error takes precedence over the commit's own.
        const StatusCode committed = iot.commit();
        if (status.failed() || committed.failed()) {
            return status.failed() ? status : committed;
        }
    }
    coutTrace << "Creating ZoneOne" << std::endl;
    IOTracker iot(IOTracker::iotType(1));
    ExtendingLockObject::ExtendingExclusiveLockInstance hold(&m_zone_table_lock, iot);
    UINT32 zone = 0;
    // If zone 0 is the sole entry and in use, and none is preinitialized, the test 1 >= 1 in
    // AllocateZoneAttempt leads to CreateZone and the next number. Any number but kZoneOne is
    // reported as InitFailed.
    StatusCode status = AllocateZone(zone, iot, true);
    if (status.ok() && zone != kZoneOne) {
        status = StatusCode::InitFailed;
    }
    const StatusCode committed = iot.commit();
    return status.failed() ? status : committed;
}
