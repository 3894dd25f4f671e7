// A run of consecutive clusters in one zone: the unit of every allocation,
// reallocation and deallocation.
#pragma once

#include <compare>
#include <iosfwd>

#include "platform/vx/vxTypes.h"

struct ClusterRun {
    struct StartCluster {
        UINT32 zone = 0;
        UINT32 cluster = 0; // 0-based within the zone
    } startCluster;
    UINT32 numberOfClusters = 0;

    // Ordered by zone, then first cluster; the length takes no part.
    friend bool operator<(const ClusterRun& a, const ClusterRun& b)
    {
        return a.startCluster.zone != b.startCluster.zone ? a.startCluster.zone < b.startCluster.zone
                                                          : a.startCluster.cluster < b.startCluster.cluster;
    }
    friend bool operator==(const ClusterRun& a, const ClusterRun& b)
    {
        return a.startCluster.zone == b.startCluster.zone && a.startCluster.cluster == b.startCluster.cluster &&
               a.numberOfClusters == b.numberOfClusters;
    }
};

// "zone Z, cluster C for N clusters"
std::ostream& operator<<(std::ostream& os, const ClusterRun& run);
