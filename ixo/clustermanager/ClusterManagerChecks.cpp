// The manager's consistency checks.
#include <ostream>

#include "ixo/clustermanager/ClusterManager.h"

// TODO(clustermanager): the pools' checks against the zone manager and the bitmaps.
StatusCode ClusterManager::ClusterPool::externalConsistencyCheck(std::ostream&) { return StatusCode::Success; }

StatusCode ClusterManager::externalConsistencyCheck(std::ostream& os)
{
    return ManagerBase::externalConsistencyCheck(os);
}

StatusCode ClusterManager::internalConsistencyCheck(std::ostream&) { return StatusCode::Success; }
