// Region I/O: (logical disk, region, byte offset) to a disk LBA and back,
// reads and writes of one region, arrays of region transfers issued
// together, reads of redundant copies where the first good one is enough,
// the error handler for the region manager's own metadata, and the timing
// statistics of region I/O. Every transfer holds the map lock shared for
// its transaction, so allocation (which holds it exclusively until commit)
// never changes a bitmap under a transfer in flight.
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/regionmanager/RegionManager.h"

#include <optional>
#include <sstream>

#include "ixo/diskmanager/DiskRequestRecords.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/regionmanager/RegionManagerTraces.h"

namespace {

// The disks whose writes have points of their own.
constexpr UINT16 kDisksWithWritePoints = 4;

// The manager's injection points used here, by their declared numbers.
constexpr UINT32 kApiReadMetaData = 0;
// These numbers are the positions of the points in kApiPoints in RegionManager.cpp; an entry
// inserted in the middle of that table would shift the points after it away from the constants
// here.
constexpr UINT32 kApiReadUserData = 1;
constexpr UINT32 kApiWriteMetaData = 2;
constexpr UINT32 kApiWriteUserData = 3;
// Base of a run indexed by logical disk: disks 0 to 3 use points 8 to 11, and the region-bound
// points for the same disks follow at 12 to 15. kDisksWithWritePoints keeps disk 4 from spilling
// into the second run.
constexpr UINT32 kApiWriteDataLD0 = 8;
constexpr UINT32 kApiWriteDataLD0Reg = 12;
// Counted in the separate table kIoPoints, where position 4 is the user data write; it is
// unrelated to API point 4.
constexpr UINT32 kIoWriteUserData = 4;

// The result of an array call: the disk pack manager's failure, else the
// first element this manager refused.
StatusCode ArrayResult(StatusCode issued, StatusCode refused) { return issued.failed() ? issued : refused; }

} // namespace

// Turns a region and a byte offset into a sector number without checking either, so callers
// validate first. With 2048 data sectors and 8 of padding the stride is 2056, and region 3 at byte
// offset 4096 is 3 * 2056 + 8 = 6176. An offset inside a sector rounds down to that sector.
UINT64 RegionManager::calcOnDiskLBA(const LogicalDiskMap* map, UINT32 region, UINT32 offset)
{
    // Widened before the sum and the product, because region times stride can pass 32 bits on a
    // large disk.
    const UINT64 stride = UINT64(map->header->regionSize.Get()) + map->header->regionPadding;
    return UINT64(region) * stride + offset / kSectorSize;
}

// Looks the address up under a hold that is tied to no transaction, so the answer describes the
// map at the time of the call only. It does not ask whether the region is allocated and it accepts
// region 0, both of which CheckRegionTransfer refuses. lba is written only on success.
StatusCode RegionManager::GetLBA(UINT64& lba, UINT16 ld, UINT32 region, UINT32 offset)
{
    ExtendingLockObject::SharedLockInstance hold(&mLdMapLock);
    const LogicalDiskMap* map = FindLogicalDisk(ld);
    if (map == nullptr) {
        return StatusCode::DiskNotPresent;
    }
    // The offset has to fall in the data area; the padding behind it cannot be addressed through
    // this call.
    if (region >= map->header->bitmap->physicalRegions.Get() || offset >= DataBytes(map)) {
        return StatusCode::RM_BadOffset;
    }
    lba = calcOnDiskLBA(map, region, offset);
    return StatusCode::Success;
}

// The inverse of calcOnDiskLBA, in sectors: with 1 MiB regions and 8 sectors of padding, LBA 6176
// gives region 3 and sector offset 8. An LBA in the padding is not refused; it shows as a
// sectorOffset at or above the data sectors, here 2048 to 2055. Both outputs stay untouched on a
// refusal.
StatusCode RegionManager::MapLBAToRegion(UINT32 regionSizeBytes, UINT32 padding, UINT64 capacity, UINT64 lba,
                                         UINT32& region, UINT32& sectorOffset)
{
    // Wraps for a capacity of 0, which then refuses nothing.
    if (lba > capacity - 1) {
        return StatusCode::RM_BadOffset;
    }
    // Together with a padding of 0 this would make the stride 0 and the divisions below undefined.
    if (regionSizeBytes == 0) {
        TRACE(RMTraceErrorFlow) << "RM::MapLBAToRegion region size of 0 is bad: " << lba
                                << " Status: " << StatusCode(StatusCode::RM_BadOffset) << std::endl;
        return StatusCode::RM_BadOffset;
    }
    // The region size arrives in bytes but the padding in sectors, so only the first is converted.
    const UINT64 stride = padding + regionSizeBytes / kSectorSize;
    region = static_cast<UINT32>(lba / stride);
    sectorOffset = static_cast<UINT32>(lba % stride);
    return StatusCode::Success;
}

// With a tracker the map lock is held shared for that transaction. With a null tracker no lock is
// taken here, so the entry stays put during the lookup only if the caller already keeps the map
// from changing.
StatusCode RegionManager::getRegionNumber(UINT16 ld, UINT64 lba, UINT32& region, UINT32& sectorOffset, IOTracker* iot)
{
    // Optional, so that the lock can be taken in a branch and still be held until the function
    // returns.
    std::optional<ExtendingLockObject::SharedLockInstance> hold;
    if (iot != nullptr) {
        hold.emplace(&mLdMapLock, *iot);
    }
    const LogicalDiskMap* map = FindLogicalDisk(ld);
    if (map == nullptr) {
        return StatusCode::DiskNotPresent;
    }
    const rMMDHeader& header = *map->header;
    return MapLBAToRegion(DataBytes(map), header.regionPadding, header.capacity, lba, region, sectorOffset);
}

// The region size is kept below 2^23 sectors, so the product with 512 still fits in 32 bits.
UINT32 RegionManager::DataBytes(const LogicalDiskMap* map) { return map->header->regionSize.Get() * kSectorSize; }

// The gate that each read and write of a region passes before its LBA is computed. It accepts the
// null map of a failed lookup and turns it into DiskNotPresent, so callers need no check of their
// own. The caller must hold the map lock, since the allocation bit is read here. A length of 0
// passes if the offset is in range.
StatusCode RegionManager::CheckRegionTransfer(const LogicalDiskMap* map, UINT32 region, UINT32 offset,
                                              UINT64 length) const
{
    if (map == nullptr) {
        return StatusCode::DiskNotPresent;
    }
    const rABitmap& bitmap = *map->header->bitmap;
    // The range test has to come before IsSet, which indexes the bitmap bytes without a bound.
    // Region 0 is refused even when its bit is set.
    if (region == 0 || region >= bitmap.physicalRegions.Get() || !bitmap.IsSet(region)) {
        return StatusCode::RM_RegionNumberInvalid;
    }
    // A transfer that ran past the data area would overwrite the recovery
    // block and then the next region.
    if (offset >= DataBytes(map) || offset + length > DataBytes(map)) {
        return StatusCode::RM_BadOffset;
    }
    return StatusCode::Success;
}

// Asks one API point for its verdict and passes that status on. Only an injected result is traced,
// so ordinary transfers leave no trace here.
StatusCode RegionManager::InjectedAPIError(UINT32 point, StatusCode code, const char* prefix)
{
    bool injected = false;
    const StatusCode status = mErrorInjection.apiErrorInject(point, code, injected);
    if (injected) {
        mErrorInjection.traceAPIInjection(prefix, point, status);
    }
    return status;
}

// Consults the write points from the general to the specific and stops at the first failure. A
// user data write to disk 2 asks point 3, then 10, then 14, the last only if the region matches.
// Metadata writes have a single point and skip the rest.
StatusCode RegionManager::InjectedWriteError(UINT16 ld, UINT32 region, bool metadata)
{
    if (metadata) {
        return InjectedAPIError(kApiWriteMetaData, StatusCode::WriteError);
    }
    if (const StatusCode status = InjectedAPIError(kApiWriteUserData, StatusCode::WriteError); status.failed()) {
        return status;
    }
    if (ld >= kDisksWithWritePoints) {
        return StatusCode::Success;
    }
    if (const StatusCode status = InjectedAPIError(kApiWriteDataLD0 + ld, StatusCode::WriteError); status.failed()) {
        return status;
    }
    const UINT32 regionPoint = kApiWriteDataLD0Reg + ld;
    // Compared before the point is consulted, so writes to other regions do not touch the point at
    // all.
    if (mErrorInjection.apiExtraInfo(regionPoint) != region) {
        return StatusCode::Success;
    }
    return InjectedAPIError(regionPoint, StatusCode::WriteError, ErrorInjection::kApiEqPrefix);
}

// Metadata and user data differ only in the timing bucket and the injection point. An injected
// error returns before the map lock is taken and before the disk layer sees the request. The
// shared hold belongs to the tracker's transaction, so the region cannot be freed while the read
// is outstanding.
StatusCode RegionManager::ReadData(UINT16 ld, UINT32 region, UINT32 offset, DataWindow& window, IOTracker& iot)
{
    const bool metadata = iot.isMeta();
    PerfSample sample(metadata ? mMetaReadTimes : mUserReadTimes);
    if (const StatusCode injected =
            InjectedAPIError(metadata ? kApiReadMetaData : kApiReadUserData, StatusCode::ReadError);
        injected.failed()) {
        return injected;
    }
    ExtendingLockObject::SharedLockInstance hold(&mLdMapLock, iot);
    const LogicalDiskMap* map = FindLogicalDisk(ld);
    // Also covers a lookup that found no disk, which is why map can be dereferenced afterwards.
    if (const StatusCode refused = CheckRegionTransfer(map, region, offset, window.GetLength()); refused.failed()) {
        return refused;
    }
    return mDiskPackManager->readData(ld, window, calcOnDiskLBA(map, region, offset), iot);
}

// Refuses read-only mode before anything else, so such a call neither reaches an injection point
// nor counts in the write timings. The remaining steps mirror ReadData: injection, lock, check,
// address, transfer.
StatusCode RegionManager::WriteData(UINT16 ld, UINT32 region, UINT32 offset, DataWindow& window, IOTracker& iot)
{
    if (!mReadWriteMode) {
        return StatusCode::ReadOnlyMode;
    }
    const bool metadata = iot.isMeta();
    PerfSample sample(metadata ? mMetaWriteTimes : mUserWriteTimes);
    if (const StatusCode injected = InjectedWriteError(ld, region, metadata); injected.failed()) {
        return injected;
    }
    ExtendingLockObject::SharedLockInstance hold(&mLdMapLock, iot);
    const LogicalDiskMap* map = FindLogicalDisk(ld);
    if (const StatusCode refused = CheckRegionTransfer(map, region, offset, window.GetLength()); refused.failed()) {
        return refused;
    }
    const UINT64 lba = calcOnDiskLBA(map, region, offset);
    // Placed after the checks, so the I/O point is reached only by a write that is really about to
    // be issued.
    mErrorInjection.ioErrorInject(kIoWriteUserData, iot);
    return mDiskPackManager->writeData(ld, window, lba, iot);
}

// Fills in the LBA of each element that passes and marks the others with their own refusal, going
// through the whole array instead of stopping. The first refusal is returned; an empty array gives
// Success. Passing elements keep the status the caller gave them. The caller holds the map lock.
StatusCode RegionManager::MapRequests(_IORequest* requests, UINT32 count)
{
    StatusCode refused = StatusCode::Success;
    for (UINT32 i = 0; i < count; ++i) {
        _IORequest& request = requests[i];
        const LogicalDiskMap* map = FindLogicalDisk(request.ld);
        // An element without a window counts as length 0, so only its disk, region and offset are
        // checked.
        const StatusCode check = CheckRegionTransfer(map, request.region, request.regionOffset,
                                                     request.window == nullptr ? 0 : request.window->GetLength());
        if (check.failed()) {
            // The disk layers issue only elements whose status is Success.
            request.status = check;
            refused = refused.failed() ? refused : check;
            continue;
        }
        request.lba = calcOnDiskLBA(map, request.region, request.regionOffset);
    }
    return refused;
}

// Refused elements do not hold back the others: the good ones are still issued, and the refusal
// comes back only if the disk call itself succeeded. The user data point is consulted for metadata
// reads too; isMeta selects just the timing bucket. When that point injects an error, the function
// returns without passing meanwhile on, so it does not run.
StatusCode RegionManager::ReadDataParallel(_IORequest* requests, UINT32 count, IOTracker& iot,
                                           const std::function<void()>& meanwhile)
{
    PerfSample sample(iot.isMeta() ? mMetaReadTimes : mUserReadTimes);
    if (const StatusCode injected = InjectedAPIError(kApiReadUserData, StatusCode::ReadError); injected.failed()) {
        return injected;
    }
    ExtendingLockObject::SharedLockInstance hold(&mLdMapLock, iot);
    const StatusCode refused = MapRequests(requests, count);
    return ArrayResult(mDiskPackManager->readDataParallel(requests, count, iot, meanwhile), refused);
}

// A failed result does not mean that nothing was written, because elements that passed the check
// are issued beside refused ones; the status of each element tells them apart. Only the general
// user data point is consulted here, not the points per disk or region that WriteData asks.
StatusCode RegionManager::WriteDataParallel(_IORequest* requests, UINT32 count, IOTracker& iot)
{
    // Refused as a one-region write is, rather than stopping the process.
    if (!mReadWriteMode) {
        return StatusCode::ReadOnlyMode;
    }
    PerfSample sample(iot.isMeta() ? mMetaWriteTimes : mUserWriteTimes);
    if (const StatusCode injected = InjectedAPIError(kApiWriteUserData, StatusCode::WriteError); injected.failed()) {
        return injected;
    }
    ExtendingLockObject::SharedLockInstance hold(&mLdMapLock, iot);
    const StatusCode refused = MapRequests(requests, count);
    mErrorInjection.ioErrorInject(kIoWriteUserData, iot);
    return ArrayResult(mDiskPackManager->writeDataParallel(requests, count, iot), refused);
}

// The elements are redundant copies of the same data, so a copy on a missing disk or in an
// unallocated region only narrows the choice. MapRequests leaves that refusal in the element's
// status, where the copy read can see it.
StatusCode RegionManager::ReadDataFastest(_IORequest* requests, UINT32 copies, IOTracker& iot)
{
    PerfSample sample(iot.isMeta() ? mMetaReadTimes : mUserReadTimes);
    if (const StatusCode injected = InjectedAPIError(kApiReadUserData, StatusCode::ReadError); injected.failed()) {
        return injected;
    }
    ExtendingLockObject::SharedLockInstance hold(&mLdMapLock, iot);
    // A refused copy is never chosen; the result is the copy read's.
    (void)MapRequests(requests, copies);
    return mDiskPackManager->readDataFastest(requests, copies, iot);
}

// Several copy reads in one array, with the same number of copies for each, so num must be a
// multiple of copies: 6 elements with 2 copies are three reads, while 7 leave a remainder of 1 and
// are refused.
StatusCode RegionManager::ReadDataFastestParallel(_IORequest* requests, UINT32 num, UINT32 copies, IOTracker& iot)
{
    PerfSample sample(iot.isMeta() ? mMetaReadTimes : mUserReadTimes);
    // The zero test comes first because the remainder by 0 is undefined.
    if (copies == 0 || num % copies != 0) {
        if (InLabMode() != 0) {
            // For zero copies the compared value is the constant 1, which makes the assertion fail
            // without dividing. Outside lab mode the caller just gets InternalError.
            QV_ASSERT_CMP(copies == 0 ? 1 : num % copies, ==, 0U);
        }
        return StatusCode::InternalError;
    }
    if (const StatusCode injected = InjectedAPIError(kApiReadUserData, StatusCode::ReadError); injected.failed()) {
        return injected;
    }
    ExtendingLockObject::SharedLockInstance hold(&mLdMapLock, iot);
    (void)MapRequests(requests, num);
    return mDiskPackManager->readDataFastestParallel(requests, num, copies, iot);
}

// Repairs the manager's own metadata after a failed transfer. The LBA decides which copy is hit; a
// timeout flush is first answered by rewriting in place, and anything else, or a failed rewrite,
// by moving the copy. Only when no place is left for it is the disk given up. The exclusive hold
// keeps transfers and allocations away from the entry while it is rewritten or moved.
void RegionManager::outOfBandError(UINT16 ld, UINT32, UINT64 lba, ErrorPolicy::errorType, StatusCode status)
{
    ExtendingLockObject::ExclusiveLockInstance hold(&mLdMapLock);
    if (!mReadWriteMode) {
        TRACE(RMTraceErrorFlow) << "RM::outOfBandError: we are not in ReadWriteMode, ignoring!" << std::endl;
        return;
    }
    LogicalDiskMap* map = FindLogicalDisk(ld);
    if (map == nullptr) {
        TRACE(RMTraceErrorFlow) << "RM::outOfBandError: LD=" << ld << " is not present, perhaps it went AWOL"
                                << std::endl;
        return;
    }
    const UINT32 sectors = CopySectors(map);
    UINT32 copy = 0;
    // The end of the copy is computed in 64 bits, so a copy close to the top of the 32-bit LBA
    // range does not wrap and miss its own sectors. The end is exclusive.
    if (lba >= map->mdLBA0 && lba < UINT64(map->mdLBA0) + sectors) {
        copy = 0;
    } else if (lba >= map->mdLBA1 && lba < UINT64(map->mdLBA1) + sectors) {
        copy = 1;
    } else {
        TRACE(RMTraceErrorFlow) << "RM::outOfBandError: LD=" << ld << ". Out of band error handler called for LBA"
                                << std::hex << lba << std::dec << " but error not in our metadata." << std::endl;
        return;
    }
    // A rewrite that fails falls through to the relocation below.
    if (status.value == StatusCode::DM_DeviceTimeoutFlush && RewriteMetaData(map)) {
        TRACE(RMTraceErrorFlow) << "RM::outOfBandError: LD=" << ld
                                << ". ReWrote our first metadata region after a DeviceTimeoutFlush error." << std::endl;
        return;
    }
    const StatusCode moved = RelocateMetaData(copy, ld, map);
    // Success and failures other than OutOfSpace both end here with the disk kept; this handler
    // expels the disk solely for lack of space.
    if (moved.value != StatusCode::OutOfSpace) {
        return;
    }
    std::ostringstream text;
    text << "RM::outOfBandError: Unable to relocate metadata for logicalDisk: " << ld
         << ". Probably no more metadata areas available. Status: " << moved;
    rmPostEvent(text.str());
    (void)mDiskPackManager->expungeLogicalDisk(ld, "RM ALL MD LOCS BAD"); // queued; always Success
}

// One header sector plus the bitmap: a bitmap of 1024 bytes makes a copy of 3 sectors.
UINT32 RegionManager::CopySectors(const LogicalDiskMap* map) { return map->header->bitmapSize.Get() / kSectorSize + 1; }

// Writes the loaded metadata back in a transaction of its own, because the error handler is given
// no tracker. The caller holds the map lock exclusively.
bool RegionManager::RewriteMetaData(LogicalDiskMap* map)
{
    IOTracker iot(IOTracker::WRITE);
    const StatusCode written = WriteRMMD(map, 0, static_cast<UINT16>(CopySectors(map)), iot);
    (void)iot.commit(); // what failed is the write's to report
    return !written.failed();
}

// Either resets or prints, not both: with reset set, nothing goes to the stream and summary is
// ignored.
void RegionManager::PerfInfo(std::ostream& os, bool summary, bool reset)
{
    struct Report {
        const char* heading;
        PerfAccumulator& times;
    };
    // Each row refers to the manager's own accumulator, so the reset loop clears the live figures
    // and not copies. The order of the rows is the order of the printout.
    const Report reports[] = {
        {"Region allocation timings:", mRegionAllocTimes},
        {"Region deallocation timings:", mRegionFreeTimes},
        {"Region ReadData (userdata) timings:", mUserReadTimes},
        {"Region WriteData (userdata) timings:", mUserWriteTimes},
        {"Region ReadData (metadata) timings:", mMetaReadTimes},
        {"Region WriteData (metadata) timings:", mMetaWriteTimes},
        {"RegionManager CreateDisk timings:", mCreateTimes},
    };
    if (reset) {
        for (const Report& report : reports) {
            report.times.Reset();
        }
        return;
    }
    for (const Report& report : reports) {
        os << report.heading << std::endl;
        report.times.Dump(os, !summary, 2);
    }
    os << std::endl;
}
