/*
 * Turns the entries of a zone metadata snapshot into hints: pages to load into the host data cache
 * and one address window to defragment. Each entry that passes the filters is mapped from its CAT
 * zone to a host sector, which feeds both the window counter and the cache; once the pass is over,
 * the most frequent window is scheduled and remembered so that later passes leave it out of the
 * count. Separately, a console command queries and prints the hot metadata zones, keeping the rows
 * of the last two successful queries. The snapshot lock guards this work, but the pass gives it up
 * briefly before each entry.
 */
#include "ixo/zonetable/HotZoneHints.h"

#include <algorithm>
#include <cstdlib>

#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/foundation/Trace.h"
#include "ixo/pagecache/BFCPack.h"
#include "ixo/rangecache/HotZoneTable.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "platform/vx/taskLib.h"

namespace {

// Zones 0 to 2 hold the pack's own tables, never CAT.
constexpr UINT32 kLastTableZone = 2;
constexpr UINT32 kNoZone = 0xFFFFFFFF;

BFCInterface* hostDataCache() { return BFCPackProduction::GetInstance()->GetBFC(BFCInterface::hlbat); }

// Lets other background work run for a moment, with the lock released.
void letOthersRun(BgSched::BackgroundProcess* process)
{
    // The caller must hold this lock. It is taken back before the return, but whatever it guards
    // may have changed in between.
    ReentrantLockObject& lock = zmdtSnapLock();
    lock.LockRelease();
    if (process != nullptr) {
        BgSched::GetInstance()->scheduleMaybeChunkComplete(process);
    } else {
        (void)vx::taskDelay(0); // a yield that fails only yields less
    }
    lock.Lock();
}

bool validMetadataZone(UINT32 zone)
{
    IOTracker iot(IOTracker::READ);
    // The zone is asked what it holds only once it is known to be valid.
    const bool metadata = zmdtSnapSystem().ZoneValid(zone, iot) && zmdtSnapSystem().ZoneHoldsMetadata(zone, iot);
    (void)iot.commit(); // a read transaction has nothing to make durable
    return metadata;
}

// Binary search, so `lookup` must be sorted by ascending zone. The search stops at the first
// record not below `zone`, hence the equality test: with zones 4, 9 and 12, asking for 10 lands on
// 12 and yields null. An empty table yields null too.
const HotZoneHints::PopulateBfcLookup_t* catZoneOf(UINT32 zone, const HotZoneHints::PopulateBfcLookup_t* lookup,
                                                   UINT32 lookupCount)
{
    const auto* end = lookup + lookupCount;
    const auto* found =
        std::lower_bound(lookup, end, zone, [](const auto& record, UINT32 wanted) { return record.zone < wanted; });
    return found != end && found->zone == zone ? found : nullptr;
}

// The answer is null when no zone metadata cache exists.
CacheRangeTracker* zoneMetaDataCache() { return zmdtSnapSystem().ZoneMetaDataCache(); }

void printRows(std::ostream& os, const char* name, const HotZoneHints::HotZones* rows, UINT32 count)
{
    for (UINT32 i = 0; i < count; ++i) {
        os << "  " << name << "[" << i << "]: zone=" << rows[i].zone
           << ", heat=" << static_cast<INT32>(rows[i].temperature) << std::endl;
    }
}

// Never destroyed: the snapshot thread may still ask while the process exits.
HotZoneHints* const hints = [] {
    // Registration is a side effect of initialising `hints`, so the variable matters although
    // nothing here reads it.
    auto* made = new HotZoneHints;
    Registered<ZmdtSnapHints>::Set(made);
    return made;
}();

} // namespace

StatusCode HotZoneHints::PopulateBFCAndTargetDefrag(BgSched::BackgroundProcess* process, ZmdtSnapEntry* list,
                                                    ZmdtSnapInfoHeader* header)
{
    BFCInterface* cache = hostDataCache();
    // Read once, so the whole pass treats the cache the same way; when it is not loaded, windows
    // are still counted for the defrag.
    const bool loaded = cache != nullptr && cache->isLoaded();
    coutTrace << "PopulateBFCAndTargetDefrag"
              << ": BFC is " << (loaded ? "LOADED" : "NOT loaded") << std::endl;
    PopulateBfcLookup_t* lookup = nullptr;
    unsigned long lookupCount = 0;
    // The table comes back through `lookup` and belongs to this method, which must release it with
    // `free` after the last entry is mapped.
    hotZoneNeighbours().PopulateBfcSetup(lookup, lookupCount);
    WindowCounter counter(kCountedWindows, mRandom);
    for (const ZmdtSnapRuns::Run& run : ZmdtSnapRuns(*header)) {
        for (UINT32 index = run.first; index < run.end; ++index) {
            (void)PopulateBfcUserPage(process, index, list[index].zone(), list[index].offset() * kSectorSize, lookup,
                                      static_cast<UINT32>(lookupCount), loaded, counter); // always Success
        }
    }
    ScheduleZMDTDefrag(counter);
    free(lookup);
    return StatusCode::Success;
}

StatusCode HotZoneHints::PopulateBfcUserPage(BgSched::BackgroundProcess* process, UINT32, UINT32 zone, UINT32 offset,
                                             const PopulateBfcLookup_t* lookup, UINT32 lookupCount, bool bfcLoaded,
                                             WindowCounter& counter)
{
    letOthersRun(process);
    // The cheap tests come first, because `validMetadataZone` opens a transaction for each zone it
    // is asked about.
    if (zone <= kLastTableZone || zone == kNoZone || !sampled() || !validMetadataZone(zone)) {
        return StatusCode::Success;
    }
    const PopulateBfcLookup_t* catZone = catZoneOf(zone, lookup, lookupCount);
    if (catZone == nullptr) {
        return StatusCode::Success;
    }
    // `offset` arrives in bytes and is turned back into CAT sectors before scaling. With a zone
    // starting at LBA 1000, 8 host sectors per CAT sector and an offset of 3 sectors, the result
    // is 1000 + 8 * 3 = 1024.
    const UINT64 hostSector = catZone->lba + hotZoneNeighbours().HostSectorsPerCatSector() * (offset / kSectorSize);
    const TargetedDefragStart window = TargetedDefragStart::WindowOf(catZone->lun, hostSector);
    // A recently scheduled window is only kept out of the count; its page still goes on to the
    // cache below.
    if (!mRecentTargetedDefrags.contains(window)) {
        counter.add(window);
    }
    if (bfcLoaded) {
        // A hint: a page the cache cannot load is left to the host's reads.
        (void)hostDataCache()->populateThroughCache({catZone->lun, hostSector * kSectorSize});
    }
    return StatusCode::Success;
}

void HotZoneHints::ScheduleZMDTDefrag(const WindowCounter& counter)
{
    const auto* best = counter.mostFrequent();
    // Null means that no window was counted, so there is nothing to schedule.
    if (best == nullptr) {
        return;
    }
    const TargetedDefragStart& window = best->first;
    coutTrace << "Scheduling ZMDT-prefer-retain-list-based targeted defrag of LUN " << window.lun << " HLBA 0x"
              << std::hex << window.sector << std::dec << " (count " << best->second << ")" << std::endl;
    hotZoneNeighbours().PutTargetedDefrag(window.lun, window.sector, window.sector + 1, 0);
    mRecentTargetedDefrags.remember(window);
}

int HotZoneHints::Hot(int, char**, std::ostream& os)
{
    CacheRangeTracker* cache = zoneMetaDataCache();
    if (cache == nullptr) {
        return -1;
    }
    ReentrantLockObject::LockInstance hold(&zmdtSnapLock());
    // The query fills a separate buffer, so a failure leaves both stored sets of rows in place.
    auto now = std::make_unique<HotZones[]>(kHotZoneRows);
    // Holds the buffer's capacity going in and the number of rows to print after the query.
    UINT32 found = kHotZoneRows;
    UINT32 rerated = kHotZoneRows;
    // The previous rows stay the previous ones until a query succeeds.
    HotZones* previous = zmdtSnapHotZonesNow.get();
    if (cache->GetZmdtSnapHotZones(now.get(), &found, previous, &rerated).failed()) {
        return -1;
    }
    // This move must come first: it drops the oldest rows and saves the current ones before the
    // next line replaces them.
    zmdtSnapHotZonesOld = std::move(zmdtSnapHotZonesNow);
    zmdtSnapHotZonesNow = std::move(now);
    printHot(os, found);
    return 0;
}

void HotZoneHints::printHot(std::ostream& os, UINT32 found) const
{
    if (found != 0) {
        os << "Retrieved " << found << " new hot metadata zones:" << std::endl;
        printRows(os, "now", zmdtSnapHotZonesNow.get(), found);
    }
    // Null until a second query has succeeded, so the first success prints new rows only.
    if (zmdtSnapHotZonesOld == nullptr) {
        return;
    }
    if (found != 0) {
        os << std::endl;
    }
    // The old rows print at full length, because the number found by the earlier query is not
    // kept.
    os << "Retrieved " << kHotZoneRows << " old hot metadata zones:" << std::endl;
    printRows(os, "old", zmdtSnapHotZonesOld.get(), kHotZoneRows);
}
