// Recovery blocks: the self-description in the padding after each region
// (written by the zone table, freed by the zone manager, owners recorded by
// the zone owners), the owner mask of a region for the error policy, and the
// two scans that find the blocks on the raw disks and rebuild a pack's
// metadata zones from them.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <memory>
#include <new>
#include <ostream>
#include <source_location>
#include <vector>

#include "ixo/diskmanager/DiskBatch.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/pagecache/BFCPack.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/regionmanager/RegionManagerTraces.h"
#include "ixo/regionmanager/ZoneRecordText.h"

namespace {

using Ownership = RecoveryBlock::_ZISRecovery::_ZoneOwnership;

// The checksum and the copies cover just this length, while disk transfers go in whole sectors.
// The one-sector reads below depend on the record fitting into a single sector, so a record grown
// past that would be cut short.
constexpr UINT32 kRecordBytes = sizeof(RecoveryBlock);
constexpr UINT32 kOwnerOffset = offsetof(RecoveryBlock, zis);
// The number of bytes handed to a scanner for one block position, and the distance between two
// positions inside a larger read window. With 512-byte sectors it is 8 sectors, the same as the
// default padding.
constexpr UINT32 kScanStep = 4096;
// With 512-byte sectors this is 44728320 / 512 = 87360 sectors, so with the default padding of 8 a
// scan steps 87368 sectors from one block position to the next. The findRecoveryBlocks command can
// override both values; scanRecoveryBlocks takes them as they are.
constexpr UINT32 kDefaultScanRegionBytes = 0x2AA8000;
constexpr UINT32 kDefaultScanPadding = 8;

// The place in front of this file's error lines: "RecoveryBlocks.cpp:<line> ".
struct ErrorPlace {
    unsigned line;
};

// The default argument is evaluated where errorPlace() is called, so the line printed is that of
// the trace statement. Calling source_location::current() in the body would give this line for all
// of them.
ErrorPlace errorPlace(std::source_location where = std::source_location::current()) { return {where.line()}; }

std::ostream& operator<<(std::ostream& os, ErrorPlace place)
{
    return os << "RecoveryBlocks.cpp:" << place.line << ' ';
}

// The texts of one block operation's traces.
struct BlockTexts {
    // The initializers below are positional, so the order of these four fields must stay in step
    // with them. `entry` and `failure` are followed by the disk number, `lba` by the block's
    // address and `status` by the final status.
    const char* entry;
    const char* failure;
    const char* lba;
    const char* status;
};

constexpr BlockTexts kWriteTexts{
    ">>>> RM::WriteRecoveryBlock: LD: ", "<<<< RM::WriteRecoveryBlock: logicalDisk ",
    ">>>> RM::WriteRecoveryBlock: Calculated LBA = ", "<<<< RM::WriteRecoveryBlock: Status: "};
constexpr BlockTexts kInvalidateTexts{
    ">>>> RM::InvalidateRecoveryBlock: LD: ", "<<<< RM::InvalidateRecoveryBlock: logicalDisk ",
    ">>>> RM::InvalidateRecoveryBlock: Calculated LBA = ", "<<<< RM::InvalidateRecoveryBlock: Status: "};
constexpr BlockTexts kSetOwnerTexts{
    ">>>> RM::SetZoneOwnership: LD: ", "<<<< RM::SetZoneOwnership: logicalDisk ",
    ">>>> RM::SetZoneOwnership: Calculated LBA = ", "<<<< RM::SetZoneOwnership: Status: "};
constexpr BlockTexts kGetOwnerTexts{
    ">>>> RM::GetZoneOwnership: LD: ", "<<<< RM::GetZoneOwnership: logicalDisk ",
    ">>>> RM::GetZoneOwnership: Calculated LBA = ", "<<<< RM::GetZoneOwnership: Status: "};
constexpr BlockTexts kReadTexts{
    ">>>> RM::ReadRecoveryBlock: LD: ", "<<<< RM::ReadRecoveryBlock: logicalDisk ",
    ">>>> RM::ReadRecoveryBlock: Calculated LBA = ", "<<<< RM::ReadRecoveryBlock: Status: "};

// Where a region's block lies, and the length writers use.
struct BlockPlace {
    // First sector of the padding behind the region, as a raw address on the logical disk.
    UINT64 lba = 0;
    // Length that is written, which can be shorter than the padding; an operation that just looks
    // at the record reads one sector instead.
    UINT32 bytes = 0;
};

// The block buffer: the longest block writers use, sector-aligned for the
// disk-LBA cache's copies.
struct alignas(32) BlockBuffer {
    UINT8 bytes[RecoveryBlock::kMaxBlockBytes];

    // Views the start of the buffer as the record, so changes through the reference land in the
    // bytes that WriteBlock sends to disk. The rest of the buffer is the tail of the block.
    RecoveryBlock& Record() { return *reinterpret_cast<RecoveryBlock*>(bytes); }
};

// The steps every block operation shares: the entry trace, the disk, the
// recovery space, the block's place.
StatusCode LocateBlock(const BlockTexts& texts, const LogicalDiskMap* map, bool recoveryRegions, UINT16 ld,
                       UINT32 region, BlockPlace& place)
{
    TRACE(RMTraceVrbhRecovery) << texts.entry << ld << " RN: " << region << std::endl;
    // `map` comes from FindLogicalDisk and is null for an unknown disk. Callers hold mLdMapLock
    // from that lookup until the block operation ends, since nothing here keeps the map alive. On
    // either failure below `place` is left as it was.
    if (map == nullptr) {
        TRACE(RMTraceVrbhRecovery) << texts.failure << ld << " region " << region << "Disk not present!" << std::endl;
        return StatusCode::DiskNotPresent;
    }
    // The padding is counted in sectors. A pack without recovery regions is refused even if its
    // padding is not zero, and zero padding is refused because the computed address would then be
    // the first sector of the next region.
    const UINT32 padding = map->header->regionPadding;
    if (!recoveryRegions || padding == 0) {
        TRACE(RMTraceErrorFlow) << errorPlace() << texts.failure << ld << " region " << region
                                << " : RecoveryBlock not available" << std::endl;
        return StatusCode::InternalError;
    }
    // The padding lies between a region and the next, so its first sector is the start of region +
    // 1 less the padding. This also holds for the last region, where region + 1 is just a position
    // and no region has to exist there.
    place.lba = RegionManager::calcOnDiskLBA(map, region + 1, 0) - padding;
    // A padding of 8 sectors gives 8 * 512 = 4096 bytes. A large padding is cut to kMaxBlockBytes,
    // the size of BlockBuffer, so a write cannot run past the buffer; the sectors of the padding
    // beyond that length are not touched.
    place.bytes = std::min(padding * kSectorSize, RecoveryBlock::kMaxBlockBytes);
    IXO_ASSERT_CMP("blockLength", place.bytes, <=, "(32 * 1024)", 32u * 1024);
    TRACE(RMTraceVrbhRecovery) << texts.lba << place.lba << std::endl;
    return StatusCode::Success;
}

// Hands the status back unchanged, so that an operation can end with `return TraceStatus(...)`.
// Failures go to the error trace with their place, successes to the verbose recovery trace.
StatusCode TraceStatus(const BlockTexts& texts, StatusCode status)
{
    if (status.failed()) {
        TRACE(RMTraceErrorFlow) << errorPlace() << texts.status << status << std::endl;
    } else {
        TRACE(RMTraceVrbhRecovery) << texts.status << status << std::endl;
    }
    return status;
}

// Divides rounding down, so a length that is not a whole number of sectors would lose its tail.
int SectorsOf(UINT32 bytes) { return static_cast<int>(bytes / kSectorSize); }

UINT32 RecordCRC(const RecoveryBlock& block)
{
    // The checksum is taken with the crc field at 0, because the field cannot cover itself.
    // Working on a copy keeps the stored value intact, so the scans can compare it with the result
    // and print both.
    RecoveryBlock copy = block;
    copy.crc.Set(0);
    return GetCRC(&copy, kRecordBytes);
}

// A read of the block's first `bytes`; traced when it fails.
StatusCode ReadBlock(const BlockTexts& texts, UINT16 ld, UINT32 region, const BlockPlace& place, UINT32 bytes,
                     BlockBuffer& buffer, IOTracker& iot)
{
    // Goes through the disk pack manager by logical disk number. The buffer beyond `bytes` is not
    // filled, which matters to whoever writes it back.
    const StatusCode status =
        DiskPackManager::GetInstance()->readThroughCache(buffer.bytes, SectorsOf(bytes), ld, place.lba, iot);
    if (status.failed()) {
        TRACE(RMTraceErrorFlow) << errorPlace() << texts.failure << ld << " region " << region
                                << " : RecoveryBlock not readable" << std::endl;
    }
    return status;
}

// Writes the full place.bytes whatever part of the buffer was changed. The buffer must therefore
// hold the whole block before the call: either built from zeros, as in WriteRecoveryBlock, or read
// with ReadSpan::WholeBlock.
StatusCode WriteBlock(UINT16 ld, const BlockPlace& place, BlockBuffer& buffer, IOTracker& iot)
{
    return DiskPackManager::GetInstance()->writeThroughCache(buffer.bytes, SectorsOf(place.bytes), ld, place.lba, iot);
}

// How much of the block an operation reads before it acts.
enum class ReadSpan { FirstSector, WholeBlock };

// The operations that read the block before they act: locate, read, and on
// a good read `act` on the buffer (which may write it back). A failure to
// locate is returned as LocateBlock traced it; every other status is traced.
template <typename Act>
StatusCode ReadThenAct(const BlockTexts& texts, const LogicalDiskMap* map, bool recoveryRegions, UINT16 ld,
                       UINT32 region, ReadSpan span, IOTracker& iot, Act act)
{
    BlockPlace place;
    // LocateBlock has already traced its own failure, so this return goes around TraceStatus,
    // which would log it a second time.
    if (const StatusCode located = LocateBlock(texts, map, recoveryRegions, ld, region, place); located.failed()) {
        return located;
    }
    // Left uninitialized on purpose of speed or not, its contents count just up to `bytes` once
    // the read below has succeeded.
    BlockBuffer buffer;
    const UINT32 bytes = span == ReadSpan::WholeBlock ? place.bytes : kSectorSize;
    StatusCode status = ReadBlock(texts, ld, region, place, bytes, buffer, iot);
    // `act` runs only after a good read. Its status replaces that of the read, so a failed
    // write-back inside it reaches the caller and the trace.
    if (status.ok()) {
        status = act(buffer, place);
    }
    return TraceStatus(texts, status);
}

} // namespace

StatusCode RegionManager::WriteRecoveryBlock(UINT16 ld, UINT32 region, RecoveryBlock::_RegionType type,
                                             const RecoveryBlock::_ZISRecovery* zis,
                                             const RecoveryBlock::_RISRecovery* ris, IOTracker& iot)
{
    // Tested before the lock is taken and before anything is traced, so a read-only manager
    // returns without waiting.
    if (!mReadWriteMode) {
        return StatusCode::ReadOnlyMode;
    }
    // Held exclusively from the lookup to the end of the write: the map stays valid, and the
    // methods that read a block, change it and write it back under the same lock cannot interleave
    // with this one.
    ExtendingLockObject::ExtendingExclusiveLockInstance hold(&mLdMapLock, iot);
    BlockPlace place;
    const LogicalDiskMap* map = FindLogicalDisk(ld);
    if (const StatusCode located = LocateBlock(kWriteTexts, map, mRecoveryRegions, ld, region, place);
        located.failed()) {
        return located;
    }
    // The braces zero the whole buffer. The fields not set below, and the tail of the block up to
    // place.bytes, reach the disk as zeros instead of leftover memory.
    BlockBuffer buffer{};
    RecoveryBlock& block = buffer.Record();
    block.signature.Set(RecoveryBlock::kSignature);
    block.version.Set(RecoveryBlock::kVersion);
    const DiskPackId packId = mDiskPackManager->getDiskPackId(iot);
    block.diskPackId[0].Set(packId.idHigh);
    block.diskPackId[1].Set(packId.idLow);
    block.logicalDisk.Set(ld);
    // The map header counts the region size in sectors, the record in bytes. RegionOf divides by
    // the sector size again when a scan turns an address into a region number.
    block.regionSize.Set(map->header->regionSize.Get() * kSectorSize);
    block.regionType.Set(type);
    if (ris != nullptr) {
        block.ris = *ris;
    }
    if (zis != nullptr) {
        block.zis = *zis;
    } else {
        // Without zone data the rest of the zone part stays zero. The explicit value keeps a
        // reader from taking that zero for a redundancy type.
        block.zis.redundancyType.Set(RecoveryBlock::kRedundancyNotSet);
    }
    // Must follow the copy of *zis, which would otherwise overwrite it with the caller's
    // generation. It is set for blocks without zone data too, and the scans compare it to tell the
    // newest blocks of a zone from older ones.
    block.zis.recoveryGeneration.Set(mRecoveryGeneration);
    // Has to be the last change to the record: a field set after it would make the stored checksum
    // wrong, and the scans would count the block as invalid.
    block.crc.Set(RecordCRC(block));
    return TraceStatus(kWriteTexts, WriteBlock(ld, place, buffer, iot));
}

StatusCode RegionManager::ReadRecoveryBlock(UINT16 ld, UINT32 region, RecoveryBlock& block, IOTracker& iot)
{
    // Shared is enough because nothing is written back; it still keeps the writers of recovery
    // blocks out while the sector is read.
    ExtendingLockObject::SharedLockInstance hold(&mLdMapLock, iot);
    return ReadThenAct(kReadTexts, FindLogicalDisk(ld), mRecoveryRegions, ld, region, ReadSpan::FirstSector, iot,
                       [&](BlockBuffer& buffer, const BlockPlace&) {
                           // The record is handed over as it lies on disk, with no test of
                           // signature or checksum; that is left to the caller. If locating or
                           // reading fails, `block` keeps its old contents.
                           memcpy(&block, buffer.bytes, kRecordBytes);
                           return StatusCode(StatusCode::Success);
                       });
}

void RegionManager::ReadRecoveryBlocks(const std::vector<RegionRef>& regions, std::vector<RecoveryBlock>& blocks,
                                       std::vector<StatusCode>& outcomes, IOTracker& iot)
{
    ExtendingLockObject::SharedLockInstance hold(&mLdMapLock, iot);
    // Both results are sized up front and match `regions` index by index. An entry that fails
    // keeps this fresh record, so callers must look at its outcome before they use the block.
    blocks.assign(regions.size(), RecoveryBlock{});
    outcomes.assign(regions.size(), StatusCode::Success);
    std::vector<DataWindow> windows;
    // The room is reserved for the largest possible number of reads, so emplace_back does not
    // reallocate. The batch is given references to these windows while others are still being
    // added, and a reallocation would leave them dangling.
    windows.reserve(regions.size());
    std::vector<size_t> queued(regions.size(), regions.size()); // the batch index, or none
    DiskBatch batch;
    for (size_t i = 0; i < regions.size(); ++i) {
        const RegionRef& ref = regions[i];
        BlockPlace place;
        UINT16 slot = 0;
        outcomes[i] = LocateBlock(kReadTexts, FindLogicalDisk(ref.ld), mRecoveryRegions, ref.ld, ref.region, place);
        // The batch addresses disks by slot, not by logical disk number, so the number is
        // translated first. A failure in either step settles this entry's outcome and queues no
        // read; the other entries go on.
        if (outcomes[i].ok()) {
            outcomes[i] = mDiskPackManager->getSlotNum(ref.ld, slot, iot, false);
        }
        if (outcomes[i].failed()) {
            continue;
        }
        windows.emplace_back(kSectorSize, 0, kSectorSize);
        // Queuing first and waiting once lets the reads of many regions overlap, where
        // ReadRecoveryBlock waits for each one by itself.
        queued[i] = batch.Read(slot, windows.back(), place.lba);
    }
    const std::vector<StatusCode>& done = batch.Wait();
    for (size_t i = 0, w = 0; i < regions.size(); ++i) {
        if (queued[i] == regions.size()) {
            continue;
        }
        // Windows exist just for queued entries, so `w` advances separately from `i`. With three
        // regions of which the second could not be located, and batch indexes counted from 0,
        // `queued` is {0, 3, 1}: entry 1 is skipped, and entry 2 takes done[1] and windows[1].
        outcomes[i] = done[queued[i]];
        DataWindow& window = windows[w++];
        if (outcomes[i].failed()) {
            TRACE(RMTraceErrorFlow) << errorPlace() << kReadTexts.failure << regions[i].ld << " region "
                                    << regions[i].region << " : RecoveryBlock not readable" << std::endl;
        } else {
            DataBuffer into{kRecordBytes, reinterpret_cast<UINT8*>(&blocks[i])};
            (void)window.Read(into); // one sector holds the record
        }
        (void)TraceStatus(kReadTexts, outcomes[i]);
    }
}

StatusCode RegionManager::InvalidateRecoveryBlock(UINT16 ld, UINT32 region, IOTracker& iot)
{
    if (!mReadWriteMode) {
        return StatusCode::ReadOnlyMode;
    }
    ExtendingLockObject::ExtendingExclusiveLockInstance hold(&mLdMapLock, iot);
    return ReadThenAct(kInvalidateTexts, FindLogicalDisk(ld), mRecoveryRegions, ld, region, ReadSpan::WholeBlock, iot,
                       [&](BlockBuffer& buffer, const BlockPlace& place) {
                           // A zero checksum is the mark of a freed block. Signature and contents
                           // stay as they were, so findRecoveryBlocks can still recognize the
                           // block and counts it as freed rather than invalid. The whole block was
                           // read, so the write-back changes nothing else.
                           buffer.Record().crc.Set(0);
                           return WriteBlock(ld, place, buffer, iot);
                       });
}

// Whatever the padding holds gets the owner and a valid checksum: the block
// read is not checked first.
StatusCode RegionManager::SetZoneOwnership(UINT16 ld, UINT32 region, const Ownership& owner, IOTracker& iot)
{
    if (!mReadWriteMode) {
        return StatusCode::ReadOnlyMode;
    }
    ExtendingLockObject::ExtendingExclusiveLockInstance hold(&mLdMapLock, iot);
    return ReadThenAct(kSetOwnerTexts, FindLogicalDisk(ld), mRecoveryRegions, ld, region, ReadSpan::WholeBlock, iot,
                       [&](BlockBuffer& buffer, const BlockPlace& place) {
                           // The owner and the checksum are the two things that change. The
                           // recovery generation stays the one already in the block, so setting an
                           // owner does not make the block look newer to the scans.
                           RecoveryBlock& block = buffer.Record();
                           block.zis.zoneOwner = owner;
                           block.crc.Set(RecordCRC(block));
                           return WriteBlock(ld, place, buffer, iot);
                       });
}

StatusCode RegionManager::GetZoneOwnership(UINT16 ld, UINT32 region, Ownership& owner, IOTracker& iot)
{
    if (!mReadWriteMode) {
        return StatusCode::ReadOnlyMode;
    }
    ExtendingLockObject::SharedLockInstance hold(&mLdMapLock, iot);
    return ReadThenAct(kGetOwnerTexts, FindLogicalDisk(ld), mRecoveryRegions, ld, region, ReadSpan::FirstSector, iot,
                       [&](BlockBuffer& buffer, const BlockPlace&) {
                           memcpy(&owner, buffer.bytes + kOwnerOffset, sizeof owner);
                           return StatusCode(StatusCode::Success);
                       });
}

namespace {

// The metadata a region holds, from the locations the disk pack manager
// and the region manager keep: a zone-table copy (the zone manager's), a
// disk pack manager area, a region-metadata copy. `finished` when nothing
// else can own the region.
StatusCode MetadataOwnerOf(const LogicalDiskMap& map, UINT16 ld, UINT32 region, UINT8& ownerMask, bool& finished)
{
    // Checks run in a fixed order: zone-table copies, disk pack manager areas, region-metadata
    // copies. The caller passes `ownerMask` as 0 and holds the map lock, since `map` is a
    // reference into the disk table.
    DiskPackManager* pack = DiskPackManager::GetInstance();
    // Set before the first check so that the early returns, errors included, end the search in
    // getRegionOwner with their status. The fall-through at the bottom is the one path that clears
    // it.
    finished = true;
    for (UINT32 i = 0; i < DIS::kZisLocationCount; ++i) {
        IOTracker iot(IOTracker::READ);
        UINT16 zisLd = 0;
        UINT32 zisRegion = 0;
        // A location that cannot be fetched is passed over without an error. Region 0 is excluded
        // as a match, so a location whose region is 0 does not claim region 0 of the disk.
        if (pack->getZMInfo(i, zisLd, zisRegion, iot).ok() && zisLd == ld && zisRegion != 0 && zisRegion == region) {
            ownerMask = RegionManager::kOwnerZoneManager;
            return StatusCode::Success;
        }
    }
    const UINT32 areas = pack->getDPMMetaDataCount(ld);
    if (areas == 0) {
        TRACE(RMTraceErrorFlow) << errorPlace() << "<<<< RM::getRegionOwner: " << ld
                                << "Bad disk. DPM seems to have no metadata for it!" << std::endl;
        return StatusCode::RM_NoDPMMetaData;
    }
    // From 2 to 10 areas are accepted. Other counts fail the query instead of yielding an owner
    // mask built on doubtful metadata.
    if (areas < 2 || areas > 10) {
        TRACE(RMTraceErrorFlow) << errorPlace() << "<<<< RM::getRegionOwner: " << ld
                                << "Bad disk. DPM seems to have bad metadata count!" << std::endl;
        return StatusCode::RM_NoDPMMetaData;
    }
    const rMMDHeader& header = *map.header;
    const UINT32 regionBytes = header.regionSize.Get() * kSectorSize;
    const UINT32 padding = header.regionPadding;
    UINT32 mapped = 0;
    UINT32 offset = 0;
    // Each area is known by its address, so it is mapped back to a region number before the
    // comparison. One that cannot be mapped fails the whole query, even if a later area would have
    // matched.
    for (UINT16 k = 0; k < areas; ++k) {
        IOTracker iot(IOTracker::READ);
        UINT32 lba = 0;
        UINT32 count = 0;
        if (pack->getDPMMetaDataLBA(ld, k, lba, count, iot).failed()) {
            TRACE(RMTraceErrorFlow) << errorPlace() << "<<<< RM::getRegionOwner: " << ld
                                    << "Bad disk. DPM seems to be confused about its metadata for the disk!"
                                    << std::endl;
            return StatusCode::BadMetadata;
        }
        if (RegionManager::MapLBAToRegion(regionBytes, padding, header.capacity, lba, mapped, offset).failed()) {
            TRACE(RMTraceErrorFlow)
                << errorPlace() << "<<<< RM::getRegionOwner: " << ld
                << "Bad disk. RM seems to be confused about its metadata for the disk when checking DPM's "
                   "metadata locations!"
                << std::endl;
            return StatusCode::RM_MetaDataBad;
        }
        if (mapped == region) {
            // Added with |= and followed by a break, not a return: the same region may also hold a
            // region-metadata copy, and the mask then carries both bits.
            ownerMask |= RegionManager::kOwnerDiskPackManager;
            break;
        }
    }
    // The two region-metadata copies are checked alike; `which` just names the copy in the error
    // trace.
    const struct {
        UINT32 lba;
        const char* which;
    } copies[] = {{map.mdLBA0, "first"}, {map.mdLBA1, "second"}};
    for (const auto& copy : copies) {
        if (RegionManager::MapLBAToRegion(regionBytes, padding, header.capacity, copy.lba, mapped, offset).failed()) {
            TRACE(RMTraceErrorFlow) << errorPlace() << "<<<< RM::getRegionOwner: " << ld
                                    << "Bad disk. RM seems to be confused about its metadata for " << copy.which
                                    << " RM area on the disk!" << std::endl;
            return StatusCode::RM_MetaDataBad;
        }
        if (mapped == region) {
            // A match here leaves `finished` set, so the page cache is not asked. A match on a
            // disk pack manager area alone does go on to that question.
            ownerMask |= RegionManager::kOwnerRegionManager;
            return StatusCode::Success;
        }
    }
    // Reached with the mask at 0 or with the disk pack manager's bit alone.
    finished = false;
    return StatusCode::Success;
}

} // namespace

StatusCode RegionManager::getRegionOwner(UINT16 ld, UINT32 region, UINT8& ownerMask)
{
    ownerMask = 0;
    TRACE(RMTraceErrorFlow) << "RM::getRegionOnwer: LD = " << ld << " region = " << region << std::endl;
    {
        // The lock covers just this inner scope. `map` must not be used after it, and OwnsRegion
        // below is called with the lock released.
        ExtendingLockObject::SharedLockInstance hold(&mLdMapLock);
        const LogicalDiskMap* map = FindLogicalDisk(ld);
        if (map == nullptr) {
            TRACE(RMTraceErrorFlow) << "RM::getRegionOwner: LD=" << ld << " is not present" << std::endl;
            return StatusCode::DiskNotPresent;
        }
        bool finished = false;
        const StatusCode status = MetadataOwnerOf(*map, ld, region, ownerMask, finished);
        if (finished) {
            return status;
        }
    }
    // The page cache's bit joins one that is already set, so a region in a disk pack manager area
    // can report two owners. The zone manager is the fallback: a region that nobody else claims is
    // reported as its own, whether or not a zone uses it.
    if (BFCPackProduction::GetInstance()->OwnsRegion(ld, region)) {
        ownerMask |= kOwnerPageCache;
    } else if (ownerMask == 0) {
        ownerMask = kOwnerZoneManager;
    }
    TRACE(RMTraceErrorFlow) << "<<<< RM::getRegionOwner: " << ld << " owner = " << std::hex << unsigned{ownerMask}
                            << std::dec << std::endl;
    return StatusCode::Success;
}

namespace {

// ---- What the scans share ----

constexpr UINT32 kMaxPackCount = 100;
// The limits from here to kMaxZoneCount bound what a scan keeps in memory, whatever the disks
// contain. A full table prints one notice and further entries are dropped, while the scan goes on.
constexpr UINT32 kMaxZisCount = 20;
constexpr UINT32 kMaxZoneCount = 300;
constexpr UINT32 kZ0ITSlots = 24;
constexpr UINT32 kOwnerKinds = 6;

// The version and generation of the newest blocks seen of one thing.
struct Newest {
    bool set = false;
    UINT32 version = 0;
    UINT64 generation = 0;

    // A block replaces the state when nothing is stored, when it is of
    // version 2 over a version-1 state, or of the same version with a
    // greater generation.
    bool IsOlderThan(UINT32 blockVersion, UINT64 blockGeneration) const
    {
        if (!set) {
            return true;
        }
        // A version-1 state at generation 50 gives way to a version-2 block of generation 3,
        // because generations are not compared across these versions. The reverse does not happen:
        // a version-1 block of generation 60 leaves that state alone.
        if (blockVersion == RecoveryBlock::kVersion && version == 1) {
            return true;
        }
        // An equal generation is not newer. Such a block belongs to the set already being
        // collected, and callers recognize it with Is() after this test.
        return blockVersion == version && blockGeneration > generation;
    }
    bool Is(UINT32 blockVersion, UINT64 blockGeneration) const
    {
        return set && blockVersion == version && blockGeneration == generation;
    }
    void Take(UINT32 blockVersion, UINT64 blockGeneration)
    {
        set = true;
        version = blockVersion;
        generation = blockGeneration;
    }
};

UINT64 GenerationOf(const RecoveryBlock& block) { return block.zis.recoveryGeneration.Get(); }

DiskPackId PackIdOf(const RecoveryBlock& block)
{
    return DiskPackId(block.diskPackId[0].Get(), block.diskPackId[1].Get());
}

// The region a block found at `lba` follows, by the block's own region size.
UINT32 RegionOf(const RecoveryBlock& block, UINT64 lba, UINT32 padding)
{
    // With 44728320-byte regions and a padding of 8, the stride is 87368 sectors. The first block
    // position, 87360, gives region 0, and the next, 174728, gives region 1. The division counts
    // regions from sector 0 of the disk.
    const UINT64 stride = padding + block.regionSize.Get() / kSectorSize;
    // A record may hold a region size below one sector, which with no padding makes the stride 0;
    // region 0 is returned then instead of dividing by it.
    return stride == 0 ? 0 : static_cast<UINT32>(lba / stride);
}

const char* OwnerName(UINT32 owner)
{
    // Indexed by the owner number stored on disk, so the order has to follow the Ownership values.
    // Numbers from kOwnerKinds up are answered with "Unknown", since the value comes from the disk
    // and may be anything.
    static const char* const names[kOwnerKinds] = {"None", "Z0IT", "CATM", "CM", "BFC", "CMBitmap"};
    return owner < kOwnerKinds ? names[owner] : "Unknown";
}

bool BlockIsValid(const RecoveryBlock& block)
{
    // The cheap tests come first, so the checksum is not computed for positions without a
    // signature. A zero checksum is refused by itself because it marks a freed block.
    return block.signature.Get() == RecoveryBlock::kSignature && block.crc.Get() != 0 &&
           block.crc.Get() == RecordCRC(block);
}

// Reads every region's block position of every present disk and hands the
// scanner each (`Examine`: logical disk, LBA, the 4096 bytes there); one
// window of `windowBytes` covers several positions when the regions are
// that small. A window that would pass the disk's end (or its first
// twentieth) is not read. Returns the status of the last disk operation
// (LastStatusCode without any disk).
template <typename Scanner>
StatusCode ScanDisks(const char* scanName, UINT32 regionBytes, UINT32 padding, UINT32 windowBytes, bool twentieth,
                     Scanner& scanner)
{
    // The scanner supplies StartDisk, CountRead, Examine and EndDisk. They are called in that
    // order for each disk, with CountRead once per window and Examine once per position in it. An
    // error leaves at once, so EndDisk is not called for the disk that failed and later disks are
    // not visited.
    DiskPackManager* pack = DiskPackManager::GetInstance();
    std::vector<UINT16> disks;
    {
        IOTracker iot(IOTracker::READ);
        (void)pack->getPresentDiskList(disks, iot);
    }
    std::vector<UINT8> bytes(windowBytes);
    DataBuffer buffer{windowBytes, bytes.data()};
    // Distance in sectors between two neighbouring block positions: one region and its padding.
    const UINT64 stride = regionBytes / kSectorSize + padding;
    if (stride == 0) {
        // Region size and padding 0 would read the same place for ever.
        TRACE(RMTraceErrorFlow) << "RM::" << scanName << ": Region size and padding are both 0" << std::endl;
        return StatusCode::InternalError;
    }
    StatusCode status = StatusCode::LastStatusCode;
    for (UINT16 ld : disks) {
        IOTracker iot(IOTracker::READ);
        UINT64 capacity = 0;
        status = pack->getCapacity(ld, &capacity, iot);
        if (status.failed()) {
            TRACE(RMTraceErrorFlow) << "RM::" << scanName << ": Error getting disk capacity" << std::endl;
            return status;
        }
        // For a disk of 1000000 sectors the shortened scan stops at sector 50000. With 128-sector
        // windows laid end to end from sector 0 that makes 390 reads.
        const UINT64 limit = twentieth ? capacity / 20 : capacity;
        scanner.StartDisk(ld);
        // The first position is right behind region 0, where LocateBlock places that region's
        // block. The loop has no step of its own; `lba` moves on in the inner loop, once per
        // position examined.
        for (UINT64 lba = regionBytes / kSectorSize; lba + windowBytes / kSectorSize <= limit;) {
            DataWindow window(windowBytes, 0, windowBytes);
            status = pack->readData(ld, window, lba, iot);
            if (status.failed()) {
                TRACE(RMTraceErrorFlow) << "RM::" << scanName << ": Error reading from disk" << std::endl;
                return status;
            }
            (void)window.Read(buffer);
            scanner.CountRead();
            // A 4096-byte window holds one position, and `lba` jumps a whole stride. With region
            // size 0, padding 8 and a 65536-byte window, 16 positions of 8 sectors each advance it
            // by 128 sectors, exactly to the end of the window.
            for (UINT32 step = 0; step < windowBytes / kScanStep; ++step) {
                scanner.Examine(ld, lba, bytes.data() + step * kScanStep);
                lba += stride;
            }
        }
        scanner.EndDisk();
    }
    return status;
}

// ---- findRecoveryBlocks ----

struct Z0ITState {
    // The slots below hold blocks of this version and generation alone; when a newer one turns up,
    // the whole state is started afresh.
    Newest newest;
    UINT32 redundancyType = 0;
    UINT32 flags = 0;
    // `arrayIndex` is kept beside the region because the slot's position is the index modulo
    // kZ0ITSlots, and the original index cannot be told from the position.
    struct Slot {
        bool filled = false;
        UINT32 arrayIndex = 0;
        UINT32 region = 0;
    } slots[kZ0ITSlots];
};

// What was found of one disk pack on the disk being scanned. The totals count blocks of any
// generation; just the Z0IT state is narrowed to the newest.
struct PackBlocks {
    DiskPackId id;
    UINT32 valid = 0;
    UINT32 version2 = 0;
    struct Zis {
        UINT32 region;
        UINT64 generation;
        // False for version-1 blocks, whose generation is printed as N/A.
        bool hasGeneration;
    };
    std::vector<Zis> zis;
    bool zisFull = false;
    UINT32 zone = 0;
    // The extra last element collects owner numbers outside the known kinds.
    UINT32 owners[kOwnerKinds + 1] = {};
    UINT32 ris = 0;
    Z0ITState z0it;
};

struct DiskCounts {
    // Counts read windows. In the linear mode one window covers 16 positions, so this is then
    // smaller than the number of positions examined.
    UINT32 reads = 0;
    UINT32 valid = 0;
    UINT32 version2 = 0;
    UINT32 unsupported = 0;
    UINT32 freed = 0;
    UINT32 invalid = 0;
};

// Prints its results disk by disk: counters and pack table start empty on each disk, so a pack
// spread over several disks is listed once under each. The running count of candidates is the one
// thing carried through the whole scan.
class RecoveryBlockFinder {
public:
    RecoveryBlockFinder(UINT32 padding, bool verbose, std::ostream& os) : mPadding(padding), mVerbose(verbose), mOs(os)
    {
    }

    void StartDisk(UINT16 ld)
    {
        mOs << std::endl << "Searching for RecoveryBlocks on LD " << ld << "..." << std::endl;
        mCounts = DiskCounts();
        mPacks.clear();
        mPacksFull = false;
    }
    void CountRead() { ++mCounts.reads; }
    void Examine(UINT16 ld, UINT64 lba, const UINT8* bytes);
    void EndDisk() const;

private:
    PackBlocks* PackFor(const DiskPackId& id);
    void EnterBlock(PackBlocks& pack, const RecoveryBlock& block, UINT16 ld, UINT64 lba);
    void EnterZone(PackBlocks& pack, const RecoveryBlock& block, UINT32 region);
    void PrintPack(const PackBlocks& pack) const;

    const UINT32 mPadding;
    const bool mVerbose;
    std::ostream& mOs;
    UINT64 mCandidates = 0;
    DiskCounts mCounts;
    std::vector<PackBlocks> mPacks;
    bool mPacksFull = false;
};

void RecoveryBlockFinder::Examine(UINT16 ld, UINT64 lba, const UINT8* bytes)
{
    if (++mCandidates % 1000000 == 0) {
        mOs << "Checking lba " << lba << std::endl;
    }
    // Copied into a local record, so the scan buffer needs no particular alignment and stays
    // unchanged.
    RecoveryBlock block;
    memcpy(&block, bytes, kRecordBytes);
    // Positions without the signature leave no trace in the counters. "Invalid" therefore means a
    // block that carries the signature but fails its checksum, not just any data in the padding.
    if (block.signature.Get() != RecoveryBlock::kSignature) {
        return;
    }
    if (mVerbose) {
        mOs << "Found possible RecoveryBlock on LD " << ld << " at LBA " << lba << std::endl;
    }
    const UINT32 stored = block.crc.Get();
    const UINT32 computed = RecordCRC(block);
    // Must come before the comparison, as a freed block would otherwise be counted as a failed
    // checksum.
    if (stored == 0) {
        ++mCounts.freed;
        if (mVerbose) {
            mOs << "Checksum zero - block freed" << std::endl << std::endl;
        }
        return;
    }
    if (stored != computed) {
        ++mCounts.invalid;
        if (mVerbose) {
            FormatSaver saver(mOs);
            mOs << "Checksum validation FAILED (expected = " << std::hex << stored << ", actual = " << computed << ")"
                << std::endl
                << std::endl;
        }
        return;
    }
    // Counted before the version is tested, so blocks of unsupported versions are part of the
    // valid total too. They are not entered into a pack, so the packs' totals can add up to less.
    ++mCounts.valid;
    const UINT32 version = block.version.Get();
    if (version == RecoveryBlock::kVersion) {
        ++mCounts.version2;
    }
    if (mVerbose) {
        mOs << "Checksum validation PASSED" << std::endl;
    }
    if (version != 1 && version != RecoveryBlock::kVersion) {
        ++mCounts.unsupported;
        if (mVerbose) {
            mOs << "Unsupported RecoveryBlock version number = " << version << std::endl << std::endl;
        }
        return;
    }
    // The pointer leads into mPacks, and a later PackFor that appends may move the entries. It is
    // used at once and not kept.
    if (PackBlocks* pack = PackFor(PackIdOf(block)); pack != nullptr) {
        EnterBlock(*pack, block, ld, lba);
    }
    if (mVerbose) {
        mOs << std::endl;
    }
}

// The pack's entry, appended when new; null once the table is full.
PackBlocks* RecoveryBlockFinder::PackFor(const DiskPackId& id)
{
    for (PackBlocks& pack : mPacks) {
        if (pack.id == id) {
            return &pack;
        }
    }
    if (mPacks.size() == kMaxPackCount) {
        if (!mPacksFull) {
            mOs << "Disk pack table full (" << kMaxPackCount << " packs): blocks of further packs not listed"
                << std::endl;
            mPacksFull = true;
        }
        return nullptr;
    }
    mPacks.emplace_back();
    mPacks.back().id = id;
    return &mPacks.back();
}

void RecoveryBlockFinder::EnterBlock(PackBlocks& pack, const RecoveryBlock& block, UINT16 ld, UINT64 lba)
{
    ++pack.valid;
    const UINT32 version = block.version.Get();
    if (version == RecoveryBlock::kVersion) {
        ++pack.version2;
    }
    // Uses the region size stored in the block, not the one the scan was started with, so the
    // number can be right even when the scan's stride was chosen differently.
    const UINT32 region = RegionOf(block, lba, mPadding);
    if (mVerbose) {
        mOs << "RecoveryBlock (version " << version << "):" << std::endl
            << " DiskPackId                : " << pack.id << std::endl
            << " LogicalDisk               : " << ld << std::endl
            << " RegionSize                : " << block.regionSize.Get() << std::endl
            << " RegionNumber(calculated)  : " << region << std::endl;
    }
    switch (block.regionType.Get()) {
    case RecoveryBlock::ZIS:
        if (mVerbose) {
            mOs << " Region Type               : "
                << "ZIS" << std::endl;
        }
        // The summary prints the size of this list as the ZIS count, so that figure stops at
        // kMaxZisCount, while the zone and RIS counts go on.
        if (pack.zis.size() < kMaxZisCount) {
            pack.zis.push_back({region, GenerationOf(block), version != 1});
        } else if (!pack.zisFull) {
            mOs << "ZIS table of disk pack Id " << pack.id << " full (" << kMaxZisCount
                << " blocks): further ZIS blocks not listed" << std::endl;
            pack.zisFull = true;
        }
        break;
    case RecoveryBlock::ZONE:
        EnterZone(pack, block, region);
        break;
    case RecoveryBlock::RIS:
        ++pack.ris;
        if (mVerbose) {
            mOs << " Region Type               : "
                << "RIS" << std::endl
                << "  Next Metadata Region#    : " << block.ris.nextMetadataRegion.Get() << std::endl
                << "  Next Userdata Region#    : " << block.ris.nextUserDataRegion.Get() << std::endl;
        }
        break;
    // A block of another region type stays in the pack's valid total and appears under no type.
    default:
        break;
    }
}

void RecoveryBlockFinder::EnterZone(PackBlocks& pack, const RecoveryBlock& block, UINT32 region)
{
    ++pack.zone;
    const RecoveryBlock::_ZISRecovery& zis = block.zis;
    const UINT32 owner = zis.zoneOwner.owner.Get();
    // An owner number of 9 is cut to 6, the extra element, which keeps the index inside the array.
    ++pack.owners[std::min(owner, kOwnerKinds)];
    const UINT32 type = zis.redundancyType.Get();
    if (mVerbose) {
        mOs << " Region Type               : "
            << "ZONE" << std::endl
            << "  ZoneNumber               : " << zis.zoneNumber.Get() << std::endl
            << "  ArrayIndex               : " << zis.arrayIndex.Get() << std::endl
            << "  ZoneFlags                : "
            << "not decoded yet" << std::endl
            << "  RedundancyType           : ";
        zoneRecordText().RedundancyType(mOs, type) << std::endl;
        mOs << "  RecoveryGen#             : " << GenerationOf(block) << std::endl
            << "  ZoneOwner                : " << OwnerName(owner) << std::endl;
        const UINT32 index = zis.zoneOwner.words[0].Get();
        if (owner == Ownership::Z0IT) {
            mOs << "   Z0IT Blob : Index#      : " << index << std::endl;
        } else if (owner == Ownership::CATM) {
            mOs << "   CATM Blob : Index#      : " << index << std::endl
                << "   CATM Blob : LUN#        : " << zis.zoneOwner.words[1].Get() << std::endl;
        } else if (owner == Ownership::CMBitmap) {
            mOs << "   CMBitmap Blob : Index#  : " << index << std::endl;
        }
    }
    // From here on the newest set of Z0IT regions is collected, which the other owners do not
    // need.
    if (owner != Ownership::Z0IT) {
        return;
    }
    Z0ITState& state = pack.z0it;
    const UINT32 version = block.version.Get();
    const UINT64 generation = GenerationOf(block);
    if (state.newest.IsOlderThan(version, generation)) {
        // Clears the slots together with the old generation. Without this the list would mix
        // regions of two generations whenever the older blocks were met first.
        state = Z0ITState();
        state.newest.Take(version, generation);
        state.redundancyType = type;
        state.flags = zis.zoneFlags.Get();
    }
    const UINT32 arrayIndex = zis.arrayIndex.Get();
    // Blocks of older generations stop here, so the result does not depend on the order in which
    // they are found. For the self-mirrored type, indexes from kZ0ITSlots up are left out too, so
    // they cannot overwrite the lower ones.
    if (!state.newest.Is(version, generation) || (type == kZoneSelfMirroredType && arrayIndex >= kZ0ITSlots)) {
        return;
    }
    // For the other types a higher index wraps around: 26 lands in slot 26 % 24 = 2 and replaces
    // what was there.
    state.slots[arrayIndex % kZ0ITSlots] = {true, arrayIndex, region};
}

void RecoveryBlockFinder::EndDisk() const
{
    mOs << "Regions: " << mCounts.reads << "; blocks - valid: " << mCounts.valid << " (v2: " << mCounts.version2
        << "; unsupported: " << mCounts.unsupported << "); freed: " << mCounts.freed << "; invalid: " << mCounts.invalid
        << std::endl
        << "Disk Pack Ids: " << mPacks.size() << std::endl;
    for (const PackBlocks& pack : mPacks) {
        PrintPack(pack);
    }
}

void RecoveryBlockFinder::PrintPack(const PackBlocks& pack) const
{
    mOs << std::endl
        << "Recovery blocks for disk pack Id " << pack.id << ": " << std::endl
        << " Valid blocks: " << pack.valid << " (version 2: " << pack.version2 << ")" << std::endl
        << "  Type ZIS: " << pack.zis.size();
    if (!pack.zis.empty()) {
        mOs << " @ regionNumber|recoveryGeneration: " << std::endl << "   ";
        for (const PackBlocks::Zis& zis : pack.zis) {
            mOs << zis.region << "|";
            if (zis.hasGeneration) {
                mOs << zis.generation << " ";
            } else {
                mOs << "N/A ";
            }
        }
    }
    mOs << std::endl << "  Type ZONE: " << pack.zone << std::endl;
    mOs << "   Owner Z0IT: " << pack.owners[Ownership::Z0IT] << std::endl;
    const Z0ITState& z0it = pack.z0it;
    if (pack.owners[Ownership::Z0IT] != 0) {
        mOs << "    Z0IT regions with latest recovery generation (" << z0it.newest.generation << ") and version ("
            << z0it.newest.version << "): " << std::endl
            << "     zone type: ";
        zoneRecordText().RedundancyType(mOs, z0it.redundancyType);
        {
            FormatSaver saver(mOs);
            mOs << "; flags: 0x" << std::hex << std::setw(8) << std::setfill('0') << z0it.flags;
        }
        for (UINT32 slot = 0; slot < kZ0ITSlots; ++slot) {
            if (slot % 6 == 0) {
                mOs << std::endl << "     ";
            }
            // Empty slots print nothing, so a missing region shows as an absent index in the list.
            if (z0it.slots[slot].filled) {
                mOs << z0it.slots[slot].arrayIndex << ":" << z0it.slots[slot].region << " ";
            }
        }
        mOs << std::endl;
    }
    mOs << "   Owner CMBitmap: " << pack.owners[Ownership::CMBitmap] << std::endl
        << "   Owner CATM: " << pack.owners[Ownership::CATM] << std::endl
        << "   Owner CM: " << pack.owners[Ownership::CM] << std::endl
        << "   Owner BFC: " << pack.owners[Ownership::BFC] << std::endl
        << "   Owner None: " << pack.owners[Ownership::None] << std::endl
        << "   Owner Unknown: " << pack.owners[kOwnerKinds] << std::endl;
    if (pack.ris != 0) {
        mOs << "  Type RIS: " << pack.ris << std::endl;
    }
}

// ---- scanRecoveryBlocks ----

struct MetadataZone {
    // Key of the record. It is meaningful just for the first mZoneCount records; in the rest it is
    // still the default 0.
    UINT32 zone = 0;
    Newest newest;
    UINT32 owner = 0;
    UINT32 ownerIndex = 0;
    UINT32 lun = 0;
    RecoveredZone entry;
};

// Gathers one pack's metadata zones over all disks. Unlike RecoveryBlockFinder it keeps its
// records from disk to disk, because the regions of one zone may lie on several, and so the zones
// are printed once after the scan.
class MetadataZoneFinder {
public:
    MetadataZoneFinder(const DiskPackId& id, UINT32 padding, std::ostream& os) : mId(id), mPadding(padding), mOs(os) {}

    // The records' room; false when memory runs out.
    bool Allocate()
    {
        // The whole table is allocated here, and an allocation failure gives null instead of an
        // exception. It must succeed before the scan, since RecordFor writes into the table
        // without testing the pointer.
        mZones.reset(new (std::nothrow) MetadataZone[kMaxZoneCount]);
        return mZones != nullptr;
    }
    void StartDisk(UINT16 ld)
    {
        mOs << " Searching LD " << ld << "..." << std::endl;
        mOnDisk = 0;
    }
    void CountRead() {}
    void EndDisk() const { mOs << "  Found: " << mOnDisk << std::endl; }
    void Examine(UINT16 ld, UINT64 lba, const UINT8* bytes);
    void Print() const;

private:
    MetadataZone* RecordFor(UINT32 zone);

    const DiskPackId mId;
    const UINT32 mPadding;
    std::ostream& mOs;
    std::unique_ptr<MetadataZone[]> mZones;
    UINT32 mZoneCount = 0;
    bool mZonesFull = false;
    UINT32 mOnDisk = 0;
    UINT32 mTotal = 0;
};

void MetadataZoneFinder::Examine(UINT16 ld, UINT64 lba, const UINT8* bytes)
{
    RecoveryBlock block;
    memcpy(&block, bytes, kRecordBytes);
    const RecoveryBlock::_ZISRecovery& zis = block.zis;
    // The checksum is verified before the other fields decide anything. Freed blocks, other packs,
    // other region types and zones without the metadata flag are dropped silently and not counted.
    if (!BlockIsValid(block) || PackIdOf(block) != mId || block.regionType.Get() != RecoveryBlock::ZONE ||
        (zis.zoneFlags.Get() & kZoneMetadataFlag) == 0) {
        return;
    }
    // Both totals count matching blocks of any generation, including those of zones that no longer
    // fit into the table.
    ++mOnDisk;
    ++mTotal;
    MetadataZone* record = RecordFor(zis.zoneNumber.Get());
    if (record == nullptr) {
        return;
    }
    const UINT32 version = block.version.Get();
    const UINT64 generation = GenerationOf(block);
    if (record->newest.IsOlderThan(version, generation)) {
        record->newest.Take(version, generation);
        record->owner = zis.zoneOwner.owner.Get();
        record->ownerIndex = zis.zoneOwner.words[0].Get();
        record->lun = zis.zoneOwner.words[1].Get();
        // Forgets the regions collected for the older generation, so that a slot the newer one has
        // not filled does not keep an outdated disk and region.
        record->entry = RecoveredZone();
        record->entry.zone = zis.zoneNumber.Get();
        record->entry.redundancyType = zis.redundancyType.Get();
        record->entry.flags = zis.zoneFlags.Get();
        record->entry.stripeBlockSize = zis.stripeBlockSize.Get();
    }
    const UINT32 arrayIndex = zis.arrayIndex.Get();
    // The bound protects the two arrays, as the index is whatever the block holds. If two blocks
    // share version, generation and index, the one found later wins.
    if (record->newest.Is(version, generation) && arrayIndex < kZoneRegionSlots) {
        record->entry.logicalDisk[arrayIndex] = ld;
        record->entry.region[arrayIndex] = RegionOf(block, lba, mPadding);
    }
}

// The zone's record, appended when new; null once the table is full.
MetadataZone* MetadataZoneFinder::RecordFor(UINT32 zone)
{
    // Searches just the records in use; otherwise the default zone 0 of an unused record would
    // pass for the real zone 0.
    for (UINT32 i = 0; i < mZoneCount; ++i) {
        if (mZones[i].zone == zone) {
            return &mZones[i];
        }
    }
    if (mZoneCount == kMaxZoneCount) {
        if (!mZonesFull) {
            mOs << "Metadata zone table full (" << kMaxZoneCount << " zones): further zones not listed" << std::endl;
            mZonesFull = true;
        }
        return nullptr;
    }
    mZones[mZoneCount].zone = zone;
    return &mZones[mZoneCount++];
}

void MetadataZoneFinder::Print() const
{
    mOs << "Total regions: " << mTotal << std::endl << "Metadata zones: " << mZoneCount << std::endl;
    for (UINT32 i = 0; i < mZoneCount; ++i) {
        const MetadataZone& record = mZones[i];
        mOs << "Zone: " << record.zone << "; recovery version: " << record.newest.version
            << "; generation: " << record.newest.generation << "; owner: ";
        // The owners listed by name carry an index, and CATM a LUN as well; the others, unknown
        // numbers included, go through OwnerName.
        switch (record.owner) {
        case Ownership::None:
            mOs << "None";
            break;
        case Ownership::Z0IT:
            mOs << "Z0IT (Index: " << record.ownerIndex << ")";
            break;
        case Ownership::CATM:
            mOs << "CATM (Index: " << record.ownerIndex << "; LUN: " << record.lun << ")";
            break;
        case Ownership::CMBitmap:
            mOs << "CMBitmap (Index: " << record.ownerIndex << ")";
            break;
        default:
            mOs << OwnerName(record.owner);
            break;
        }
        mOs << std::endl;
        zoneRecordText().Zone(mOs, record.entry) << std::endl;
    }
    mOs << "Done." << std::endl;
}

} // namespace

StatusCode RegionManager::FindRecoveryBlocks(UINT32 regionSizeBytes, UINT32 padding, bool verbose, std::ostream& os)
{
    TRACE(RMTraceVrbmFlow) << ">>>> RegionManager::FindRecoveryBlocks" << std::endl;
    RecoveryBlockFinder finder(padding, verbose, os);
    // Regions of a sector or less: the linear mode over the first twentieth.
    const UINT32 window = regionSizeBytes == 0 ? 65536 : kScanStep;
    // A region size of 0 starts at sector 0 and reads 65536-byte windows; a size from 1 byte up to
    // one sector also stops at the first twentieth but keeps the 4096-byte window.
    return ScanDisks("FindRecoveryBlocks", regionSizeBytes, padding, window, regionSizeBytes <= kSectorSize, finder);
}

StatusCode RegionManager::FindMetadataZones(UINT32 regionSizeBytes, UINT32 padding, const DiskPackId& packId, bool,
                                            std::ostream& os)
{
    TRACE(RMTraceVrbmFlow) << ">>>> RegionManager::FindMetadataZones" << std::endl;
    MetadataZoneFinder finder(packId, padding, os);
    if (!finder.Allocate()) {
        TRACE(RMTraceErrorFlow) << "RM::FindMetadataZones: Error allocating memory" << std::endl;
        return StatusCode::LastStatusCode;
    }
    os << "Scanning for metadata zone RecoveryBlocks with disk pack Id " << packId << std::endl;
    const StatusCode status = ScanDisks("FindMetadataZones", regionSizeBytes, padding, kScanStep, false, finder);
    // Printed even when the scan failed, so the zones found before the error are still shown; the
    // status tells the caller that the list may be incomplete.
    finder.Print();
    return status;
}

namespace {

// An unsigned number in decimal, octal after a leading 0 or hexadecimal
// after "0x", with nothing after it.
bool ParseNumber(const char* text, unsigned long long& value, int base = 0)
{
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would make
    // a good number look bad.
    errno = 0;
    value = strtoull(text, &end, base);
    // `end != text` refuses an empty text, and the test for the terminator refuses trailing
    // characters such as in "12k". With base 0, "010" is 8 and "0x10" is 16.
    return end != text && *end == '\0' && errno == 0;
}

int findRecoveryBlocksCommand(int argc, char** argv, std::ostream& out)
{
    UINT32 regionBytes = kDefaultScanRegionBytes;
    UINT32 padding = kDefaultScanPadding;
    bool verbose = false;
    // The first argument is either "verbose" or the region size. Text that is neither is ignored
    // and the default stays, which the lines printed before the scan make visible.
    if (argc > 1) {
        unsigned long long value = 0;
        if (strcmp(argv[1], "verbose") == 0) {
            verbose = true;
        } else if (ParseNumber(argv[1], value)) {
            regionBytes = static_cast<UINT32>(value);
        }
    }
    // Looked at just when there are exactly two arguments. As the place decides the meaning,
    // "verbose 16" scans verbosely with a padding of 16 sectors and the default region size.
    if (argc == 3) {
        unsigned long long value = 0;
        if (strcmp(argv[2], "verbose") == 0) {
            verbose = true;
        } else if (ParseNumber(argv[2], value)) {
            padding = static_cast<UINT32>(value);
        }
    }
    out << "Limiting search to the end of Regions of size " << regionBytes << std::endl
        << "Setting inter-Region padding to " << padding << " sectors" << std::endl;
    const StatusCode status = RegionManager::GetInstance()->FindRecoveryBlocks(regionBytes, padding, verbose, out);
    return status.ok() ? 0 : -1;
}

int scanRecoveryBlocksCommand(int argc, char** argv, std::ostream& out)
{
    if (argc < 2) {
        return -1;
    }
    unsigned long long id = 0;
    // Read as hexadecimal with or without "0x". Zero is refused along with text that is not a
    // number, so 0 cannot be used as an id to search for.
    if (!ParseNumber(argv[1], id, 16) || id == 0) {
        out << "Disk pack Id must be specified." << std::endl;
        return -1;
    }
    const bool verbose = argc > 2 && strcmp(argv[2], "verbose") == 0;
    const StatusCode status = RegionManager::GetInstance()->FindMetadataZones(
        kDefaultScanRegionBytes, kDefaultScanPadding, DiskPackId::FromValue(id), verbose, out);
    return status.ok() ? 0 : -1;
}

ConsoleCommand findRecoveryBlocksCmd("findRecoveryBlocks",
                                     "Scans all available disks looking for RecoveryBlocks, optionally specify a "
                                     "RegionSize, padding sectors and 'verbose' to list all recovery blocks",
                                     findRecoveryBlocksCommand, "", false);
ConsoleCommand scanRecoveryBlocksCmd("scanRecoveryBlocks",
                                     "Scans RecoveryBlocks on all available disks looking for the latest regions "
                                     "that make up the metadata zones for a specified disk pack Id; 'verbose' "
                                     "option.",
                                     scanRecoveryBlocksCommand, "", false);

} // namespace
