/*
 * Chooses one disk for a new region by comparing free-region counts. Two of the choosers walk a
 * freshly sorted list and take the first disk that passes; the one with an exclusion list scans in
 * the pack manager's order and keeps the best so far. Disks and counts are read anew on each call
 * and nothing is reserved, so a count may be out of date by the time the caller allocates.
 */
#include "ixo/zonetable/DiskSelection.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/zonetable/FreeRegions.h"

namespace {

std::vector<UINT16> AvailableDisks(IOTracker& iot)
{
    std::vector<UINT16> disks;
    // A list that cannot be had leaves no disk to choose.
    static_cast<void>(DiskPackManager::GetInstance()->getAvailableDiskList(disks, iot));
    return disks;
}

// A count that cannot be read counts as no free region.
UINT64 FreeCount(UINT16 ld, IOTracker& iot)
{
    UINT32 count = 0;
    static_cast<void>(RegionManager::GetInstance()->GetFreeRegionCount(ld, count, iot));
    return count;
}

// The available disks, most free regions first, ties in a random order.
std::vector<FreeRegions> SortedByFreeRegions(IOTracker& iot)
{
    std::vector<FreeRegions> disks;
    for (const UINT16 ld : AvailableDisks(iot)) {
        disks.push_back({ld, FreeCount(ld, iot)});
    }
    // One mode is drawn for the whole sort, since the order must not change while it runs. With
    // disks 1, 2 and 3 holding 5, 9 and 9 regions, mode 1 gives 3, 2, 1 and mode 2 gives 2, 3, 1.
    std::sort(disks.begin(), disks.end(), FreeRegionsComparer(rand() % 3));
    return disks;
}

} // namespace

StatusCode SelectDisk(UINT16& ld, UINT16 minFree, IOTracker& iot)
{
    for (const FreeRegions& disk : SortedByFreeRegions(iot)) {
        if (disk.count >= minFree) {
            ld = disk.ld;
            return StatusCode::Success;
        }
    }
    return StatusCode::OutOfSpace;
}

StatusCode SelectDiskWithPreference(UINT16& ld, UINT16 avoid1, UINT16 avoid2, bool fallBack, UINT16 minFree,
                                    IOTracker& iot)
{
    const std::vector<FreeRegions> disks = SortedByFreeRegions(iot);
    for (const FreeRegions& disk : disks) {
        if (disk.ld != avoid1 && disk.ld != avoid2 && disk.count >= minFree) {
            ld = disk.ld;
            return StatusCode::Success;
        }
    }
    if (!fallBack) {
        return StatusCode::OutOfSpace;
    }
    // Only an avoided disk that is still available may be fallen back on.
    for (const UINT16 avoided : {avoid1, avoid2}) {
        const auto it = std::find_if(disks.begin(), disks.end(), [&](const FreeRegions& d) { return d.ld == avoided; });
        if (it != disks.end() && it->count >= minFree) {
            ld = avoided;
            return StatusCode::Success;
        }
    }
    return StatusCode::OutOfSpace;
}

StatusCode SelectDiskWithExclusionList(UINT16& ld, UINT32 numExcluded, const UINT16* excluded, UINT16 minFree,
                                       IOTracker& iot)
{
    bool found = false;
    UINT64 best = 0;
    for (const UINT16 disk : AvailableDisks(iot)) {
        if (std::find(excluded, excluded + numExcluded, disk) != excluded + numExcluded) {
            continue;
        }
        const UINT64 count = FreeCount(disk, iot);
        // `found` admits the first qualifying disk even with a count of 0, which a `minFree` of 0
        // permits; the strict comparison keeps the earlier disk on a tie.
        if (count >= minFree && (!found || count > best)) {
            found = true;
            best = count;
            ld = disk;
        }
    }
    return found ? StatusCode::Success : StatusCode::OutOfSpace;
}
