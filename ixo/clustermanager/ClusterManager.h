// The cluster manager: allocation of the clusters of every zone. Here it
// holds its error-injection points.
// TODO(clustermanager): the allocator.
#pragma once

#include "ixo/system/ManagerBase.h"

class ClusterManager : public ManagerBase {
public:
    static ClusterManager* GetInstance();

    StatusCode Initialize() override { return StatusCode::Success; }
    StatusCode LoadDiskPack() override { return StatusCode::Success; }
    StatusCode UnloadDiskPack() override { return StatusCode::Success; }

private:
    ClusterManager();
};
