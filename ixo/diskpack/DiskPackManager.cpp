#include "ixo/diskpack/DiskPackManager.h"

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

// The disks are discovered with the disk manager's slots; until then none
// is found and no pack is chosen.
// TODO(diskpack): discover the disks, choose the pack and run the load stages.
void DiskPackManager::doColdStart(bool)
{
    mColdStartComplete = true;
}

// TODO(diskpack): the rest of the pack's state on the outcome.
void DiskPackManager::diskPackLoadStatus(StatusCode status)
{
    mDiskPackLoadedOrLoading = status.value == StatusCode::Success;
}

// TODO(diskpack): count the pack's disks that answer.
UINT32 DiskPackManager::getNumberOfAvailableDisks(IOTracker&) { return 0; }

StatusCode DiskPackManager::flushDisks(IOTracker&) { return StatusCode::Success; }
