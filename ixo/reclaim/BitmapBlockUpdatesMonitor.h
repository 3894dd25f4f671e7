// The bitmap block updates monitor: the foreground half of freed-space
// reclaim, which follows host writes to partition tables and file-system
// allocation structures. Here it holds its serialising lock, loads the
// host LBA alignment, adjusts every request's LBA and takes note of
// nothing when a LUN is deleted.
// TODO(reclaim): the write checks, and the deleted LUN's state dropped.
#pragma once

#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class ClientRequest;
class IOTracker;

class BitmapBlockUpdatesMonitor {
public:
    static BitmapBlockUpdatesMonitor* GetInstance();

    BitmapBlockUpdatesMonitor(const BitmapBlockUpdatesMonitor&) = delete;
    BitmapBlockUpdatesMonitor& operator=(const BitmapBlockUpdatesMonitor&) = delete;

    // A deleted LUN's monitoring dropped in the deletion's transaction,
    // then the deletion's commit.
    StatusCode DeleteLUN(UINT32, IOTracker&) { return StatusCode::Success; }
    StatusCode CompleteLunDelete(IOTracker&) { return StatusCode::Success; }

    // The alignment's tables built and their stored records read.
    // TODO(reclaim): the partition manager's load first, then per LUN the
    // partition table parsed, AlignmentManager::LoadLbaRange for each
    // partition and SynchroniseMetaData; synchronising without parsed
    // partitions would drop every stored record.
    StatusCode LoadDiskPack();

    // A request's starting LBA replaced by its adjusted LBA, for requests
    // that do not write.
    void Adjust(ClientRequest& request);
    // A write examined before it is executed for partition and file-system
    // changes, then its starting LBA adjusted; and checked once it has
    // reached the disks against the known allocation-bitmap and FAT
    // locations.
    // TODO(reclaim): the partition and allocation-structure checks.
    void PartitionsCheckAndAdjust(ClientRequest& request) { Adjust(request); }
    bool PartitionsCheckForChange(ClientRequest&) { return false; }
    void AllocBlockCheck(ClientRequest&) {}

    // Makes all parsing and flagging of host writes mutually exclusive.
    LockObject mLock{"lCSBBUMLock", 5};

private:
    BitmapBlockUpdatesMonitor() = default;
};
