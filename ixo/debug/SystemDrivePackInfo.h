// The geometry of the loaded disk pack and the unit's blade and node
// numbers: one process-wide record, filled in by the managers that load the
// pack and read by nearly every component. Each value has a flag that says
// whether it has been set; a value whose flag is clear is 0.
#pragma once

#include "platform/vx/vxTypes.h"

struct SYSTEM_DRIVE_PACK_INFO {
    UINT64 mMaxDefaultLBA;
    bool mMaxDefaultLBASet;
    UINT32 mClusterSizeBits;
    UINT32 mClusterSize;
    UINT64 mClusterSectors;
    UINT32 mClusterSectorBits;
    bool mClusterSet;
    UINT32 mZoneSize;
    bool mZoneSet;
    UINT32 mRegionSize;
    bool mRegionSet;
    UINT32 mNode;
    UINT32 mBlade;
    bool mBladeSet;
    bool mNodeSet;
};

extern SYSTEM_DRIVE_PACK_INFO SystemDrivePackInfo;
