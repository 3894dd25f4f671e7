// The transactional pool's free runs kept per zone.
// TODO(clustermanager): the per-zone store, its prefer lists and zone
// replacement; until then it holds no zone and every query answers so.
#pragma once

#include <optional>

class CmZoneBucketEntry {};

class CmZoneBuckets {
public:
    void Reset() {}
    bool IsZoneInUse(unsigned long /*zone*/) const { return false; }
    unsigned long GetNumZones() const { return 0; }
    unsigned long GetNumRuns() const { return 0; }
    unsigned long GetNumClusters() const { return 0; }
    void EvictZoneBuckets(std::optional<unsigned long> /*zone*/) {}
};
