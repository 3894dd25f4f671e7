// The host LBA cache: the range cache of host data read from the LUNs, over
// the shared region "/readbuffer".
#pragma once

#include "ixo/rangecache/CacheRangeTracker.h"

class HostLbaTracker : public CacheRangeTracker {
public:
    static constexpr unsigned long kBlocks = 10303;
    static constexpr unsigned long kBlockSize = 32768;
    static constexpr unsigned int kPoolAttributes = 128;

    HostLbaTracker() : CacheRangeTracker("lHLBATLock", "/readbuffer", kBlocks, kBlockSize, kPoolAttributes) {}
};
