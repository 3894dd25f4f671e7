// The zone metadata cache (ZMDT): the range cache of the zones' metadata
// sectors, over the shared region "/ZMDT". Set = zone number, element =
// 512-byte sector of the zone. Callers read and write by zone and byte
// offset in whole 4 KiB units; writes go back to the zone at once, inside a
// child of the caller's transaction marked as metadata, and become durable
// with the caller's commit. Its console commands and diagnostics are in
// ZoneMetaDataTrackerCommands.cpp, its trace switches in
// ZoneMetaDataTrackerTraces.h.
#pragma once

#include <iosfwd>

#include "ixo/foundation/DataAccumulator.h"
#include "ixo/foundation/LinearAccumulator.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/rangecache/MetaDataTracker.h"

class IOTracker;

class ZoneMetaDataTracker : public MetaDataTracker {
public:
    static constexpr unsigned long kBlocks = 32768;
    static constexpr unsigned long kBlockSize = 4096;
    static constexpr unsigned int kPoolAttributes = 256;
    // Buckets of the size statistics, one sector wide in the linear ones.
    static constexpr UINT32 kSizeBucketWidth = 1;

    ZoneMetaDataTracker();

    // Starts the snapshot thread "tZMDTSnap"; failing to is a broken invariant.
    void Initialize();

    const char* CacheName() override { return "ZMDT"; }
    // The fill reads the range from the zone into new pool blocks, kept on
    // the pool's prefer-retain list when the caller's tracker carries the
    // retain flag; the write-back writes the locked range's data to the zone.
    StatusCode ReadRangeNotPresent(unsigned long zone, CacheRangeObject& cro, IOTracker& io, bool flag) override;
    StatusCode WriteBackRange(unsigned long zone, UINT64 base, unsigned long length, CacheTrackerObject& cto,
                              IOTracker& io) override;

    // `sectorCount` sectors of the zone from the sector that holds byte
    // `offset`, to or from `buffer`, through the cache in whole 4 KiB
    // units: a read fills what is missing; a write reads what is missing
    // first unless it covers whole units, and goes back to the zone before
    // it returns.
    StatusCode ReadThroughCache(void* buffer, unsigned long sectorCount, unsigned long zone, unsigned long offset,
                                IOTracker& iot);
    StatusCode WriteThroughCache(const void* buffer, unsigned long sectorCount, unsigned long zone,
                                 unsigned long offset, IOTracker& iot);
    // Writes zeros over the sectors on disk, with `flush` flushes the zone's
    // disks, and drops the cache's copy of them. An invalid zone or a range
    // past the zone's end is a broken invariant.
    StatusCode ClearZoneSection(unsigned long zone, UINT64 startSector, unsigned long sectorCount, IOTracker& iot,
                                bool flush);

    // Prints the statistics, or with `reset` empties them and prints nothing.
    void PerfInfo(std::ostream& os, bool summary, bool reset);

    // The snapshot thread, 0 until Initialize starts it.
    int mSnapThreadId = 0;

    // ---- the snapshot (its own files)

    // ---- statistics: durations of the zone I/O, sizes in sectors of what succeeded
    PerfAccumulator mReadDataTimings;
    PerfAccumulator mWriteDataTimings;
    PerfAccumulator mClearZoneTimings;
    LinearAccumulator mReadDataSizes{kSizeBucketWidth};
    LinearAccumulator mWriteDataSizes{kSizeBucketWidth};
    DataAccumulator mClearZoneSizes;
};
