// The region metadata cache (RMDT): metadata kept in regions of a logical
// disk. Set = logical disk, element = region-space sector, region x
// (region size / 512) + sector within the region, with the loaded pack's
// region size. Filled from and written back through the region manager.
// Unlike the other metadata caches it trades data as windows and locks
// exactly the sectors asked for, not whole 4 KiB units.
#pragma once

#include "ixo/foundation/StatusCode.h"
#include "ixo/rangecache/MetaDataTracker.h"

class DataWindow;
class IOTracker;

class RegionMetaDataTracker : public MetaDataTracker {
public:
    static constexpr unsigned long kBlocks = 400;
    static constexpr unsigned long kBlockSize = 4096;

    // The copy step of IOThroughCache, run on the locked range.
    using CopyStep = StatusCode (RegionMetaDataTracker::*)(CacheTrackerObject* cto, DataWindow& window, IOTracker& iot);

    RegionMetaDataTracker();
    ~RegionMetaDataTracker() override;

    std::ostream& Dump(std::ostream& os, bool verbose, unsigned long set) override;
    const char* CacheName() override { return "RMDT"; }
    StatusCode ReadRangeNotPresent(unsigned long ld, CacheRangeObject& cro, IOTracker& io, bool flag) override;
    StatusCode WriteBackRange(unsigned long ld, UINT64 base, unsigned long length, CacheTrackerObject& cto,
                              IOTracker& io) override;

    // The window's length in bytes (whole sectors) at byte `offset` of
    // `region` of logical disk `ld`. A write goes back to the region at
    // once, inside the caller's transaction; it reads what is missing first.
    StatusCode ReadThroughCache(UINT16 ld, UINT32 region, UINT32 offset, DataWindow& window, IOTracker& iot);
    StatusCode WriteThroughCache(UINT16 ld, UINT32 region, UINT32 offset, DataWindow& window, IOTracker& iot);
    StatusCode IOThroughCache(UINT16 ld, UINT32 region, UINT32 offset, DataWindow& window, IOTracker& iot,
                              CopyStep copy);
    StatusCode ReadFromCTOToWindow(CacheTrackerObject* cto, DataWindow& window, IOTracker& iot);
    StatusCode WriteFromWindowToCTO(CacheTrackerObject* cto, DataWindow& window, IOTracker& iot);

    // Between (region, byte offset) and region-space sectors, in 64 bits,
    // for a region of `regionSize` bytes.
    static UINT64 RegionSpaceSector(UINT32 region, UINT64 offset, UINT32 regionSize);
    struct RegionPlace {
        UINT32 region;
        UINT32 offset;
    };
    static RegionPlace PlaceOf(UINT64 sector, UINT32 regionSize);
};
