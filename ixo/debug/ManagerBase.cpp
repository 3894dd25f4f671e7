#include "ixo/debug/ManagerBase.h"

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"

StatusCode ManagerBase::ReadConfigData(unsigned long&, unsigned char*) { return StatusCode::Success; }

StatusCode ManagerBase::CopyDrivePackData()
{
    // The record is read directly: the managers take it while the pack loads,
    // once its values are in place.
    const SYSTEM_DRIVE_PACK_INFO& pack = SystemDrivePackInfo;
    QV_ASSERT_CMP(pack.mRegionSize, !=, 0u);
    mZoneSize = pack.mZoneSize;
    mRegionSize = pack.mRegionSize;
    mClusterSize = pack.mClusterSize;
    mSectorSize = kSectorSize;
    mRegionsPerZone = mRegionSize != 0 ? mZoneSize / mRegionSize : 0;
    return StatusCode::Success;
}

StatusCode ManagerBase::internalConsistencyCheck(std::ostream& os)
{
    os << "intConsistency: Not implemented in this module" << std::endl;
    return StatusCode::Success;
}

StatusCode ManagerBase::externalConsistencyCheck(std::ostream& os)
{
    os << "extConsistency: Not implemented in this module" << std::endl;
    return StatusCode::Success;
}
