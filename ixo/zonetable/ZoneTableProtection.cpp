// Keeping the zone table's three copies where they protect it: on present
// disks, on different disks, and on disks with free regions left. Every move
// is a repair of the one copy (the new copy written, its place recorded in
// the pack identity); a healthy copy's old region is then freed.
#include <sstream>
#include <string>
#include <vector>

#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/BaseHooks.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/zonetable/DiskSelection.h"
#include "ixo/zonetable/ZoneInfoLayouts.h"
#include "ixo/zonetable/ZoneRelayout.h"
#include "ixo/zonetable/ZoneTable.h"
#include "ixo/zonetable/ZoneTraces.h"

namespace {

// Copy numbers run from 0 without gaps: they index the arrays here, and relieveCrowdedDisks finds
// a copy's two partners by counting on modulo 3.
constexpr unsigned kCopies = 3;
constexpr unsigned kPrimary = 0;
constexpr unsigned kSecondary = 1;
constexpr unsigned kTertiary = 2;
// A disk below the zone allocator's reserve is short of free regions; a
// destination must have one more than the reserve.
constexpr UINT32 kReserve = 24;
// A disk taken with 25 free regions has 24 left once the new copy has its region. That is not
// below kReserve, so the move does not by itself make the copy crowded again on the next pass.
constexpr UINT16 kDestinationMinFree = 25;

const char* const kNoDestination[kCopies] = {
    "Unable to relocate primary ZIS to drive with more than reserve count of regions. Ignored",
    "Unable to relocate seconary ZIS to drive with more than reserve count of regions. Ignored",
    "Unable to relocate tertiary ZIS to drive with more than reserve count of regions. Ignored",
};

void postEvent(const std::ostringstream& text) { baseHooks().postEvent(text.str().c_str()); }

// A step that writes: inside the caller's transaction, or inside its own
// under an extending exclusive hold, committed when the step ends.
template <typename Work>
StatusCode writingStep(ZoneTable& table, IOTracker* transaction, Work work)
{
    // With a caller's transaction no lock is taken and nothing is committed here; both stay with
    // the caller.
    if (transaction != nullptr) {
        return work(*transaction);
    }
    IOTracker iot(IOTracker::WRITE);
    StatusCode status = StatusCode::Success;
    {
        ExtendingLockObject::ExtendingExclusiveLockInstance hold(&table.m_zone_table_lock, iot);
        status = work(iot);
    }
    const StatusCode committed = iot.commit();
    // The work's failure came first and explains more, so it wins over the commit's status.
    return status.failed() ? status : committed;
}

// Moves one healthy copy by declaring it bad, so that the repair writes it anew from a table whose
// other two copies count as good. For copy 1 the call is RepairZoneTable(true, false, true, false,
// iot).
StatusCode repairCopy(ZoneTable& table, unsigned copy, IOTracker& iot)
{
    bool good[kCopies] = {true, true, true};
    good[copy] = false;
    return table.RepairZoneTable(good[0], good[1], good[2], false, iot);
}

// Frees a moved copy's old region; `where` names it in the event.
void freeOldRegion(unsigned copy, UINT16 ld, UINT32 region, const std::string& where, IOTracker& iot)
{
    const UINT32 regions[1] = {region};
    const StatusCode freed = RegionManager::GetInstance()->FreeRegions(ld, 1, regions, iot);
    // A failure is posted and traced but not returned, because by now the copy has its new place
    // and the move itself has succeeded.
    if (freed.ok()) {
        return;
    }
    std::ostringstream event;
    event << "LM: Unable to free region " << where << " after relocating " << zis::CopyNameLower(copy)
          << " zone table. Reason: " << freed;
    postEvent(event);
    tracef(zoneTraceErrorFlow, "%s:%u Unable to free region after relocating %s zone table. Reason: %s\n", __FILE__,
           __LINE__, zis::CopyNameLower(copy), freed.Dump().c_str());
}

// A copy that shares its disk with another goes to a disk of its own.
StatusCode moveSharedCopy(ZoneTable& table, unsigned copy, IOTracker* transaction)
{
    const char* name = zis::CopyNameLower(copy);
    TRACE(zoneTraceVRBMFlow) << "Moving " << name << " copy of the ZIS to another disk to improve redundancy"
                             << std::endl;
    return writingStep(table, transaction, [&](IOTracker& iot) {
        // The old place must be noted before the repair, which records the new one. Read
        // afterwards, these calls would name the new region, and freeOldRegion would free the live
        // copy.
        const UINT16 ld = table.GetCopyDisk(copy);
        const UINT32 region = table.GetCopyRegion(copy);
        const StatusCode status = repairCopy(table, copy, iot);
        if (status.ok()) {
            freeOldRegion(copy, ld, region, std::to_string(region), iot);
        } else {
            std::ostringstream event;
            event << "LM: Unable to relocate " << name << " zone table to provide redundancy: " << status;
            postEvent(event);
            tracef(zoneTraceVRBMFlow, "%s:%u Unable to relocate %s zone table to provide redundancy: %s\n", __FILE__,
                   __LINE__, name, status.Dump().c_str());
        }
        std::ostringstream moved;
        moved << "LM: Moved " << name << " copy of the ZIS to : " << table.GetCopyDisk(copy);
        postEvent(moved);
        return status;
    });
}

// A copy on a disk short of free regions goes to a roomier one.
StatusCode moveCrowdedCopy(ZoneTable& table, unsigned copy, IOTracker* transaction)
{
    return writingStep(table, transaction, [&](IOTracker& iot) {
        const UINT16 ld = table.GetCopyDisk(copy);
        const UINT32 region = table.GetCopyRegion(copy);
        const StatusCode status = repairCopy(table, copy, iot);
        // The old region is given up only after a successful repair, and through the same tracker,
        // so the move and the free belong to one transaction.
        if (status.ok()) {
            freeOldRegion(copy, ld, region, "(LD: " + std::to_string(ld) + " RN: " + std::to_string(region) + ")", iot);
        } else {
            std::ostringstream event;
            event << "LM: Unable to relocate the " << zis::CopyNameLower(copy) << " ZIS from LD: " << ld
                  << " RN: " << region << " to another disk, even though one is available. Reason: " << status;
            postEvent(event);
        }
        return status;
    });
}

// Handles all copies on missing disks with a single repair, where the later steps move one copy at
// a time. If no copy is affected, it hands back `last` and starts no write.
StatusCode replaceCopiesOnMissingDisks(ZoneTable& table, IOTracker* transaction, IOTracker& reading, StatusCode last)
{
    std::vector<UINT16> missing;
    (void)DiskPackManager::GetInstance()->getMissingDiskList(missing, reading); // unanswered: none missing
    bool good[kCopies] = {true, true, true};
    bool anyBad = false;
    for (const UINT16 ld : missing) {
        // The loop goes on after a match, since one disk can hold several copies. If disk 7 is
        // missing and holds copies 0 and 2, good becomes {false, true, false}.
        for (unsigned copy = 0; copy < kCopies; ++copy) {
            if (table.GetCopyDisk(copy) == ld) {
                tracef(zoneTraceErrorFlow, "%s:%u Missing LogicalDisk %u contains the %s ZoneTable\n", __FILE__,
                       __LINE__, ld, zis::CopyName(copy));
                good[copy] = false;
                anyBad = true;
            }
        }
    }
    if (!anyBad) {
        return last;
    }
    // The repair traces its own failures; its status is this step's.
    return writingStep(table, transaction,
                       [&](IOTracker& iot) { return table.RepairZoneTable(good[0], good[1], good[2], true, iot); });
}

StatusCode spreadSharedCopies(ZoneTable& table, IOTracker* transaction, IOTracker& reading, StatusCode last)
{
    const UINT32 available = DiskPackManager::GetInstance()->getNumberOfAvailableDisks(reading);
    // Looks the disk up at each use, so that a later test sees where an earlier move has put a
    // copy.
    auto disk = [&](unsigned copy) { return table.GetCopyDisk(copy); };
    // With two disks the secondary moves only if all three copies share one: 5,5,5 becomes 5,6,5,
    // while 5,5,6 already uses both disks and is left. With three disks the next test then takes
    // 5,6,5 on to 5,6,7.
    if (disk(kSecondary) == disk(kPrimary) &&
        (available >= 3 || (available == 2 && disk(kTertiary) == disk(kPrimary)))) {
        last = moveSharedCopy(table, kSecondary, transaction);
    }
    if (disk(kPrimary) == disk(kTertiary) && available >= 3) {
        last = moveSharedCopy(table, kTertiary, transaction);
    }
    // Catches a layout such as 5,6,6, which neither test above matches. The primary is not moved
    // by this step.
    if (disk(kSecondary) == disk(kTertiary) && available >= 3) {
        last = moveSharedCopy(table, kTertiary, transaction);
    }
    return last;
}

StatusCode relieveCrowdedDisks(ZoneTable& table, IOTracker* transaction, IOTracker& reading, StatusCode last)
{
    if (zoneRelayout().RelayoutInProgress()) {
        return last;
    }
    RegionManager* rm = RegionManager::GetInstance();
    for (unsigned copy = 0; copy < kCopies; ++copy) {
        const char* name = zis::CopyNameLower(copy);
        const UINT16 ld = table.GetCopyDisk(copy);
        UINT32 free = 0;
        const StatusCode counted = rm->GetFreeRegionCount(ld, free, reading);
        if (counted.failed()) {
            tracef(zoneTraceErrorFlow,
                   "%s:%u Unable to get free region count for the %s ZIS LD %u. Reason: %s. Ignored\n", __FILE__,
                   __LINE__, name, ld, counted.Dump().c_str());
            // A disk that cannot be counted does not end the loop; the other copies are still
            // checked, and `last` keeps its value.
            continue;
        }
        if (free >= kReserve) {
            continue;
        }
        TRACE(zoneTraceVRBMFlow) << "Trying to relocate the " << name
                                 << " ZIS as it is on a disk with less that the reserve count of free regions"
                                 << std::endl;
        // Only the outcome of this search is used: the disk found is not handed to the move. The
        // two disks passed in are those of the other copies, for copy 2 those of copies 0 and 1.
        // Without a candidate the copy stays where it is.
        UINT16 destination = 0;
        if (SelectDiskWithPreference(destination, table.GetCopyDisk((copy + 1) % kCopies),
                                     table.GetCopyDisk((copy + 2) % kCopies), false, kDestinationMinFree, reading)
                .failed()) {
            TRACE(zoneTraceVRBMFlow) << kNoDestination[copy] << std::endl;
            continue;
        }
        last = moveCrowdedCopy(table, copy, transaction);
    }
    return last;
}

} // namespace

// The order matters: copies leave missing disks first, so that the sharing and space checks work
// from the places the repair has recorded. The result is the status of the last write attempted,
// or Success if none was needed.
StatusCode ZoneTable::ZoneTableProtected(IOTracker* transaction)
{
    IOTracker temporary(IOTracker::READ);
    IOTracker& reading = transaction != nullptr ? *transaction : temporary;
    StatusCode last = replaceCopiesOnMissingDisks(*this, transaction, reading, StatusCode::Success);
    last = spreadSharedCopies(*this, transaction, reading, last);
    return relieveCrowdedDisks(*this, transaction, reading, last);
}
