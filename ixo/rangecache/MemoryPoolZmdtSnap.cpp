// The memory pool LRU's share of the zone metadata snapshot: building a
// list of the ranges on the prefer-retain list, and reading a list's
// ranges back into the cache at pack load.
#include <cstring>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/foundation/Trace.h"
#include "ixo/memory/DataBufferTrace.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/MemoryPool.h"
#include "platform/vx/taskLib.h"

extern Trace MPTraceVRBLFlow;
extern Trace MPTraceVRBHFlow;
extern Trace MPTraceError;

namespace {

using CRO = CacheRangeTracker::CacheRangeObject;
using LRU = MemoryPool::LRU;

constexpr UINT32 kNoZone = 0xFFFFFFFF;
// Zones the snapshot never lists: the Zone-0 areas and the zone table's own.
constexpr UINT32 kFirstListedZone = 3;
// The builder reports its processor time, and looks at the clock, this often.
constexpr UINT32 kAccountEvery = 128;
// The re-reader gives up the processor for a tick when it has held it this long.
constexpr UINT32 kYieldTicks = 30;
constexpr UINT32 kPageBytes = 4096;
constexpr UINT32 kSectorBytes = 512;
constexpr UINT32 kReadFlag = 0x10;

// Applied both when a list is built and when one is read back, so an entry naming a zone below 3
// is passed over at load as well.
bool listable(UINT32 zone) { return zone != kNoZone && zone >= kFirstListedZone; }

// The downcast is unchecked, so the node must come from a list of DL_CRO_NODE. Both uses in the
// build happen with the LRU lock held.
CRO& objectOf(dNode* node)
{
    CRO* object = static_cast<CRO::DL_CRO_NODE*>(node)->itMyself.get();
    IXO_ASSERT("itCRO", object != nullptr);
    return *object;
}

// Lets a caller that does not want the count pass null.
void setCount(UINT32* count, UINT32 value)
{
    if (count != nullptr) {
        *count = value;
    }
}

// The walk of one build over the prefer-retain list, under the LRU lock.
struct SnapWalk {
    // Used as a ring: Record writes at index and returns to slot 0 after the last slot, so a list
    // longer than maxEntries overwrites its earliest records and keeps the latest.
    ZmdtSnapEntry* entries;
    UINT32 maxEntries;
    UINT32 initialCount;
    // Read when the walk is created, which is after the lock is won, so time spent waiting for the
    // lock does not count against the limit.
    UINT64 start = getTimebase();
    UINT64 limit = LRU::kZmdtSnapWalkLimitUs * timebase_us();
    // The slot the next record goes to, not the last one written.
    UINT32 index = 0;
    // Counts skipped ranges too, so it can run ahead of the number of records.
    UINT32 examined = 0;
    bool wrapped = false;

    bool TimedOut() const { return getTimebase() - start > limit; }
    void Record(UINT32 zone, const CRO& object)
    {
        entries[index] = ZmdtSnapEntry::Make(zone, object.mRangeBaseValue, object.mRangeLength);
        if (dataTracing(MPTraceVRBLFlow)) {
            const ZmdtSnapEntry& entry = entries[index];
            threadPrefix(MPTraceVRBLFlow) << "MP::LRU::PopulateZmdtSnapBuffer: CRO[" << index << "]=" << entry.zone()
                                          << ":" << entry.offset() << ":" << entry.length() << std::endl;
        }
        if (index == maxEntries - 1) {
            wrapped = true;
            index = 0;
        } else {
            ++index;
        }
    }
    // The head is the next slot to write and the tail the oldest entry kept. After a wrap the slot
    // at the head still holds a record, but it is left out so that a full ring does not look like
    // an empty one, where both are 0. With 4 slots and 5 records, the fifth lands in slot 0, index
    // is 1, and the header says head 1, tail 2: slots 2, 3 and 0 are listed.
    void SetHeader(ZmdtSnapInfoHeader& header) const
    {
        header.headEntry.Set(index);
        header.tailEntry.Set(!wrapped ? 0 : (index == maxEntries - 1 ? 0 : index + 1));
    }
};

void traceTimeout(const SnapWalk& walk, UINT32 currentCount)
{
    const UINT64 spentUs = ticksToUs(getTimebase() - walk.start);
    threadPrefix(coutTrace) << "PopulateZmdtSnapBuffer"
                            << ": timeout populating ZMDT snapshot buffer; initial LRU chain size=" << walk.initialCount
                            << "; current LRU chain size=" << currentCount
                            << "; entries examined so far=" << walk.examined << "; time spent so far=";
    TimeDumper(spentUs, 2).dump(coutTrace, 2) << std::endl;
}

} // namespace

// Takes the LRU lock twice: briefly to find the cache through the first range, then for the whole
// walk. The header is written only by a walk that finishes over a list that was not empty; an
// empty list returns Success and a timeout RetryRequest, both with the header as the caller passed
// it.
StatusCode LRU::PopulateZmdtSnapBuffer(ZmdtSnapEntry* entries, UINT32* numCROs, ZmdtSnapInfoHeader* header,
                                       BgSched::BackgroundProcess& bgp)
{
    setCount(numCROs, 0);
    const UINT32 maxEntries = header->maxEntries.Get();
    memset(static_cast<void*>(entries), 0, size_t(maxEntries) * sizeof(ZmdtSnapEntry));
    const CacheRangeTracker* cache = nullptr;
    {
        ReentrantLockObject::LockInstance hold(&mLock);
        ApplyQueuedMarks();
        if (!mPreferRetainList.empty()) {
            cache = objectOf(mPreferRetainList.front()).pCrtSet->pTracker;
        }
    }
    if (cache == nullptr) {
        threadPrefix(MPTraceVRBLFlow) << "MP::LRU::PopulateZmdtSnapBuffer: lruChainSize=" << 0 << std::endl;
        return StatusCode::Success;
    }
    // Runs with the LRU lock released, and must come before the walk, which looks up each range's
    // zone in this table.
    StatusCode status = cache->InitZmdtSnapZoneTable();
    if (status.failed()) {
        return status;
    }
    const UINT64 onProcStart = getOnProcTime(0);
    ReentrantLockObject::LockInstance hold(&mLock);
    // The list may have changed while the lock was free, so marks queued since then are applied
    // before the size is taken.
    ApplyQueuedMarks();
    SnapWalk walk{entries, maxEntries, mPreferRetainList.size()};
    threadPrefix(MPTraceVRBLFlow) << "MP::LRU::PopulateZmdtSnapBuffer: lruChainSize=" << walk.initialCount << std::endl;
    // This is the length of the list, not the number of entries written: it includes ranges
    // skipped for their zone and those overwritten in the ring, and it stays set after a timeout.
    setCount(numCROs, walk.initialCount);
    for (dNode& node : mPreferRetainList) {
        ++walk.examined;
        // The first check comes at the 128th range, so a shorter list is walked to its end
        // whatever time it takes.
        if (walk.examined % kAccountEvery == 0) {
            bgp.scheduler->accountOnProcTime(&bgp);
            if (walk.TimedOut()) {
                // The snapshot is skipped, not the process ended: the next
                // hour tries again with the previous snapshot in place.
                traceTimeout(walk, mPreferRetainList.size());
                status = StatusCode::RetryRequest;
                break;
            }
        }
        CRO& object = objectOf(&node);
        const UINT32 zone = cache->LookupZmdtSnapZoneTableByCrtSet(object.pCrtSet, 1);
        if (!listable(zone)) {
            if (dataTracing(MPTraceVRBLFlow)) {
                // The signed cast makes kNoZone print as -1.
                threadPrefix(MPTraceVRBLFlow) << "MP::LRU::PopulateZmdtSnapBuffer: CrtSet=" << hex(object.pCrtSet)
                                              << ", Zone=" << static_cast<INT32>(zone) << std::endl;
            }
            continue;
        }
        walk.Record(zone, object);
    }
    if (status.ok() && walk.initialCount != 0) {
        walk.SetHeader(*header);
        MPTraceVRBLFlow << "MP::LRU::PopulateZmdtSnapBuffer: headEntry=" << header->headEntry
                        << ", tailEntry=" << header->tailEntry << std::endl;
    }
    // Reached after a timeout as well, so the statistics include walks cut short. The time
    // excludes building the zone table, which ran before onProcStart was read.
    mPopulateZmdtSnapNumCROs.Add(walk.examined);
    mScanLruListPerf.Add(static_cast<UINT32>(ticksToUs(getOnProcTime(0) - onProcStart)));
    return status;
}

// Takes a byte offset and a length in sectors, and returns byte bounds with the end exclusive. The
// range grows outwards to whole pages but not into a chunk it did not already touch. The length
// must not be 0, or the last byte would fall before the first; ReadZmdtSnapCRO refuses that
// beforehand.
LRU::WidenedRange LRU::WidenZmdtSnapCRO(UINT32 offset, UINT32 length, UINT32 chunkSectors)
{
    const UINT64 chunk = UINT64{chunkSectors} * kSectorBytes;
    const UINT64 first = offset;
    const UINT64 last = first + UINT64{length} * kSectorBytes - 1;
    UINT64 start = first / kPageBytes * kPageBytes;
    // Rounding down crossed into the previous chunk, so the start goes back up to the chunk
    // boundary. With 12-sector chunks (6144 bytes) and offset 6656, the page starts at 4096 in
    // chunk 0, and the start becomes 6144.
    if (start / chunk != first / chunk) {
        start = first / chunk * chunk;
    }
    UINT64 end = (last / kPageBytes + 1) * kPageBytes;
    // The same at the other side: with 6144-byte chunks, one sector at 4608 rounds up to 8192,
    // which reaches into chunk 1, so the end is cut to 6144.
    if ((end - 1) / chunk != last / chunk) {
        end = end / chunk * chunk;
    }
    return {static_cast<UINT32>(start), static_cast<UINT32>(end)};
}

// Brings one listed range into the cache and lets it go again. Only a malformed entry is reported
// as a failure; an unlisted or invalid zone, or a read that fails, gives Success so that the
// caller carries on with the next entry.
StatusCode LRU::ReadZmdtSnapCRO(CacheRangeTracker& cache, ZmdtSnapZones& zones, UINT32 zone, UINT32 offset,
                                UINT32 length, UINT32 heat)
{
    const UINT64 bytes = UINT64{length} * kSectorBytes;
    // Computed in 64 bits so the sum cannot wrap. A range may end exactly at 4 GiB but not beyond,
    // and must be shorter than 2 GiB.
    if (length == 0 || UINT64{offset} + bytes > 0x100000000ull || bytes >= 0x80000000ull) {
        MPTraceError << "MP::LRU::ReadZmdtSnapCRO: Bad CRO: " << zone << ":" << offset / kSectorBytes << ":" << length
                     << " (ignored)" << std::endl;
        return StatusCode::CACHE_InvalidRange;
    }
    if (!listable(zone)) {
        MPTraceVRBHFlow << "MemoryPool::LRU::ReadZmdtSnapCRO: Ignoring CRO from zone=" << zone << std::endl;
        return StatusCode::Success;
    }
    const WidenedRange range = WidenZmdtSnapCRO(offset, length, CacheRangeTracker::catChunkSectors);
    // An end of exactly 4 GiB is stored as 0, and the unsigned subtraction still gives the right
    // size: 0 - 0xFFFFF000 is 0x1000, or 8 sectors.
    const UINT32 sectors = (range.end - range.start) / kSectorBytes;
    MPTraceVRBHFlow << "CRO:  " << zone << ":" << offset / kSectorBytes << ":" << length << "; Reading: " << zone << ":"
                    << range.start / kSectorBytes << ":" << sectors << std::endl;
    IOTracker iot(IOTracker::READ);
    iot.mFlags |= kReadFlag;
    if (!zones.Valid(zone, iot)) {
        MPTraceVRBHFlow << "MemoryPool::LRU::ReadZmdtSnapCRO: Zone " << zone << " is not valid" << std::endl;
        return StatusCode::Success;
    }
    if (!zones.HoldsMetadata(zone, iot)) {
        MPTraceVRBHFlow << "MemoryPool::LRU::ReadZmdtSnapCRO: Zone " << zone << " does not contain metadata"
                        << std::endl;
        return StatusCode::Success;
    }
    CacheTrackerObject* cto = nullptr;
    const StatusCode status =
        cache.LockAndLookupRange(zone, range.start / kSectorBytes, sectors, cto, iot, 0, true, true, false, 0);
    if (status.failed()) {
        MPTraceVRBHFlow << "MemoryPool::LRU::ReadZmdtSnapCRO: Failed to read " << zone << ":" << offset << "(" << length
                        << " sectors) with " << status << std::endl;
        return StatusCode::Success;
    }
    // The lookup was made for its effect on the cache, so the lock is dropped without using the
    // data.
    cache.UnlockRange(cto, false);
    (void)iot.commit(); // a read transaction has nothing to make durable
    if (heat != 0) {
        (void)cache.LookupZmdtSnapZoneTableByZone(zone, heat); // a zone without a row gets no heat
    }
    return StatusCode::Success;
}

StatusCode LRU::PopulateZmdtSnapLruList(ZmdtSnapEntry* entries, UINT32* numRead, const ZmdtSnapInfoHeader& header,
                                        CacheRangeTracker& cache, ZmdtSnapZones& zones)
{
    UINT32 lastYield = tick_get_syscall();
    MPTraceVRBLFlow << "MP::LRU::PopulateZmdtSnapLruList: headEntry=" << header.headEntry
                    << ", tailEntry=" << header.tailEntry << std::endl;
    setCount(numRead, 0);
    // Without a table sorted by zone the ranges are read and no heat is kept.
    UINT32 heat = 0;
    if (cache.InitZmdtSnapZoneTable().ok()) {
        cache.SortZmdtSnapZoneTableByField(CacheRangeTracker::ZmdtSnapSortZone);
        heat = 1;
    }
    const ZmdtSnapRuns runs(header);
    // Indexed by listCase, so the order of the texts must follow the values of that enumeration.
    static const char* const kCaseText[] = {"PopulateZmdtSnapLruList: No wraparound case.", "Wraparound case.",
                                            "No entries case."};
    MPTraceVRBLFlow << "MP::LRU::PopulateZmdtSnapLruList: " << kCaseText[runs.listCase] << std::endl;
    for (const ZmdtSnapRuns::Run& run : runs) {
        MPTraceVRBLFlow << "MP::LRU::PopulateZmdtSnapLruList: Total entries=" << run.end - run.first << std::endl;
        for (UINT32 slot = run.first; slot < run.end; ++slot) {
            const ZmdtSnapEntry& entry = entries[slot];
            // Entries hold offsets in sectors, while ReadZmdtSnapCRO takes bytes. The break leaves
            // this run only; a following run is still read.
            if (ReadZmdtSnapCRO(cache, zones, entry.zone(), entry.offset() * kSectorBytes, entry.length(), heat)
                    .failed()) {
                break; // the rest of this run is not to be trusted
            }
            // The clock is read again after the delay, so the time spent asleep does not count
            // towards the next yield.
            if (tick_get_syscall() - lastYield > kYieldTicks) {
                vx::taskDelay(1);
                lastYield = tick_get_syscall();
            }
            // Counts entries handled without a failure, which includes those ignored for their
            // zone or because the read failed.
            if (numRead != nullptr) {
                ++*numRead;
            }
        }
    }
    return StatusCode::Success;
}
