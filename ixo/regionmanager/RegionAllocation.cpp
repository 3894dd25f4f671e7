// Region allocation: handing regions out (for zone data and for metadata),
// taking them back, marking regions in use, the allocation queries, the
// count of regions retired as bad, the reconciliation of a bitmap being
// loaded with the disk pack manager's areas, and moving a metadata copy
// away from a failing sector. Every change holds the map lock exclusively
// until the caller's transaction commits, and is written to both metadata
// copies inside that transaction.
#include "ixo/regionmanager/RegionManager.h"

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <sstream>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "ixo/regionmanager/RegionManagerTraces.h"

namespace {

// A relocated copy moves forward by this many sectors at a time.
constexpr UINT32 kRelocationStep = 1024;
// Metadata is written in whole 4 KiB units.
constexpr UINT32 kUnitSectors = 8;
// The most regions "allocregions" takes in one transaction.
constexpr UINT32 kConsoleChunk = 24;
// The disk pack manager keeps between these many areas on a disk.
constexpr UINT32 kMinDPMAreas = 2;
constexpr UINT32 kMaxDPMAreas = 10;

// The manager's injection points used here, by their declared numbers.
constexpr UINT32 kApiAllocateRegions = 4;
constexpr UINT32 kApiFreeRegions = 5;
constexpr UINT32 kApiRelocateMDFail = 22;
constexpr UINT32 kIoWriteMetaDataReloc = 6;

// The bitmap sectors holding the bits a change touched, as WriteRMMD takes
// them: the first and the number through the last.
class ChangedSectors {
public:
    // Widens the span so that it covers the sector holding this region's bit. The span has no
    // gaps: regions in sectors 9 and 0 give low 0 and high 9, so ten sectors are written,
    // including untouched ones between. That costs extra writing but stays correct, because those
    // sectors are written from the same current bitmap. This happens when an allocation wraps past
    // the end of the bitmap.
    void Note(UINT32 region)
    {
        const UINT32 sector = rABitmap::SectorOf(region);
        mLow = mAny ? std::min(mLow, sector) : sector;
        mHigh = mAny ? std::max(mHigh, sector) : sector;
        mAny = true;
    }
    UINT16 Start() const { return static_cast<UINT16>(mLow); }
    // With nothing noted, the header's unit and the first bitmap sector.
    UINT16 Count() const { return static_cast<UINT16>(mAny ? mHigh - mLow + 1 : 1); }

private:
    bool mAny = false;
    UINT32 mLow = 0;
    UINT32 mHigh = 0;
};

// The number of regions comes from the bitmap's own header field. Valid region numbers run from 0
// to one below it, and callers test against it before they touch a bit.
UINT32 RegionCount(const LogicalDiskMap* map) { return map->header->bitmap->physicalRegions.Get(); }

} // namespace

// Brings the in-memory bitmap into line with what must be reserved, then measures what is left. It
// can set bits and raise mRepairNeeded, but writes nothing to disk itself. The outputs are filled
// in only on success; any failure about the areas returns before they are touched.
StatusCode RegionManager::FindFirstFreeRegion(UINT32 regionSizeBytes, UINT32 padding, UINT16 ld, rABitmap* bitmap,
                                              UINT32& firstFree, UINT32& freeCount)
{
    const UINT32 areas = mDiskPackManager->getDPMMetaDataCount(ld);
    if (areas == 0) {
        TRACE(RMTraceErrorFlow) << "RM::FindFirstFreeRegion: " << ld
                                << ". Bad disk. DPM seems to have no metadata for it!" << std::endl;
        return StatusCode::RM_NoDPMMetaData;
    }
    // Beyond rejecting an implausible disk, the upper limit keeps the 16-bit loop counter below
    // from ever wrapping against the 32-bit count.
    if (areas < kMinDPMAreas || areas > kMaxDPMAreas) {
        TRACE(RMTraceErrorFlow) << "RM::FindFirstFreeRegion: " << ld
                                << ". Bad disk. DPM has too few or two many metadata regions: " << areas << "!"
                                << std::endl;
        return StatusCode::RM_NoDPMMetaData;
    }
    // Areas are reserved before anything is counted, so that a bit mended here is no longer seen
    // as free by the scan below. The first area that cannot be located or mapped fails the whole
    // call, though bits set for earlier areas stay set in the bitmap.
    for (UINT16 area = 0; area < areas; ++area) {
        if (const StatusCode status = ReserveDPMArea(regionSizeBytes, padding, ld, area, *bitmap); status.failed()) {
            return status;
        }
    }
    const UINT32 regions = bitmap->physicalRegions.Get();
    // The test for zero regions keeps an empty bitmap from being read or marked at bit 0.
    if (regions != 0 && !bitmap->IsSet(0)) {
        // Region 0 is never handed out: a bitmap that shows it free is
        // mended like one that shows a disk pack manager area free.
        TRACE(RMTraceErrorFlow) << "RM::FindFirstFreeRegion: LD #" << ld << " region 0 is unallocated. Fixing."
                                << std::endl;
        bitmap->Set(0);
        mRepairNeeded = true;
    }
    // Starting at one past the last region lets std::min find the lowest free region, and leaves a
    // recognisable result when none is free. With 100 regions and only 40 and 41 free, the results
    // are 40 and 2; with a full bitmap they are 100 and 0.
    firstFree = regions;
    freeCount = 0;
    for (UINT32 region = 0; region < regions; ++region) {
        if (!bitmap->IsSet(region)) {
            firstFree = std::min(firstFree, region);
            ++freeCount;
        }
    }
    return StatusCode::Success;
}

// Makes sure the regions holding the first and last sector of one disk pack manager area are
// marked as taken. The area is located, both end LBAs are mapped to regions, and bits found clear
// are set and reported. An area whose bits are already right changes nothing and does not ask for
// a repair.
StatusCode RegionManager::ReserveDPMArea(UINT32 regionSizeBytes, UINT32 padding, UINT16 ld, UINT16 area,
                                         rABitmap& bitmap)
{
    IOTracker lookup(IOTracker::READ);
    UINT32 first = 0;
    UINT32 sectors = 0;
    UINT64 capacity = 0;
    UINT32 firstRegion = 0;
    UINT32 lastRegion = 0;
    UINT32 unused = 0;
    // The calls are chained so that a failed lookup stops the rest. An area of zero sectors counts
    // as not located, because it has no last sector.
    const bool located = !mDiskPackManager->getDPMMetaDataLBA(ld, area, first, sectors, lookup).failed() &&
                         !mDiskPackManager->getCapacity(ld, &capacity, lookup).failed() && sectors != 0;
    // The last sector is inclusive: an area at 3000 with 2048 sectors ends at 5047. Widening to 64
    // bits first keeps the sum from overflowing. When the lookup failed this value can be
    // meaningless, so the test below checks located before it maps anything, and only the trace
    // prints it.
    const UINT64 last = UINT64(first) + sectors - 1;
    // The range check on lastRegion has to pass before IsSet is called, since the bitmap has no
    // bits for regions beyond its count.
    if (!located || MapLBAToRegion(regionSizeBytes, padding, capacity, first, firstRegion, unused).failed() ||
        MapLBAToRegion(regionSizeBytes, padding, capacity, last, lastRegion, unused).failed() ||
        lastRegion >= bitmap.physicalRegions.Get()) {
        TRACE(RMTraceErrorFlow) << "RM::FindFirstFreeRegion: " << ld << "can't map LBA for DPM MD " << first << " to "
                                << last << " regionSize: " << regionSizeBytes << " diskCapacity: " << capacity
                                << std::endl;
        return StatusCode::RM_NoDPMMetaData;
    }
    if (bitmap.IsSet(firstRegion) && bitmap.IsSet(lastRegion)) {
        return StatusCode::Success;
    }
    mRepairNeeded = true;
    // Both flags must be worked out before the bits are set, or each region would look allocated
    // already and no event would be posted. When the area lies within one region, markLast stays
    // false and the region is reported once, as the start.
    const bool markFirst = !bitmap.IsSet(firstRegion);
    const bool markLast = lastRegion != firstRegion && !bitmap.IsSet(lastRegion);
    bitmap.Set(firstRegion);
    bitmap.Set(lastRegion);
    if (markFirst) {
        PostUnallocatedArea(ld, area, " (START)", first, firstRegion);
    }
    if (markLast) {
        PostUnallocatedArea(ld, area, " (END)", last, lastRegion);
    }
    return StatusCode::Success;
}

void RegionManager::PostUnallocatedArea(UINT16 ld, UINT16 area, const char* end, UINT64 lba, UINT32 region)
{
    std::ostringstream text;
    text << "RM::FindFirstFreeRegion: LD #" << ld << " DPM Metadata location " << area << end << " at 0x" << std::hex
         << lba << std::dec << " in unallocated region " << region << ". Fixing.";
    rmPostEvent(text.str());
}

// The common entry for changes to the regions of one disk. It refuses read-only mode before
// waiting for the lock, and looks the disk up only once the lock is held, so the map handed to the
// change cannot be altered by another lock holder meanwhile. The change's own status is passed
// back as it is.
template <typename Change>
StatusCode RegionManager::ChangeMap(UINT16 ld, IOTracker& iot, Change change)
{
    if (!mReadWriteMode) {
        return StatusCode::ReadOnlyMode;
    }
    ExtendingLockObject::ExtendingExclusiveLockInstance hold(&mLdMapLock, iot);
    LogicalDiskMap* map = FindLogicalDisk(ld);
    if (map == nullptr) {
        return StatusCode::DiskNotPresent;
    }
    return change(map);
}

StatusCode RegionManager::AllocateRegions(UINT16 ld, UINT16 count, UINT32* regions, bool metadata, IOTracker& iot)
{
    PerfSample sample(mRegionAllocTimes);
    if (const StatusCode injected = InjectedAPIError(kApiAllocateRegions, StatusCode::RM_NotEnoughFree);
        injected.failed()) {
        return injected;
    }
    return ChangeMap(ld, iot, [&](LogicalDiskMap* map) { return AllocateRegions(map, count, regions, metadata, iot); });
}

// Does the work with the map lock already held, which ChangeMap provides. It is all or nothing for
// the caller: on success regions holds count distinct numbers, otherwise it is filled with zeros.
// Asking for zero regions succeeds without a write.
StatusCode RegionManager::AllocateRegions(LogicalDiskMap* map, UINT16 count, UINT32* regions, bool metadata,
                                          IOTracker& iot)
{
    rMMDHeader& header = *map->header;
    rABitmap& bitmap = *header.bitmap;
    if (count == 0) {
        return StatusCode::Success;
    }
    if (header.freeRegions < count) {
        // Zero cannot be mistaken for an allocated region, since region 0 is never handed out.
        std::fill_n(regions, count, 0);
        return StatusCode::RM_NotEnoughFree;
    }
    const UINT32 regionCount = RegionCount(map);
    // Metadata and zone data share one bitmap and one free count but keep separate search starts.
    // This is a reference, so assigning to it below updates the chosen header field.
    UINT32& searchFrom = metadata ? header.firstFreeMDRegion : header.firstFreeRegion;
    // A search start past the end (a stale or foreign header value) starts
    // over at the beginning rather than reading bits beyond the regions.
    const UINT32 start = searchFrom < regionCount ? searchFrom : 0;
    // Keeps the raw header value, not the corrected start, so that a failed write can put back
    // exactly what was there.
    const UINT32 startBefore = searchFrom;
    ChangedSectors changed;
    UINT32 found = 0;
    UINT32 region = start;
    // Walks the bitmap once around at most, taking each free region it meets. The end test follows
    // the step, so the start itself is examined before region != start can stop the loop. With 100
    // regions, a start of 98, a count of 3, and 98 and 0 in use, it takes 99, 1 and 2 and leaves
    // region at 3.
    do {
        if (!bitmap.IsSet(region)) {
            bitmap.Set(region);
            regions[found++] = region;
            changed.Note(region);
        }
        region = region + 1 == regionCount ? 0 : region + 1;
    } while (region != start && found < count);

    if (found < count) {
        TRACE(RMTraceErrorFlow) << "<<<< RM::AllocateRegions (internal): " << map->logicalDisk
                                << " failed to allocate all required regions after a rescan. We hit the end of "
                                   "the bitmap!"
                                << std::endl;
        std::fill(regions + found, regions + count, 0);
        header.freeRegions = 0;
        (void)WriteRMMD(map, 0, kWholeBitmap, iot); // the count was wrong; the rewrite is a best effort
        return StatusCode::InternalError;
    }
    // The next search resumes just after the last region taken. This is only a hint: the region
    // there may be in use, and the scan then steps over it.
    searchFrom = region;
    header.freeRegions -= count;
    const StatusCode written = WriteRMMD(map, changed.Start(), changed.Count(), iot);
    if (written.ok()) {
        mRegionAllocates += count;
        return written;
    }
    if (written.value == StatusCode::DiskNotPresent) {
        ReportLostDisk(map->logicalDisk, written);
    }
    // Regions the caller is told it did not get must not stay taken.
    for (UINT32 i = 0; i < count; ++i) {
        // Every number in the list was found free by this call, so clearing these bits restores
        // the bitmap to its state before the scan.
        bitmap.Clear(regions[i]);
    }
    // The list may be zeroed only after the loop above, which still needs the region numbers to
    // clear their bits.
    std::fill_n(regions, count, 0);
    header.freeRegions += count;
    searchFrom = startBefore;
    return written;
}

// Asks for a power cycle of the slot holding a disk that vanished during a write. The slot is
// blocked through the error policy before the cycle is queued. If the slot cannot be found nothing
// more is done, and the allocation still returns its own failure.
void RegionManager::ReportLostDisk(UINT16 ld, StatusCode status)
{
    IOTracker lookup(IOTracker::READ);
    UINT16 slot = 0;
    if (mDiskPackManager->getSlotNum(ld, slot, lookup, false).failed()) {
        return;
    }
    ErrorPolicy::GetInstance()->blockError(ErrorPolicy::SLOT_POWER_CYCLED, status, slot, 0, 0, 0, true);
    (void)DiskManager::GetInstance()->SlotPowerCycleAsync(slot); // queued for the power manager
}

StatusCode RegionManager::FreeRegions(UINT16 ld, UINT16 count, const UINT32* regions, IOTracker& iot)
{
    PerfSample sample(mRegionFreeTimes);
    if (const StatusCode injected = InjectedAPIError(kApiFreeRegions, StatusCode::RM_RegionNotAllocated);
        injected.failed()) {
        return injected;
    }
    return ChangeMap(ld, iot, [&](LogicalDiskMap* map) { return FreeRegions(map, count, regions, iot); });
}

// Checks the whole list before FreeRegions changes anything, so a refused call leaves the bitmap
// and counts as they were. The list is read from its end, so with several bad entries the last one
// decides the status. A region listed twice passes, because no bit is cleared here.
StatusCode RegionManager::CheckFreeList(const LogicalDiskMap* map, UINT16 count, const UINT32* regions) const
{
    const rABitmap& bitmap = *map->header->bitmap;
    for (UINT32 i = count; i-- > 0;) {
        const UINT32 region = regions[i];
        // Region 0 holds no data and is never given back.
        if (region == 0 || region >= RegionCount(map)) {
            TRACE(RMTraceErrorFlow) << ">>>> RM::FreeRegions (internal): " << map->logicalDisk << " region number "
                                    << region << " too large!" << std::endl;
            return StatusCode::RM_RegionNumberInvalid;
        }
        if (!bitmap.IsSet(region)) {
            TRACE(RMTraceErrorFlow) << ">>>> RM::FreeRegions (internal): " << map->logicalDisk
                                    << " Status: RM_RegionNotAllocated for region: " << region << std::endl;
            return StatusCode::RM_RegionNotAllocated;
        }
    }
    return StatusCode::Success;
}

StatusCode RegionManager::FreeRegions(LogicalDiskMap* map, UINT16 count, const UINT32* regions, IOTracker& iot)
{
    if (const StatusCode refused = CheckFreeList(map, count, regions); refused.failed()) {
        return refused;
    }
    rMMDHeader& header = *map->header;
    rABitmap& bitmap = *header.bitmap;
    ChangedSectors changed;
    // A region listed twice is freed, and counted, once.
    UINT32 freed = 0;
    // CheckFreeList found every listed bit set, so a clear bit here can only mean that this loop
    // has already freed the region. For the list 7, 9, 7 the loop frees 7, then 9, skips the
    // second 7 and ends with freed at 2.
    for (UINT32 i = count; i-- > 0;) {
        const UINT32 region = regions[i];
        if (!bitmap.IsSet(region)) {
            continue;
        }
        bitmap.Clear(region);
        ++freed;
        // The data search start only ever moves down here, to the lowest region freed. The
        // metadata start is left alone; its search wraps around the bitmap and so can still reach
        // these regions.
        header.firstFreeRegion = std::min(header.firstFreeRegion, region);
        changed.Note(region);
        // Tells the disk pack manager that the region's blocks hold nothing needed any more. The
        // length is the region size alone, without the padding that separates regions.
        mDiskPackManager->unmapDiskBlocks(map->logicalDisk, calcOnDiskLBA(map, region, 0), header.regionSize.Get(),
                                          iot);
    }
    header.freeRegions += freed;
    const StatusCode written = WriteRMMD(map, changed.Start(), changed.Count(), iot);
    // A vanished disk still counts as a free in the statistics, although its status goes back to
    // the caller.
    if (written.ok() || written.value == StatusCode::DiskNotPresent) {
        mRegionFrees += freed;
    }
    return written;
}

StatusCode RegionManager::SetAsAllocated(UINT16 ld, UINT16 count, const UINT32* regions, IOTracker& iot)
{
    return ChangeMap(ld, iot, [&](LogicalDiskMap* map) { return MarkAllocated(map, count, regions, iot); });
}

// Marks regions chosen by the caller, as opposed to finding free ones. Each must be in range and
// currently free; a region listed twice is refused, since its first mention has already set the
// bit. The search starts are not moved, because an allocation scan skips bits that are set.
StatusCode RegionManager::MarkAllocated(LogicalDiskMap* map, UINT16 count, const UINT32* regions, IOTracker& iot)
{
    if (count == 0) {
        return StatusCode::Success;
    }
    rABitmap& bitmap = *map->header->bitmap;
    ChangedSectors changed;
    for (UINT32 i = 0; i < count; ++i) {
        if (regions[i] >= RegionCount(map) || bitmap.IsSet(regions[i])) {
            // Nothing of a refused call stays marked.
            for (UINT32 j = 0; j < i; ++j) {
                // Only entries before the refused one are cleared, and each of them was free until
                // this loop set it. The refused entry is left alone, since its bit may belong to
                // an earlier allocation.
                bitmap.Clear(regions[j]);
            }
            return StatusCode::RM_RegionNumberInvalid;
        }
        bitmap.Set(regions[i]);
        changed.Note(regions[i]);
    }
    // Subtracting count is exact here, because duplicates and regions already in use have been
    // refused.
    map->header->freeRegions -= count;
    const StatusCode written = WriteRMMD(map, changed.Start(), changed.Count(), iot);
    if (written.ok()) {
        mRegionAllocates += count;
    }
    return written;
}

// Reads one bit under the shared lock. It does not go through ChangeMap, so it also works in
// read-only mode. The output is assigned only on success; after a failure the caller's variable
// keeps its old value.
StatusCode RegionManager::IsAllocated(UINT16 ld, UINT32 region, bool& allocated, IOTracker& iot)
{
    ExtendingLockObject::SharedLockInstance hold(&mLdMapLock, iot);
    const LogicalDiskMap* map = FindLogicalDisk(ld);
    if (map == nullptr) {
        return StatusCode::DiskNotPresent;
    }
    if (region >= RegionCount(map)) {
        TRACE(RMTraceErrorFlow) << "RM::IsAllocated (internal): LD " << ld << " region " << region << " too large!"
                                << std::endl;
        return StatusCode::RM_RegionNumberInvalid;
    }
    allocated = map->header->bitmap->IsSet(region);
    return StatusCode::Success;
}

StatusCode RegionManager::IncrementBadRegionCount(UINT16 ld, IOTracker& iot)
{
    return ChangeBadRegionCount(ld, +1, iot);
}

StatusCode RegionManager::DecrementBadRegionCount(UINT16 ld, IOTracker& iot)
{
    return ChangeBadRegionCount(ld, -1, iot);
}

// Only the sign of change matters: any positive value adds one, anything else takes one away.
StatusCode RegionManager::ChangeBadRegionCount(UINT16 ld, int change, IOTracker& iot)
{
    ExtendingLockObject::ExtendingExclusiveLockInstance hold(&mLdMapLock, iot);
    LogicalDiskMap* map = FindLogicalDisk(ld);
    if (map == nullptr) {
        return StatusCode::DiskNotPresent;
    }
    BE32& unavailable = map->header->unavailRegions;
    if (change > 0) {
        // The field is a BE32, so it is read and stored through Get and Set.
        unavailable.Set(unavailable.Get() + 1);
    } else if (unavailable.Get() != 0) {
        unavailable.Set(unavailable.Get() - 1);
    }
    // Only a header field changed, so no bitmap sectors are asked for.
    return WriteRMMD(map, 0, 0, iot);
}

// Picks a new place for one metadata copy further on in the same region, then has MoveCopy write
// it. Copy must be 0 or 1, as it indexes the two locations and also names the disk pack manager
// area to keep clear of. The search only moves forward, so repeated calls end in OutOfSpace once
// the region is used up.
StatusCode RegionManager::RelocateMetaData(UINT32 copy, UINT16 ld, LogicalDiskMap* map)
{
    if (const StatusCode injected = InjectedAPIError(kApiRelocateMDFail, StatusCode::OutOfSpace); injected.failed()) {
        return injected;
    }
    IOTracker lookup(IOTracker::READ);
    UINT32 copyLBA[2] = {};
    if (const StatusCode status = mDiskPackManager->getRMLBA(ld, copyLBA[0], copyLBA[1], lookup); status.failed()) {
        TRACE(RMTraceErrorFlow) << ">>>> RM::RelocateMetaData for logical disk: " << ld
                                << ". Error getting RM MetaData locations! Status: " << status << std::endl;
        return status;
    }
    // The pack's region size, which every loaded disk's header holds.
    const UINT64 regionSectors = map->header->regionSize.Get();
    // Regions repeat at their size plus padding, so the copy's region number comes from dividing
    // by this sum. The end limit below uses the size alone, which keeps the copy out of the
    // padding.
    const UINT64 stride = regionSectors + map->header->regionPadding;
    const UINT64 region = copyLBA[copy] / stride;
    UINT32 areaLBA = 0;
    UINT32 areaSectors = 0;
    if (const StatusCode status =
            mDiskPackManager->getDPMMetaDataLBA(ld, static_cast<UINT16>(copy), areaLBA, areaSectors, lookup);
        status.failed()) {
        TRACE(RMTraceErrorFlow) << ">>>> RM::RelocateMetaData for logical disk: " << ld
                                << ". Error getting DMP Metadata location co-located with our metadata! Status: "
                                << status << std::endl;
        return status;
    }
    // Writes cover whole 4 KiB units: the copy's rounded extent is what
    // must stay clear of the area beside it and inside the data area.
    const UINT64 extent = (UINT64(CopySectors(map)) + kUnitSectors - 1) / kUnitSectors * kUnitSectors;
    UINT64 target = UINT64(copyLBA[copy]) + kRelocationStep;
    const UINT64 areaEnd = UINT64(areaLBA) + areaSectors;
    // The usual test for two half-open ranges overlapping. With the copy at 5000, an extent of 16
    // and an area from 5500 to 6500, the first target 6024 falls inside the area, so the copy goes
    // to 6500 + 1024 = 7524.
    if (target < areaEnd && target + extent > areaLBA) {
        target = areaEnd + kRelocationStep;
    }
    // Checked after the possible jump over the area, so it applies to the final target. The
    // comparison is strict: a copy that would end exactly on the region's end is refused too.
    if (!(target + extent < region * stride + regionSectors)) {
        TRACE(RMTraceErrorFlow) << ">>>> RM::RelocateMetaData for logical disk: " << ld
                                << ". Exhausted all possible metadata locations in region!" << std::endl;
        return StatusCode::OutOfSpace;
    }
    return MoveCopy(copy, ld, map, static_cast<UINT32>(target));
}

// Writes the metadata with one copy at its new place, and only then records the new locations with
// the disk pack manager. In that order a failed write never leads to the record being updated to
// name the new place.
StatusCode RegionManager::MoveCopy(UINT32 copy, UINT16 ld, LogicalDiskMap* map, UINT32 target)
{
    UINT32& location = copy == 0 ? map->mdLBA0 : map->mdLBA1;
    const UINT32 previous = location;
    // Set before the write because WriteRMMD is given only the map, not the target.
    location = target;
    coutTrace << "RM::RelocateMetadata. New location is " << ld << ":" << target << std::endl;
    IOTracker iot(IOTracker::WRITE);
    mErrorInjection.ioErrorInject(kIoWriteMetaDataReloc, iot);
    // The new place holds nothing of this copy yet, so the full CopySectors length is written from
    // sector 0, not just a changed part.
    StatusCode status = WriteRMMD(map, 0, static_cast<UINT16>(CopySectors(map)), iot);
    if (!status.failed()) {
        // Both locations are passed, the moved one and the unchanged one, since the call records
        // the pair.
        status = mDiskPackManager->updateRMLBA(iot, ld, map->mdLBA0, map->mdLBA1);
        if (status.failed()) {
            TRACE(RMTraceErrorFlow) << ">>>> RM::RelocateMetaData for logical disk: " << ld
                                    << ". Failed to update metadata locations! " << status << std::endl;
        }
    }
    (void)iot.commit(); // the write's or the update's status is the result
    if (status.failed()) {
        // The disk's identity record still names the old place, which is
        // where the next load reads the copy: memory keeps agreeing with it.
        location = previous;
    }
    return status;
}

namespace {

int listRegionStatusCommand(int argc, char** argv, std::ostream& out)
{
    if (argc < 3) {
        out << "listRegionStatusCommand called with invalid parameters ..." << std::endl
            << "valid syntax: ixo listRegionStatus <logicalDisk> <region> [<to-region>]" << std::endl;
        return -1;
    }
    const auto ld = static_cast<UINT16>(std::strtoul(argv[1], nullptr, 10));
    const UINT64 from = std::strtoul(argv[2], nullptr, 10);
    UINT64 to = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : from;
    // An end below the start is raised to it, so a reversed range lists just the first region.
    to = std::max(to, from);
    // The 64-bit counter lets a range end at the largest 32-bit number without wrapping back to 0
    // and looping forever.
    for (UINT64 region = from; region <= to; ++region) {
        // Each region is queried with a tracker of its own, so a long listing is not a single
        // snapshot: allocations may change between two lines.
        IOTracker iot(IOTracker::READ);
        bool allocated = false;
        const StatusCode status =
            RegionManager::GetInstance()->IsAllocated(ld, static_cast<UINT32>(region), allocated, iot);
        if (status.failed()) {
            out << "Error returned from RM::IsAllocated ... " << status << std::endl;
            break;
        }
        out << "Region " << ld << ":" << region << " is " << (allocated ? "" : "not ") << "allocated." << std::endl;
    }
    return 0;
}

int allocRegionsCommand(int argc, char** argv, std::ostream& out)
{
    if (argc != 3) {
        out << "allocregions <logical disk> <count>" << std::endl;
        return -1;
    }
    // Base 0 also accepts hexadecimal with 0x and octal with a leading 0, so 010 means 8 here,
    // while listRegionStatus reads it as 10.
    const auto ld = static_cast<UINT16>(std::strtoul(argv[1], nullptr, 0));
    UINT32 count = static_cast<UINT32>(std::strtoul(argv[2], nullptr, 0));
    if (count == 0) {
        out << "You must specify more than zero regions to allocate" << std::endl;
        return -1;
    }
    RegionManager* rm = RegionManager::GetInstance();
    out << "Request to allocate " << count << " regions on logical disk " << ld << std::endl;
    const UINT64 started = getTimeSecond();
    UINT32 free = 0;
    StatusCode last = StatusCode::Success;
    {
        IOTracker lookup(IOTracker::READ);
        // A failed lookup leaves free at 0, which reduces the request to nothing and skips the
        // loop. The status kept in last then makes the command return 1, whereas a disk that is
        // simply full returns 0.
        last = rm->GetFreeRegionCount(ld, free, lookup);
        free = last.failed() ? 0 : free;
    }
    if (count > free) {
        out << "Reducing allocation to maximum available of " << free << std::endl;
        count = free;
    }
    UINT32 total = 0;
    while (count != 0) {
        // Each chunk is a transaction of its own, so the map lock is given up between chunks. A
        // request for 50 regions runs as 24, 24 and 2. If a later chunk fails, the earlier ones
        // stay allocated and are included in the total.
        const UINT32 chunk = std::min(count, kConsoleChunk);
        UINT32 regions[kConsoleChunk] = {};
        IOTracker iot(IOTracker::WRITE);
        last = rm->AllocateRegions(ld, static_cast<UINT16>(chunk), regions, false, iot);
        (void)iot.commit(); // releases the map lock whatever the allocation did
        if (last.failed()) {
            out << "Failed to allocate " << chunk << " regions on logical disk " << ld << ": " << last << std::endl;
            break;
        }
        total += chunk;
        count -= chunk;
        // The remaining figure is counted down from the first lookup and not read again, so
        // changes made by others meanwhile do not show in it.
        free -= chunk;
    }
    coutTrace << "Allocation completed in " << getTimeSecond() - started << " seconds" << std::endl;
    out << "Allocated " << total << " regions. There are " << free << " free regions remaining." << std::endl;
    return last.failed() ? 1 : 0;
}

ConsoleCommand listRegionStatusCmd("listRegionStatus", "Command to list the status of on or more regions",
                                   listRegionStatusCommand, "", false);
ConsoleCommand allocRegionsCmd("allocregions", "Allocate the specified number of regions to pad out a logical disk.",
                               allocRegionsCommand, "", false);

} // namespace
