// The zone metadata cache: the range cache of the zones' metadata sectors,
// over the shared region "/ZMDT". Set = zone number, element = 512-byte
// sector of the zone.
#pragma once

#include "ixo/foundation/StatusCode.h"
#include "ixo/rangecache/MetaDataTracker.h"

class IOTracker;

class ZoneMetaDataTracker : public MetaDataTracker {
public:
    static constexpr unsigned long kBlocks = 32768;
    static constexpr unsigned long kBlockSize = 4096;
    static constexpr unsigned int kPoolAttributes = 256;

    ZoneMetaDataTracker() : MetaDataTracker("lZMDTLock", "/ZMDT", kBlocks, kBlockSize, kPoolAttributes) {}

    // The zero-fill of ClearZoneSection writes at most this many sectors at once.
    static constexpr unsigned long kClearChunkSectors = 5248;

    const char* CacheName() override { return "ZMDT"; }
    // The fill reads the range from the zone into new pool blocks; the
    // write-back writes the locked range's data to the zone.
    StatusCode ReadRangeNotPresent(unsigned long zone, CacheRangeObject& cro, IOTracker& io, bool flag) override;
    StatusCode WriteBackRange(unsigned long zone, UINT64 base, unsigned long length, CacheTrackerObject& cto,
                              IOTracker& io) override;

    // `sectorCount` sectors of the zone from the sector that holds byte
    // `offset`, to or from `buffer`, straight from and to the zone; a write
    // drops the cache's copy of the sectors.
    // TODO(zonetable): through the cache, in whole 4 KiB units.
    StatusCode ReadThroughCache(void* buffer, unsigned long sectorCount, unsigned long zone, unsigned long offset,
                                IOTracker& iot);
    StatusCode WriteThroughCache(const void* buffer, unsigned long sectorCount, unsigned long zone,
                                 unsigned long offset, IOTracker& iot);
    // Writes zeros over the sectors and drops the cache's copy of them.
    // TODO(zonetable): with `flush`, flush the zone.
    StatusCode ClearZoneSection(unsigned long zone, UINT64 startSector, unsigned long sectorCount, IOTracker& iot,
                                bool flush);
};
