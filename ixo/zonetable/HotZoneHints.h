// The hot-zone hints of the zone metadata snapshot. A hot CAT sector means
// hot host data: after each snapshot, for about a quarter of the listed
// CAT sectors, the host page that the sector's first CAT entry maps is
// loaded into the cache-disk page cache, and the 1 GiB window of a LUN
// that those pages fall in most often, unless it was among the last 8
// targeted, goes to the defragmenter. The console's "snapZmdt hot" lists
// the hottest metadata zones that the snapshot counted.
//
// One process-wide instance answers the snapshot's ZmdtSnapHints.
#pragma once

#include <memory>
#include <ostream>

#include "ixo/foundation/FrequentFinder.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/zonetable/HotZoneNeighbours.h"
#include "ixo/zonetable/RecentTargetedDefrags.h"
#include "ixo/zonetable/ZmdtSnapshot.h"

class HotZoneHints : public ZmdtSnapHints {
public:
    using PopulateBfcLookup_t = HotZoneNeighbours::PopulateBfcLookup_t;
    using WindowCounter = FrequentFinder<TargetedDefragStart>;
    using HotZones = CacheRangeTracker::ZmdtSnapHotZonesType;

    static constexpr UINT32 kCountedWindows = 32;
    static constexpr UINT32 kHotZoneRows = 20;

    // The random source samples the entries and drives the window counter.
    explicit HotZoneHints(WindowCounter::Random random = ::rand) : mRandom(random) {}

    // Walks the list in its order; zmdtSnapLock held, and released around
    // the scheduler's chunk boundary at every entry. Always Success.
    StatusCode PopulateBFCAndTargetDefrag(BgSched::BackgroundProcess* process, ZmdtSnapEntry* list,
                                          ZmdtSnapInfoHeader* header) override;
    // "snapZmdt hot": the hottest metadata zones now and, from the second
    // call on, the previous call's zones ranked anew; -1 when the query
    // fails (no snapshot built or restored yet).
    int Hot(int argc, char** argv, std::ostream& os) override;

    // One entry at `offset` bytes into the zone: its window counted unless
    // recently targeted, its host page populated when the page cache is
    // loaded. Zones 0 to 2, other than about one entry in four, zones that
    // are not valid metadata zones and zones without CAT are skipped.
    // Always Success.
    StatusCode PopulateBfcUserPage(BgSched::BackgroundProcess* process, UINT32 index, UINT32 zone, UINT32 offset,
                                   const PopulateBfcLookup_t* lookup, UINT32 lookupCount, bool bfcLoaded,
                                   WindowCounter& counter);
    // The most frequent window, first in window order among equals, to the
    // defragmenter, and remembered.
    void ScheduleZMDTDefrag(const WindowCounter& counter);

    const RecentTargetedDefrags& RecentWindows() const { return mRecentTargetedDefrags; }

private:
    bool sampled() const { return (mRandom() & 3) == 0; }
    void printHot(std::ostream& os, UINT32 found) const;

    const WindowCounter::Random mRandom;
    RecentTargetedDefrags mRecentTargetedDefrags;
    // The hot subcommand's rows: the last call's and the call's before it.
    std::unique_ptr<HotZones[]> zmdtSnapHotZonesNow;
    std::unique_ptr<HotZones[]> zmdtSnapHotZonesOld;
};
