// Reading a disk's DIS copies: the scan of one range for its newest valid
// record, and the examination of one disk, which settles its three ranges.
// The lines of a disk's ranges, scans and examination end with '\n', not
// std::endl: the examination writes them out together, one console write a
// disk.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <sstream>
#include <vector>

#include "ixo/diskmanager/DiskInterface.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DisBlocks.h"
#include "ixo/diskpack/DiskPackEvents.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/DiskPackRegions.h"
#include "ixo/diskpack/DiskPackTrace.h"
#include "ixo/foundation/BoundedCopy.h"
#include "ixo/foundation/TimeDumper.h"

namespace {

constexpr UINT32 kFindDisInRangePoint = 0;
constexpr UINT32 kLastLayoutWithoutExtension = disblock::kFirstLayoutWithExtension - 1;

// What a sector holds.
enum class Verdict { Rejected, Newer, Valid };

// The checks of one read sector, its words decoded into `dis` and, for a
// valid record, its local part and extension into `record`.
class SectorCheck {
public:
    SectorCheck(const UINT8* block, UINT32 lba, UINT16 slot) : mBlock(block), mLba(lba), mSlot(slot) {}

    // Whether the block carries the record signature in either format; only
    // then is a record object worth making for `check`.
    bool isSigned() const;
    Verdict check(DIS& dis, DIS::LogicalDiskContainer& record) const;

private:
    bool globalValid(const DIS& dis) const;
    bool localValid(const DIS& dis, DIS::LogicalDiskContainer& record) const;
    bool extensionValid(DIS& dis, DIS::LogicalDiskContainer& record) const;

    const UINT8* mBlock;
    UINT32 mLba;
    UINT16 mSlot;
};

bool SectorCheck::isSigned() const
{
    TRACE(dpmTraceVrbhFlow) << "DPM::findDisInRange: " << (disblock::isCurrentFormat(mBlock) ? "new" : "legacy")
                            << " DIS" << '\n';
    const UINT32 sig0 = disblock::globalSignature(mBlock);
    if (sig0 != DIS::kGlobalSignature) {
        TRACE(dpmTraceVrbhFlow) << "DPM::findDisInRange: LBA " << mLba << " not a DIS, sig0 = " << sig0 << '\n';
        return false;
    }
    return true;
}

Verdict SectorCheck::check(DIS& dis, DIS::LogicalDiskContainer& record) const
{
    disblock::readGlobal(mBlock, dis);
    if (!globalValid(dis)) {
        return Verdict::Rejected;
    }
    if (dis.version > DIS::kDisVersion) {
        TRACE(dpmTraceVrblFlow) << "DPM::findDisInRange: UNKNOWN DIS at LBA 0x" << std::hex << mLba << ", sig0 = 0x"
                                << DIS::kGlobalSignature << ", DIS version = 0x" << dis.version << std::dec << '\n';
        return Verdict::Newer;
    }
    return localValid(dis, record) && extensionValid(dis, record) ? Verdict::Valid : Verdict::Rejected;
}

bool SectorCheck::globalValid(const DIS& dis) const
{
    // Outside these bounds the checksum would wrap or run past the block.
    if (dis.length < disblock::kMinGlobalLength || dis.length > disblock::kMaxGlobalLength) {
        TRACE(dpmTraceVrbhFlow) << "DPM::findDisInRange: LBA " << mLba << " has invalid length " << dis.length << '\n';
        return false;
    }
    if (dis.version > DIS::kDisVersion - 1) {
        const UINT32 computed = disblock::computeGlobalDisChecksum(mBlock, dis.version, dis.length);
        if (computed != dis.checksum) {
            TRACE(dpmTraceVrbhFlow) << "DPM::findDisInRange: global DIS checksum mismatch on DIS at LBA 0x" << std::hex
                                    << mLba << std::dec << " on slot " << mSlot << " mem = 0x" << std::hex << computed
                                    << ", disk = 0x" << dis.checksum << std::dec << '\n';
            return false;
        }
        return true;
    }
    if (dis.version != DIS::kLegacyDisVersion) {
        TRACE(dpmTraceVrbhFlow) << "DPM::findDisInRange: DIS fails sanity, sig0 = 0x" << std::hex
                                << DIS::kGlobalSignature << ", DIS version = 0x" << dis.version << std::dec << '\n';
        return false;
    }
    return true;
}

bool SectorCheck::localValid(const DIS& dis, DIS::LogicalDiskContainer& record) const
{
    disblock::readLocal(mBlock, dis.version, record);
    if (record.sig1 != DIS::kLocalSignature) {
        TRACE(dpmTraceVrbhFlow) << "DPM::findDisInRange: Local DIS fails sanity, sig1 = 0x" << std::hex << record.sig1
                                << std::dec << '\n';
        return false;
    }
    const UINT32 computed = disblock::localChecksum(mBlock, dis.version);
    if (computed != record.checksum) {
        TRACE(dpmTraceVrbhFlow) << "DPM::findDisInRange: checksum mismatch on DIS at LBA 0x" << std::hex << mLba
                                << std::dec << " on slot " << mSlot << " mem = 0x" << std::hex << computed
                                << ", disk = 0x" << record.checksum << std::dec << '\n';
        return false;
    }
    // A number the pack cannot hold would index past the table.
    if (record.ldNum >= DIS::maxLogicalDisks) {
        TRACE(dpmTraceVrbhFlow) << "DPM::findDisInRange: Local DIS fails sanity, ldNum = " << record.ldNum << '\n';
        return false;
    }
    return true;
}

bool SectorCheck::extensionValid(DIS& dis, DIS::LogicalDiskContainer& record) const
{
    if (dis.layout <= kLastLayoutWithoutExtension) {
        boundedCopy(record.expungeReason, record.IsExpunged() ? "UNKNOWN REASON - OLD FIRMWARE" : "NOT EXPUNGED",
                    sizeof record.expungeReason);
        record.extVersion = 1;
        record.extChecksum = 0;
        // The next update writes the extension.
        dis.flags |= DIS::DIS_UPDATE_GLOBAL;
        return true;
    }
    disblock::readExtension(mBlock, dis.version, record);
    if (record.sig3 != DIS::kExtensionSignature) {
        TRACE(dpmTraceVrbhFlow) << "DPM::findDisInRange: DIS fails sanity, sig3 = 0x" << std::hex << record.sig3
                                << std::dec << '\n';
        return false;
    }
    if (disblock::extensionChecksum(mBlock, dis.version) != record.extChecksum) {
        TRACE(dpmTraceVrbhFlow) << "DPM::findDisInRange: checksum mismatch on local DIS extension at LBA 0x" << std::hex
                                << mLba << std::dec << " on slot " << mSlot << '\n';
        return false;
    }
    return true;
}

constexpr UINT32 kRotatingNot = 1;

bool isCacheSlot(UINT16 slot)
{
    const UINT32 type = rtpGetSlotType(slot);
    return type == 2 || type == 3;
}

void traceRanges(const DIS::LogicalDiskContainer& container, UINT64 capacity)
{
    if (capacity % DIS::kDisBlockSectors != 0) {
        TRACE(dpmTraceVrblFlow) << "DPM::discoverDis: Capacity is not 4K-aligned; truncating 3rd copy of DIS to "
                                << container.disLbaEnd[2] - container.disLba[2] << " LBAs." << '\n';
    }
    if (capacity >= (1ULL << 32)) {
        TRACE(dpmTraceVrblFlow) << "DPM::discoverDis: >2TB drive: Setting dislocation to 2TB" << '\n';
    }
    TRACE(dpmTraceVrblFlow) << "DPM::discoverDis: DIS ranges are " << std::hex << "0x" << container.disLba[0] << "-0x"
                            << container.disLbaEnd[0] << "/0x" << container.disLba[1] << "-0x" << container.disLbaEnd[1]
                            << "/0x" << container.disLba[2] << "-0x" << container.disLbaEnd[2] << std::dec << '\n';
}

void traceExamined(const DIS::LogicalDiskContainer& container, UINT64 capacity, const DIS* found)
{
    if (!dpmTraceVrblFlow.IsOn()) {
        return;
    }
    std::ostringstream text;
    text << "DPM::discoverDis: slot " << container.slot << " is 0x" << std::hex << capacity << std::dec << " sectors (";
    SizeDumper(capacity * 512).dump(text, 2);
    text << ")";
    for (const auto& [flag, role] :
         {std::pair{DIS::DIS_FAST_DISK, " FAST-DISK"}, std::pair{DIS::DIS_HARD_CACHE, " HARD-CACHE-DISK"},
          std::pair{DIS::DIS_SOFT_CACHE, " SOFT-CACHE-DISK"}}) {
        if ((container.flags & flag) != 0) {
            text << role;
        }
    }
    text << "\n\t=> Setting DIS LBAs to 0x" << std::hex << container.disLba[0] << "/0x" << container.disLba[1] << "/0x"
         << container.disLba[2] << "\n\t=> ";
    if (found == nullptr) {
        text << "NO DIS";
    } else {
        text << "PackId = " << found->packId << "/0x" << found->generation << std::dec << " [LD #" << container.ldNum
             << "] layout = " << (found->layout >> 16) << "/" << (found->layout & 0xFFFF);
    }
    dpmTraceVrblFlow << text.str() << '\n';
}

void postReadFailure(UINT32 lba, UINT16 slot, StatusCode status)
{
    std::ostringstream text;
    text << "DPM::findDisInRange: Failed to read LBA 0x" << std::hex << lba << std::dec << " from disk in slot " << slot
         << ", " << status;
    postPackEvent(text.str());
}

// The three ranges of every disk read outstanding together, ahead of their
// scans, which then find them in the cache; `filled` runs for each disk in
// turn once its ranges are in.
void preloadRanges(std::span<const UINT16> slots, const DiskPackRegions::RunFilled& filled)
{
    std::vector<DiskLbaRange> ranges;
    ranges.reserve(slots.size() * DIS::kDisRangeCount);
    for (const UINT16 slot : slots) {
        DIS::LogicalDiskContainer places;
        places.PlaceDisRanges(DiskManager::GetInstance()->GetDriveCapacity(slot));
        for (UINT32 range = 0; range < DIS::kDisRangeCount; ++range) {
            ranges.push_back({slot, LbaRange(places.disLba[range], places.disLbaEnd[range] - places.disLba[range])});
        }
    }
    IOTracker iot(IOTracker::READ);
    packRegions().PreloadThroughCache(ranges, iot, filled);
}

bool endsScan(StatusCode status)
{
    return status.value == StatusCode::DiskNotPresent || status.value == StatusCode::DM_DeviceTimeout;
}

// The sectors of one range as the scan sees them: in place in the cache,
// the range looked up whole once, or, only when that fails, read sector by
// sector, so that each failing sector is reported and passed by on its own.
class RangeSectors {
public:
    RangeSectors(UINT16 slot, UINT32 first, UINT32 end, IOTracker& iot)
        : mSlot(slot), mFirst(first), mEnd(end), mIot(iot)
    {
    }

    // Runs `scan` once over the range: while the cache holds it in place,
    // or, when it cannot be read whole, sector by sector.
    void run(const std::function<void()>& scan);
    // Sector `lba` at the front of `block`; when the range could not be read
    // whole, the status of the sector's own read.
    StatusCode read(UINT32 lba, const UINT8*& block);
    // A global part longer than the first sector is checked over every
    // sector it covers (a newer writer's record): those sectors behind it in
    // `block`, from the range and past its end through the cache; false
    // when they cannot be read.
    bool cover(UINT32 lba, const UINT8*& block);

private:
    // Sector `lba` in place, and how many sectors lie together from it.
    const UINT8* inPlace(UINT32 lba, UINT32& together) const;

    UINT16 mSlot;
    UINT32 mFirst;
    UINT32 mEnd;
    IOTracker& mIot;
    DiskPackRegions::SectorRuns mRuns; // empty: sector by sector
    UINT32 mHeldEnd = 0;               // past the sectors in place
    UINT8 mBlock[DIS::kDisBlockBytes];
};

void RangeSectors::run(const std::function<void()>& scan)
{
    const StatusCode status =
        packRegions().VisitThroughCache(mEnd - mFirst, mSlot, mFirst, mIot, [&](DiskPackRegions::SectorRuns runs) {
            size_t bytes = 0;
            for (const std::span<const UINT8> piece : runs) {
                // The disks' threads wrote the sectors on other processors:
                // the first line of each, where the scan looks, is asked for
                // together ahead of it, not one miss after the other.
                for (size_t at = 0; at < piece.size(); at += disblock::kSectorBytes) {
                    __builtin_prefetch(piece.data() + at);
                }
                bytes += piece.size();
            }
            mRuns = runs;
            mHeldEnd = mFirst + static_cast<UINT32>(bytes / disblock::kSectorBytes);
            scan();
            mRuns = {};
        });
    if (status.failed()) {
        scan();
    }
}

const UINT8* RangeSectors::inPlace(UINT32 lba, UINT32& together) const
{
    size_t offset = size_t{lba - mFirst} * disblock::kSectorBytes;
    for (const std::span<const UINT8> piece : mRuns) {
        if (offset < piece.size()) {
            together = static_cast<UINT32>((piece.size() - offset) / disblock::kSectorBytes);
            return piece.data() + offset;
        }
        offset -= piece.size();
    }
    together = 0;
    return nullptr;
}

StatusCode RangeSectors::read(UINT32 lba, const UINT8*& block)
{
    if (!mRuns.empty()) {
        UINT32 together = 0;
        block = inPlace(lba, together);
        return StatusCode::Success;
    }
    block = mBlock;
    return packRegions().ReadThroughCache(mBlock, 1, mSlot, lba, mIot);
}

bool RangeSectors::cover(UINT32 lba, const UINT8*& block)
{
    if (!disblock::isCurrentFormat(block)) {
        return true;
    }
    const UINT32 length = reinterpret_cast<const disblock::Block*>(block)->global.length.Get();
    if (length < disblock::kMinGlobalLength || length > disblock::kMaxGlobalLength) {
        return true; // refused by the length check
    }
    const UINT32 sectors = disblock::sectorsCovered(length);
    if (sectors == 1) {
        return true;
    }
    UINT32 held = 1;
    if (block != mBlock) {
        UINT32 together = 0;
        (void)inPlace(lba, together);
        if (together >= sectors) {
            return true; // all together in place
        }
        // The sectors in place, gathered; those past them (past the units
        // held) are read through the cache.
        held = std::min(sectors, mHeldEnd - lba);
        for (UINT32 done = 0; done < held; done += together) {
            const UINT8* from = inPlace(lba + done, together);
            together = std::min(together, held - done);
            memcpy(mBlock + size_t{done} * disblock::kSectorBytes, from, size_t{together} * disblock::kSectorBytes);
        }
        block = mBlock;
        if (held == sectors) {
            return true;
        }
    }
    const StatusCode status = packRegions().ReadThroughCache(mBlock + size_t{held} * disblock::kSectorBytes,
                                                             sectors - held, mSlot, lba + held, mIot);
    if (status.failed()) {
        TRACE(dpmTraceVrbhFlow) << "DPM::findDisInRange: LBA " << lba << " has invalid length " << length << '\n';
    }
    return status.ok();
}

} // namespace

DIS* DiskPackManager::findDisInRange(DIS::LogicalDiskContainer* container, UINT32 range)
{
    IOTracker iot(IOTracker::READ);
    const UINT16 slot = container->slot;
    const UINT32 first = container->disLba[range];
    const UINT32 end = container->disLbaEnd[range];
    RangeSectors sectors(slot, first, end, iot);
    std::unique_ptr<DIS> best;
    std::unique_ptr<DIS> candidate;
    bool readAny = false;
    bool ended = false;
    sectors.run([&] {
        for (UINT32 lba = first; lba < end; ++lba) {
            mErrorInjection.ioErrorInject(kFindDisInRangePoint, iot);
            const UINT8* block = nullptr;
            const StatusCode status = sectors.read(lba, block);
            if (status.failed()) {
                postReadFailure(lba, slot, status);
                if (endsScan(status)) {
                    ended = true;
                    return;
                }
                continue;
            }
            readAny = true;
            if (!SectorCheck(block, lba, slot).isSigned() || !sectors.cover(lba, block)) {
                continue;
            }
            // A record object is costly: one serves every rejected signed sector.
            if (candidate == nullptr) {
                candidate = std::make_unique<DIS>();
            }
            candidate->flags = 0;
            DIS::LogicalDiskContainer record;
            const Verdict verdict = SectorCheck(block, lba, slot).check(*candidate, record);
            if (verdict == Verdict::Rejected) {
                continue;
            }
            container->disLba[range] = lba;
            if (verdict == Verdict::Newer) {
                // Its local part is not trusted: any later valid record wins.
                container->flags |= DIS::DIS_UNKNOWN;
                container->iteration = 0;
                candidate->flags |= DIS::DIS_UNKNOWN;
                best = std::move(candidate);
                continue;
            }
            if (record.iteration < container->iteration) {
                TRACE(dpmTraceVrblFlow) << "DPM::findDisInRange: Dumping DIS with packID " << candidate->packId
                                        << " iteration = " << record.iteration << '\n';
                continue;
            }
            container->takeRecord(record);
            TRACE(dpmTraceVrblFlow) << "DPM::findDisInRange: Candidate DIS packID " << candidate->packId << "/0x"
                                    << std::hex << candidate->generation << std::dec
                                    << " iteration = " << record.iteration << '\n';
            best = std::move(candidate);
        }
    });
    if (ended) {
        container->flags |= DIS::rangeBadBit(range);
        return nullptr;
    }
    if (!readAny) {
        container->flags |= DIS::rangeBadBit(range);
        TRACE(dpmTraceVrblFlow) << "DPM::findDisInRange: marking range " << range << " BAD" << '\n';
    }
    return best.release();
}

// Reads the three ranges with one container: a later range's copy replaces
// the held one only when it is newer (or of a newer format); each range
// without a current copy, and the range of a replaced one, is marked for
// repair.
DIS* DiskPackManager::readDisRanges(DIS::LogicalDiskContainer& container)
{
    std::unique_ptr<DIS> held;
    UINT32 heldIteration = 0;
    UINT32 heldRange = 0;
    UINT32 bad = 0;
    container.iteration = 0;
    for (UINT32 range = 0; range < DIS::kDisRangeCount; ++range) {
        std::unique_ptr<DIS> found(findDisInRange(&container, range));
        if (found == nullptr) {
            bad |= DIS::badCopyBit(range);
            continue;
        }
        const bool unknown = (container.flags & DIS::DIS_UNKNOWN) != 0;
        if (held != nullptr) {
            if (container.iteration <= heldIteration && !unknown) {
                continue;
            }
            bad |= DIS::badCopyBit(heldRange);
        }
        held = std::move(found);
        heldIteration = container.iteration;
        heldRange = range;
        if (unknown) {
            break;
        }
    }
    if (held == nullptr) {
        container.flags &= ~DIS::DIS_BAD_COPY_MASK;
        return nullptr;
    }
    if (bad != 0 || (container.flags & DIS::DIS_BAD_COPY_MASK) != 0) {
        container.flags |= bad | DIS::DIS_NEEDS_REPAIR;
        held->flags |= DIS::DIS_NEEDS_REPAIR;
    }
    if ((container.flags & DIS::DIS_NEEDS_REPAIR) != 0) {
        // A copy in a range no longer written is not repaired.
        for (UINT32 range = 0; range < DIS::kDisRangeCount; ++range) {
            if ((container.flags & DIS::rangeBadBit(range)) != 0 && (container.flags & DIS::badCopyBit(range)) != 0) {
                container.flags &= ~DIS::badCopyBit(range);
                TRACE(dpmTraceVrblFlow) << "DPM::discoverDis: clearing DIS" << range << "_BAD because range is bad"
                                        << '\n';
            }
        }
    }
    return held.release();
}

// The disk's fast-disk state against what it measures and reports now.
void DiskPackManager::reconcileFastDisk(DIS::LogicalDiskContainer& container, DIS* found)
{
    unsigned short rate = 0;
    const bool rotating =
        DiskManager::GetInstance()->GetRotationalSpeed(container.slot, rate).failed() || rate != kRotatingNot;
    const bool transactional = isDiskTransactional(container);
    const bool fast = (container.flags & DIS::DIS_FAST_DISK) != 0;
    const std::string prefix = "discoverDis: disk in slot " + std::to_string(container.slot);
    const auto rewriteAll = [found] {
        if (found != nullptr) {
            found->flags |= DIS::DIS_REWRITE_ALL;
        }
    };
    if (fast && transactional) {
        TRACE(dpmTraceVrblFlow) << prefix
                                << " is still transactional and rotatingMedia = " << (rotating ? "TRUE!!!" : "false")
                                << std::endl;
    } else if (fast) {
        postPackEvent(prefix + " dropped below fast disk threshold! rotatingMedia = " +
                      (rotating ? "true - clearing fast disk state" : "FALSE!!!"));
        if (rotating) {
            container.flags &= ~DIS::DIS_FAST_DISK;
            rewriteAll();
        }
    } else if (transactional && rotating) {
        postPackEvent(prefix + " reports transactional but rotatingMedia = TRUE; not configuring as fast disk");
    } else if (transactional) {
        postPackEvent(prefix + " is now transactional and rotatingMedia = false");
        container.flags |= DIS::DIS_FAST_DISK;
        rewriteAll();
    } else if (!rotating) {
        TRACE(dpmTraceVrblFlow) << prefix << " is not transactional but rotatingMedia = FALSE!!!" << std::endl;
    }
}

DIS* DiskPackManager::discoverDis(UINT16 slot, DIS::LogicalDiskContainer*& container, bool checkFast)
{
    preloadRanges(std::span(&slot, 1), [](UINT16) {});
    return examineDisk(slot, container, checkFast);
}

void DiskPackManager::discoverDisks(std::span<const UINT16> slots, bool checkFast, const DiskExamined& examined)
{
    // A disk is examined while the later disks' ranges are still coming in.
    preloadRanges(slots, [&](UINT16 slot) {
        DIS::LogicalDiskContainer* container = nullptr;
        DIS* found = examineDisk(slot, container, checkFast);
        examined(slot, found, container);
    });
}

DIS* DiskPackManager::examineDisk(UINT16 slot, DIS::LogicalDiskContainer*& container, bool checkFast)
{
    container = new DIS::LogicalDiskContainer;
    container->slot = slot;
    const UINT64 capacity = DiskManager::GetInstance()->GetDriveCapacity(slot);
    container->PlaceDisRanges(capacity);
    traceRanges(*container, capacity);
    DIS* found = readDisRanges(*container);
    if (found != nullptr) {
        found->enterContainer(container);
    }
    if (isCacheSlot(slot)) {
        container->flags |= DIS::DIS_HARD_CACHE;
    } else {
        container->flags &= ~DIS::DIS_HARD_CACHE;
    }
    if (checkFast) {
        reconcileFastDisk(*container, found);
    }
    container->flags &= ~DIS::DIS_SOFT_CACHE;
    traceExamined(*container, capacity, found);
    flushDpmTraceLines(); // the ranges', the scans' and the examination's lines
    return found;
}

// A disk whose short reads half a disk apart average under a millisecond
// seeks like a solid-state disk.
bool DiskPackManager::isDiskTransactional(DIS::LogicalDiskContainer& container)
{
    constexpr UINT64 kTransactionalMicroseconds = 1000;
    const UINT64 seekTime = perfTestDisk(container.slot);
    TRACE(dpmTraceVrblFlow) << "DPM::isDiskTransactional: seekTime = " << seekTime
                            << ", threshold = " << kTransactionalMicroseconds << std::endl;
    return seekTime < kTransactionalMicroseconds;
}
