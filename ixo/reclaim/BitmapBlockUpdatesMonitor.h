// The bitmap block updates monitor: the foreground half of freed-space
// reclaim, which follows host writes to partition tables and file-system
// allocation structures. Here it holds its serialising lock and takes
// note of nothing when a LUN is deleted.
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

    // A write examined before it is executed for partition and file-system
    // changes, and checked once it has reached the disks against the known
    // allocation-bitmap and FAT locations.
    // TODO(reclaim): the partition and allocation-structure checks.
    void PartitionsCheckAndAdjust(ClientRequest&) {}
    void AllocBlockCheck(ClientRequest&) {}

    // Makes all parsing and flagging of host writes mutually exclusive.
    LockObject mLock{"lCSBBUMLock", 5};

private:
    BitmapBlockUpdatesMonitor() = default;
};
