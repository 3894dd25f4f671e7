// Disk transfers addressed by logical disk: the logical disk becomes the
// slot of its present disk under a shared hold of the DIS lock, released
// before the transfer, which the disk manager (or the disk-LBA metadata
// cache) carries out. No data passes through the manager.
#include "ixo/diskpack/DiskPackManager.h"

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskRequestRecords.h"
#include "ixo/diskpack/DisReadHold.h"
#include "ixo/diskpack/DiskPackRegions.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"

namespace {

// The manager's API injection points, in their declared order.
enum ApiPoint : UINT32 {
    kWriteData = 2,
    kReadData = 3,
    kFlush = 8,
    kReadThroughCache = 13,
    kWriteThroughCache = 14,
    kWriteDataParallel = 16,
    kReadDataParallel = 17,
};

DiskManager& disks()
{
    static DiskManager* const manager = DiskManager::GetInstance();
    return *manager;
}

} // namespace

const DIS::LogicalDiskContainer* DiskPackManager::usableContainer(UINT16 ld) const
{
    const DIS::LogicalDiskContainer* container = mDis.container(ld);
    return container == nullptr || container->IsExpunged() || leftLoadedPack(ld) ? nullptr : container;
}

StatusCode DiskPackManager::usableSlot(UINT16 ld, UINT16& slot, IOTracker& iot) const
{
    DisReadHold hold(mDis.globalDISLock, iot);
    const DIS::LogicalDiskContainer* container = usableContainer(ld);
    if (container == nullptr) {
        return StatusCode::DiskNotPresent;
    }
    slot = container->slot;
    return StatusCode::Success;
}

template <typename Transfer>
StatusCode DiskPackManager::onUsableSlot(UINT32 point, UINT16 ld, IOTracker& iot, Transfer transfer) const
{
    if (const StatusCode injected = injectedError(point, StatusCode::DiskNotPresent); injected.failed()) {
        return injected;
    }
    UINT16 slot = 0;
    if (const StatusCode mapped = usableSlot(ld, slot, iot); mapped.failed()) {
        return mapped;
    }
    return transfer(slot);
}

// TODO(diskpack): on DiskNotPresent reboot when the disk is critical.
StatusCode DiskPackManager::readData(UINT16 ld, DataWindow& window, const UINT64& lba, IOTracker& iot) const
{
    return onUsableSlot(kReadData, ld, iot, [&](UINT16 slot) { return disks().ReadData(slot, window, lba, iot); });
}

StatusCode DiskPackManager::writeData(UINT16 ld, DataWindow& window, const UINT64& lba, IOTracker& iot) const
{
    return onUsableSlot(kWriteData, ld, iot, [&](UINT16 slot) { return disks().WriteData(slot, window, lba, iot, 0); });
}

StatusCode DiskPackManager::mapRequests(_IORequest* requests, UINT32 count, IOTracker& iot) const
{
    StatusCode mapping = StatusCode::Success;
    DisReadHold hold(mDis.globalDISLock, iot);
    for (UINT32 i = 0; i < count; ++i) {
        const DIS::LogicalDiskContainer* container = usableContainer(requests[i].ld);
        if (container == nullptr) {
            requests[i].status = StatusCode::DiskNotPresent;
            mapping = StatusCode::DiskNotPresent;
        } else {
            requests[i].slot = container->slot;
        }
    }
    return mapping;
}

namespace {

// A batch's result: the disk manager's failure, else the mapping's.
StatusCode batchResult(StatusCode issued, StatusCode mapping) { return issued.failed() ? issued : mapping; }

} // namespace

template <typename Issue>
StatusCode DiskPackManager::onMappedRequests(UINT32 point, _IORequest* requests, UINT32 count, IOTracker& iot,
                                             Issue issue) const
{
    if (const StatusCode injected = injectedError(point, StatusCode::NotExecuted); injected.failed()) {
        return injected;
    }
    return issue(mapRequests(requests, count, iot));
}

StatusCode DiskPackManager::readDataParallel(_IORequest* requests, UINT32 count, IOTracker& iot) const
{
    return onMappedRequests(kReadDataParallel, requests, count, iot, [&](StatusCode mapping) {
        return batchResult(disks().ParallelDiskRead(requests, count), mapping);
    });
}

StatusCode DiskPackManager::writeDataParallel(_IORequest* requests, UINT32 count, IOTracker& iot) const
{
    return onMappedRequests(kWriteDataParallel, requests, count, iot, [&](StatusCode mapping) {
        return batchResult(disks().ParallelDiskWrite(requests, count, iot), mapping);
    });
}

// One usable copy is enough: the result is the disk manager's alone.
StatusCode DiskPackManager::readDataFastest(_IORequest* requests, UINT32 count, IOTracker& iot) const
{
    return onMappedRequests(kReadDataParallel, requests, count, iot,
                            [&](StatusCode) { return disks().FastestDiskRead(requests, count, iot); });
}

StatusCode DiskPackManager::readDataFastestParallel(_IORequest* requests, UINT32 count, UINT32 groupSize,
                                                    IOTracker& iot) const
{
    return onMappedRequests(kReadDataParallel, requests, count, iot, [&](StatusCode) {
        return disks().FastestParallelDiskRead(requests, count, groupSize, iot);
    });
}

StatusCode DiskPackManager::readThroughCache(void* buffer, int sectors, UINT16 ld, const UINT64& lba,
                                             IOTracker& iot) const
{
    return onUsableSlot(kReadThroughCache, ld, iot, [&](UINT16 slot) {
        return packRegions().ReadThroughCache(buffer, static_cast<unsigned long>(sectors), slot, lba, iot);
    });
}

StatusCode DiskPackManager::writeThroughCache(void* buffer, int sectors, UINT16 ld, const UINT64& lba,
                                              IOTracker& iot) const
{
    return onUsableSlot(kWriteThroughCache, ld, iot, [&](UINT16 slot) {
        return packRegions().WriteThroughCache(buffer, static_cast<unsigned long>(sectors), slot, lba, true, iot);
    });
}

void DiskPackManager::unmapDiskBlocks(UINT16 ld, UINT64 lba, UINT32 sectors, IOTracker& iot) const
{
    UINT16 slot = 0;
    if (usableSlot(ld, slot, iot).ok()) {
        (void)disks().unmapBlocks(slot, lba, sectors);
    }
}

StatusCode DiskPackManager::flush(UINT16 ld, IOTracker& iot) const
{
    return onUsableSlot(kFlush, ld, iot, [](UINT16 slot) { return disks().FlushOneDrive(slot); });
}

// One attempt: a disk that fails its flush is the caller's to retry.
// TODO(diskpack): retry, and power-cycle a slot that stays not present.
StatusCode DiskPackManager::flushSpecificDisks(UINT32 ldBitmap, IOTracker& iot) const
{
    UINT32 slotMap = 0;
    StatusCode mapping = StatusCode::Success;
    {
        DisReadHold hold(mDis.globalDISLock, iot);
        for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
            if ((ldBitmap & (1U << ld)) == 0 || (mDis.logicalDiskBm() & (1U << ld)) == 0) {
                continue;
            }
            const DIS::LogicalDiskContainer* container = presentContainer(ld);
            if (container == nullptr) {
                mapping = StatusCode::DiskNotPresent;
            } else {
                slotMap |= 1U << container->slot;
            }
        }
    }
    if (slotMap == 0) {
        return mapping;
    }
    StatusCode statuses[DiskManager::kSlotCount];
    return batchResult(disks().FlushSpecificDrives(slotMap, statuses), mapping);
}
