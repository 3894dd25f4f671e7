#include "ixo/diskpack/DiskPackManager.h"

#include <bit>

#include "ixo/debug/DebugConsistencyCheck.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DisReadHold.h"
#include "ixo/diskpack/PackZones.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BoundedCopy.h"

namespace {

using PointText = ErrorInjection::PointText;

constexpr PointText kApiPoints[] = {
    {"updateRMLBA.DNP", "RM LBA change gets a DNP"},
    {"getRMLBA.DNP", "RM LBA retrieval gets a DNP"},
    {"writeData.DNP", "writeData gets a DNP"},
    {"readData.DNP", "readData gets a DNP"},
    {"getCapacity.DNP", "getCapacity gets a DNP"},
    {"deleteLogicalDisk.DNP", "deleteLogicalDisk gets a DNP"},
    {"getTotalDiskList.DNP", "getTotalDiskList gets a DNP"},
    {"getDPMMetaDataLBA.DNP", "getDPMMetaDataLBA gets a DNP"},
    {"flush.DNP", "flush gets a DNP"},
    {"getSlotNum.DNP", "getSlotNum gets a DNP"},
    {"getSlotNum.DPNL", "getSlotNum returns DiskPackNotLoaded"},
    {"getLdNum.DNP", "getLdNum gets a DNP"},
    {"getLdNum.DPNL", "getLdNum returns DiskPackNotLoaded"},
    {"readThroughCache.DNP", "readThroughCache gets a DNP"},
    {"writeThroughCache.DNP", "writeThroughCache gets a DNP"},
    {"getRawDisInfo.DNP", "getRawDisInfo gets a DNP"},
    {"writeDataParallel.NE", "writeDataParallel returns NotExecuted"},
    {"readDataParallel.NE", "readDataParallel returns NotExecuted"},
};

constexpr PointText kIoPoints[] = {
    {"findDisInRange", "Cause a DIS read to fail"},
    {"expungeError", "DIS update during expunge fails"},
};

} // namespace

DiskPackManager* DiskPackManager::GetInstance()
{
    // Never destroyed: I/O may still complete while the process exits.
    static DiskPackManager* instance = new DiskPackManager;
    return instance;
}

DiskPackManager::DiskPackManager()
{
    mErrorInjection.declareAPIInjectionPoints(kApiPoints);
    mErrorInjection.declareIOInjectionPoints(kIoPoints);
}

StatusCode DiskPackManager::Initialize()
{
    Registered<DiskPackMembership>::Set(this);
    return StatusCode::Success;
}

void DiskPackManager::diskPackLoadStatus(StatusCode status)
{
    ExtendingLockObject::ExclusiveLockInstance hold(&mDis.globalDISLock);
    mDiskPackLoading = false;
    mDiskPackLoaded = status.ok();
}

void DiskPackManager::startDiskPackLoad()
{
    ExtendingLockObject::ExclusiveLockInstance hold(&mDis.globalDISLock);
    mDiskPackLoading = true;
    mLeftLoadedPack = 0;
}

StatusCode DiskPackManager::UnloadDiskPack()
{
    ExtendingLockObject::ExclusiveLockInstance hold(&mDis.globalDISLock);
    mDis.Reset();
    mLeftLoadedPack = 0;
    mCriticalDiskMap.store(0);
    mDiskPackLoaded = false;
    mDiskPackLoading = false;
    return StatusCode::Success;
}

StatusCode DiskPackManager::addLogicalDisk(UINT16 slot, bool solidState, UINT16& ld)
{
    auto container = std::make_unique<DIS::LogicalDiskContainer>();
    container->slot = slot;
    container->flags = solidState ? DIS::DIS_FAST_DISK : 0;
    container->PlaceDisRanges(DiskManager::GetInstance()->GetDriveCapacity(slot));
    ExtendingLockObject::ExclusiveLockInstance hold(&mDis.globalDISLock);
    return mDis.addLogicalDisk(container, mDiskPackLoaded, ld);
}

bool DiskPackManager::expungeRequested(UINT16 ld, const char** reason) const
{
    DisReadHold hold(mDis.globalDISLock);
    const DIS::LogicalDiskContainer* container = mDis.container(ld);
    if (container == nullptr || container->delayedExpunge == 0) {
        return false;
    }
    if (reason != nullptr) {
        *reason = container->expungeReason;
    }
    return true;
}

DIS::LogicalDiskContainer* DiskPackManager::presentContainer(UINT16 ld) const
{
    DIS::LogicalDiskContainer* container = mDis.container(ld);
    const bool present =
        container != nullptr && !leftLoadedPack(ld) && DiskManager::GetInstance()->DriveIsPresent(container->slot);
    return present ? container : nullptr;
}

namespace {

constexpr UINT32 kCache = DIS::DIS_HARD_CACHE | DIS::DIS_SOFT_CACHE;

bool isAvailable(UINT32 flags) { return (flags & DIS::DIS_HARD_CACHE) == 0; }
bool isAvailableFast(UINT32 flags) { return (flags & DIS::DIS_FAST_DISK) != 0 && isAvailable(flags); }
bool isAvailableBulk(UINT32 flags) { return (flags & (DIS::DIS_FAST_DISK | kCache)) == 0; }
bool isCache(UINT32 flags) { return (flags & kCache) != 0; }
bool isHardCache(UINT32 flags) { return (flags & DIS::DIS_HARD_CACHE) != 0; }
bool isHardFastCache(UINT32 flags) { return isHardCache(flags) && (flags & DIS::DIS_FAST_DISK) != 0; }
bool isAny(UINT32) { return true; }

} // namespace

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

UINT32 DiskPackManager::getNumberOfAvailableDisks(IOTracker& iot)
{
    std::vector<UINT16> disks;
    (void)getAvailableDiskList(disks, iot);
    return static_cast<UINT32>(disks.size());
}

UINT32 DiskPackManager::getNumberOfAvailableFastDisks(IOTracker& iot) const
{
    std::vector<UINT16> disks;
    (void)getAvailableFastDiskList(disks, iot);
    return static_cast<UINT32>(disks.size());
}

UINT32 DiskPackManager::getNumberOfAvailableBulkDisks(IOTracker& iot) const
{
    std::vector<UINT16> disks;
    (void)getAvailableBulkDiskList(disks, iot);
    return static_cast<UINT32>(disks.size());
}

UINT32 DiskPackManager::getNumberOfLogicalDisks(IOTracker& iot) const
{
    DisReadHold hold(mDis.globalDISLock, iot);
    return static_cast<UINT32>(std::popcount(mDis.logicalDiskBm() & ((1U << DIS::maxLogicalDisks) - 1)));
}

UINT32 DiskPackManager::getNumberOfMissingDisks(IOTracker& iot) const
{
    std::vector<UINT16> disks;
    (void)getMissingDiskList(disks, iot);
    return static_cast<UINT32>(disks.size());
}

StatusCode DiskPackManager::getAvailableDiskList(std::vector<UINT16>& disks, IOTracker& iot) const
{
    return appendPresent(disks, iot, isAvailable);
}

StatusCode DiskPackManager::getAvailableFastDiskList(std::vector<UINT16>& disks, IOTracker& iot) const
{
    return appendPresent(disks, iot, isAvailableFast);
}

StatusCode DiskPackManager::getAvailableBulkDiskList(std::vector<UINT16>& disks, IOTracker& iot) const
{
    return appendPresent(disks, iot, isAvailableBulk);
}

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

StatusCode DiskPackManager::getPresentDiskList(std::vector<UINT16>& disks, IOTracker& iot) const
{
    return appendPresent(disks, iot, isAny);
}

// A member whose record is gone or whose disk the disk manager no longer
// sees (pulled) is missing.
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

StatusCode DiskPackManager::getSlotNum(UINT16 logicalDisk, UINT16& slot, IOTracker& iot, bool includeMissing) const
{
    IXO_ASSERT_CMP("ldNo", logicalDisk, <, "maxLogicalDisks", DIS::maxLogicalDisks);
    DisReadHold hold(mDis.globalDISLock, iot);
    if (!includeMissing && !diskPackLoadedOrLoading()) {
        return StatusCode::DiskPackNotLoaded;
    }
    const DIS::LogicalDiskContainer* container =
        includeMissing ? mDis.container(logicalDisk) : presentContainer(logicalDisk);
    if (container == nullptr) {
        return StatusCode::DiskNotPresent;
    }
    slot = container->slot;
    return StatusCode::Success;
}

StatusCode DiskPackManager::getLdNum(UINT16 slot, UINT16& logicalDisk, IOTracker& iot) const
{
    DisReadHold hold(mDis.globalDISLock, iot);
    const DIS::LogicalDiskContainer* container = mDis.containerInSlot(slot);
    if (container == nullptr || presentContainer(container->ldNum) == nullptr) {
        return StatusCode::DiskNotPresent;
    }
    logicalDisk = container->ldNum;
    return StatusCode::Success;
}

bool DiskPackManager::isHardCacheDisk(UINT16 logicalDisk, IOTracker& iot) const
{
    IXO_ASSERT_CMP("ldNo", logicalDisk, <, "maxLogicalDisks", DIS::maxLogicalDisks);
    DisReadHold hold(mDis.globalDISLock, iot);
    const DIS::LogicalDiskContainer* container = presentContainer(logicalDisk);
    return container != nullptr && isHardCache(container->flags);
}

void DiskPackManager::updateCriticalDiskMap(IOTracker& iot, bool locksHeld, bool useCache,
                                            BgSched::BackgroundProcess* bgp)
{
    UINT32 candidates = 0;
    {
        DisReadHold hold(mDis.globalDISLock, iot);
        candidates = mDis.logicalDiskBm() & ((1U << DIS::maxLogicalDisks) - 1);
    }
    PackZones& zones = packZones();
    UINT32 critical = 0;
    if (useCache) {
        critical = candidates & zones.GetCachedCriticalDisksForZones();
        for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
            if ((candidates & (1U << ld)) != 0 && zones.IsZisCriticalDisk(ld, false, iot)) {
                critical |= 1U << ld;
            }
        }
    } else {
        critical = zones.AreDisksCritical(candidates, false, false, !locksHeld, iot, bgp);
    }
    mCriticalDiskMap.store(critical);
}

StatusCode DiskPackManager::deleteLogicalDisk(UINT16 ld, IOTracker&, BgSched::BackgroundProcess*)
{
    ExtendingLockObject::ExclusiveLockInstance hold(&mDis.globalDISLock);
    mDeletedDisks.push_back(ld);
    return StatusCode::Success;
}

std::vector<UINT16> DiskPackManager::deletedLogicalDisks() const
{
    DisReadHold hold(mDis.globalDISLock);
    return mDeletedDisks;
}

// TODO(diskpack): expunge the slot's disk from the pack and its records.
StatusCode DiskPackManager::expungePhysicalDisk(UINT16 slot, const char*)
{
    IXO_ASSERT_CMP("dn", slot, <, "(6)", 6);
    return StatusCode::DiskNotPresent;
}

StatusCode DiskPackManager::getDiskPackName(char* buffer, int size) const
{
    if (!mDiskPackLoaded) {
        return StatusCode::DiskPackNotLoaded;
    }
    DisReadHold hold(mDis.globalDISLock);
    memcpy(buffer, mDis.name, std::min<size_t>(static_cast<size_t>(size), sizeof mDis.name));
    return StatusCode::Success;
}

// TODO(diskpack): print the loaded pack.
void DiskPackManager::Dump(std::ostream& os, bool) const
{
    os << "DISK PACK IS NOT LOADED, DPM HAS NO STATE" << std::endl
       << "NOT LOADED BECAUSE OF NO SPECIFIC ERROR" << std::endl;
}

StatusCode DiskPackManager::flushDisks(IOTracker& iot) { return flushSpecificDisks(0xFFFFFFFF, iot); }

namespace {

DIS* packIdentity() { return &DiskPackManager::GetInstance()->GetDis(); }

// The console's error injection and consistency battery reach the manager
// as "dpm", and its pack identity record's points as "dis".
ErrorInjectionModule errorInjectionModule("dpm", apiInterpreter<DiskPackManager::GetInstance>,
                                          ioInterpreter<DiskPackManager::GetInstance>);
ErrorInjectionModule identityInjectionModule("dis", apiInterpreter<packIdentity>, ioInterpreter<packIdentity>);
ConsistencyCheck consistencyCheck("dpm", managerCheck<DiskPackManager::GetInstance>);

} // namespace
