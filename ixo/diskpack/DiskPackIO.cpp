// Disk transfers addressed by logical disk: the logical disk becomes the
// slot of its present disk under a shared hold of the DIS lock, released
// before the transfer, which the disk manager (or the disk-LBA metadata
// cache) carries out. No data passes through the manager, nothing is
// allocated. A disk found not present is checked for criticality: losing a
// critical one reboots the unit.
#include "ixo/diskpack/DiskPackManager.h"

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskRequestRecords.h"
#include "ixo/diskpack/DisReadHold.h"
#include "ixo/diskpack/DiskPackRegions.h"
#include "ixo/diskpack/DiskPackTrace.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"

namespace {

// The manager's API injection points, in their declared order.
enum ApiPoint : UINT32 {
    kWriteData = 2,
    kReadData = 3,
    kReadThroughCache = 13,
    kWriteThroughCache = 14,
    kWriteDataParallel = 16,
    // The two fastest reads use this point as well, so an error injected here fails them too.
    kReadDataParallel = 17,
};

// Fetched on the first call and kept from then on; a function-local static is initialised once
// even when several tasks arrive together.
DiskManager& disks()
{
    static DiskManager* const manager = DiskManager::GetInstance();
    return *manager;
}

} // namespace

// Stricter than presentContainer: a disk that is still present but expunged is refused too, so
// transfers stop while flush, which asks presentContainer, still reaches it. Both callers hold the
// DIS lock across the call and copy the slot number out before they release it.
const DIS::LogicalDiskContainer* DiskPackManager::usableContainer(UINT16 ld) const
{
    const DIS::LogicalDiskContainer* container = presentContainer(ld);
    return container == nullptr || container->IsExpunged() ? nullptr : container;
}

// Writes slot only on success. The hold ends on return, so the number is a snapshot: the disk may
// be gone when the transfer starts, which is why onUsableSlot also looks at the transfer's own
// status.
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

// A disk that is not usable is refused at once; one that vanishes during
// the transfer is checked for criticality.
template <typename Transfer>
StatusCode DiskPackManager::onUsableSlot(const char* name, UINT32 point, UINT16 ld, const UINT64& lba, IOTracker& iot,
                                         Transfer transfer) const
{
    TRACE(dpmTraceVrbmFlow) << ">>>> DiskPackManager::" << name << ": LD #" << ld << ", lba 0x" << std::hex << lba
                            << std::dec << std::endl;
    // An injected failure returns before the lock is taken or a disk is touched, and so never
    // reaches the criticality check below.
    if (const StatusCode injected = injectedError(point, StatusCode::DiskNotPresent); injected.failed()) {
        return injected;
    }
    UINT16 slot = 0;
    // Unlike mapRequests, which calls rebootIfCritical for a disk it cannot map, this path only
    // hands the refusal back.
    if (const StatusCode mapped = usableSlot(ld, slot, iot); mapped.failed()) {
        return mapped;
    }
    const StatusCode result = transfer(slot);
    TRACE(dpmTraceVrbmFlow) << "<<<< DiskPackManager::" << name << ": statusCode " << result << " LD #" << ld
                            << ", slot " << slot << ", lba 0x" << std::hex << lba << std::dec << std::endl;
    // Only this status says that the disk has gone. Other failures go back to the caller without a
    // criticality check.
    if (result.value == StatusCode::DiskNotPresent) {
        // usableSlot has already dropped its hold, so the lock is taken again: rebootIfCritical is
        // called under a shared hold here as in mapRequests.
        DisReadHold hold(mDis.globalDISLock, iot);
        rebootIfCritical(ld);
    }
    return result;
}

StatusCode DiskPackManager::readData(UINT16 ld, DataWindow& window, const UINT64& lba, IOTracker& iot) const
{
    // Capturing by reference is enough because onUsableSlot runs the lambda before it returns.
    return onUsableSlot("readData", kReadData, ld, lba, iot,
                        [&](UINT16 slot) { return disks().ReadData(slot, window, lba, iot); });
}

StatusCode DiskPackManager::writeData(UINT16 ld, DataWindow& window, const UINT64& lba, IOTracker& iot) const
{
    return onUsableSlot("writeData", kWriteData, ld, lba, iot,
                        [&](UINT16 slot) { return disks().WriteData(slot, window, lba, iot, 0); });
}

// Gives each request the slot of its disk. One hold covers the batch, so the slots all come from
// the same state of the DIS. A disk that cannot be used does not stop the scan: for disks 3, 7 and
// 9 with 7 missing, the second request is marked DiskNotPresent, the other two get their slots,
// and the result is DiskNotPresent. An empty batch gives Success.
StatusCode DiskPackManager::mapRequests(_IORequest* requests, UINT32 count, IOTracker& iot) const
{
    StatusCode mapping = StatusCode::Success;
    DisReadHold hold(mDis.globalDISLock, iot);
    for (UINT32 i = 0; i < count; ++i) {
        const DIS::LogicalDiskContainer* container = usableContainer(requests[i].ld);
        if (container == nullptr) {
            rebootIfCritical(requests[i].ld);
            // The slot field keeps whatever the caller left in it; this status is what marks the
            // request as unmapped. The status of a mapped request is not touched here.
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

// Calls issue even when some requests could not be mapped, and hands it the mapping's status to
// weigh: the parallel transfers report it, the fastest reads ignore it.
template <typename Issue>
StatusCode DiskPackManager::onMappedRequests(const char* name, UINT32 point, _IORequest* requests, UINT32 count,
                                             IOTracker& iot, Issue issue) const
{
    TRACE(dpmTraceVrbmFlow) << ">>>> DiskPackManager::" << name << ": num requests " << count << std::endl;
    // Returned before the mapping, so neither the slot nor the status of a request has been
    // written by then.
    if (const StatusCode injected = injectedError(point, StatusCode::NotExecuted); injected.failed()) {
        return injected;
    }
    // mapRequests has returned, and with that dropped its hold, before issue is entered.
    const StatusCode result = issue(mapRequests(requests, count, iot));
    TRACE(dpmTraceVrbmFlow) << "<<<< DiskPackManager::" << name << ": statusCode " << result << std::endl;
    return result;
}

StatusCode DiskPackManager::readDataParallel(_IORequest* requests, UINT32 count, IOTracker& iot,
                                             const std::function<void()>& meanwhile) const
{
    return onMappedRequests("readDataParallel", kReadDataParallel, requests, count, iot, [&](StatusCode mapping) {
        // If one disk is unmapped and the disk manager reports Success, the caller gets
        // DiskNotPresent and has to look at the status of each request to see which one it was.
        return batchResult(disks().ParallelDiskRead(requests, count, meanwhile), mapping);
    });
}

StatusCode DiskPackManager::writeDataParallel(_IORequest* requests, UINT32 count, IOTracker& iot) const
{
    // Success means both that every request was mapped and that the disk manager reported no
    // failure.
    return onMappedRequests("writeDataParallel", kWriteDataParallel, requests, count, iot, [&](StatusCode mapping) {
        return batchResult(disks().ParallelDiskWrite(requests, count, iot), mapping);
    });
}

// One usable copy is enough: the result is the disk manager's alone.
StatusCode DiskPackManager::readDataFastest(_IORequest* requests, UINT32 count, IOTracker& iot) const
{
    return onMappedRequests("readDataFastest", kReadDataParallel, requests, count, iot,
                            [&](StatusCode) { return disks().FastestDiskRead(requests, count, iot); });
}

StatusCode DiskPackManager::readDataFastestParallel(_IORequest* requests, UINT32 count, UINT32 groupSize,
                                                    IOTracker& iot) const
{
    // The mapping's status is dropped as in readDataFastest; an unmapped copy shows only in the
    // status mapRequests gave its request.
    return onMappedRequests("readDataFastestParallel", kReadDataParallel, requests, count, iot, [&](StatusCode) {
        return disks().FastestParallelDiskRead(requests, count, groupSize, iot);
    });
}

// The cache is addressed by slot, not by logical disk. Going through onUsableSlot gives cached
// transfers the same refusal and criticality check as direct ones. sectors must not be negative:
// the cast to unsigned long would turn -1 into a huge count.
StatusCode DiskPackManager::readThroughCache(void* buffer, int sectors, UINT16 ld, const UINT64& lba,
                                             IOTracker& iot) const
{
    return onUsableSlot("readThroughCache", kReadThroughCache, ld, lba, iot, [&](UINT16 slot) {
        return packRegions().ReadThroughCache(buffer, static_cast<unsigned long>(sectors), slot, lba, iot);
    });
}

StatusCode DiskPackManager::writeThroughCache(void* buffer, int sectors, UINT16 ld, const UINT64& lba,
                                              IOTracker& iot) const
{
    return onUsableSlot("writeThroughCache", kWriteThroughCache, ld, lba, iot, [&](UINT16 slot) {
        return packRegions().WriteThroughCache(buffer, static_cast<unsigned long>(sectors), slot, lba, true, iot);
    });
}

// The disk manager sends no unmap to a disk by this path: its answer says nothing.
void DiskPackManager::unmapDiskBlocks(UINT16 ld, UINT64 lba, UINT32 sectors, IOTracker& iot) const
{
    TRACE(dpmTraceVrbmFlow) << "DPM::unmapDiskBlocks: ld = " << ld << ", lba = " << lba << ", length = " << sectors
                            << std::endl;
    UINT16 slot = 0;
    // A disk that is not usable is skipped, and the caller is not told.
    if (usableSlot(ld, slot, iot).ok()) {
        (void)disks().unmapBlocks(slot, lba, sectors);
    }
    TRACE(dpmTraceVrbmFlow) << "DPM::unmapDiskBlocks:" << std::endl;
}
