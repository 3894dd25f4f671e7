// The region manager: the regions of every logical disk, their metadata and
// the reads and writes addressed by region. Here it holds its
// error-injection points.
// TODO(regionmanager): the regions.
#pragma once

#include "ixo/system/ManagerBase.h"

class IOTracker;

class RegionManager : public ManagerBase {
public:
    static RegionManager* GetInstance();

    StatusCode Initialize() override { return StatusCode::Success; }
    StatusCode LoadDiskPack() override { return StatusCode::Success; }
    StatusCode UnloadDiskPack() override { return StatusCode::Success; }
    // Loads the region metadata without any write.
    StatusCode LoadDiskPackReadOnly() { return StatusCode::Success; }

    // The regions of the logical disk still available for allocation, and
    // the free ones.
    // TODO(regionmanager): counted from the region metadata; no disk has regions yet.
    [[nodiscard]] StatusCode GetAvailableRegionCount(UINT16 ld, UINT32& count, IOTracker& iot);
    [[nodiscard]] StatusCode GetFreeRegionCount(UINT16 ld, UINT32& count, IOTracker& iot);

private:
    RegionManager();
};
