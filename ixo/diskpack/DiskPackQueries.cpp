// What other managers learn of the loaded pack: its identity, layout, the
// region-metadata and DIS-range locations of each logical disk and the
// zone-table copy locations, all from the records in memory.
#include "ixo/diskpack/DiskPackManager.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DisReadHold.h"
#include "ixo/foundation/Assert.h"

namespace {

// The manager's API injection points, in their declared order.
enum ApiPoint : UINT32 {
    kUpdateRMLBA = 0,
    kGetRMLBA = 1,
    kGetCapacity = 4,
    kGetDPMMetaDataLBA = 7,
    kGetRawDisInfo = 15,
};

using ExtendingHold = ExtendingLockObject::ExtendingExclusiveLockInstance;

// The record's part of a raw report.
void fillRawDisInfo(const DIS& dis, const DIS::LogicalDiskContainer& container, IXODiskPackInfoStruct& info,
                    UINT32& lba0, UINT32& lba1)
{
    info.packId = dis.packId;
    info.generation = dis.generation;
    memcpy(info.name, dis.name, sizeof info.name);
    info.capacity = DiskManager::GetInstance()->GetDriveCapacity(container.slot);
    if (container.IsExpunged()) {
        info.slotStatus |= DiskPackManager::kSlotExpunged;
    }
    lba0 = container.rmLba[0];
    lba1 = container.rmLba[1];
}

} // namespace

StatusCode DiskPackManager::injectedError(UINT32 point, StatusCode code) const
{
    // Checking a point counts its calls: the table changes, the pack does not.
    ErrorInjection& points = const_cast<DiskPackManager*>(this)->mErrorInjection;
    bool injected = false;
    const StatusCode result = points.apiErrorInject(point, code, injected);
    if (!injected) {
        return StatusCode::Success;
    }
    points.traceAPIInjection(ErrorInjection::kApiErrorPrefix, point, result);
    return result;
}

DiskPackId DiskPackManager::getDiskPackId(IOTracker& iot) const
{
    DisReadHold hold(mDis.globalDISLock, iot);
    return mDis.packId;
}

StatusCode DiskPackManager::getPackLayoutVersion(IOTracker& iot, UINT16& major, UINT16& minor) const
{
    DisReadHold hold(mDis.globalDISLock, iot);
    major = static_cast<UINT16>(mDis.layout >> 16);
    minor = static_cast<UINT16>(mDis.layout);
    return StatusCode::Success;
}

template <typename Read>
StatusCode DiskPackManager::readRecord(UINT32 point, UINT16 ld, IOTracker& iot, Read read) const
{
    if (const StatusCode injected = injectedError(point, StatusCode::DiskNotPresent); injected.failed()) {
        return injected;
    }
    DisReadHold hold(mDis.globalDISLock, iot);
    const DIS::LogicalDiskContainer* container = mDis.container(ld);
    if (container == nullptr) {
        return StatusCode::DiskNotPresent;
    }
    return read(*container);
}

StatusCode DiskPackManager::getRMLBA(UINT16 ld, UINT32& lba0, UINT32& lba1, IOTracker& iot) const
{
    IXO_ASSERT_CMP("ldNo", ld, <, "maxLogicalDisks", DIS::maxLogicalDisks);
    return readRecord(kGetRMLBA, ld, iot, [&](const DIS::LogicalDiskContainer& container) {
        lba0 = container.rmLba[0];
        lba1 = container.rmLba[1];
        return StatusCode(StatusCode::Success);
    });
}

StatusCode DiskPackManager::updateRMLBA(IOTracker& iot, UINT16 ld, UINT32 lba0, UINT32 lba1)
{
    IXO_ASSERT_CMP("ldNo", ld, <, "maxLogicalDisks", DIS::maxLogicalDisks);
    if (const StatusCode injected = injectedError(kUpdateRMLBA, StatusCode::DiskNotPresent); injected.failed()) {
        return injected;
    }
    ExtendingHold hold(&mDis.globalDISLock, iot);
    DIS::LogicalDiskContainer* container = mDis.container(ld);
    if (container == nullptr) {
        return StatusCode::DiskNotPresent;
    }
    container->rmLba[0] = lba0;
    container->rmLba[1] = lba1;
    return mDis.updateSingleDis(container, iot, false);
}

// What the management protocol reports of a slot's disk: from the loaded
// pack when the disk is one of its members, else read from the disk.
StatusCode DiskPackManager::getRawDisInfo(UINT16 slot, IXODiskPackInfoStruct& info, UINT32& lba0, UINT32& lba1,
                                          bool useLoaded)
{
    if (const StatusCode injected = injectedError(kGetRawDisInfo, StatusCode::DiskNotPresent); injected.failed()) {
        return injected;
    }
    if (useLoaded && mDiskPackLoaded) {
        DisReadHold hold(mDis.globalDISLock);
        const DIS::LogicalDiskContainer* container = mDis.containerInSlot(slot);
        if (container == nullptr) {
            return StatusCode::DiskNotPresent;
        }
        info.slotStatus = static_cast<UINT8>(slot & 0x7F);
        fillRawDisInfo(mDis, *container, info, lba0, lba1);
        return StatusCode::Success;
    }
    const auto ready = DiskManager::GetInstance()->GetDiskWWNMap();
    info.slotStatus = static_cast<UINT8>(slot & 0x7F);
    if (ready.find(slot) == ready.end()) {
        info.slotStatus |= kSlotNoDisk;
        return StatusCode::DiskNotPresent;
    }
    LockObject::ExclusiveLockInstance hotPlugHold(&mHotPlugLock);
    DisReadHold hold(mDis.globalDISLock);
    DIS::LogicalDiskContainer* container = nullptr;
    std::unique_ptr<DIS> found(discoverDis(slot, container, false));
    if (found == nullptr) {
        info.slotStatus |= kSlotNoDis;
        delete container;
        return StatusCode::Success;
    }
    fillRawDisInfo(*found, *container, info, lba0, lba1);
    return StatusCode::Success;
}

StatusCode DiskPackManager::getCapacity(UINT16 ld, UINT64* sectors, IOTracker& iot) const
{
    if (const StatusCode injected = injectedError(kGetCapacity, StatusCode::DiskNotPresent); injected.failed()) {
        return injected;
    }
    DisReadHold hold(mDis.globalDISLock, iot);
    const DIS::LogicalDiskContainer* container = presentContainer(ld);
    if (container == nullptr || container->IsExpunged()) {
        return StatusCode::DiskNotPresent;
    }
    *sectors = DiskManager::GetInstance()->GetDriveCapacity(container->slot);
    return StatusCode::Success;
}

bool DiskPackManager::isDiskSSD(UINT16 ld, IOTracker& iot) const
{
    DisReadHold hold(mDis.globalDISLock, iot);
    const DIS::LogicalDiskContainer* container = mDis.container(ld);
    return container != nullptr && (container->flags & DIS::DIS_FAST_DISK) != 0;
}

UINT32 DiskPackManager::getDPMMetaDataCount(UINT16) const { return DIS::kDisRangeCount; }

StatusCode DiskPackManager::getDPMMetaDataLBA(UINT16 ld, UINT16 area, UINT32& lba, UINT32& count, IOTracker& iot) const
{
    return readRecord(kGetDPMMetaDataLBA, ld, iot, [&](const DIS::LogicalDiskContainer& container) {
        if (area >= DIS::kDisRangeCount) {
            return StatusCode(StatusCode::InternalError);
        }
        lba = container.disLbaEnd[area] - DIS::kDisRangeSectors;
        count = DIS::kDisRangeSectors;
        return StatusCode(StatusCode::Success);
    });
}

StatusCode DiskPackManager::getZMInfo(UINT32 index, UINT16& ld, UINT32& region, IOTracker& iot) const
{
    DisReadHold hold(mDis.globalDISLock, iot);
    return mDis.getZMInfo(index, ld, region);
}

StatusCode DiskPackManager::setZMInfo(UINT32 index, UINT16 ld, UINT32 region, IOTracker& iot)
{
    // Before its commit point a load may still choose another pack: a
    // legacy pack's location is kept in memory, and nothing is written.
    const bool beforeCommit = mDiskPackLoading && !mLoadPastCommitPoint;
    if (beforeCommit && mDis.version == DIS::kLegacyDisVersion) {
        ExtendingHold hold(&mDis.globalDISLock, iot);
        return mDis.setZMInfo(index, ld, region);
    }
    if (!mDiskPackLoaded && !(mDiskPackLoading && mLoadPastCommitPoint)) {
        return StatusCode::InternalError;
    }
    {
        ExtendingHold hold(&mDis.globalDISLock, iot);
        if (const StatusCode status = mDis.setZMInfo(index, ld, region); status.failed()) {
            return status;
        }
        mDis.flags |= DIS::DIS_UPDATE_GLOBAL;
    }
    return mDis.updateDis(nullptr, iot, true, false);
}
