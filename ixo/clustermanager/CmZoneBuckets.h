// The transactional pool's free runs kept per zone.
// TODO(clustermanager): the per-zone store, its prefer lists and zone
// replacement; until then it holds no zone.
#pragma once

class CmZoneBucketEntry {};

class CmZoneBuckets {
public:
    void Reset() {}
};
