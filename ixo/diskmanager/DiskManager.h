// The disk manager: the disk slots and every read, write and cache flush
// that reaches a disk. Here it holds its error-injection points, one set per
// slot.
// TODO(diskmanager): the slots and the data path.
#pragma once

#include "ixo/system/ManagerBase.h"

class DiskManager : public ManagerBase {
public:
    static DiskManager* GetInstance();

    StatusCode Initialize() override { return StatusCode::Success; }
    StatusCode LoadDiskPack() override { return StatusCode::Success; }
    StatusCode UnloadDiskPack() override { return StatusCode::Success; }
    // Brings up the drives in the slots for a pack load, passing on the
    // start-up clear request.
    // TODO(diskmanager): bring the slots' drives up.
    StatusCode LoadDiskPack(bool) { return StatusCode::Success; }

    // Flushes every disk's write cache directly, without the disk queues.
    void FlushAllDisksBypassQueue();

    static constexpr UINT32 kSlotCount = 6;

private:
    DiskManager();
};
