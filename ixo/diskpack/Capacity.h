// The pack's user capacity from the cluster and zone managers' counts: the
// arithmetic on its own, so that it can be checked case by case.
#pragma once

#include "platform/vx/vxTypes.h"

struct CapacityCounts {
    UINT64 clustersPerZone;
    UINT32 userDataZones;       // zones holding user clusters
    UINT64 allocatedClusters;   // in use by the host's data
    UINT32 potentialZones;      // zones the pack could hold, protected
    UINT32 totalAllocatedZones; // zones allocated for any use
    UINT32 unprotectedZones;    // further zones without protection
    bool protectionMode;        // self-mirrored zones are in use
};

struct UserCapacity {
    UINT32 metaDataZones;
    UINT64 protectedClusters;
    UINT64 possibleClusters;
    UINT64 usedClusters;
    UINT64 freeClusters;
    bool overfull; // used beyond the protected total: free is 0
};

// Zones left for user data once the metadata zones are set aside; when the
// metadata zones exceed the potential ones, the zones already holding user
// data.
UINT32 possibleUserZones(UINT32 potentialZones, UINT32 metaDataZones, UINT32 userDataZones);

UserCapacity computeUserCapacity(const CapacityCounts& counts);

// Clusters of the loaded pack in bytes.
UINT64 clusterBytes(UINT64 clusters);
