// What the three metadata caches (by zone, by region, by disk LBA) share
// over the range cache: alignment to whole 4 KiB units, copying between a
// caller's buffer and a locked range, the fill of a missing range and the
// write-back under a child of the caller's transaction marked as metadata,
// and the parsing of their sector-dump console commands. Each subclass says
// where its ranges live (its fill and write-back reader and writer) and
// which trace switches report them.
#pragma once

#include <functional>
#include <ostream>

#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/Trace.h"
#include "ixo/rangecache/CacheRangeTracker.h"

class DataWindow;
class IOTracker;

class MetaDataTracker : public CacheRangeTracker {
public:
    using CacheRangeTracker::CacheRangeTracker;

    // Sectors of one 4 KiB alignment unit.
    static constexpr UINT64 kUnitSectors = 8;
    static constexpr const char* kWriteChunkText = "Copying data chunk to cache: remaining ";

    // The switches a metadata cache's shared steps trace on.
    struct Traces {
        Trace& read;
        Trace& write;
        Trace& error;
        // The trace text of a whole chunk copied in by a write.
        const char* writeChunkText = kWriteChunkText;
    };

    // The smallest run of whole alignment units that covers `count` sectors
    // from `sector`.
    struct AlignedRange {
        UINT64 sector;
        UINT64 count;
        bool Covers(UINT64 first, UINT64 n) const { return first == sector && n == count; }
    };
    static AlignedRange Align(UINT64 sector, UINT64 count);

    // `count` sectors of the set from `sector` into `buffer`, through the
    // cache in whole alignment units, filling what is missing.
    StatusCode ReadAligned(void* buffer, UINT64 count, unsigned long set, UINT64 sector, IOTracker& io,
                           const Traces& traces);
    // `count` sectors from `buffer` into the cache and straight back to the
    // set. Only a request of whole units with `wholeBlocks` set skips
    // reading what is missing first.
    StatusCode WriteAligned(const void* buffer, UINT64 count, unsigned long set, UINT64 sector, bool wholeBlocks,
                            IOTracker& io, const Traces& traces);
    // Locks the covering units, filling what is missing, and lets them go.
    void PreloadAligned(UINT64 count, unsigned long set, UINT64 sector, IOTracker& io);
    // Locks exactly [sector, sector + count) as every metadata lookup does
    // (restarting on conflicts, trimmed after the lookup), filling what is
    // missing; a range larger than the pool is refused.
    StatusCode LockAndFill(unsigned long set, UINT64 sector, UINT64 count, CacheTrackerObject*& cto, IOTracker& io);

    // The common body of a fill: the caller's tracker marked as metadata
    // while `read` runs (its own flag back afterwards), a store of the
    // range's length taken from the pool (a short one reported), `read` run
    // on a window over it; on success the store joins the range and the
    // range the pool's LRU (prefer-retain only when asked and the tracker
    // carries the retain flag), on failure the store goes and the range
    // stays a hole.
    using RangeReader = std::function<StatusCode(DataWindow& window)>;
    StatusCode FillRange(CacheRangeObject& cro, IOTracker& io, bool honourRetain, const RangeReader& read);
    // The same fill from data read already into `store` (AdoptStore): no
    // read and no copy.
    void FillRangeFrom(CacheRangeObject& cro, IOTracker& io, bool honourRetain, DataStore& store);
    // The common body of a write-back: `write` runs with a child of the
    // caller's transaction that carries the transaction object and the
    // metadata flag, so the disk writes below join the caller's journal set.
    using RangeWriter = std::function<StatusCode(DataWindow& window, IOTracker& child)>;
    static StatusCode WriteBackAsMetaData(CacheTrackerObject& cto, IOTracker& io, const RangeWriter& write);

    // Copies between the locked range's data and a caller's buffer: skip
    // `skipBytes`, then `length` bytes, chunk by chunk.
    static void CopyFromRange(CacheTrackerObject& cto, UINT64 skipBytes, void* buffer, UINT64 length, Trace& trace);
    static void CopyToRange(CacheTrackerObject& cto, UINT64 skipBytes, const void* buffer, UINT64 length, Trace& trace,
                            const char* wholeText = kWriteChunkText);

    // The words of a sector-dump command: an unsigned number whose prefix
    // picks the base (0x hexadecimal, leading 0 octal, else decimal), false
    // when the word is not one or does not fit; and the "fromdisk" word.
    [[nodiscard]] static bool ParseNumber(const char* word, UINT64& value);
    static bool IsFromDisk(const char* word);
    // Empties a cache the start-up has made; a missing one is a broken
    // invariant named `name`.
    static void FlushMadeCache(CacheRangeTracker* tracker, const char* name);

    // The most sectors one lock may cover: what the pool can hold.
    UINT64 MaxRangeSectors() const;
    // A dump's count from 1 to MaxRangeSectors; otherwise says so.
    bool CheckDumpCount(UINT64 count, std::ostream& out) const;
    // The dump itself, under a fresh transaction; invalidating first with
    // `fromDisk` makes it read the backing store.
    int DumpSectors(unsigned long set, UINT64 base, UINT64 count, bool fromDisk, std::ostream& out);

private:
    // A filled range joins the pool's LRU.
    void EnlistFilled(CacheRangeObject& cro, const IOTracker& io, bool honourRetain);
};
