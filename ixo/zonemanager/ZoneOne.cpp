// Zone one and the clean-up of regions: zone one is the working entry of
// the one relayout or patch in progress. When that ends, or when a pack is
// loaded after one was interrupted, the regions that only zone one lists go
// back to the region manager and zone one is emptied. Also the record of a
// metadata zone's owner in its regions' recovery blocks.
//
// A region is shared when its (disk, region) pair stands in the other
// zone's used slots, whatever the two zones' region counts: a zone relaid
// into another type keeps the regions both layouts list. Zone one is always
// written back before anything is freed, so that a failed write leaves its
// regions listed and allocated; regions the region manager refuses to free
// are listed in zone one again, so that the next clean-up retries them.
#include <algorithm>
#include <utility>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneTraces.h"
#include "platform/vx/taskLib.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;

constexpr UINT32 kDisks = ZoneTable::kMaxLogicalDisks;
constexpr UINT32 kSlots = ZoneTable::kMaxRegionSlots;

UINT32 UsedSlots(const Entry& entry) { return std::min(entry.GetRegionCount(), kSlots); }

bool Lists(const Entry& entry, UINT16 ld, UINT32 region)
{
    for (UINT32 slot = 0; slot < UsedSlots(entry); ++slot) {
        if (entry.mRegionNumber[slot] == region && entry.mLogicalDisk[slot] == ld) {
            return true;
        }
    }
    return false;
}

bool SlotShared(const Entry& entry, UINT32 slot, const Entry& other)
{
    return entry.mRegionNumber[slot] != 0 && Lists(other, entry.mLogicalDisk[slot], entry.mRegionNumber[slot]);
}

void ClearSlot(Entry& entry, UINT32 slot)
{
    entry.mLogicalDisk[slot] = 0;
    entry.mRegionNumber[slot] = 0;
}

// Clears the slots of `entry` that `other` also lists; true when one was.
bool ClearShared(Entry& entry, const Entry& other)
{
    bool cleared = false;
    for (UINT32 slot = 0; slot < UsedSlots(entry); ++slot) {
        if (SlotShared(entry, slot, other)) {
            ClearSlot(entry, slot);
            cleared = true;
        }
    }
    return cleared;
}

Entry WithoutRegions(const Entry& entry)
{
    Entry empty = entry;
    for (UINT32 slot = 0; slot < kSlots; ++slot) {
        ClearSlot(empty, slot);
    }
    return empty;
}

// Whose freeing it is: the pack load's clean-up announces each disk on the
// console and counts a missing disk as a failure, as it is at no other time.
enum class Freeing { Running, AtLoad };

// The regions one operation frees, one list per logical disk in slot
// order, with the slot each came from. On the stack: nothing is allocated
// while the zone-table lock is held.
class FreeLists {
public:
    // The used, nonempty slots of `entry` that `other` does not list
    // (`other` null: all of them). A slot naming no logical disk of the
    // pack is left out.
    void AddUnshared(const Entry& entry, const Entry* other)
    {
        for (UINT32 slot = 0; slot < UsedSlots(entry); ++slot) {
            const UINT16 ld = entry.mLogicalDisk[slot];
            if (entry.mRegionNumber[slot] == 0 || ld >= kDisks ||
                (other != nullptr && SlotShared(entry, slot, *other))) {
                continue;
            }
            mRegions[ld][mCount[ld]] = entry.mRegionNumber[slot];
            mSlots[ld][mCount[ld]] = static_cast<UINT8>(slot);
            ++mCount[ld];
        }
    }

    // Frees each disk's list in disk order, the recovery blocks invalidated
    // first. A disk whose regions the region manager refuses is traced and
    // its regions put back into their slots of `kept`; true when any was.
    bool Free(Freeing who, IOTracker& iot, Entry& kept) const
    {
        RegionManager* rm = RegionManager::GetInstance();
        bool anyKept = false;
        for (UINT16 ld = 0; ld < kDisks; ++ld) {
            if (mCount[ld] == 0) {
                continue;
            }
            if (who == Freeing::AtLoad) {
                coutTrace << "ZoneOne has regions - freeing " << mCount[ld] << " regions on LD " << ld << std::endl;
            }
            Invalidate(ld, iot);
            const StatusCode status = rm->FreeRegions(ld, mCount[ld], mRegions[ld], iot);
            const bool missing = status.value == StatusCode::DiskNotPresent;
            if (status.failed() && (who == Freeing::AtLoad || !missing)) {
                TRACE(zoneTraceErrorFlow) << __FILE__ << ":" << __LINE__ << " Unable to free " << mCount[ld]
                                          << " regions, LogicalDisk " << ld << ", error: " << status << std::endl;
            }
            // A missing disk's regions go with it.
            if (status.failed() && !missing) {
                Restore(ld, kept);
                anyKept = true;
            }
        }
        return anyKept;
    }

private:
    void Invalidate(UINT16 ld, IOTracker& iot) const
    {
        RegionManager* rm = RegionManager::GetInstance();
        if (!rm->RecoveryRegionsEnabled()) {
            return;
        }
        for (UINT32 i = 0; i < mCount[ld]; ++i) {
            // A stale recovery block only misleads a scan; the region is freed either way.
            static_cast<void>(rm->InvalidateRecoveryBlock(ld, mRegions[ld][i], iot));
        }
    }

    void Restore(UINT16 ld, Entry& kept) const
    {
        for (UINT32 i = 0; i < mCount[ld]; ++i) {
            kept.mLogicalDisk[mSlots[ld][i]] = ld;
            kept.mRegionNumber[mSlots[ld][i]] = mRegions[ld][i];
        }
    }

    UINT32 mRegions[kDisks][kSlots];
    UINT8 mSlots[kDisks][kSlots];
    UINT16 mCount[kDisks] = {};
};

void SpillJournal()
{
    // The journal is spilled so that nothing it holds lands in a region
    // after the region has gone back; a spill that fails leaves it to the
    // journal's own retry.
    static_cast<void>(J2Manager::GetInstance()->forceFlush(false));
}

// Both zones' entries; a zone that is not in use is traced and its status returned.
StatusCode LookupPair(const ZoneTable& table, unsigned long zoneA, unsigned long zoneB, Entry& a, Entry& b)
{
    for (const auto& [zone, entry] : {std::pair{zoneA, &a}, std::pair{zoneB, &b}}) {
        const StatusCode found = table.LookupZone(zone, *entry);
        if (found.failed()) {
            tracef(zoneTraceErrorFlow, "%s:%u Unable to FreeNonMatchingRegions, Zone %lu is not valid - %s\n", __FILE__,
                   __LINE__, zone, found.Dump().c_str());
            return found;
        }
    }
    return StatusCode::Success;
}

// Writes zone one back without regions, then frees the lists; the regions
// the region manager refused are written back into zone one.
StatusCode WriteEmptyAndFree(ZoneTable& table, const Entry& zoneOne, const FreeLists& lists, Freeing who,
                             IOTracker& iot)
{
    Entry kept = WithoutRegions(zoneOne);
    const StatusCode written = table.UpdateZoneTableEntry(ZoneManager::kZoneOne, kept, false, iot, nullptr);
    if (written.failed()) {
        // The table keeps zone one as it was, and nothing has been freed.
        tracef(zoneTraceErrorFlow, "%s:%u Unable to write ZoneOne back empty - %s\n", __FILE__, __LINE__,
               written.Dump().c_str());
        return written;
    }
    if (!lists.Free(who, iot, kept)) {
        return StatusCode::Success;
    }
    const StatusCode relisted = table.UpdateZoneTableEntry(ZoneManager::kZoneOne, kept, false, iot, nullptr);
    if (relisted.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u Unable to keep the regions not freed in ZoneOne - %s\n", __FILE__, __LINE__,
               relisted.Dump().c_str());
    }
    return StatusCode::Success;
}

// The pack load's clean-up in its transaction: zone one's regions that the
// zone being moved does not list are freed.
StatusCode WipeZoneOne(ZoneTable& table, IOTracker& iot)
{
    ExtendingLockObject::ExtendingExclusiveLockInstance hold(&table.m_zone_table_lock, iot);
    Entry zoneOne;
    const StatusCode found = table.LookupZone(ZoneManager::kZoneOne, zoneOne);
    if (found.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u Unable to free unique regions, Zone one is not valid - %s\n", __FILE__,
               __LINE__, found.Dump().c_str());
        return found;
    }
    SpillJournal();
    Entry unique = zoneOne;
    // The number of entries is read again at every step.
    for (unsigned long zone = 0; zone < table.GetNumberEntries(); ++zone) {
        // Other tasks of the loader's priority run during a long scan.
        static_cast<void>(vx::taskDelay(0));
        if (zone == ZoneManager::kZoneOne || table.CheckZoneValid(zone).failed()) {
            continue;
        }
        Entry other;
        const StatusCode status = table.LookupZone(zone, other);
        if (status.failed()) {
            tracef(zoneTraceErrorFlow, "%s:%u FreeUniqueRegions: Zone lookup failed - %s\n", __FILE__, __LINE__,
                   status.Dump().c_str());
            continue;
        }
        // At most one zone shares regions with zone one: the one being moved.
        if (ClearShared(unique, other)) {
            break;
        }
    }
    FreeLists lists;
    lists.AddUnshared(unique, nullptr);
    return WriteEmptyAndFree(table, zoneOne, lists, Freeing::AtLoad, iot);
}

} // namespace

bool ZoneManager::Zone0IsSelfMirrored(IOTracker& iot)
{
    ExtendingLockObject::SharedLockInstance hold(&m_zone_table_lock, iot);
    Entry zero;
    const StatusCode status = m_zone_table.LookupZone(0, zero);
    if (status.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u ZM::Zone0IsSelfMirrored: LookupZone failed.\n", __FILE__, __LINE__);
        IXO_ASSERT("status == StatusCode::Success", status.ok());
    }
    return zero.GetRedundancyType() == Entry::SelfMirrored;
}

StatusCode ZoneManager::SetZoneOwnership(unsigned long zone, RecoveryBlock::_ZISRecovery::_ZoneOwnership& owner,
                                         IOTracker& iot)
{
    RegionManager* rm = RegionManager::GetInstance();
    if (!rm->RecoveryRegionsEnabled()) {
        return StatusCode::Success;
    }
    ExtendingLockObject::SharedLockInstance hold(&m_zone_table_lock, iot);
    Entry entry;
    const StatusCode found = m_zone_table.LookupZone(zone, entry);
    if (found.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u Unable to get ZoneTableEntry - %s\n", __FILE__, __LINE__,
               found.Dump().c_str());
        return found;
    }
    StatusCode result = StatusCode::Success;
    for (UINT32 slot = 0; slot < UsedSlots(entry); ++slot) {
        if (entry.mRegionNumber[slot] == 0) {
            continue;
        }
        const StatusCode status = rm->SetZoneOwnership(entry.mLogicalDisk[slot], entry.mRegionNumber[slot], owner, iot);
        // A missing disk's regions keep their old record.
        if (status.failed() && status.value != StatusCode::DiskNotPresent) {
            tracef(zoneTraceErrorFlow, "%s:%u Unable to SetZoneOwnership for Zone %lu - %s\n", __FILE__, __LINE__, zone,
                   status.Dump().c_str());
            result = status;
        }
    }
    return result;
}

StatusCode ZoneManager::FreeNonMatchingRegions(unsigned long& zoneA, unsigned long& zoneB, IOTracker& iot,
                                               ZoneTable::ZoneTableEntry* unfreed)
{
    ExtendingLockObject::ExtendingExclusiveLockInstance hold(&m_zone_table_lock, iot);
    Entry a;
    Entry b;
    const StatusCode found = LookupPair(m_zone_table, zoneA, zoneB, a, b);
    if (found.failed()) {
        return found;
    }
    SpillJournal();
    FreeLists lists;
    lists.AddUnshared(a, &b);
    Entry kept = WithoutRegions(a);
    static_cast<void>(lists.Free(Freeing::Running, iot, kept)); // `unfreed` tells the caller
    if (unfreed != nullptr) {
        *unfreed = kept;
    }
    return StatusCode::Success;
}

StatusCode ZoneManager::EmptyZoneOne(unsigned long zone, IOTracker& iot)
{
    ExtendingLockObject::ExtendingExclusiveLockInstance hold(&m_zone_table_lock, iot);
    Entry zoneOne;
    StatusCode status = m_zone_table.LookupZone(kZoneOne, zoneOne);
    if (status.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u Unable to EmptyZoneOne, ZoneOne lookup failed - %s\n", __FILE__, __LINE__,
               status.Dump().c_str());
        return status;
    }
    FreeLists lists;
    if (zone == kZoneOne) {
        lists.AddUnshared(zoneOne, nullptr);
    } else {
        Entry other;
        status = LookupPair(m_zone_table, kZoneOne, zone, zoneOne, other);
        if (status.failed()) {
            tracef(zoneTraceErrorFlow, "%s:%u Freeing of ZoneOne regions failed - %s\n", __FILE__, __LINE__,
                   status.Dump().c_str());
            return status;
        }
        SpillJournal();
        lists.AddUnshared(zoneOne, &other);
    }
    return WriteEmptyAndFree(m_zone_table, zoneOne, lists, Freeing::Running, iot);
}

StatusCode ZoneManager::FreeZoneOneUniqueRegionsAndWipe()
{
    Entry zoneOne;
    {
        ExtendingLockObject::SharedLockInstance hold(&m_zone_table_lock);
        // A table without zone one has no relayout to tidy.
        if (m_zone_table.GetNumberEntries() <= kZoneOne) {
            return StatusCode::Success;
        }
        const StatusCode found = m_zone_table.LookupZone(kZoneOne, zoneOne);
        if (found.failed()) {
            tracef(zoneTraceErrorFlow, "%s:%u ZoneOne lookup failed - %s\n", __FILE__, __LINE__, found.Dump().c_str());
            return found;
        }
    }
    if (!zoneOne.HasRegions()) {
        return StatusCode::Success;
    }
    IOTracker iot(IOTracker::WRITE);
    const StatusCode wiped = WipeZoneOne(m_zone_table, iot);
    const StatusCode committed = iot.commit();
    return wiped.failed() ? wiped : committed;
}
