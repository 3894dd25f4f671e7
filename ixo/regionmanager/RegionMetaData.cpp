// Region metadata on disk: the header and allocation bitmap of a logical
// disk, kept in two copies; reading and validating one copy, writing both,
// comparing them, choosing the newer and repairing the other.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/regionmanager/RegionManagerTraces.h"

namespace {

// Images and bitmaps serve directly as disk transfer buffers, so the heap allocations here and the
// stack unit in WriteRMMD share this alignment.
constexpr size_t kImageAlignment = 32;
// Writes cover whole 4 KiB units of a copy.
constexpr UINT32 kUnitSectors = 8;
constexpr UINT32 kUnitBytes = kUnitSectors * kSectorSize;
// The bytes of a header dumped when a copy is refused.
constexpr unsigned long kDumpedHeaderBytes = 136;
// The bits of a header's region size that count its sectors.
constexpr UINT32 kRegionSectorsMask = 0x7FFFFF;

// Injection points this file consults.
constexpr UINT32 kApiReadFirstCopy = 6;
constexpr UINT32 kApiReadSecondCopy = 7;
constexpr UINT32 kApiGenNumPrimary = 16;
constexpr UINT32 kApiGenPrimCRC = 18;
constexpr UINT32 kApiBitmapCRCPrimFail = 20;
// WriteRMMD adds the index of the piece being written to this number, so points 0 to 3 stand for
// primary header, primary bitmap, secondary header and secondary bitmap.
constexpr UINT32 kIoWriteHeader0 = 0;

void* alignedZeroed(size_t bytes)
{
    // aligned_alloc wants a size that is a multiple of the alignment, so the request is rounded
    // up: 100 bytes become 128. The whole rounded block is cleared, and the caller releases it
    // with std::free.
    const size_t rounded = (bytes + kImageAlignment - 1) / kImageAlignment * kImageAlignment;
    void* memory = std::aligned_alloc(kImageAlignment, rounded);
    if (memory != nullptr) {
        std::memset(memory, 0, rounded);
    }
    return memory;
}

// GetCRC over a record with its CRC field taken as 0; the field is left as it was.
UINT32 crcWithFieldZeroed(void* record, UINT32 length, BE32& field)
{
    // A CRC cannot cover its own value, so the field counts as 0 both here and when WriteRMMD
    // computes it. The record is changed for the duration of the call, so nothing else may read it
    // meanwhile.
    const BE32 stored = field;
    field.Set(0);
    const UINT32 crc = GetCRC(record, length);
    field = stored;
    return crc;
}

UINT32 headerCRC(rMMDHeader& header) { return crcWithFieldZeroed(&header, rMMDHeader::kOnDiskBytes, header.crc); }

// The length comes from the header, so the header's bitmap size must have been checked against the
// allocated bitmap before this runs. The header is const, but the bitmap behind its pointer is
// briefly modified.
UINT32 bitmapCRC(const rMMDHeader& header)
{
    return crcWithFieldZeroed(header.bitmap, header.bitmapSize.Get(), header.bitmap->crc);
}

// Whether a header of this version may carry this padding.
bool paddingSuitsVersion(UINT32 version, UINT32 padding, UINT32 standard, UINT32 solidState)
{
    // No padding suits every version. Version 3 takes nothing else, a padding of 1 needs another
    // version, and the standard and solid-state paddings are accepted only with the current
    // version.
    if (padding == 0) {
        return true;
    }
    if (version == 3) {
        return false;
    }
    if (padding == 1) {
        return true;
    }
    return version == rMMDHeader::kCurrentVersion && (padding == standard || padding == solidState);
}

// The regions a disk of `capacity` sectors holds by a header's count, its
// last region allowed to end past the disk; 0 for a stride of no sectors.
UINT64 regionsOnDisk(UINT64 capacity, UINT32 regionSize, UINT32 padding)
{
    // Only the low 23 bits count sectors. With 100 sectors, padding 8 and a capacity of 1000, the
    // stride is 108 and (1000 + 99) / 108 gives 10 regions; the tenth starts at sector 972 and
    // would end past the disk.
    const UINT64 sectors = regionSize & kRegionSectorsMask;
    const UINT64 stride = sectors + padding;
    // ReadRMMDnPhys passes in values from an unvalidated header, so a stride of zero has to be
    // caught here before the division.
    return stride == 0 ? 0 : (capacity + sectors - 1) / stride;
}

// Copy a is newer than copy b: its generation is ahead in 32-bit serial arithmetic.
bool newerGeneration(UINT32 a, UINT32 b) { return static_cast<INT32>(a - b) > 0; }

// The sectors after the header's unit that a change of bitmap sectors
// [start, start + count) dirties: whole units from `first`, `sectors` long.
struct BitmapTail {
    // Sectors are counted from the start of the copy, where sector 0 is the header, so bitmap
    // sector n is copy sector n + 1. Zero sectors means the first unit already covers the change.
    UINT32 first = 0;
    UINT32 sectors = 0;
};

// With a 20-sector bitmap, a change of bitmap sectors 6 to 8 touches copy sectors 7 to 9; sector 7
// lies in the first unit, so the tail is sectors 8 to 15. For the whole bitmap the tail is sectors
// 8 to 23.
BitmapTail bitmapTail(UINT32 start, UINT32 count, UINT32 bitmapSectors)
{
    // The count may be 0xFFFF for everything, so it is cut to the bitmap's length before it is
    // added to the start.
    const UINT32 changed = std::min(count, bitmapSectors);
    const UINT32 lastCopySector = start + changed;
    if (changed == 0 || lastCopySector < kUnitSectors) {
        return {};
    }
    BitmapTail tail;
    // Rounding down to a unit boundary may land on unit 0, which WriteRMMD writes separately, so
    // the tail never begins before sector 8.
    tail.first = std::max(kUnitSectors, kUnitSectors * ((start + 1) / kUnitSectors));
    const UINT32 end = (std::min(lastCopySector, bitmapSectors) / kUnitSectors + 1) * kUnitSectors;
    // A start beyond the bitmap can put first at or past end. With 20 bitmap sectors and a start
    // of 30 both are 24, and the comparison yields an empty tail instead of letting the unsigned
    // subtraction wrap.
    tail.sectors = end > tail.first ? end - tail.first : 0;
    return tail;
}

// Drops what `out` held and makes the image a copy is read into; `reader`
// (the function, and how it numbers the disk) heads the trace when memory
// runs out.
rMMDHeaderImage freshReadImage(LogicalDiskMap& out, const char* reader, UINT16 number)
{
    // The old image goes first, so every failure after this point leaves the caller with a null
    // header, which is how ChooseCopy recognises a bad copy.
    out.header.reset();
    rMMDHeaderImage image = NewRMMDImage(0);
    if (image == nullptr) {
        TRACE(RMTraceErrorFlow) << reader << number << ". Unable to allocate MD Header! " << std::endl;
    }
    return image;
}

} // namespace

// The bitmap pointer lives inside the header, so the bitmap must be freed first. An image without
// a bitmap is fine, because free accepts null.
void rMMDHeaderRelease::operator()(rMMDHeader* header) const
{
    if (header != nullptr) {
        std::free(header->bitmap);
        std::free(header);
    }
}

rMMDHeaderImage NewRMMDImage(UINT32 bitmapBytes)
{
    // No constructor runs; the zeroed memory is the initial state, including a null bitmap pointer
    // that the release relies on.
    rMMDHeaderImage image(static_cast<rMMDHeader*>(alignedZeroed(sizeof(rMMDHeader))));
    if (image == nullptr || bitmapBytes == 0) {
        return image;
    }
    image->bitmap = static_cast<rABitmap*>(alignedZeroed(bitmapBytes));
    if (image->bitmap == nullptr) {
        // The result is either complete or null: dropping the image here also frees the header
        // already allocated.
        image.reset();
    }
    return image;
}

// Prepares the image in memory (generation, version, CRCs), then writes it to both copies through
// the caller's tracker. The commit is left to the caller, and the map must already carry both copy
// LBAs and a bitmap.
StatusCode RegionManager::WriteRMMD(LogicalDiskMap* map, UINT16 bitmapLBAStart, UINT16 bitmapLBACount, IOTracker& iot)
{
    // This comes before any change to the header, so a refused write leaves the image as it was.
    if (!mReadWriteMode) {
        return StatusCode::ReadOnlyMode;
    }
    rMMDHeader& header = *map->header;
    header.reserved10.Set(0);
    header.reserved18.Set(0);
    // Zone-table locations belong to version 3 to 6 headers, while the header written here is of
    // the current version. Anyone who needs them must take them from the image before its first
    // write.
    std::memset(header.locations, 0, sizeof header.locations);
    bool injected = false;
    (void)mErrorInjection.apiErrorInject(kApiGenNumPrimary, StatusCode::Success, injected); // only whether it fired
    // The generation rises with each write, which lets ChooseCopy tell a completed copy from one
    // left behind. When the injection fires, the old generation and version stay. Wrapping past
    // the largest value is allowed, since newerGeneration compares serially.
    if (!injected) {
        header.generation.Set(header.generation.Get() + 1);
        header.version.Set(rMMDHeader::kCurrentVersion);
    }
    // The field must be 0 while the CRC is computed, and the CRC must come after every other
    // header change. If the injection fires, the 0 stays, which readers take as a header without a
    // checksum.
    header.crc.Set(0);
    (void)mErrorInjection.apiErrorInject(kApiGenPrimCRC, StatusCode::Success, injected);
    if (!injected) {
        header.crc.Set(GetCRC(&header, rMMDHeader::kOnDiskBytes));
    }
    const UINT32 bitmapBytes = header.bitmapSize.Get();
    header.bitmap->crc.Set(0);
    // The checksum spans the entire bitmap even when only some of its sectors are to be written,
    // so a caller must name every sector changed since the last write or the copy on disk will
    // fail its CRC.
    UINT32 crc = GetCRC(header.bitmap, bitmapBytes);
    (void)mErrorInjection.apiErrorInject(kApiBitmapCRCPrimFail, StatusCode::Success, injected);
    // The injected case stores the complement, so that the stored value differs from the computed
    // one.
    header.bitmap->crc.Set(injected ? ~crc : crc);

    // The first unit: the header sector and the start of the bitmap.
    alignas(kImageAlignment) UINT8 firstUnit[kUnitBytes] = {};
    std::memcpy(firstUnit, &header, rMMDHeader::kOnDiskBytes);
    // After the header sector the unit has room for seven bitmap sectors, 3584 bytes. A shorter
    // bitmap leaves the rest zero. This unit is written on every call because the generation and
    // the CRCs change each time.
    std::memcpy(firstUnit + kSectorSize, header.bitmap, std::min(bitmapBytes, kUnitBytes - kSectorSize));

    const UINT32 bitmapSectors = bitmapBytes / kSectorSize;
    const BitmapTail tail = bitmapTail(bitmapLBAStart, bitmapLBACount, bitmapSectors);
    std::unique_ptr<UINT8, decltype(&std::free)> tailBytes(nullptr, &std::free);
    if (tail.sectors != 0) {
        tailBytes.reset(static_cast<UINT8*>(alignedZeroed(size_t(tail.sectors) * kSectorSize)));
        if (tailBytes == nullptr) {
            return StatusCode::InternalError;
        }
        // Copy sectors are one ahead of bitmap sectors because of the header. A tail starting at
        // sector 8 therefore begins at byte 7 * 512 = 3584, exactly where the first unit stopped.
        const UINT32 offset = (tail.first - 1) * kSectorSize;
        // Whole units can reach past the bitmap's end. For a 20-sector bitmap the 16-sector tail
        // gets the 13 sectors that remain, and its last 3 stay zero from the allocation.
        const UINT32 available = bitmapBytes > offset ? bitmapBytes - offset : 0;
        std::memcpy(tailBytes.get(), reinterpret_cast<const UINT8*>(header.bitmap) + offset,
                    std::min(available, tail.sectors * kSectorSize));
    }

    struct Piece {
        const char* failure;
        UINT8* bytes;
        UINT32 sectors;
        UINT64 lba;
    };
    // The primary copy is complete before the secondary is begun, and the order also fixes which
    // injection point belongs to which piece. Both copies get identical bytes. LBAs are widened to
    // 64 bits before adding, so the sum cannot wrap.
    const Piece pieces[] = {
        {"RM::WriteRMMD: Failed to write primary header: ", firstUnit, kUnitSectors, map->mdLBA0},
        {"RM::WriteRMMD: Failed to write primary bitmap: ", tailBytes.get(), tail.sectors,
         UINT64{map->mdLBA0} + tail.first},
        {"RM::WriteRMMD: Failed to write secondary header: ", firstUnit, kUnitSectors, map->mdLBA1},
        {"RM::WriteRMMD: Failed to write secondary bitmap: ", tailBytes.get(), tail.sectors,
         UINT64{map->mdLBA1} + tail.first},
    };
    StatusCode status = StatusCode::Success;
    // The first failure ends the loop, so trouble with the primary copy keeps the secondary from
    // being issued.
    for (UINT32 i = 0; i < std::size(pieces) && status.ok(); ++i) {
        const Piece& piece = pieces[i];
        // The point is consulted even for a piece with no sectors, which keeps the numbering
        // independent of how much bitmap is written.
        mErrorInjection.ioErrorInject(kIoWriteHeader0 + i, iot);
        if (piece.sectors == 0) {
            continue;
        }
        TRACE(RMTraceVrbmFlow) << "RM::WriteRMMD: logical disk " << map->logicalDisk << " LBA 0x" << std::hex
                               << piece.lba << std::dec << " sectors " << piece.sectors << std::endl;
        status = mDiskPackManager->writeThroughCache(piece.bytes, int(piece.sectors), map->logicalDisk, piece.lba, iot);
        if (status.failed()) {
            TRACE(RMTraceErrorFlow) << piece.failure << map->logicalDisk << " status: " << status << std::endl;
        }
    }
    TRACE(RMTraceVrbmFlow) << "RM::WriteRMMD: Wrote RMMD to logical disk: " << map->logicalDisk << " " << status
                           << std::endl;
    return status;
}

StatusCode RegionManager::ReadRMMDn(UINT16 ld, UINT32 lba, LogicalDiskMap& out)
{
    rMMDHeaderImage image = freshReadImage(out, "RM::ReadRMMDn: LD #", ld);
    if (image == nullptr) {
        return StatusCode::InternalError;
    }
    std::string refusal;
    const StatusCode status = ReadAndValidateCopy(ld, lba, *image, refusal);
    // Some failures trace or post their own message and leave the text empty; only a filled text
    // becomes an event here.
    if (!refusal.empty()) {
        rmPostEvent("RM::ReadRMMDn: LD #" + std::to_string(ld) + refusal);
    }
    if (status.failed()) {
        TRACE(RMTraceErrorFlow) << "RM::ReadRMMDn Read from LBA 0x" << std::hex << lba << std::dec << " logical disk "
                                << ld << std::endl;
        hexDump(image.get(), kDumpedHeaderBytes, std::cout);
        TRACE(RMTraceErrorFlow) << "RM::ReadRMMDn: speculative decoded header ..." << std::endl << *image;
        return status;
    }
    // The image is handed over only after every check has passed. The copy LBAs are not set here;
    // ReadRMMD fills them in once a copy is chosen.
    out.logicalDisk = ld;
    out.header = std::move(image);
    return StatusCode::Success;
}

// The checks run from the cheapest outward, and each relies on the ones before it: the signature
// and CRC must hold before any size in the header is used, and the bitmap size must match the disk
// before it drives an allocation and a read.
StatusCode RegionManager::ReadAndValidateCopy(UINT16 ld, UINT32 lba, rMMDHeader& header, std::string& refusal)
{
    IOTracker iot(IOTracker::READ);
    const UINT64 at = lba;
    StatusCode status = mDiskPackManager->readThroughCache(&header, 1, ld, at, iot);
    if (status.failed()) {
        std::ostringstream text;
        text << " can't read MD Header 0 from LBA " << std::hex << lba << std::dec << " " << status;
        refusal = text.str();
        return status;
    }
    std::ostringstream text;
    const StatusCode bad = StatusCode::RM_MetaDataBad;
    if (header.signature.Get() != rMMDHeader::kSignature) {
        text << " header sig bad: '" << header.signature.Get() << "'";
        refusal = text.str();
        return bad;
    }
    const UINT32 computed = headerCRC(header);
    // A stored CRC of 0 means no checksum and passes unchecked.
    if (header.crc.Get() != 0 && header.crc.Get() != computed) {
        text << " header CRC mismatch. OnDisk = " << std::hex << header.crc.Get() << " Actual: " << computed;
        refusal = text.str();
        return bad;
    }
    const UINT32 version = header.version.Get();
    if (version < rMMDHeader::kOldestVersion || version > rMMDHeader::kCurrentVersion) {
        text << " header version bad: " << version;
        refusal = text.str();
        return bad;
    }
    // With no disk loaded the header is compared with itself and so passes; once a disk is loaded,
    // the first one found sets the region size that all others must match.
    UINT32 systemSectors = header.regionSize.Get();
    if (mLogicalDiskCount != 0) {
        const LogicalDiskMap* first = FindFirstLogicalDisk();
        if (first == nullptr) {
            TRACE(RMTraceErrorFlow) << "RM::ReadRMMDn from logical disk: " << ld
                                    << ". Could not find first logical disk even though we have: " << mLogicalDiskCount
                                    << "logical disks!" << std::endl;
            return bad;
        }
        systemSectors = first->header->regionSize.Get();
    }
    // The 32-bit product keeps just the low 23 bits of the field, the same bits as
    // kRegionSectorsMask, so differences in the higher bits do not count as a mismatch.
    const UINT32 ownBytes = header.regionSize.Get() * kSectorSize;
    const UINT32 systemBytes = systemSectors * kSectorSize;
    if (ownBytes != systemBytes) {
        rmPostEvent("RM::ReadRMMDn: LD # " + std::to_string(ld) + " region Size " + std::to_string(ownBytes) +
                    " does not match system region size " + std::to_string(systemBytes));
        return bad;
    }
    // A region of no sectors sizes nothing: the counts below divide by it.
    if ((systemSectors & kRegionSectorsMask) == 0) {
        text << " region size bad: " << header.regionSize.Get();
        refusal = text.str();
        return bad;
    }
    const UINT32 padding = header.regionPadding;
    if (!paddingSuitsVersion(version, padding, mStandardPadding, mSolidStatePadding)) {
        text << " padding " << padding << " not valid for version " << version;
        refusal = text.str();
        return bad;
    }
    UINT64 capacity = 0;
    status = mDiskPackManager->getCapacity(ld, &capacity, iot);
    if (status.failed()) {
        TRACE(RMTraceErrorFlow) << "RM::ReadRMMDn: LD #" << ld << " can't get cap from DPM" << std::endl;
        return status;
    }
    const UINT64 regions = regionsOnDisk(capacity, systemSectors, padding);
    // The bitmap size is recomputed from the capacity the disk pack manager reports. A header
    // describing a disk of another size is refused here, and the allocation and read that follow
    // are bounded by the real disk.
    const UINT32 expected = rABitmap::SizeFor(static_cast<UINT32>(regions));
    if (expected != header.bitmapSize.Get()) {
        text << " bitmap size bad, expected=" << std::hex << expected << " actual=" << header.bitmapSize.Get();
        refusal = text.str();
        return bad;
    }
    return ReadBitmapOfCopy(ld, lba, header, capacity, refusal);
}

StatusCode RegionManager::ReadBitmapOfCopy(UINT16 ld, UINT32 lba, rMMDHeader& header, UINT64 capacity,
                                           std::string& refusal)
{
    const UINT32 bitmapBytes = header.bitmapSize.Get();
    // The image owns the bitmap from this moment, so each early return below leaves the freeing to
    // the image's release.
    header.bitmap = static_cast<rABitmap*>(alignedZeroed(bitmapBytes));
    if (header.bitmap == nullptr) {
        TRACE(RMTraceErrorFlow) << "RM::ReadRMMDn: LD #" << ld << ". Unable to allocate bitmap! " << std::endl;
        return StatusCode::InternalError;
    }
    IOTracker iot(IOTracker::READ);
    // The bitmap follows directly after the one header sector of its copy.
    const UINT64 at = UINT64{lba} + 1;
    StatusCode status = mDiskPackManager->readThroughCache(header.bitmap, int(bitmapBytes / kSectorSize), ld, at, iot);
    if (status.failed()) {
        TRACE(RMTraceErrorFlow) << "RM::ReadRMMDn: LD #" << ld << ". Unable to read bitmap from disk!" << std::endl;
        return status;
    }
    std::ostringstream text;
    if (header.bitmap->signature.Get() != rABitmap::kSignature) {
        text << ", bitmap sig bad, sig = " << header.bitmap->signature.Get() << ", expected = " << rABitmap::kSignature;
        refusal = text.str();
        return StatusCode::RM_MetaDataBad;
    }
    const UINT32 computed = bitmapCRC(header);
    if (header.bitmap->crc.Get() != 0 && header.bitmap->crc.Get() != computed) {
        text << " bitmap CRC mismatch. OnDisk = " << std::hex << header.bitmap->crc.Get() << " Actual = " << computed;
        refusal = text.str();
        return StatusCode::RM_MetaDataBad;
    }
    UINT32 firstFree = 0;
    UINT32 freeCount = 0;
    // This search may also mark regions allocated in the bitmap in memory, so it has to follow the
    // CRC check, which needs the bytes exactly as they were read.
    status = FindFirstFreeRegion(header.regionSize.Get() * kSectorSize, header.regionPadding, ld, header.bitmap,
                                 firstFree, freeCount);
    if (status.failed()) {
        text << " failed to find first free region, " << status;
        refusal = text.str();
        return status;
    }
    // These values are worked out again on every read. The region and free counts come from the
    // search above, after its markings, so they agree with the bitmap now in memory.
    header.firstFreeMDRegion = header.metadataAllocBase.Get();
    header.firstFreeRegion = firstFree;
    header.freeRegions = freeCount;
    header.capacity = capacity;
    return StatusCode::Success;
}

// Finds where the two copies lie, reads both, lets ChooseCopy pick one and calls RepairCopies
// unless both agreed and no earlier repair is outstanding. allGood stays false after a repair,
// even a successful one.
StatusCode RegionManager::ReadRMMD(UINT16 ld, LogicalDiskMap& out, bool& allGood)
{
    allGood = false;
    IOTracker lookup(IOTracker::READ);
    UINT32 lba0 = 0;
    UINT32 lba1 = 0;
    StatusCode status = mDiskPackManager->getRMLBA(ld, lba0, lba1, lookup);
    if (status.failed()) {
        TRACE(RMTraceErrorFlow) << "RM::ReadRMMD from logical disk: " << ld
                                << ". Error getting RM MetaData locations! Status: " << status << std::endl;
        return status;
    }
    LogicalDiskMap copies[2];
    const UINT32 lbas[2] = {lba0, lba1};
    const UINT32 points[2] = {kApiReadFirstCopy, kApiReadSecondCopy};
    const char* failures[2] = {". Primary metadata bad! Status: ", ". Secondary metadata bad! Status: "};
    for (int k = 0; k < 2; ++k) {
        // Both copies are read even when the first is good, because only a comparison of
        // generations shows whether it is the current one. A failure here is traced and then
        // superseded by the verdict of ChooseCopy.
        status = ReadRMMDn(ld, lbas[k], copies[k]);
        bool injected = false;
        const StatusCode forced = mErrorInjection.apiErrorInject(points[k], StatusCode::RM_MetaDataBad, injected);
        if (injected) {
            status = forced;
            // A copy counts as valid when its header is non-null, so an injected failure must drop
            // the image as well as set the status.
            copies[k].header.reset();
        }
        if (status.failed()) {
            TRACE(RMTraceErrorFlow) << "RM::ReadRMMD from logical disk: " << ld << failures[k] << status << std::endl;
        }
    }
    CopyChoice choice;
    status = ChooseCopy(ld, copies, choice);
    if (status.ok()) {
        out.logicalDisk = ld;
        // The kept image moves out before the repair, since RepairCopies writes from this map and
        // needs both LBAs. The other image is freed on return. If the repair fails, the caller
        // gets a failing status with the image already in place.
        out.header = std::move(copies[choice.kept].header);
        out.mdLBA0 = lba0;
        out.mdLBA1 = lba1;
        if (choice.agreeing && !mRepairNeeded) {
            allGood = true;
        } else {
            status = RepairCopies(out, choice.kept);
        }
    }
    TRACE(RMTraceVrbmFlow) << "RM::ReadRMMD from logical disk: " << ld << " Status: " << status << std::endl;
    return status;
}

StatusCode RegionManager::ChooseCopy(UINT16 ld, LogicalDiskMap (&copies)[2], CopyChoice& choice)
{
    const bool valid0 = copies[0].header != nullptr;
    const bool valid1 = copies[1].header != nullptr;
    if (!valid0 && !valid1) {
        TRACE(RMTraceErrorFlow) << "RM::ReadRMMD LD #" << ld << ". Both sets of metadata bad! Bailing " << std::endl;
        return StatusCode::RM_MetaDataBad;
    }
    // With a single valid copy there is nothing to compare. agreeing stays false, which sends
    // ReadRMMD on to the repair.
    if (!valid0 || !valid1) {
        choice.kept = valid0 ? 0 : 1;
        return StatusCode::Success;
    }
    const UINT32 g0 = copies[0].header->generation.Get();
    const UINT32 g1 = copies[1].header->generation.Get();
    if (g0 == g1) {
        // Equal generations with different contents leave no ground for preferring either copy, so
        // the disk is refused rather than guessed at.
        if (ConsistencyCheckMD(ld, copies[0], copies[1]).failed()) {
            TRACE(RMTraceErrorFlow) << "RM::ReadRMMD LD #" << ld << " both sets of MD apparently "
                                    << " good but not consistent. Bailing" << std::endl;
            return StatusCode::RM_MetaDataBad;
        }
        choice.kept = 0;
        choice.agreeing = true;
        return StatusCode::Success;
    }
    rmPostEvent("RM::ReadRMMD: gen mismatch on LD #" + std::to_string(ld) + ", primary = " + std::to_string(g0) +
                ", secondary = " + std::to_string(g1));
    // With generations 5 and 6 copy 1 is kept. Across the wrap, 2 against 0xFFFFFFFF gives a
    // difference of 3, so 2 is the newer.
    choice.kept = newerGeneration(g0, g1) ? 0 : 1;
    coutTrace << (choice.kept == 0
                      ? "RM::ReadRMMD: Generation number for first metadata is newest - making second metadata match"
                      : "RM::ReadRMMD: Generation number for second metadata is newest - making first metadata match")
              << std::endl;
    return StatusCode::Success;
}

StatusCode RegionManager::RepairCopies(LogicalDiskMap& map, int kept)
{
    if (!mReadWriteMode) {
        TRACE(RMTraceInfoFlow) << "Not in RM write mode.  Not allowed to repair.  Return success since we are doing "
                               << "a speculative load." << std::endl;
        return StatusCode::Success;
    }
    IOTracker iot(IOTracker::WRITE);
    // Writing the kept image to both places raises its generation once, so both copies end up
    // equal: with 6 kept and 5 stale, both become 7. The whole bitmap goes out because the stale
    // copy may differ anywhere.
    StatusCode status = WriteRMMD(&map, 0, kWholeBitmap, iot);
    // The commit is made even after a failed write; the write's own status then takes precedence
    // over that of the commit.
    const StatusCode committed = iot.commit();
    if (status.ok()) {
        status = committed;
    }
    const std::string ld = std::to_string(map.logicalDisk);
    if (status.failed()) {
        std::ostringstream text;
        text << "RM::ReadRMMD: LD # " << ld << ", error during MD repair: " << status << ". Ignoring.";
        rmPostEvent(text.str());
        // After a failure the state of the copies on disk is uncertain, so the flag makes a later
        // read rewrite them even if they look alike. It is cleared once a repair here succeeds.
        mRepairNeeded = true;
        return status;
    }
    mRepairNeeded = false;
    TRACE(RMTraceInfoFlow) << "Repaired metadata in memory and on disk for logical disk " << ld << std::endl;
    rmPostEvent(std::string("RM::ReadRMMD:  repaired ") + (kept == 0 ? "secondary" : "primary") +
                " metadata for logical disk " + ld);
    return StatusCode::Success;
}

// Compares two copies that must both have a header and a bitmap. It does not stop at the first
// difference: each one is traced, and any of them makes the result bad.
StatusCode RegionManager::ConsistencyCheckMD(UINT16 ld, LogicalDiskMap& copy0, LogicalDiskMap& copy1)
{
    const rMMDHeader& a = *copy0.header;
    const rMMDHeader& b = *copy1.header;
    StatusCode result = StatusCode::Success;
    auto mismatch = [&](const std::string& text) {
        TRACE(RMTraceErrorFlow) << ">>>> RM::ConsistencyCheckMD for logical disk: " << ld << text << std::endl;
        result = StatusCode::RM_MetaDataBad;
    };
    if (a.signature.Get() != b.signature.Get()) {
        mismatch(". Header signatures do not match. ");
    }
    if (a.version.Get() != b.version.Get()) {
        mismatch(". Header version numbers do not match. ");
    }
    if (a.headerSize.Get() != b.headerSize.Get()) {
        mismatch(". Header sizes do not match. ");
    }
    if (a.regionSize.Get() != b.regionSize.Get()) {
        mismatch(". Region sizes do not match. ");
    }
    if (a.generation.Get() != b.generation.Get()) {
        mismatch(". Generation numbers do not match. ");
    }
    if (a.bitmapSize.Get() != b.bitmapSize.Get()) {
        mismatch(". Bitmap sizes do not match. ");
    }
    // The CRC values themselves are not compared, only whether both copies carry one; differing
    // contents are caught by the field checks around this one.
    if ((a.crc.Get() == 0) != (b.crc.Get() == 0)) {
        mismatch(". Header CRCs should both be nonZero or both Zero. ");
    }
    // Later versions do not use the locations, so differences there would mean nothing.
    if (a.version.Get() < 7) {
        for (UINT32 i = 0; i < 3; ++i) {
            const rMMDLocation& la = a.locations[i];
            const rMMDLocation& lb = b.locations[i];
            if (la.logicalDisk.Get() != lb.logicalDisk.Get() || la.region.Get() != lb.region.Get()) {
                std::ostringstream text;
                text << " metadata instance " << i << " is not consistent between copies!" << std::endl
                     << ">>>> Copy 0: ld: " << la.logicalDisk.Get() << " rn: " << la.region.Get()
                     << " Copy 1: ld: " << lb.logicalDisk.Get() << " rn: " << lb.region.Get();
                mismatch(text.str());
            }
        }
    }
    if (a.regionPadding != b.regionPadding) {
        mismatch(". RegionPadding sizes sizes do not match. ");
    }
    const rABitmap& ba = *a.bitmap;
    const rABitmap& bb = *b.bitmap;
    if (ba.signature.Get() != bb.signature.Get()) {
        mismatch(". Bitmap signatures do not match. ");
    }
    if (ba.physicalRegions.Get() != bb.physicalRegions.Get()) {
        mismatch(". Bitmap region counts do not match. ");
    }
    // memcmp uses one length for both buffers, so it may run only when the sizes are equal;
    // otherwise it would read past the shorter bitmap.
    if (a.bitmapSize.Get() != b.bitmapSize.Get()) {
        mismatch(". Bitmap sizes do not match. rmmd[0] size is " + std::to_string(a.bitmapSize.Get()) +
                 "rmmd[1] size is " + std::to_string(b.bitmapSize.Get()));
    } else if (std::memcmp(&ba, &bb, a.bitmapSize.Get()) != 0) {
        mismatch(". Bitmaps do not match");
        TRACE(RMTraceErrorFlow) << "rABitmap 0 start" << std::endl;
        hexDump(&ba, kSectorSize, RMTraceErrorFlow);
        TRACE(RMTraceErrorFlow) << "rABitmap 1 start" << std::endl;
        hexDump(&bb, kSectorSize, RMTraceErrorFlow);
    }
    return result;
}

// Goes to the drive in the slot directly, without the disk pack manager, so it works with no pack
// loaded. Neither signatures nor CRCs are checked, so the caller must treat every field as
// unverified.
StatusCode RegionManager::ReadRMMDnPhys(UINT32 lba, UINT16 slot, LogicalDiskMap& out)
{
    rMMDHeaderImage image = freshReadImage(out, "RM::ReadRMMDnPhys: slot ", slot);
    if (image == nullptr) {
        return StatusCode::InternalError;
    }
    DiskManager* disks = DiskManager::GetInstance();
    StatusCode status = disks->ReadData(slot, image.get(), lba, 1);
    if (status.failed()) {
        TRACE(RMTraceErrorFlow) << "RM::ReadRMMDnPhys: slot " << slot << ". Unable to read MD Header from LBA " << lba
                                << " " << status << std::endl;
        return status;
    }
    const UINT64 capacity = disks->GetDriveCapacity(slot);
    const UINT64 regions = regionsOnDisk(capacity, image->regionSize.Get(), image->regionPadding);
    // The buffer follows the drive's size; the read follows the header, so
    // neither may be larger than the other.
    const UINT32 bitmapBytes = std::max(rABitmap::SizeFor(static_cast<UINT32>(regions)), image->bitmapSize.Get());
    image->bitmap = static_cast<rABitmap*>(alignedZeroed(bitmapBytes));
    if (image->bitmap == nullptr) {
        TRACE(RMTraceErrorFlow) << "RM::ReadRMMDnPhys: slot " << slot << ". Unable to allocate bitmap! " << std::endl;
        return StatusCode::InternalError;
    }
    status = disks->ReadData(slot, image->bitmap, UINT64{lba} + 1, image->bitmapSize.Get() / kSectorSize);
    if (status.failed()) {
        TRACE(RMTraceErrorFlow) << "RM::ReadRMMDnPhys: slot " << slot << ". Unable to read bitmap from disk!"
                                << std::endl;
        return status;
    }
    image->capacity = capacity;
    image->unavailRegions.Set(0);
    // The map's disk number holds the slot here, not a logical disk, so this map must not be used
    // for region I/O or inserted as a loaded disk.
    out.logicalDisk = slot;
    out.header = std::move(image);
    return StatusCode::Success;
}
