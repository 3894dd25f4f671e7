// The host LBA cache: the range cache of host data read from the LUNs.
#pragma once

#include "ixo/rangecache/CacheRangeTracker.h"

class HostLbaTracker : public CacheRangeTracker {
public:
    HostLbaTracker() : CacheRangeTracker("lHLBATLock") {}
};
