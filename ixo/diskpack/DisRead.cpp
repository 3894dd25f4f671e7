// Reading a disk's DIS copies: the scan of one range and the examination
// of one disk.
#include "ixo/diskpack/DiskPackManager.h"

// TODO(diskpack): the scan and the examination.
DIS* DiskPackManager::findDisInRange(DIS::LogicalDiskContainer*, UINT32) { return nullptr; }

DIS* DiskPackManager::discoverDis(UINT16 slot, DIS::LogicalDiskContainer*& container, bool)
{
    container = new DIS::LogicalDiskContainer;
    container->slot = slot;
    return nullptr;
}

bool DiskPackManager::isDiskTransactional(DIS::LogicalDiskContainer&) { return false; }
