// Zone counts: the zones allocated, the zones a pool's disks could hold in
// all (potential) and the zones their free regions could still hold
// (physically free), the last two by simulating allocation one block of
// zones of the best type at a time; and the cached counts that zone
// creation, release and flag changes keep in step.
#include <algorithm>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/regionmanager/StorageSystem.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneTraces.h"
#include "platform/vx/taskLib.h"

using Entry = ZoneTable::ZoneTableEntry;

namespace {

// Regions of a disk that zones may take, once the reserve is set aside. The comparison keeps the
// unsigned subtraction from wrapping: a disk at or below the reserve has 0 usable regions.
UINT64 Usable(const FreeRegions& disk)
{
    return disk.count > ZoneManager::kReservedRegions ? disk.count - ZoneManager::kReservedRegions : 0;
}

// How a zone of a type lies: on `width` disks, `perDisk` regions on each.
struct Share {
    UINT32 width;
    UINT64 perDisk;
};

// Asks a blank entry with just the type set for its region count, and spreads that evenly: 12
// regions at width 4 give 3 per disk. The width is raised to at least 1 so the division is
// defined; perDisk can still be 0, which TakeZoneBlock checks for.
Share ShareOf(Entry::RedundancyType type)
{
    Entry entry;
    entry.mRedundancyType = type;
    const UINT32 width = std::max<UINT32>(Entry::GetStripeWidth(type), 1);
    return {width, entry.GetRegionCount() / width};
}

const char* PoolName(ZoneManager::DiskPool pool)
{
    switch (pool) {
    case ZoneManager::BulkPool:
        return "BulkPool";
    case ZoneManager::FastPool:
        return "FastPool";
    default:
        return "TotalPool";
    }
}

// Time-base ticks as microseconds for a timing sample.
UINT32 SampleUs(UINT64 ticks) { return static_cast<UINT32>(std::min<UINT64>(ticksToUs(ticks), 0xFFFFFFFF)); }

// Books processor time to the background process on whose behalf a count runs. Callers outside a
// background process pass null, and nothing is booked.
void Charge(BgSched::BackgroundProcess* process)
{
    if (process != nullptr) {
        process->scheduler->accountOnProcTime(process);
    }
}

} // namespace

// ---- the cached counts

void ZoneManager::RaiseCount(std::atomic<UINT32>& count) { count.fetch_add(1); }

// Takes one off the count without ever passing below zero. A failed exchange reloads now, so the
// zero test is repeated against the fresh value when another task changed the count in between.
void ZoneManager::LowerCount(std::atomic<UINT32>& count, const char* name, bool zeroAllowed)
{
    UINT32 now = count.load();
    do {
        if (now == 0) {
            // With zeroAllowed a count already at zero is accepted silently. Otherwise it means
            // the count has drifted from the zone table, and the assertion fires with the
            // counter's name.
            if (!zeroAllowed) {
                IXO_ASSERT(name, now != 0);
            }
            return;
        }
    } while (!count.compare_exchange_weak(now, now - 1));
}

// Moves a count only when a zone enters or leaves the counted group; equal before and after leave
// it alone. Leaving a group whose count is already zero asserts.
void ZoneManager::ShiftCount(std::atomic<UINT32>& count, const char* name, bool before, bool after)
{
    if (after && !before) {
        RaiseCount(count);
    } else if (before && !after) {
        LowerCount(count, name, false);
    }
}

// Compares which groups the zone belongs to before and after a change. Each test includes InUse,
// so creating a zone raises its groups and releasing it lowers them with no separate path. A
// metadata zone in use that gains the transactional flag raises the transactional and the fast
// metadata counts by one, while the metadata count stays.
void ZoneManager::ShiftCachedCounts(const Entry& before, const Entry& after)
{
    const auto selfMirrored = [](const Entry& e) { return e.InUse() && e.GetRedundancyType() == Entry::SelfMirrored; };
    const auto metadata = [](const Entry& e) { return e.InUse() && e.Metadata(); };
    const auto transactional = [](const Entry& e) { return e.InUse() && e.Transactional(); };
    const auto fastMetadata = [](const Entry& e) { return e.InUse() && e.Metadata() && e.Transactional(); };
    const auto mirrorOnly = [](const Entry& e) {
        return e.InUse() && e.MirrorOnly() && (e.Metadata() || e.Transactional());
    };
    ShiftCount(mCachedSelfMirroredZoneCount, "mCachedSelfMirroredZoneCount", selfMirrored(before), selfMirrored(after));
    ShiftCount(mCachedMetaDataZoneCount, "mCachedMetaDataZoneCount", metadata(before), metadata(after));
    ShiftCount(mCachedTransactionalZoneCount, "mCachedTransactionalZoneCount", transactional(before),
               transactional(after));
    ShiftCount(mCachedFastMetaDataZoneCount, "mCachedFastMetaDataZoneCount", fastMetadata(before), fastMetadata(after));
    ShiftCount(mCachedMirrorOnlyZoneCount, "mCachedMirrorOnlyZoneCount", mirrorOnly(before), mirrorOnly(after));
}

void ZoneManager::AdjustSimpleCachedZoneCounts(const Entry& oldEntry, const Entry& newEntry)
{
    // Both entries must be in use, so zones being created or released change nothing here.
    if (!oldEntry.InUse() || !newEntry.InUse()) {
        return;
    }
    // The two degraded counts are only lowered in this method; a zone that becomes degraded does
    // not raise them here. Zero is tolerated for both.
    if (oldEntry.IsDegraded() && !newEntry.IsDegraded()) {
        TRACE(zoneTraceVRBHFlow) << "ZM::AdjustSimpleCachedZoneCounts: Degraded--" << std::endl;
        LowerCount(mCachedDegradedZoneCount, "mCachedDegradedZoneCount", true);
    }
    if (oldEntry.IsDoubleDegraded() && !newEntry.IsDoubleDegraded()) {
        TRACE(zoneTraceVRBHFlow) << "ZM::AdjustSimpleCachedZoneCounts: DoubleDegraded--" << std::endl;
        LowerCount(mCachedDoubleDegradedZoneCount, "mCachedDoubleDegradedZoneCount", true);
    }
    const bool wasSelfMirrored = oldEntry.GetRedundancyType() == Entry::SelfMirrored;
    const bool isSelfMirrored = newEntry.GetRedundancyType() == Entry::SelfMirrored;
    // ShiftCachedCounts moves this same count, so passing one change of type through both methods
    // would move it twice.
    if (wasSelfMirrored != isSelfMirrored) {
        TRACE(zoneTraceVRBHFlow) << "ZM::AdjustSimpleCachedZoneCounts: SelfMirrored" << (isSelfMirrored ? "++" : "--")
                                 << std::endl;
        ShiftCount(mCachedSelfMirroredZoneCount, "mCachedSelfMirroredZoneCount", wasSelfMirrored, isSelfMirrored);
    }
}

// ---- allocated zones

StatusCode ZoneManager::GetAllocatedZoneCounts(UINT32& count, IOTracker&, DiskPool pool)
{
    return GetAllocatedZoneCount(count, pool);
}

// ---- the simulation

void ZoneManager::SortMostFree(FreeRegionsArray& disks)
{
    // One comparer, with one tie-break mode, serves the whole sort, so its comparisons agree with
    // one another.
    const FreeRegionsComparer before(DrawTieBreakMode());
    // An insertion sort in place: arrays of zero or one disk fall straight through, and little is
    // moved when a single disk has changed since the last sort.
    for (UINT32 i = 1; i < disks.size(); ++i) {
        for (UINT32 j = i; j > 0 && before(disks[j], disks[j - 1]); --j) {
            std::swap(disks[j], disks[j - 1]);
        }
    }
}

StatusCode ZoneManager::TakeZoneBlock(FreeRegionsArray& disks, RedundancyType type, bool balanceMirrors,
                                      const char* prefix, UINT32& block)
{
    using Family = Entry::Family;
    // What follows reads the array as sorted with the most free disk first: disks[0] is the
    // roomiest, and the last disk of a group is the one that limits it. The regions taken are
    // removed from the counts, so the caller's next round sees what is left. A block of 0 tells
    // the caller that nothing fits.
    const UINT64 zr = RegionsPerZone();
    const Share share = ShareOf(type);
    block = 0;
    // A pack unloading under a counting daemon has no geometry left: no
    // zone fits in it.
    if (zr == 0 || share.perDisk == 0) {
        return StatusCode::Success;
    }
    switch (Entry::FamilyOf(type)) {
    case Family::None:
    case Family::SelfMirrored:
        // These zones lie on one disk, so the roomiest disk takes as many as it can. With 50
        // usable regions and 12 per zone it takes 4 zones and gives up 48 regions, and the
        // remainder stays in its count.
        block = static_cast<UINT32>(Usable(disks[0]) / share.perDisk);
        disks[0].count -= block * share.perDisk;
        TRACE(zoneTraceVRBHPotential) << prefix << (type == Entry::None ? "None" : "SelfMirrored")
                                      << " zoneBlock=" << block << std::endl;
        return StatusCode::Success;
    case Family::Mirrored:
    case Family::Mirrored3: {
        // A disk beyond the mirror's width lends half its room (a third for
        // three copies) to the last disk of the mirror, until it cannot hold
        // a zone: zones pair it with either of the others.
        const UINT32 w = share.width;
        // Take usable counts 100, 60 and 40 with w = 2 and zr = 12. The third disk lends 20,
        // giving 100, 80 and 20, then 10, giving 100, 90 and 10, where it can no longer hold a
        // zone. The block is then 90 / 12 = 7 zones, against 60 / 12 = 5 without the loans.
        while (balanceMirrors && disks.size() > w && Usable(disks[w]) >= zr) {
            const UINT64 moved = Usable(disks[w]) / w;
            disks[w].count -= moved;
            disks[w - 1].count += moved;
            // The loan can change the order, and both the next pass and the division below rely on
            // disks[w - 1] being the smallest disk of the mirror.
            SortMostFree(disks);
        }
        block = static_cast<UINT32>(Usable(disks[w - 1]) / zr);
        // The mirror's disks are used up whole, including any room the larger ones had beyond the
        // smallest, so later rounds can draw only on the disks after them.
        for (UINT32 d = 0; d < w; ++d) {
            disks[d].count = 0;
        }
        TRACE(zoneTraceVRBHPotential) << prefix << (w == 2 ? "Mirrored" : "Mirrored3") << " zoneBlock=" << block
                                      << std::endl;
        return StatusCode::Success;
    }
    // This is the one family that fails the count. The block stays 0 and the disks are left as
    // they were.
    case Family::Unsupported:
        tracef(zoneTraceErrorFlow, "%s:%u Unsupported Zone redundancy type\n", __FILE__, __LINE__);
        return StatusCode::UnsupportedZoneType;
    default:
        break;
    }
    // The striped types arrive here. Because of the sort order, the scan can stop at the first
    // disk that cannot hold one share.
    UINT32 usableDisks = 0;
    while (usableDisks < disks.size() && Usable(disks[usableDisks]) >= share.perDisk) {
        ++usableDisks;
    }
    if (usableDisks == 0) {
        return StatusCode::Success;
    }
    // The smallest usable disk sets how many shares each disk gives. At least one row results, as
    // the scan admitted only disks with room for a share.
    const UINT64 rows = Usable(disks[usableDisks - 1]) / share.perDisk;
    // With 5 usable disks, 5 rows and a width of 4, the 25 shares make 6 zones. Multiplying before
    // dividing matters: dividing 5 disks by 4 first would give only 5.
    block = static_cast<UINT32>(rows * usableDisks / share.width);
    // Every usable disk pays for all the rows, even when the shares do not divide evenly into
    // zones. The smallest one is left with less than a share, so a further striped round has to do
    // with fewer disks.
    for (UINT32 d = 0; d < usableDisks; ++d) {
        disks[d].count -= rows * share.perDisk;
    }
    if (zoneTraceVRBHPotential.IsOn()) {
        Entry::DecodeRedundancyType(zoneTraceVRBHPotential << prefix << "scaled zoneBlock=" << block << " ", type)
            << " usableDisks=" << usableDisks << std::endl;
    }
    return StatusCode::Success;
}

// Repeats two steps until the disks are spent: choose the best type for what is left, then take a
// block of zones of that type. The results are added to count and selfMirrored, so callers set
// both to 0 beforehand. The array is consumed on the way.
StatusCode ZoneManager::CountZoneBlocks(FreeRegionsArray& disks, const BlockCount& how, IOTracker& iot,
                                        BgSched::BackgroundProcess* process, UINT32& count, UINT32* selfMirrored)
{
    for (;;) {
        Charge(process);
        RedundancyType type = Entry::NotSet;
        // A failed choice is the normal end of the count, not an error: no type fits the remaining
        // disks. An empty pool may thus end in the first round with the count unchanged.
        if (CalcBestRedundancyUsingArray(disks, type, iot, how.allowStripes, how.allowSelfMirrored).failed()) {
            return StatusCode::Success;
        }
        UINT32 block = 0;
        const StatusCode taken = TakeZoneBlock(disks, type, how.balanceMirrors, how.prefix, block);
        if (taken.failed()) {
            return taken;
        }
        // Without this stop an empty block could leave the disks unchanged, and the same type
        // would be chosen again without end.
        if (block == 0) {
            return StatusCode::Success; // nothing left that the type's disks can hold
        }
        count += block;
        if (how.running != nullptr) {
            TRACE(zoneTraceVRBHPotential) << how.prefix << how.running << count << std::endl;
        }
        // Self-mirrored zones are included in count as well; this is a subtotal, not a separate
        // total.
        if (selfMirrored != nullptr && type == Entry::SelfMirrored) {
            *selfMirrored += block;
        }
    }
}

// Sets aside room for the mirror-only zones in the cached count before the general simulation
// spends the disks. It works zone by zone, on the most free disks at each step, and returns how
// many found room, which can be fewer than asked for.
UINT32 ZoneManager::PlaceMirrorOnlyZones(FreeRegionsArray& disks, IOTracker& iot, BgSched::BackgroundProcess* process)
{
    const UINT32 mirrorOnly = GetCachedMirrorOnlyZoneCount();
    const UINT32 metadata = GetCachedMetaDataZoneCount();
    RedundancyType type = Entry::NotSet;
    Share share{0, 0};
    UINT32 placed = 0;
    for (; placed < mirrorOnly; ++placed) {
        // The loop runs once per zone and may be long, so it yields to tasks of equal priority on
        // each pass.
        vx::taskDelay(0);
        Charge(process);
        SortMostFree(disks);
        // The NotSet test has to come first: before a type is chosen the width is 0, and width - 1
        // would wrap to an index far outside the array. After the sort, disks[width - 1] is the
        // least free disk the next zone would use, so it alone decides whether the type still
        // fits.
        const bool spent = type != Entry::NotSet && Usable(disks[share.width - 1]) < share.perDisk;
        // The type is kept from zone to zone until its disks run short, and is also chosen anew
        // when placed reaches the metadata count. With 10 mirror-only and 6 metadata zones and
        // ample room, the choice is made for the first zone and again for the seventh.
        if (type == Entry::NotSet || spent || placed == metadata) {
            type = Entry::NotSet;
            // Both permissions are off, so neither stripes nor self-mirrored types are considered.
            // When no type is left, the zones placed so far are the result.
            if (CalcBestRedundancyUsingArray(disks, type, iot, false, false).failed()) {
                break;
            }
            share = ShareOf(type);
            TRACE(zoneTraceVRBHPotential) << threadPrefix << "GetPotentialZoneCountUsingBCArray - " << placed
                                          << " mirror only zones of width " << share.width << std::endl;
        }
        for (UINT32 d = 0; d < share.width; ++d) {
            disks[d].count -= share.perDisk;
        }
    }
    TRACE(zoneTraceVRBHPotential) << threadPrefix << "GetPotentialZoneCountUsingBCArray - " << placed
                                  << " mirror only zones at width " << share.width << std::endl;
    return placed;
}

StatusCode ZoneManager::GetPotentialZoneCountUsingBCArray(UINT32& count, FreeRegionsArray& disks,
                                                          bool stripesAndReservations, IOTracker& iot,
                                                          BgSched::BackgroundProcess* process)
{
    count = 0;
    UINT32 placed = 0;
    // Placement comes first so that the mirror-only zones get their room before the block count
    // uses it up. An empty pool skips it.
    if (stripesAndReservations && disks.size() > 0) {
        placed = PlaceMirrorOnlyZones(disks, iot, process);
    }
    const BlockCount how{stripesAndReservations, false, true,
                         "GetPotentialZoneCount: ", "Running potential Zone count = "};
    const StatusCode counted = CountZoneBlocks(disks, how, iot, process, count, nullptr);
    // Added after the block count, so the running totals in the trace leave out the zones placed
    // beforehand. After a failure count still holds a partial sum.
    count += placed;
    return counted;
}

// ---- the pools' disks

StatusCode ZoneManager::PoolDisks(DiskPool pool, std::vector<UINT16>& disks, IOTracker& iot)
{
    DiskPackManager* pack = DiskPackManager::GetInstance();
    StatusCode listed = StatusCode::Success;
    switch (pool) {
    case TotalPool:
        listed = pack->getAvailableDiskList(disks, iot);
        break;
    case BulkPool:
        listed = pack->getAvailableBulkDiskList(disks, iot);
        break;
    case FastPool:
        listed = pack->getAvailableFastDiskList(disks, iot);
        break;
    default:
        // A value that names no pool asserts; should the assertion return, the caller gets
        // InternalError and not an empty list that looks valid.
        IXO_ASSERT("pool <= FastPool", pool <= FastPool);
        listed = StatusCode::InternalError;
        break;
    }
    if (listed.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u Failed to get appropriate disk list from DPM : %s\n", __FILE__, __LINE__,
               listed.Dump().c_str());
    }
    return listed;
}

ZoneManager::FreeRegionsArray ZoneManager::BlockOf(const std::vector<UINT16>& disks, bool total, IOTracker& iot)
{
    // Disks beyond kMaxChoiceDisks in the list take no part in the simulation.
    FreeRegionsArray block(static_cast<UINT32>(std::min<size_t>(disks.size(), kMaxChoiceDisks)));
    for (UINT32 i = 0; i < block.size(); ++i) {
        // Starts at 0 because the query's status is ignored below.
        UINT32 free = 0;
        if (!total) {
            (void)RegionManager::GetInstance()->GetFreeRegionCount(disks[i], free,
                                                                   iot); // a disk that cannot say holds nothing
        }
        // With total set, a disk counts with all the regions it has for zones, as if it were
        // empty, which gives the potential. Otherwise only its free regions count, which gives
        // what can still be added.
        block[i] = {disks[i], total ? GetTotalRegionsForZM(disks[i], iot) : free};
    }
    return block;
}

// ---- potential zones

StatusCode ZoneManager::GetPotentialZoneCount(UINT32& count, DiskPool pool, IOTracker& iot,
                                              BgSched::BackgroundProcess* process)
{
    // Measures processor time, where GetPhysicalFreeZoneCount measures elapsed time, so time spent
    // yielding to other tasks is left out.
    const UINT64 start = getOnProcTime(0);
    count = 0;
    std::vector<UINT16> list;
    const StatusCode listed = PoolDisks(pool, list, iot);
    // A failed listing returns with count at 0, no timing sample and the cached potential
    // untouched.
    if (listed.failed()) {
        return listed;
    }
    FreeRegionsArray disks = BlockOf(list, true, iot);
    if (zoneTraceVRBHPotential.IsOn()) {
        std::ostream& os = zoneTraceVRBHPotential << threadPrefix << "GetPotentialZoneCount"
                                                  << " - Pool: " << PoolName(pool) << "; LD|Regions: ";
        for (UINT32 i = 0; i < disks.size(); ++i) {
            os << " " << disks[i].ld << "|" << disks[i].count;
        }
        os << std::endl;
    }
    // The fast pool is counted without stripes and without setting aside mirror-only zones.
    const StatusCode counted = GetPotentialZoneCountUsingBCArray(count, disks, pool != FastPool, iot, process);
    // A failed count may be partial, so the cached value from the last good count is kept instead.
    if (counted.ok()) {
        CachedPotential(pool).store(count);
    }
    mTimings[kPotentialZoneCountTimings].Add(SampleUs(getOnProcTime(0) - start));
    return counted;
}

// Returns the counter itself, so the same mapping serves storing a fresh count and reading it
// back. Anything but the bulk and fast pools maps to the total.
std::atomic<UINT32>& ZoneManager::CachedPotential(DiskPool pool)
{
    switch (pool) {
    case BulkPool:
        return mCachedPotentialBulkZoneCount;
    case FastPool:
        return mCachedPotentialFastZoneCount;
    default:
        return mCachedPotentialZoneCount;
    }
}

void ZoneManager::TraceCountFailure(const char* what, bool physical, DiskPool pool, const StatusCode& status)
{
    if (physical) {
        TRACE(zoneTraceErrorFlow) << what << " on pool " << pool << ", status = " << status << std::endl;
    } else {
        tracef(zoneTraceErrorFlow, "%s:%u %s : %s\n", __FILE__, __LINE__, what, status.Dump().c_str());
    }
}

StatusCode ZoneManager::GetPotentialZoneCounts(UINT32& count, IOTracker& iot, DiskPool pool,
                                               BgSched::BackgroundProcess* process)
{
    const bool physical = storageSystem().PhysicalTiering();
    // Without physical tiering there are no separate pools to count, so the pool asked for is
    // replaced by the total.
    const DiskPool counted = physical ? pool : TotalPool;
    const StatusCode status = GetPotentialZoneCount(count, counted, iot, process);
    if (status.failed()) {
        TraceCountFailure("GetZoneCounts: Failed to GetPotentialZoneCount", physical, counted, status);
    }
    return status;
}

StatusCode ZoneManager::PotentialOfDisks(const std::vector<UINT16>& list, IOTracker& iot, UINT32& count,
                                         const char* failure)
{
    // A what-if count over a list the caller has chosen: it goes to the caller alone, and the
    // cached potentials keep their values.
    FreeRegionsArray disks = BlockOf(list, true, iot);
    const StatusCode status = GetPotentialZoneCountUsingBCArray(count, disks, true, iot, nullptr);
    if (status.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u %s: %s\n", __FILE__, __LINE__, failure, status.Dump().c_str());
    }
    return status;
}

StatusCode ZoneManager::GetPotentialZoneCountExcludingDisk(UINT32& count, UINT16 ld, IOTracker& iot)
{
    count = 0;
    // Takes the list by value, so the caller's list is not altered. A disk that is not in the list
    // simply leaves it unchanged.
    const auto without = [ld](std::vector<UINT16> disks) {
        disks.erase(std::remove(disks.begin(), disks.end(), ld), disks.end());
        return disks;
    };
    std::vector<UINT16> list;
    if (!storageSystem().PhysicalTiering()) {
        StatusCode status = PoolDisks(TotalPool, list, iot);
        return status.failed()
                   ? status
                   : PotentialOfDisks(without(list), iot, count, "Failed to get total potential zone count");
    }
    // With tiering, the pools are counted apart and added, since a zone cannot be assumed to span
    // both. Each step runs only while the status is good, so the first failure is the one
    // returned.
    UINT32 fast = 0;
    StatusCode status = PoolDisks(FastPool, list, iot);
    if (status.ok()) {
        status = PotentialOfDisks(without(list), iot, fast, "Failed to get fast potential zone count");
    }
    UINT32 bulk = 0;
    if (status.ok()) {
        status = PoolDisks(BulkPool, list, iot);
    }
    if (status.ok()) {
        status = PotentialOfDisks(without(list), iot, bulk, "Failed to get bulk potential zone count");
    }
    // Set even after a failure, when it holds just what was counted until then; callers must look
    // at the status first.
    count = fast + bulk;
    return status;
}

UINT32 ZoneManager::CachedOrCounted(DiskPool pool)
{
    const UINT32 cached = CachedPotential(pool).load();
    // Zero stands for "not counted yet". A pool whose true potential is 0 is therefore simulated
    // again on every call. A good count stores itself in the cache, so later calls for a non-empty
    // pool return at once.
    if (cached != 0) {
        return cached;
    }
    IOTracker iot(IOTracker::iotType(0));
    UINT32 count = 0;
    (void)GetPotentialZoneCount(count, pool, iot, nullptr); // a failed count reads 0, as an empty pool does
    return count;
}

UINT32 ZoneManager::GetCachedPotentialZoneCount()
{
    if (!storageSystem().PhysicalTiering()) {
        return CachedOrCounted(TotalPool);
    }
    // With tiering the total is the sum of the two pools' own values, and the counter for the
    // total pool is not consulted.
    return CachedOrCounted(BulkPool) + CachedOrCounted(FastPool);
}

StatusCode ZoneManager::GetZoneCounts(UINT32& potential, UINT32& allocated, IOTracker& iot, bool useCache,
                                      DiskPool pool, BgSched::BackgroundProcess* process)
{
    (void)GetAllocatedZoneCount(allocated, pool); // always succeeds
    const bool physical = storageSystem().PhysicalTiering();
    if (useCache) {
        // Without tiering the pool argument makes no difference. This path reports success even if
        // a count made to fill the cache failed, in which case that pool adds whatever was
        // counted.
        potential = !physical || pool == TotalPool ? GetCachedPotentialZoneCount() : CachedOrCounted(pool);
        return StatusCode::Success;
    }
    // The total under tiering takes two simulations, bulk and then fast, and each refreshes its
    // own cached value. If bulk fails, fast stays 0 and the bulk status is returned.
    if (physical && pool == TotalPool) {
        UINT32 fast = 0;
        StatusCode status = GetPotentialZoneCounts(potential, iot, BulkPool, process);
        if (status.ok()) {
            status = GetPotentialZoneCounts(fast, iot, FastPool, process);
        }
        potential += fast;
        return status;
    }
    return GetPotentialZoneCounts(potential, iot, pool, process);
}

StatusCode ZoneManager::GetPotentialSelfMirroredZoneCount(UINT32& count, BgSched::BackgroundProcess* process)
{
    const UINT64 start = getOnProcTime(0);
    count = 0;
    IOTracker iot(IOTracker::iotType(0));
    std::vector<UINT16> list;
    StatusCode status = PoolDisks(TotalPool, list, iot);
    if (status.ok()) {
        FreeRegionsArray disks = BlockOf(list, true, iot);
        // The total is needed by CountZoneBlocks but dropped here; the answer is the subtotal. If
        // the rounds take 40 striped and then 5 self-mirrored zones, all ends at 45 and count at
        // 5.
        UINT32 all = 0;
        const BlockCount how{true, true, false, "GetPotentialSelfMirroredZoneCount: ", nullptr};
        status = CountZoneBlocks(disks, how, iot, process, all, &count);
    }
    // The sample is added on failure too, including a failed disk listing.
    mTimings[kPotentialSelfMirroredTimings].Add(SampleUs(getOnProcTime(0) - start));
    return status;
}

// ---- physically free zones

StatusCode ZoneManager::GetPhysicalFreeZoneCount(UINT32& count, DiskPool pool, IOTracker& iot,
                                                 BgSched::BackgroundProcess* process)
{
    const UINT64 start = getTimebase();
    count = 0;
    std::vector<UINT16> list;
    StatusCode status = PoolDisks(pool, list, iot);
    if (status.ok()) {
        // Only regions that are free now are simulated, and unlike the potential count no
        // mirror-only zones are placed first.
        FreeRegionsArray disks = BlockOf(list, false, iot);
        const BlockCount how{pool != FastPool, false, true,
                             "GetPhysicalFreeZoneCount: ", "Running physical free Zone count = "};
        status = CountZoneBlocks(disks, how, iot, process, count, nullptr);
        TRACE(zoneTraceVRBHPotential)
            << "GetPhysicalFreeZoneCount: Physical free Zone count from unallocated Regions = " << count << std::endl;
    }
    mTimings[kPhysicalFreeZoneCountTimings].Add(SampleUs(getTimebase() - start));
    return status;
}

StatusCode ZoneManager::GetPhysicalFreeOverallZoneCount(UINT32& count, IOTracker& iot, DiskPool pool,
                                                        BgSched::BackgroundProcess* process)
{
    const bool physical = storageSystem().PhysicalTiering();
    StatusCode status = StatusCode::Success;
    // Under tiering the total is again bulk plus fast, with fast counted only if bulk succeeded.
    if (physical && pool == TotalPool) {
        UINT32 fast = 0;
        status = GetPhysicalFreeZoneCount(count, BulkPool, iot, process);
        if (status.ok()) {
            status = GetPhysicalFreeZoneCount(fast, FastPool, iot, process);
        }
        count += fast;
    } else {
        status = GetPhysicalFreeZoneCount(count, physical ? pool : TotalPool, iot, process);
    }
    if (status.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u GetPhysicalFreeOverallZoneCount: Failed to GetPhysicalFreeZoneCount : %s\n",
               __FILE__, __LINE__, status.Dump().c_str());
        return status;
    }
    // The cached value stands for the whole system, so it is stored only when this count covered
    // every disk. A bulk-only or fast-only result would otherwise replace it with a part.
    if (!physical || pool == TotalPool) {
        mCachedPhysicalFreeZoneCount.store(count);
    }
    return status;
}

StatusCode ZoneManager::GetFreeZoneCount(UINT32& count, IOTracker& iot, DiskPool pool)
{
    // No background process is passed, so the time goes unbooked. A successful count of the whole
    // system refreshes the cached value as a side effect.
    const StatusCode status = GetPhysicalFreeOverallZoneCount(count, iot, pool, nullptr);
    if (status.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u Failed to GetPhysicalFreeOverallZoneCount : %s\n", __FILE__, __LINE__,
               status.Dump().c_str());
    }
    return status;
}
