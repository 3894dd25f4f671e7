// The pack's side of a disk added to or removed from a slot.
#include "ixo/diskpack/DiskPackManager.h"

// A removed disk's container goes: its logical disk stays a member, missing.
// TODO(diskpack): take an added disk into the pack, and have the region
// manager remove a disk that left.
void DiskPackManager::hotPlug(unsigned short slot, hotOperation op)
{
    ExtendingLockObject::ExclusiveLockInstance hold(&mDis.globalDISLock);
    const DIS::LogicalDiskContainer* container = mDis.containerInSlot(slot);
    if (mDiskPackLoaded && container != nullptr) {
        mLeftLoadedPack |= 1U << container->ldNum;
    }
    if (op == REMOVE) {
        (void)mDis.removeDiskInSlot(slot); // DiskNotPresent: not a member
    }
}
