// Zone flags: what a zone may be used for (Metadata, Transactional,
// MirrorOnly), changed in every copy of the zone table and in the zone's
// recovery blocks, with the cached zone counts kept in step.
#include "ixo/foundation/IOTracker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneTraces.h"

using Entry = ZoneTable::ZoneTableEntry;

namespace {

// The ownership record of the zone's first region whose record can be read.
bool ReadZoneOwnership(const Entry& entry, RecoveryBlock::_ZISRecovery::_ZoneOwnership& owner, IOTracker& iot)
{
    RegionManager* regions = RegionManager::GetInstance();
    // Without recovery regions there is no ownership record to carry along, and the caller updates
    // the table alone.
    if (!regions->RecoveryRegionsEnabled()) {
        return false;
    }
    const UINT32 used = std::min(entry.GetRegionCount(), ZoneTable::kMaxRegionSlots);
    for (UINT32 slot = 0; slot < used; ++slot) {
        // Empty slots are passed over, and a record that cannot be read only moves the search to
        // the next slot. The contents of owner count only when true is returned.
        if (entry.mRegionNumber[slot] != 0 &&
            regions->GetZoneOwnership(entry.mLogicalDisk[slot], entry.mRegionNumber[slot], owner, iot).ok()) {
            return true;
        }
    }
    return false;
}

} // namespace

// Changes one flag by reading the entry, altering a copy and writing it back. The write is made
// even if the flag already has the wanted value.
StatusCode ZoneManager::SetZoneFlag(const UINT32& zone, IOTracker& iot, UINT32 flag, bool value)
{
    // Held from lookup to count update. If it were dropped in between, two callers setting
    // different flags on one zone could each write back an entry lacking the other's change.
    ExtendingLockObject::ExtendingExclusiveLockInstance hold(&m_zone_table_lock, iot);
    Entry entry;
    const StatusCode found = m_zone_table.LookupZone(zone, entry);
    if (found.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u Error during Zone lookup for Zone %u - %s\n", __FILE__, __LINE__, zone,
               found.Dump().c_str());
        return found;
    }
    RecoveryBlock::_ZISRecovery::_ZoneOwnership owner{};
    const bool owned = ReadZoneOwnership(entry, owner, iot);
    // The entry as it was is kept, because the counts are shifted by comparing before and after.
    Entry changed = entry;
    changed.SetFlag(flag, value);
    // Without an ownership record the update is told so and gets a null pointer, not the zeroed
    // owner.
    const StatusCode written = m_zone_table.UpdateZoneTableEntry(zone, changed, owned, iot, owned ? &owner : nullptr);
    if (written.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u Zone %u flags not changed - %s\n", __FILE__, __LINE__, zone,
               written.Dump().c_str());
        return written;
    }
    // Reached only after the write succeeded, so a failed change leaves the cached counts alone.
    ShiftCachedCounts(entry, changed);
    return StatusCode::Success;
}

StatusCode ZoneManager::SetMetadata(const UINT32& zone, IOTracker& iot, bool value)
{
    return SetZoneFlag(zone, iot, Entry::MetadataFlag, value);
}

StatusCode ZoneManager::SetTransactional(const UINT32& zone, IOTracker& iot, bool value)
{
    return SetZoneFlag(zone, iot, Entry::TransactionalFlag, value);
}

StatusCode ZoneManager::SetMirrorOnly(const UINT32& zone, IOTracker& iot, bool value)
{
    return SetZoneFlag(zone, iot, Entry::MirrorOnlyFlag, value);
}

// Copies the entry out under the shared lock, which is released on return. The answer is a
// snapshot that a flag change may outdate at once.
bool ZoneManager::LookupForQuery(const UINT32& zone, IOTracker& iot, bool raw, Entry& entry)
{
    ExtendingLockObject::SharedLockInstance hold(&m_zone_table_lock, iot);
    const StatusCode found = raw ? m_zone_table.RawLookupZone(zone, entry) : m_zone_table.LookupZone(zone, entry);
    if (found.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u Error during Zone %slookup for Zone %u - %s\n", __FILE__, __LINE__,
               raw ? "raw " : "", zone, found.Dump().c_str());
    }
    return found.ok();
}

// False means either that the flag is clear or that the lookup failed; callers cannot tell which.
// The other queries below behave alike.
bool ZoneManager::IsMetadata(const UINT32& zone, IOTracker& iot)
{
    Entry entry;
    return LookupForQuery(zone, iot, false, entry) && entry.Metadata();
}

// Uses the raw lookup, as IsDegraded does, whereas IsMetadata and IsMirrorOnly go through
// LookupZone.
bool ZoneManager::IsTransactional(const UINT32& zone, IOTracker& iot)
{
    Entry entry;
    return LookupForQuery(zone, iot, true, entry) && entry.Transactional();
}

bool ZoneManager::IsMirrorOnly(const UINT32& zone, IOTracker& iot)
{
    Entry entry;
    return LookupForQuery(zone, iot, false, entry) && entry.MirrorOnly();
}

bool ZoneManager::IsDegraded(const UINT32& zone, IOTracker& iot)
{
    Entry entry;
    return LookupForQuery(zone, iot, true, entry) && entry.IsDegraded();
}
