// Real zones of chosen types on chosen disks for tests, over a loaded pack
// (tests/support/RegionStack.h: its disks loaded by the region manager and
// the zone table loaded or created by the zone manager's pack load, which
// makes zones 0 and 1 of a new pack itself). Zone allocation chooses types
// and disks of its own; this fixture places a zone where a test wants it
// and goes through the real components:
//
//   - each group of a zone's region slots (24 / data-width consecutive
//     slots, one group per column or copy of the redundancy geometry) is
//     allocated in one `RegionManager::AllocateRegions` call on its own
//     logical disk: group g on disks[g] (SelfMirrored keeps both groups on
//     disks[0]), so every column and copy lies on a different disk;
//   - the entry (InUse and InitComplete, the type's default stripe block)
//     gets its zone number from `ZoneTable::InsertEntry` and is written to
//     the three copies with `ZoneTable::UpdateZoneTableEntry`, ownership
//     recorded in every region's recovery block;
//   - all under the zone table lock held exclusively in its extending form
//     by one transaction, committed before the call returns.
//
// Zones laid out here are numbered from 2 on a new pack. On a restart over
// the same images the zones come back from the on-disk zone table; nothing
// is laid out again.
//
// Like every region and zone operation, its calls run on a thread the
// process made (threadtest::runOnThread), not on the gtest main thread.
//
// Typical use:
//     regionstack::RegionStack stack;          // in the child, as its header says
//     stack.start();
//     threadtest::runOnThread("tZoneTest", 100, [&] {
//     ZoneLayout::LoadZones(true);             // a new pack: zones 0 and 1
//     ZoneLayout layout;
//     unsigned long zone = 0;
//     ASSERT_EQ(layout.AddZone(Entry::HStripe4, {0, 1, 2, 3}, zone).value, StatusCode::Success);
//     });
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneTable.h"

class ZoneLayout {
public:
    using Entry = ZoneTable::ZoneTableEntry;
    using Type = Entry::RedundancyType;

    static constexpr UINT32 kInUse = Entry::InUseFlag | Entry::InitCompleteFlag;

    static ZoneTable& Table() { return ZoneManager::GetInstance()->GetZoneTable(); }

    // After RegionStack::start: the zone manager's pack load, which finds
    // and loads the zone table, or with `clearDisk` creates a new pack's
    // with zones 0 and 1.
    static void LoadZones(bool clearDisk)
    {
        SystemManager::GetInstance()->setClearDiskRequested(clearDisk);
        ASSERT_EQ(ZoneManager::GetInstance()->LoadDiskPack().value, StatusCode::Success);
    }

    // A new zone of `type` whose groups lie on `disks` in turn (at least the
    // type's stripe width of them, one for None and SelfMirrored); `flags`
    // are added to InUse and InitComplete.
    StatusCode AddZone(Type type, const std::vector<UINT16>& disks, unsigned long& zone, UINT32 flags = 0)
    {
        return Place(type, disks, flags, [&](Entry& entry, IOTracker& iot) {
            const StatusCode inserted = Table().InsertEntry(entry, iot);
            zone = entry.mZoneNumber;
            return inserted;
        });
    }

    // Zone `zone` (0 or 1 made by the load, say) laid out again as `type`
    // on `disks`, its old regions freed first.
    StatusCode ReplaceZone(unsigned long zone, Type type, const std::vector<UINT16>& disks, UINT32 flags = 0)
    {
        return Place(type, disks, flags, [&](Entry& entry, IOTracker& iot) {
            Entry old;
            const StatusCode found = Table().RawLookupZone(zone, old);
            if (found.ok()) {
                static_cast<void>(old.FreeAllRegions(iot)); // the regions of the zone as the load made it
                entry.mZoneNumber = static_cast<UINT32>(zone);
            }
            return found;
        });
    }

    // The entry of an in-use zone, as the table holds it.
    static Entry Lookup(unsigned long zone)
    {
        Entry entry;
        IOTracker iot(IOTracker::READ);
        ExtendingLockObject::SharedLockInstance hold(&Table().m_zone_table_lock, iot);
        static_cast<void>(Table().LookupZone(zone, entry));
        return entry;
    }

private:
    static Entry MakeEntry(Type type, UINT32 flags)
    {
        Entry entry;
        entry.mRedundancyType = type;
        entry.mStripeBlockSize = Entry::GetDefaultStripeBlockSize(type);
        entry.mFlags = kInUse | flags;
        return entry;
    }

    // Allocates the groups, gives the entry its number with `number` and
    // writes it with ownership, in one committed transaction.
    template <class Number>
    static StatusCode Place(Type type, const std::vector<UINT16>& disks, UINT32 flags, Number number)
    {
        Entry entry = MakeEntry(type, flags);
        const UINT32 width = std::max<UINT32>(entry.GetStripeWidth(), 1);
        if (entry.GetRegionCount() == 0 || disks.size() < width) {
            return StatusCode::BadCommand;
        }
        IOTracker iot(IOTracker::WRITE);
        StatusCode status = Lay(entry, disks, width, iot, number);
        const StatusCode committed = iot.commit();
        return status.failed() ? status : committed;
    }

    template <class Number>
    static StatusCode Lay(Entry& entry, const std::vector<UINT16>& disks, UINT32 width, IOTracker& iot, Number number)
    {
        ExtendingLockObject::ExtendingExclusiveLockInstance hold(&Table().m_zone_table_lock, iot);
        const UINT32 perGroup = ZoneTable::kRegionsPerZoneData / std::max<UINT32>(entry.GetStripeDataWidth(), 1);
        const UINT32 groups = entry.GetRegionCount() / perGroup;
        for (UINT32 g = 0; g < groups; ++g) {
            const UINT16 ld = disks[g % width];
            const StatusCode status = RegionManager::GetInstance()->AllocateRegions(
                ld, static_cast<UINT16>(perGroup), &entry.mRegionNumber[g * perGroup], entry.Metadata(), iot);
            if (status.failed()) {
                return status;
            }
            std::fill_n(&entry.mLogicalDisk[g * perGroup], perGroup, ld);
        }
        StatusCode status = number(entry, iot);
        if (status.failed()) {
            return status;
        }
        const RecoveryBlock::_ZISRecovery::_ZoneOwnership owner{};
        const unsigned long zone = entry.mZoneNumber;
        return Table().UpdateZoneTableEntry(zone, entry, true, iot, &owner);
    }
};
