// Which slot holds which logical disk, and the pack's logical disks by
// role. On the path of every host transfer: each query holds the DIS lock
// shared for its scan of the 24 entries only, allocates nothing but the
// caller's list, and never touches a disk.
#include <bit>
#include <optional>

#include "ixo/diskpack/DisReadHold.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/DiskPackTrace.h"
#include "ixo/foundation/Assert.h"

namespace {

// The manager's API injection points, in their declared order.
enum ApiPoint : UINT32 {
    kGetTotalDiskList = 6,
    kGetSlotNumDNP = 9,
    kGetSlotNumDPNL = 10,
    kGetLdNumDNP = 11,
    kGetLdNumDPNL = 12,
};

// The bits that stand for logical disks: (1 << 24) - 1 is 0xFFFFFF. Higher bits are masked off
// before a bitmap is counted or searched. The shift works only while maxLogicalDisks is below 32.
constexpr UINT32 kLogicalDiskBits = (1U << DIS::maxLogicalDisks) - 1;
constexpr UINT32 kCache = DIS::DIS_HARD_CACHE | DIS::DIS_SOFT_CACHE;

// Only the hard cache flag rules a disk out. A soft cache disk therefore passes both this test and
// isCache, so the available and cache counts overlap and must not be added up.
bool isAvailable(UINT32 flags) { return (flags & DIS::DIS_HARD_CACHE) == 0; }
bool isAvailableNonCache(UINT32 flags) { return (flags & kCache) == 0; }
bool isAvailableFast(UINT32 flags) { return (flags & DIS::DIS_FAST_DISK) != 0 && isAvailable(flags); }
// Shuts out both kinds of cache, whereas isAvailableFast shuts out hard cache only. A fast soft
// cache disk is thus in the fast list, while a soft cache disk without the fast flag is available
// but neither fast nor bulk.
bool isAvailableBulk(UINT32 flags) { return (flags & (DIS::DIS_FAST_DISK | kCache)) == 0; }
bool isCache(UINT32 flags) { return (flags & kCache) != 0; }
bool isHardCache(UINT32 flags) { return (flags & DIS::DIS_HARD_CACHE) != 0; }
bool isHardFastCache(UINT32 flags) { return isHardCache(flags) && (flags & DIS::DIS_FAST_DISK) != 0; }
// Lets getPresentDiskList share appendPresent: presence alone decides, so hard cache disks are
// listed too.
bool isAny(UINT32) { return true; }

} // namespace

StatusCode DiskPackManager::getLdNum(UINT16 slot, UINT16& logicalDisk, IOTracker& iot) const
{
    TRACE(dpmTraceVrbmFlow) << ">>>> DiskPackManager::getLdNum: sn #" << slot << std::endl;
    // Each failure has its own point, so a test can provoke either one; with both set,
    // DiskNotPresent wins because it is tried first.
    for (const auto& [point, code] : {std::pair{kGetLdNumDNP, StatusCode::DiskNotPresent},
                                      std::pair{kGetLdNumDPNL, StatusCode::DiskPackNotLoaded}}) {
        if (const StatusCode injected = injectedError(point, code); injected.failed()) {
            return injected;
        }
    }
    DisReadHold hold(mDis.globalDISLock, iot);
    // Asked before the scan, so that a pack not yet loading answers DiskPackNotLoaded and not
    // DiskNotPresent.
    if (!diskPackLoadedOrLoading()) {
        return StatusCode::DiskPackNotLoaded;
    }
    const StatusCode found = getLdNumNoLock(slot, logicalDisk);
    TRACE(dpmTraceVrbmFlow) << "<<<< DiskPackManager::getLdNum: LD #" << logicalDisk << " is slot " << slot
                            << std::endl;
    return found;
}

// An unsuccessful scan leaves 24, the number of no logical disk.
StatusCode DiskPackManager::getLdNumNoLock(UINT16 slot, UINT16& logicalDisk) const
{
    // The caller's variable is itself the loop counter, so it is overwritten even when nothing is
    // found: check the status before using it as an index. The caller must hold the DIS lock,
    // since the scan reads the containers without taking it.
    for (logicalDisk = 0; logicalDisk < DIS::maxLogicalDisks; ++logicalDisk) {
        const DIS::LogicalDiskContainer* container = presentContainer(logicalDisk);
        if (container != nullptr && container->slot == slot) {
            return StatusCode::Success;
        }
    }
    return StatusCode::DiskNotPresent;
}

// With allowUnloaded the map is consulted whatever the load state; without it, an unloaded pack is
// refused before the entry is looked at.
StatusCode DiskPackManager::getSlotNum(UINT16 logicalDisk, UINT16& slot, IOTracker& iot, bool allowUnloaded) const
{
    TRACE(dpmTraceVrbmFlow) << ">>>> DiskPackManager::getSlotNum: LD #" << logicalDisk << std::endl;
    for (const auto& [point, code] : {std::pair{kGetSlotNumDNP, StatusCode::DiskNotPresent},
                                      std::pair{kGetSlotNumDPNL, StatusCode::DiskPackNotLoaded}}) {
        if (const StatusCode injected = injectedError(point, code); injected.failed()) {
            return injected;
        }
    }
    DisReadHold hold(mDis.globalDISLock, iot);
    return getSlotNumLocked(logicalDisk, slot, iot, allowUnloaded);
}

// An expunged logical disk still maps to its slot.
StatusCode DiskPackManager::getSlotNumLocked(UINT16 logicalDisk, UINT16& slot, IOTracker&, bool allowUnloaded) const
{
    // The valid range is 0 to 23. The 24 that a failed getLdNum leaves behind does not meet this
    // condition, so it must not be passed on.
    IXO_ASSERT_CMP("ldNo", logicalDisk, <, "maxLogicalDisks", DIS::maxLogicalDisks);
    IXO_ASSERT("diskInfo.globalDISLock.OwnsLock()", mDis.globalDISLock.OwnsLock());
    if (!allowUnloaded && !diskPackLoadedOrLoading()) {
        return StatusCode::DiskPackNotLoaded;
    }
    const DIS::LogicalDiskContainer* container = presentContainer(logicalDisk);
    if (container == nullptr) {
        return StatusCode::DiskNotPresent;
    }
    // Reached only on success; on a failure the caller's slot keeps its old value.
    slot = container->slot;
    TRACE(dpmTraceVrbmFlow) << "<<<< DiskPackManager::getSlotNum: LD #" << logicalDisk << " is slot " << slot
                            << std::endl;
    return StatusCode::Success;
}

// The place of the bool picks the overload: (ld, slot, true, iot) says that the caller holds the
// DIS lock, while (ld, slot, iot, true) asks to allow an unloaded pack. Passing true here without
// a hold breaks the condition asserted in getSlotNumLocked.
StatusCode DiskPackManager::getSlotNum(UINT16 logicalDisk, UINT16& slot, bool alreadyLocked, IOTracker& iot) const
{
    return alreadyLocked ? getSlotNumLocked(logicalDisk, slot, iot, false) : getSlotNum(logicalDisk, slot, iot, false);
}

bool DiskPackManager::isHardCacheDisk(UINT16 logicalDisk, IOTracker& iot) const
{
    IXO_ASSERT("diskPackLoaded || diskPackLoading", diskPackLoadedOrLoading());
    DisReadHold hold(mDis.globalDISLock, iot);
    const DIS::LogicalDiskContainer* container = presentContainer(logicalDisk);
    // A disk that is not present also answers false, so false does not show that an ordinary disk
    // is there.
    return container != nullptr && isHardCache(container->flags);
}

// Common body of the lists by role. It appends in ascending order and does not clear the vector,
// so a reused one keeps its old entries. The status is always Success: no match shows only as an
// unchanged vector. Expunged disks are not filtered out here as usableContainer does for
// transfers.
StatusCode DiskPackManager::appendPresent(std::vector<UINT16>& disks, IOTracker& iot,
                                          bool (*select)(UINT32 flags)) const
{
    DisReadHold hold(mDis.globalDISLock, iot);
    for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
        const DIS::LogicalDiskContainer* container = presentContainer(ld);
        if (container != nullptr && select(container->flags)) {
            disks.push_back(ld);
        }
    }
    return StatusCode::Success;
}

StatusCode DiskPackManager::getPresentDiskList(std::vector<UINT16>& disks, IOTracker& iot) const
{
    return appendPresent(disks, iot, isAny);
}

StatusCode DiskPackManager::getAvailableDiskList(std::vector<UINT16>& disks, IOTracker& iot) const
{
    return appendPresent(disks, iot, isAvailable);
}

StatusCode DiskPackManager::getAvailableBulkDiskList(std::vector<UINT16>& disks, IOTracker& iot) const
{
    return appendPresent(disks, iot, isAvailableBulk);
}

StatusCode DiskPackManager::getAvailableFastDiskList(std::vector<UINT16>& disks, IOTracker& iot) const
{
    return appendPresent(disks, iot, isAvailableFast);
}

// Includes hard cache disks, although isAvailable rejects them: for the cache lists, available
// means no more than present.
StatusCode DiskPackManager::getAvailableCacheDiskList(std::vector<UINT16>& disks, IOTracker& iot) const
{
    return appendPresent(disks, iot, isCache);
}

StatusCode DiskPackManager::getAvailableHardCacheDiskList(std::vector<UINT16>& disks, IOTracker& iot) const
{
    return appendPresent(disks, iot, isHardCache);
}

StatusCode DiskPackManager::getAvailableHardFastCacheDiskList(std::vector<UINT16>& disks, IOTracker& iot) const
{
    return appendPresent(disks, iot, isHardFastCache);
}

// A disk is missing when its bit is set in the logical disk bitmap but it has no present
// container. With bitmap 0x7 and only disks 0 and 2 present, disk 1 is appended.
StatusCode DiskPackManager::getMissingDiskList(std::vector<UINT16>& disks, IOTracker& iot) const
{
    DisReadHold hold(mDis.globalDISLock, iot);
    for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
        if ((mDis.logicalDiskBm() & (1U << ld)) != 0 && presentContainer(ld) == nullptr) {
            disks.push_back(ld);
        }
    }
    return StatusCode::Success;
}

// Goes by the bitmap alone, so missing disks are listed along with present ones.
StatusCode DiskPackManager::getTotalDiskList(std::vector<UINT16>& disks, IOTracker& iot, bool alreadyLocked) const
{
    if (const StatusCode injected = injectedError(kGetTotalDiskList, StatusCode::DiskNotPresent); injected.failed()) {
        return injected;
    }
    // The optional lets the hold be taken conditionally and still last to the end of the function;
    // a hold declared inside the if would be released at its brace, before the scan.
    std::optional<DisReadHold> hold;
    if (!alreadyLocked) {
        hold.emplace(mDis.globalDISLock, iot);
    }
    for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
        if ((mDis.logicalDiskBm() & (1U << ld)) != 0) {
            disks.push_back(ld);
        }
    }
    return StatusCode::Success;
}

StatusCode DiskPackManager::getCriticalDiskList(std::vector<UINT16>& disks, IOTracker& iot) const
{
    DisReadHold hold(mDis.globalDISLock, iot);
    for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
        if ((mDis.criticalDiskBm & (1U << ld)) != 0) {
            disks.push_back(ld);
        }
    }
    return StatusCode::Success;
}

UINT32 DiskPackManager::getNumberOfLogicalDisks(IOTracker& iot) const
{
    DisReadHold hold(mDis.globalDISLock, iot);
    // Counts set bits, present or not: a bitmap of 0x800007 gives 4.
    return static_cast<UINT32>(std::popcount(mDis.logicalDiskBm() & kLogicalDiskBits));
}

UINT32 DiskPackManager::getNumberOfMissingDisks(IOTracker& iot) const
{
    DisReadHold hold(mDis.globalDISLock, iot);
    return getNumberOfMissingDisksWithLock();
}

// Separate from getNumberOfMissingDisks so that a caller already holding the DIS lock can count
// without taking a second hold. The test is the one in getMissingDiskList, and the two must stay
// in step.
UINT32 DiskPackManager::getNumberOfMissingDisksWithLock() const
{
    IXO_ASSERT("diskInfo.globalDISLock.OwnsLock()", mDis.globalDISLock.OwnsLock());
    UINT32 missing = 0;
    for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
        if ((mDis.logicalDiskBm() & (1U << ld)) != 0 && presentContainer(ld) == nullptr) {
            ++missing;
        }
    }
    return missing;
}

// Counterpart of appendPresent, using the same predicates so that a count matches its list. Each
// takes its own hold, however, so a disk may come or go between the two calls.
UINT32 DiskPackManager::countPresent(IOTracker& iot, bool (*select)(UINT32 flags)) const
{
    DisReadHold hold(mDis.globalDISLock, iot);
    UINT32 count = 0;
    for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
        const DIS::LogicalDiskContainer* container = presentContainer(ld);
        // The null test comes first, so flags is not read for an absent disk. The conditional
        // covers the whole && expression, adding 1 or 0.
        count += container != nullptr && select(container->flags) ? 1 : 0;
    }
    return count;
}

UINT32 DiskPackManager::getNumberOfAvailableDisks(IOTracker& iot) const { return countPresent(iot, isAvailable); }

// Fast and bulk disks alike, as long as neither cache flag is set. In the same state,
// getNumberOfAvailableDisks is higher by the disks flagged soft but not hard cache.
UINT32 DiskPackManager::getNumberOfAvailableNonCacheDisks(IOTracker& iot) const
{
    return countPresent(iot, isAvailableNonCache);
}

UINT32 DiskPackManager::getNumberOfAvailableFastDisks(IOTracker& iot) const
{
    return countPresent(iot, isAvailableFast);
}

UINT32 DiskPackManager::getNumberOfAvailableBulkDisks(IOTracker& iot) const
{
    return countPresent(iot, isAvailableBulk);
}

UINT32 DiskPackManager::getNumberOfAvailableCacheDisks(IOTracker& iot) const { return countPresent(iot, isCache); }

UINT32 DiskPackManager::getNumberOfAvailableHardCacheDisks(IOTracker& iot) const
{
    return countPresent(iot, isHardCache);
}

UINT32 DiskPackManager::getNumberOfAvailableHardFastCacheDisks(IOTracker& iot) const
{
    return countPresent(iot, isHardFastCache);
}

// Reads mCriticalDiskMap with a single load and takes no DIS lock, which is why the tracker goes
// unused. getCriticalDiskList reads mDis.criticalDiskBm instead, so do not treat count and list as
// one snapshot.
UINT32 DiskPackManager::getNumberOfCriticalDisks(IOTracker&) const
{
    return static_cast<UINT32>(std::popcount(mCriticalDiskMap.load() & kLogicalDiskBits));
}

// The lowest set bit wins: 0x28, with bits 3 and 5 set, gives 3. At least one of the low 24 bits
// must be set, because countr_zero of an empty 32-bit value is 32, which is no logical disk.
UINT16 DiskPackManager::ldNumFromBm(UINT32 bitmap)
{
    IXO_ASSERT_CMP("bitmap & 0xFFFFFF", bitmap & kLogicalDiskBits, !=, "0", 0u);
    return static_cast<UINT16>(std::countr_zero(bitmap & kLogicalDiskBits));
}
