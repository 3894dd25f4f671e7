#include "ixo/diskpack/DiskPackManager.h"

#include "ixo/foundation/Assert.h"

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

// The answers below are those of a unit with no pack loaded, the only
// state the pack's discovery leads to so far.
// TODO(diskpack): answer from the loaded pack's record.
bool DiskPackManager::diskPackChanged() { return false; }

UINT32 DiskPackManager::getNumberOfAvailableDisks(IOTracker&) { return 0; }
UINT32 DiskPackManager::getNumberOfAvailableFastDisks(IOTracker&) const { return 0; }
UINT32 DiskPackManager::getNumberOfAvailableBulkDisks(IOTracker&) const { return 0; }
UINT32 DiskPackManager::getNumberOfLogicalDisks(IOTracker&) const { return 0; }
UINT32 DiskPackManager::getNumberOfMissingDisks(IOTracker&) const { return 0; }

StatusCode DiskPackManager::getAvailableDiskList(std::vector<UINT16>&, IOTracker&) const
{
    return StatusCode::Success;
}

StatusCode DiskPackManager::getAvailableFastDiskList(std::vector<UINT16>&, IOTracker&) const
{
    return StatusCode::Success;
}

StatusCode DiskPackManager::getAvailableBulkDiskList(std::vector<UINT16>&, IOTracker&) const
{
    return StatusCode::Success;
}

StatusCode DiskPackManager::getAvailableCacheDiskList(std::vector<UINT16>&, IOTracker&) const
{
    return StatusCode::Success;
}

StatusCode DiskPackManager::getAvailableHardCacheDiskList(std::vector<UINT16>&, IOTracker&) const
{
    return StatusCode::Success;
}

StatusCode DiskPackManager::getAvailableHardFastCacheDiskList(std::vector<UINT16>&, IOTracker&) const
{
    return StatusCode::Success;
}

StatusCode DiskPackManager::getPresentDiskList(std::vector<UINT16>&, IOTracker&) const { return StatusCode::Success; }

StatusCode DiskPackManager::getMissingDiskList(std::vector<UINT16>&, IOTracker&) const { return StatusCode::Success; }

StatusCode DiskPackManager::getSlotNum(UINT16 logicalDisk, UINT16&, IOTracker&, bool) const
{
    IXO_ASSERT_CMP("ldNo", logicalDisk, <, "maxLogicalDisks", DIS::maxLogicalDisks);
    return StatusCode::DiskNotPresent;
}

StatusCode DiskPackManager::getLdNum(UINT16, UINT16&, IOTracker&) const { return StatusCode::DiskNotPresent; }

bool DiskPackManager::isHardCacheDisk(UINT16 logicalDisk, IOTracker&) const
{
    IXO_ASSERT_CMP("ldNo", logicalDisk, <, "maxLogicalDisks", DIS::maxLogicalDisks);
    return false;
}

// No disk of a pack, so none is critical.
void DiskPackManager::updateCriticalDiskMap(IOTracker&, bool, bool, BgSched::BackgroundProcess*) {}

StatusCode DiskPackManager::expungePhysicalDisk(UINT16 slot, const char*)
{
    IXO_ASSERT_CMP("dn", slot, <, "(6)", 6);
    return StatusCode::DiskNotPresent;
}

StatusCode DiskPackManager::setDiskPackName(const char*) { return StatusCode::DiskPackNotLoaded; }

StatusCode DiskPackManager::getDiskPackName(char*, int) const { return StatusCode::DiskPackNotLoaded; }

void DiskPackManager::Dump(std::ostream& os, bool) const
{
    os << "DISK PACK IS NOT LOADED, DPM HAS NO STATE" << std::endl
       << "NOT LOADED BECAUSE OF NO SPECIFIC ERROR" << std::endl;
}

StatusCode DiskPackManager::flushDisks(IOTracker&) { return StatusCode::Success; }

void DiskPackManager::hotPlug(unsigned short, int) {}
