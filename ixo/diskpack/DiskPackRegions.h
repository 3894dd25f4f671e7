// What the disk pack asks of the region layer above it: a new logical disk's
// region metadata made (and loaded into a loaded pack) or a departed one's
// dropped, the region cache's
// entries of a reused disk number dropped, and transfers through the
// disk-LBA metadata cache. The system manager registers it at its
// construction (Registered<DiskPackRegions>). The defaults are those of a
// unit without a region layer: nothing is made, loaded or cached
// (NotExecuted).
#pragma once

#include <functional>
#include <span>

#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/foundation/Registered.h"
#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class IOTracker;

class DiskPackRegions {
public:
    virtual ~DiskPackRegions() = default;
    // The region manager's CreateDisk and LoadDisk of the logical disk.
    virtual StatusCode CreateDisk(UINT16 ld, UINT32& mdLBA0, UINT32& mdLBA1, UINT32 regionSizeBytes, bool& fastResync);
    virtual StatusCode LoadDisk(UINT16 ld);
    // The region manager's RemoveDisk: a disk that left the pack is no
    // longer mapped.
    virtual StatusCode RemoveDisk(UINT16 ld);
    // What the region cache holds for the number belongs to a disk that had
    // it before.
    virtual void ClearCachedRegions(UINT16 ld);
    // The region of the logical disk that holds the LBA, and whether it is
    // allocated (the disk tests write only unallocated space).
    virtual StatusCode RegionOfLba(UINT16 ld, UINT64 lba, UINT32& region, IOTracker& iot);
    virtual StatusCode IsRegionAllocated(UINT16 ld, UINT32 region, bool& allocated, IOTracker& iot);
    // The disk-LBA metadata cache's transfers on the disk in `slot`.
    virtual StatusCode ReadThroughCache(void* buffer, unsigned long sectorCount, unsigned short slot,
                                        UINT64 startSector, IOTracker& iot);
    virtual StatusCode WriteThroughCache(const void* buffer, unsigned long sectorCount, unsigned short slot,
                                         UINT64 startSector, bool wholeBlock, IOTracker& iot);
    // The same sectors as ReadThroughCache reads them, shown to `visit` where
    // the cache holds them, without a copy: the runs that lie together in
    // memory, in order, from the start sector, at least the sectors asked
    // for (the cache may show those after them that it holds with them),
    // kept there while `visit` runs, which must not write through the cache.
    // On a failure, that of ReadThroughCache, `visit` does not run. This
    // default copies the sectors asked for out through ReadThroughCache.
    using SectorRuns = std::span<const std::span<const UINT8>>;
    using RunsVisitor = std::function<void(SectorRuns runs)>;
    virtual StatusCode VisitThroughCache(unsigned long sectorCount, unsigned short slot, UINT64 startSector,
                                         IOTracker& iot, const RunsVisitor& visit);
    // Brings the ranges, of any disks, into that cache, their reads
    // outstanding together; a failure is left to the reads that follow.
    // `filled` runs with the slot of each run of ranges of one disk, in
    // order, once the run is in: the later runs' reads may still be under
    // way.
    using RunFilled = std::function<void(unsigned short slot)>;
    virtual void PreloadThroughCache(std::span<const DiskLbaRange> ranges, IOTracker& iot, const RunFilled& filled);
};

inline DiskPackRegions& packRegions() { return Registered<DiskPackRegions>::Get(); }
