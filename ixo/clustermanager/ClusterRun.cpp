/*
 * Prints runs and pool numbers as text for traces and reports.
 */
#include "ixo/clustermanager/ClusterRun.h"

#include <ostream>

#include "ixo/clustermanager/ClusterManager.h"

std::ostream& operator<<(std::ostream& os, const ClusterRun& run)
{
    // std::dec comes first so that a stream left in hex still prints decimal; the stream stays
    // decimal afterwards.
    return os << std::dec << "zone " << run.startCluster.zone << ", cluster " << run.startCluster.cluster << " for "
              << run.numberOfClusters << " clusters";
}

std::ostream& operator<<(std::ostream& os, ClusterManager::CM_POOL pool)
{
    switch (pool) {
    case ClusterManager::CM_BULK_POOL:
        return os << "BULK";
    case ClusterManager::CM_TRANS_POOL:
        return os << "TRANS";
    default:
        return os << "UNKNOWN";
    }
}
