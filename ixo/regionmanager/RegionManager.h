// The region manager: the regions of every logical disk, their metadata and
// the reads and writes addressed by region. Here it holds its
// error-injection points.
// TODO(regionmanager): the regions.
#pragma once

#include "ixo/system/ManagerBase.h"

class RegionManager : public ManagerBase {
public:
    static RegionManager* GetInstance();

    StatusCode Initialize() override { return StatusCode::Success; }
    StatusCode LoadDiskPack() override { return StatusCode::Success; }
    StatusCode UnloadDiskPack() override { return StatusCode::Success; }

private:
    RegionManager();
};
