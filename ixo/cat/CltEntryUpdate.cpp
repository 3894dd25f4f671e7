// The end of a lookup: the entries written back into the locked CAT
// sectors and the locks released; the search for runs of initialised
// chunks; the table of CAT zones the page-cache population searches.
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "ixo/cat/CATLookupTable.h"
#include "ixo/cat/CatSectorCursor.h"
#include "ixo/cat/CltTraces.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/IdleMonitor.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"

namespace {

// Update copies the caller's changed entries into the sector window a lookup left locked and
// writes the locked ranges through the zone metadata tracker; Complete runs that when asked and
// then drops the locks whether or not the write worked. FindCATEntryRuns is a resumable scan: the
// caller hands the same cursor back, and the end of the previous run is where the next search
// starts. LastChunk and ChunkBitOfLba relate LBAs to bits of the chunk bitmap for it.
// PopulateBfcSetup flattens the per-LUN zone lists into one heap array ordered by zone number.
constexpr UINT32 kSectorBytes = 512;
constexpr UINT32 kEntriesPerSector = CATLookupTable::kCatEntriesPerSector;
// The longest run handed out, in whole clusters of 8 sectors.
constexpr UINT64 kLongestRun = 4294967288ull;

} // namespace

// Needs the locks and the window of the lookup still in place, so it has to run before
// ReleaseLocks. With nothing copied (numCATEntries is 0) there is nothing to write, and it
// succeeds.
StatusCode CATLookupTable::Update(CATEntries& entries, bool update, IOTracker& iot)
{
    if (!update || entries.numCATEntries == 0) {
        return StatusCode::Success;
    }
    const CLTContext2 context(entries, iot.getID());
    // catEntryOffset counts entries from the start of the window, so whole sectors and the rest
    // are converted apart. A plain index times the entry size would be right only if entries
    // filled a sector to its last byte.
    const UINT32 offset = kSectorBytes * (entries.catEntryOffset / kEntriesPerSector) +
                          CATEntry::kBytes * (entries.catEntryOffset % kEntriesPerSector);
    CatSectorCursor(entries, offset).CopyIn(&entries.Entry(entries.firstCATEntry), entries.numCATEntries);
    // Either pointer may be null: the first when the lookup read no sectors of the first zone, the
    // second when the range stays in one zone. A failed first write returns before the second
    // range is written.
    for (CacheTrackerObject* lock : {entries.pCacheTrackerObject, entries.pCacheTrackerObject2}) {
        if (lock == nullptr) {
            continue;
        }
        if (const StatusCode status = Tracker().WriteRange(*lock, iot); status.failed()) {
            TRACE(CLTTraceErrorFlow) << "Error: writing CAT entries failed" << std::endl;
            return status;
        }
    }
    return StatusCode::Success;
}

// Ends what GetCATEntry began. The release comes after the write because Update still uses the
// locks and the window, and it also happens when the write failed, so that no range stays locked.
StatusCode CATLookupTable::Complete(CATEntries& entries, IOTracker& iot, bool update)
{
    // A write-back's context, writes and releases ask for the calling core
    // once; a bare release asks once anyway.
    std::optional<IdleMonitor::CallingCoreScope> core;
    if (update) {
        core.emplace();
    }
    const StatusCode status = update ? Update(entries, update, iot) : StatusCode(StatusCode::Success);
    ReleaseLocks(entries);
    entries.catEntriesInProgress = false;
    IXO_ASSERT_CMP("statusCode.value", status.value, ==, "StatusCode::Success", StatusCode::Success);
    return status;
}

// Moves the cursor to the next run of set chunk bits and returns true, or returns false when no
// LUN has one left or the scan reaches limitLba. The limit is compared with the LBA inside
// whichever LUN is being scanned, not with a total over LUNs.
bool CATLookupTable::FindCATEntryRuns(ActiveCATEntries& cursor, UINT64 limitLba, IOTracker&)
{
    if (catZoneInfoData == nullptr || cursor.lun >= Header().maxLuns) {
        return false;
    }
    // Host LBAs per chunk, from the loaded pack's geometry.
    const UINT64 perChunk = static_cast<UINT64>(sectorsPerCluster) * numberOfSectorsPerChunk * kEntriesPerSector;
    TRACE(CLTTraceVRBHFlow) << "FindCATEntryRuns: (prev)  lun " << cursor.lun << " startLba = " << cursor.startLba
                            << " length = " << cursor.length << std::endl;
    ReentrantLockObject::LockInstance hold(&rCLTLock);
    const UINT32 luns = std::min(Header().maxLuns, MAX_LUNS);
    if (cursor.lun >= luns) {
        tracef(CLTTraceErrorFlow, "%s:%u FindCATEntryRuns: Invalid LUN #%u \n", __FILE__, __LINE__, cursor.lun);
        return false;
    }
    UINT32 lun = cursor.lun;
    // A cursor with startLba and length 0 starts at the beginning of its LUN; after a run, this is
    // the first LBA behind it.
    UINT64 scan = cursor.startLba + cursor.length;
    // The first LUN with CAT zones from `from` on.
    const auto nextUsedLun = [&](UINT32 from) {
        for (lun = from; lun < luns && NumberOfZones(lun) == 0; ++lun) {}
        return lun < luns;
    };
    if (NumberOfZones(lun) == 0) {
        if (!nextUsedLun(lun)) {
            return false;
        }
        scan = 0;
    }
    // The previous run may have ended at the LUN's end, so the search moves on to LUNs that have
    // zones, from LBA 0.
    while (scan >= MaxAddressableLba[lun]) {
        if (!nextUsedLun(lun + 1)) {
            return false;
        }
        scan = 0;
    }
    if (scan >= limitLba) {
        return false;
    }
    UINT64 bit = ChunkBitOfLba(scan);
    // Finds the first set bit at or after scan. Moving to another LUN resets bit and scan together
    // and goes back through the loop condition, so that bit 0 of the new LUN is tested too. If the
    // first bit tested is already set, scan keeps its place inside the chunk instead of moving to
    // the chunk's start.
    while (bit > LastChunk(lun, perChunk) || !ChunkBitSet(lun, static_cast<UINT32>(bit))) {
        if (++bit > LastChunk(lun, perChunk)) {
            if (!nextUsedLun(lun + 1)) {
                return false;
            }
            bit = 0;
            scan = 0;
            continue;
        }
        scan = bit * perChunk;
        if (scan >= limitLba) {
            return false;
        }
    }
    cursor.lun = lun;
    cursor.startLba = scan;
    const UINT64 maxLba = MaxAddressableLba[lun];
    const UINT64 lastChunk = LastChunk(lun, perChunk);
    // The LUN's last run ends after its largest addressable LBA, which a
    // range may touch: else a cluster that starts there is in no run.
    const UINT64 inLastChunk = maxLba % perChunk + 1;
    UINT64 length = 0;
    if (bit == lastChunk) {
        length = inLastChunk;
    } else {
        // Counts neighbouring set bits. With 1000 LBAs per chunk, a maximum LBA of 3500 and bits 1
        // to 3 set, a scan from 1200 gives bit 1, set 3 and length 2 * 1000 + 501 = 2501.
        UINT64 set = 0;
        while (bit + set <= lastChunk && ChunkBitSet(lun, static_cast<UINT32>(bit + set))) {
            ++set;
        }
        length = bit + set <= lastChunk ? set * perChunk : (lastChunk - bit) * perChunk + inLastChunk;
    }
    // length was measured from the start of the first chunk, so the part before startLba comes
    // off: 2501 - 200 = 2301 in the example above, which ends the run just after LBA 3500. The cap
    // comes first, which keeps the result within 32 bits.
    cursor.length = static_cast<UINT32>(std::min(length, kLongestRun) - cursor.startLba % perChunk);
    TRACE(CLTTraceVRBHFlow) << "FindCATEntryRuns: (new) lun " << cursor.lun << " startLba = " << cursor.startLba
                            << " length = " << cursor.length << std::endl;
    return true;
}

UINT64 CATLookupTable::LastChunk(UINT32 lun, UINT64 perChunk) const
{
    // Never past the LUN's bitmap, whatever its maximum LBA says.
    return std::min<UINT64>(MaxAddressableLba[lun] / perChunk, static_cast<UINT64>(chunksPerZone) * maxCATZones - 1);
}

// The bitmap numbers chunks through all zones of a LUN: with 10 chunks per zone, chunk 3 of zone 2
// is bit 23. FindCATEntryRuns goes back with bit * perChunk, which agrees with this only while a
// zone holds exactly chunksPerZone whole chunks.
UINT64 CATLookupTable::ChunkBitOfLba(UINT64 lba) const
{
    const UINT64 cluster = lba / sectorsPerCluster;
    const UINT64 zoneIndex = cluster / clustersPerCATZone;
    const UINT64 sector = cluster % clustersPerCATZone / kEntriesPerSector;
    return zoneIndex * chunksPerZone + sector / numberOfSectorsPerChunk;
}

// Leaves table null and count 0 when there is no pack, no zone or no memory. Otherwise the array
// comes from aligned_alloc and is the caller's to release with free.
void CATLookupTable::PopulateBfcSetup(PopulateBfcLookup_t*& table, unsigned long& count)
{
    table = nullptr;
    count = 0;
    if (catZoneInfoData == nullptr) {
        return;
    }
    const UINT32 luns = std::min(Header().maxLuns, MAX_LUNS);
    unsigned long records = 0;
    for (UINT32 lun = 0; lun < luns; ++lun) {
        records += std::min(NumberOfZones(lun), maxCATZones);
    }
    if (records == 0) {
        return;
    }
    // aligned_alloc wants a size that is a multiple of the alignment, so 72 bytes of records
    // become 96.
    const size_t bytes = (records * sizeof(PopulateBfcLookup_t) + 31) / 32 * 32;
    table = static_cast<PopulateBfcLookup_t*>(std::aligned_alloc(32, bytes));
    if (table == nullptr) {
        // No table: the population finds no CAT zone.
        return;
    }
    for (UINT32 lun = 0; lun < luns; ++lun) {
        // The bound is the one used for the count above; a larger one here would run past the
        // array. Slots whose zone is still 0 are included and sort to the front.
        for (UINT32 zoneIndex = 0; zoneIndex < std::min(NumberOfZones(lun), maxCATZones); ++zoneIndex) {
            const UINT64 lba = static_cast<UINT64>(zoneIndex) * sectorsPerCluster * clustersPerCATZone;
            table[count++] = PopulateBfcLookup_t{zoneLists[lun][zoneIndex], lun, zoneIndex, lba};
        }
    }
    const auto traceTable = [&](const char* heading) {
        TRACE(CLTTraceVRBLFlow) << heading << std::endl;
        for (unsigned long i = 0; i < count; ++i) {
            TRACE(CLTTraceVRBLFlow) << "i=" << i << ", lun=" << table[i].lun << ", zone=" << table[i].zone
                                    << ", catZone=" << table[i].catZone << ", lba=" << HexPrint{table[i].lba, 4}
                                    << std::endl;
        }
    };
    traceTable("Before qsort()");
    std::qsort(table, count, sizeof(PopulateBfcLookup_t), CompareBfcLookupZones);
    traceTable("After qsort()");
}

// Compares instead of subtracting, since the difference of two unsigned zone numbers can wrap and
// give the wrong sign.
int CATLookupTable::CompareBfcLookupZones(const void* first, const void* second)
{
    const UINT32 a = static_cast<const PopulateBfcLookup_t*>(first)->zone;
    const UINT32 b = static_cast<const PopulateBfcLookup_t*>(second)->zone;
    return a < b ? -1 : (a > b ? 1 : 0);
}
