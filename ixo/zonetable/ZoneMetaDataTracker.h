// The zone metadata cache: the range cache of the zones' metadata sectors,
// over the shared region "/ZMDT".
#pragma once

#include "ixo/rangecache/CacheRangeTracker.h"

class ZoneMetaDataTracker : public CacheRangeTracker {
public:
    static constexpr unsigned long kBlocks = 32768;
    static constexpr unsigned long kBlockSize = 4096;
    static constexpr unsigned int kPoolAttributes = 256;

    ZoneMetaDataTracker() : CacheRangeTracker("lZMDTLock", "/ZMDT", kBlocks, kBlockSize, kPoolAttributes) {}
};
