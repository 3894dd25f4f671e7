// The disk-LBA metadata cache (DLBAT): metadata sectors at fixed places of
// each disk, outside any region, such as the disk pack manager's identity
// records. Set = the disk's slot as the disk manager numbers it, element =
// 512-byte sector (raw LBA) of that disk. Filled from and written back to
// the disk manager directly; needs no loaded pack.
#pragma once

#include <atomic>
#include <functional>
#include <span>

#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/rangecache/MetaDataTracker.h"

class IOTracker;

class DiskLBAMetaDataTracker : public MetaDataTracker {
public:
    static constexpr unsigned long kBlocks = 600;
    static constexpr unsigned long kBlockSize = 4096;

    DiskLBAMetaDataTracker();
    ~DiskLBAMetaDataTracker() override;

    const char* CacheName() override { return "DLBAT"; }
    StatusCode ReadRangeNotPresent(unsigned long disk, CacheRangeObject& cro, IOTracker& io, bool flag) override;
    StatusCode WriteBackRange(unsigned long disk, UINT64 base, unsigned long length, CacheTrackerObject& cto,
                              IOTracker& io) override;

    // `sectorCount` sectors at `startSector` of the disk in `slot`, through
    // the cache in whole 4 KiB units. A write goes back to the disk at once,
    // inside the caller's transaction; only an aligned write with
    // `wholeBlock` set skips reading the units first.
    StatusCode WriteThroughCache(const void* buffer, unsigned long sectorCount, unsigned short slot, UINT64 startSector,
                                 bool wholeBlock, IOTracker& iot);
    StatusCode ReadThroughCache(void* buffer, unsigned long sectorCount, unsigned short slot, UINT64 startSector,
                                IOTracker& iot);
    // The same sectors shown to `visit` in the cache's own blocks, without a
    // copy: the runs that lie together in memory, in order, from the start
    // sector to the end of the last 4 KiB unit, held locked while `visit`
    // runs, which must not lock those units again. On a failure `visit` does
    // not run.
    using SectorRuns = std::span<const std::span<const UINT8>>;
    StatusCode VisitThroughCache(unsigned long sectorCount, unsigned short slot, UINT64 startSector, IOTracker& iot,
                                 const std::function<void(SectorRuns runs)>& visit);
    // Brings the covering units into the cache; a failure is dropped.
    void PreloadCache(unsigned long sectorCount, unsigned short slot, UINT64 startSector, IOTracker& iot);
    // The same for each of `ranges`, on any disks, their disk reads all
    // outstanding at once, so that their waits overlap. A range whose read
    // failed is left to be read when asked for. Each run of ranges of one
    // disk is waited for and filled on its own, in order: `filled` runs
    // with its slot once the run is in, while the later runs' reads may
    // still be under way.
    using RunFilled = std::function<void(unsigned short slot)>;
    void PreloadCache(std::span<const DiskLbaRange> ranges, IOTracker& iot, const RunFilled& filled = {});

private:
    struct StagedRead;
    struct ReadAhead;

    // Counted so that data read ahead of its fill is known to be current.
    std::atomic<UINT64> mWritesStarted{0};
    std::atomic<UINT64> mWritesFinished{0};
};
