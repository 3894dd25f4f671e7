// The zone metadata cache (ZMDT): the range cache of the zones' metadata
// sectors, over the shared region "/ZMDT". Set = zone number, element =
// 512-byte sector of the zone. Callers read and write by zone and byte
// offset in whole 4 KiB units; writes go back to the zone at once, inside a
// child of the caller's transaction marked as metadata, and become durable
// with the caller's commit. Its console commands and diagnostics are in
// ZoneMetaDataTrackerCommands.cpp, its trace switches in
// ZoneMetaDataTrackerTraces.h.
#pragma once

#include <atomic>
#include <iosfwd>
#include <optional>

#include "ixo/foundation/DataAccumulator.h"
#include "ixo/foundation/LinearAccumulator.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/rangecache/MetaDataTracker.h"
#include "ixo/rangecache/ZmdtSnapRecords.h"
#include "ixo/scheduler/BgSched.h"

class IOTracker;
struct Zone0UserInfo;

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

    // ---- the snapshot of the hot set (ZmdtSnapshot.h, its own files)
    // Entry 17 of the Zone-0 info table is in use with the snapshot's version.
    bool IsZmdtSnapAvailable();
    // Entry 17, the area created and zeroed first (`created`) when it is not
    // usable and noCreate is false; the caller checks the entry it gets.
    Zone0UserInfo* GetZmdtSnapUserInfo(bool& created, bool noCreate);
    // Header `index` (0 or 1) as stored; none when it cannot be read, its
    // checksum fails or its geometry is not the snapshot's.
    std::optional<ZmdtSnapInfoHeader> GetZmdtSnapHeader(const Zone0UserInfo& info, UINT32 index);
    // The header's whole list, in 64 KiB units; the first failed unit's status.
    [[nodiscard]] StatusCode ReadZmdtSnapBuffer(ZmdtSnapEntry* buffer, const Zone0UserInfo& info,
                                                const ZmdtSnapInfoHeader& header);
    [[nodiscard]] StatusCode WriteZmdtSnapBuffer(const ZmdtSnapEntry* buffer, const Zone0UserInfo& info,
                                                 const ZmdtSnapInfoHeader& header);
    // Builds a list from the prefer-retain list into the older header's
    // place and then that header; *count: the ranges on the list. With
    // skip, or paused, nothing happens (Success).
    [[nodiscard]] StatusCode CreateZmdtSnap(BgSched::BackgroundProcess& bgp, UINT32* count, bool& created, bool skip);
    // CreateZmdtSnap from another thread, as the snapshot thread's process.
    [[nodiscard]] StatusCode JoinAndCreateZmdtSnap(UINT32* count, bool& created, bool skip);
    // Reads the newest list's ranges into the cache; *count: entries handled.
    [[nodiscard]] StatusCode RestoreZmdtSnap(UINT32* count);
    // `which` 0 or 1 that list, 2 and above the newest.
    [[nodiscard]] StatusCode ShowZmdtSnap(std::ostream& os, UINT32 which);
    // As ShowZmdtSnap; `which` becomes the list searched.
    [[nodiscard]] StatusCode LookupZmdtSnap(UINT32& which, UINT32 zone, UINT32 sector);
    [[nodiscard]] StatusCode EraseZmdtSnap();
    [[noreturn]] void ZMDTSnapThreadLoop();

    // The snapshot thread's background process, published when it starts.
    std::atomic<BgSched::BackgroundProcess*> mSnapBgProcess{nullptr};
    // The last hourly check (seconds since boot), the ranges the last
    // periodic snapshot found and the host request count at that check.
    UINT32 mLastSnapCheckTime = 0;
    UINT32 mLastSnapCroCount = 0;
    UINT32 mLastSnapHostRequestCount = 0;

    // ---- statistics: durations of the zone I/O, sizes in sectors of what succeeded
    PerfAccumulator mReadDataTimings;
    PerfAccumulator mWriteDataTimings;
    PerfAccumulator mClearZoneTimings;
    LinearAccumulator mReadDataSizes{kSizeBucketWidth};
    LinearAccumulator mWriteDataSizes{kSizeBucketWidth};
    DataAccumulator mClearZoneSizes;
};
