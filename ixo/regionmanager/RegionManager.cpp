#include "ixo/regionmanager/RegionManager.h"

#include "ixo/diskpack/DiskPackManager.h"

namespace {

using PointText = ErrorInjection::PointText;

constexpr PointText kApiPoints[] = {
    {"rm.ReadMetaData_1", "RM API Error Injection for MetaData Reads"},
    {"rm.ReadUserData_1", "RM API Error Injection for UserData Reads"},
    {"rm.WriteMetaData_1", "RM API Error Injection for MetaData Writes"},
    {"rm.WriteUserData_1", "RM API Error Injection for UserData Writes"},
    {"rm.AllocateRegions_1", "RM API Error Injection for Allocate Regions"},
    {"rm.FreeRegions_1", "RM API Error Injection for Free Regions"},
    {"rm.ReadRMMetaData_1", "RM API Error Injection when Reading First Metadata"},
    {"rm.ReadRMMetaData_2", "RM API Error Injection when Reading Second Metadata"},
    {"rm.WriteData.LD0", "RM WriteData Error Injection for Logical Disk 0"},
    {"rm.WriteData.LD1", "RM WriteData Error Injection for Logical Disk 1"},
    {"rm.WriteData.LD2", "RM WriteData Error Injection for Logical Disk 2"},
    {"rm.WriteData.LD3", "RM WriteData Error Injection for Logical Disk 3"},
    // Fire only for the region given as the point's extra info.
    {"rm.WriteData.LD0.Reg", "RM WriteData Error Injection for Logical Disk 0, Region x"},
    {"rm.WriteData.LD1.Reg", "RM WriteData Error Injection for Logical Disk 1, Region x"},
    {"rm.WriteData.LD2.Reg", "RM WriteData Error Injection for Logical Disk 2, Region x"},
    {"rm.WriteData.LD3.Reg", "RM WriteData Error Injection for Logical Disk 3, Region x"},
    {"rm.GenNumPrimary", "RM WriteRMMD skips updating generation # on first metadata"},
    {"rm.GenNumSecondary", "RM WriteRMMD skips updating generation # on second metadata"},
    {"rm.GenPrimCRC", "RM WriteRMMD skips generating the Primary Hdr CRC"},
    {"rm.GenSecCRC", "RM WriteRMMD skips generating the Secondary Hdr CRC"},
    {"rm.BitmapCRCPrimFail", "RM WriteRMMD fails to update the Primary HDR CRC"},
    {"rm.BitmapCRCSecFail", "RM WriteRMMD fails to update the Secondary HDR CRC"},
    {"rm.RelocateMDFail", "RM RelocateMetadata fails"},
};

constexpr PointText kIoPoints[] = {
    {"rm.WriteMetaData_PH", "RM IO Error Injection for Primary Header MetaData Writes"},
    {"rm.WriteMetaData_PB", "RM IO Error Injection for Primary Bitmap MetaData Writes"},
    {"rm.WriteMetaData_SH", "RM IO Error Injection for Secondary Header MetaData Writes"},
    {"rm.WriteMetaData_SB", "RM IO Error Injection for Secondary Bitmap MetaData Writes"},
    {"rm.WriteUserData_1", "RM IO Error Injection for User Data Writes"},
    {"rm.ReadUserData_1", "RM IO Error Injection for User Data Reads"},
    {"rm.WriteMetaData_RELOC", "RM IO Error Injection for MetaData Relocation"},
};

} // namespace

RegionManager* RegionManager::GetInstance()
{
    // Never destroyed: I/O may still complete while the process exits.
    static RegionManager* instance = new RegionManager;
    return instance;
}

RegionManager::RegionManager() : mDiskPackManager(DiskPackManager::GetInstance())
{
    mErrorInjection.declareAPIInjectionPoints(kApiPoints);
    mErrorInjection.declareIOInjectionPoints(kIoPoints);
}

RegionManager::~RegionManager() = default;

StatusCode RegionManager::Initialize()
{
    mStandardPadding = kStandardPadding;
    mSolidStatePadding = kSolidStatePadding;
    return StatusCode::Success;
}

// TODO(regionmanager): load every present disk's metadata.
StatusCode RegionManager::LoadDiskPack() { return StatusCode::Success; }

StatusCode RegionManager::LoadDiskPackReadOnly() { return LoadDiskPack(); }

StatusCode RegionManager::UnloadDiskPack() { return StatusCode::Success; }

StatusCode RegionManager::internalConsistencyCheck(std::ostream&)
{
    ExtendingLockObject::SharedLockInstance hold(&mLdMapLock);
    return StatusCode::Success;
}

StatusCode RegionManager::externalConsistencyCheck(std::ostream&) { return StatusCode::Success; }

StatusCode RegionManager::GetAvailableRegionCount(UINT16, UINT32& count, IOTracker&)
{
    count = 0;
    return StatusCode::Success;
}

StatusCode RegionManager::GetFreeRegionCount(UINT16, UINT32& count, IOTracker&)
{
    count = 0;
    return StatusCode::Success;
}
