// The zone metadata cache: the range cache of the zones' metadata sectors.
#pragma once

#include "ixo/rangecache/CacheRangeTracker.h"

class ZoneMetaDataTracker : public CacheRangeTracker {
public:
    ZoneMetaDataTracker() : CacheRangeTracker("lZMDTLock") {}
};
