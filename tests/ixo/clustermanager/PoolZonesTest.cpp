// The zones of the pools on a loaded pack: a zone added from the zone
// manager, moved between the pools with its counts, trimmed from the TRANS
// pool (coldest first on a physical tier), its runs dropped, and the
// measurements the defragmenter takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/layout/Defragmenter.h"
#include "ixo/layout/LayoutManager.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/system/SystemManager.h"
#include "ixo/system/SystemTiering.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "platform/board/sataDisk.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"
#include "tests/ixo/clustermanager/PoolZonesProbe.h"

namespace {

using Pool = ClusterManager::ClusterPool;
using Probe = PoolZonesProbe;
using Runs = std::vector<ClusterRun>;

constexpr ClusterManager::CM_POOL kBulk = ClusterManager::CM_BULK_POOL;
constexpr ClusterManager::CM_POOL kTrans = ClusterManager::CM_TRANS_POOL;

// Looked up anew on each call instead of being cached, so the helpers follow whichever
// ClusterManager instance exists while a test body runs. The zone size is read the same way and is
// not a constant here.
ClusterManager& manager() { return *ClusterManager::GetInstance(); }
Pool& pool(ClusterManager::CM_POOL number) { return manager().GetPool(number); }
UINT32 clustersPerZone() { return static_cast<UINT32>(manager().GetClustersPerZone()); }

// A failed OwnsZone call is recorded as a test failure without ending the test, and the answer
// stays false because owned starts out false.
bool owns(ClusterManager::CM_POOL number, UINT32 zone)
{
    bool owned = false;
    EXPECT_EQ(pool(number).OwnsZone(zone, owned).value, StatusCode::Success) << zone;
    return owned;
}

// Passing -1 adds a zone whatever the pool already holds, which the MinusOneAlways case below
// checks. If the call fails, the failure is recorded and the caller gets 0, the value AddNewZone
// reports for no zone.
UINT32 addZone(ClusterManager::CM_POOL number)
{
    UINT32 zone = 0;
    EXPECT_EQ(pool(number).AddNewZone(&zone, -1).value, StatusCode::Success);
    EXPECT_NE(zone, 0U);
    return zone;
}

// The zone's clusters as the buckets hold them: from 0, one after the other.
bool heldWhole(const Runs& runs)
{
    // The runs are not sorted first, so the check also depends on the order in which RunsOf finds
    // them. Runs {0, 100} and {100, 50} move next to 100 and then 150; a gap, an overlap or a
    // swapped pair fails at the comparison, and a missing end fails at the final total.
    UINT32 next = 0;
    for (const ClusterRun& run : runs) {
        if (run.startCluster.cluster != next) {
            return false;
        }
        next += run.numberOfClusters;
    }
    return next == clustersPerZone();
}

// The count of the pools' zones, clusters and empty zones, before and after.
struct PoolCounts {
    UINT32 zones;
    UINT64 allocated;
    UINT64 unallocated;
    UINT32 empty;
};

// A snapshot by value, so a test can take one before and one after an operation and compare the
// two. Three counts come from the manager and the empty zones from the pool itself.
PoolCounts countsOf(ClusterManager::CM_POOL number)
{
    return {manager().GetZonesInUse(number), manager().GetAllocatedClusterCount(number),
            manager().GetUnallocatedClusterCount(number), pool(number).GetEmptyZones()};
}

// Counts over TotalPool, on the zone manager's side. It therefore shows a zone that was taken from
// there and not returned, even when neither cluster pool claims it.
UINT32 allocatedZones()
{
    UINT32 count = 0;
    EXPECT_EQ(ZoneManager::GetInstance()->GetAllocatedZoneCount(count, ZoneManager::TotalPool).value,
              StatusCode::Success);
    return count;
}

// ---- adding a zone ----

enum class Need { MinusOne, Zero, Held, HeldPlusOne };

// The need is symbolic because the parameters are built when the tests are registered, while the
// number of clusters held is known only once a pack is loaded.
struct AddCase {
    const char* name;
    Need need;
    bool adds;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter.
// Without it, a failure would show the raw bytes of the struct.
void PrintTo(const AddCase& c, std::ostream* os) { *os << c.name; }

class AddNewZone : public ::testing::TestWithParam<AddCase> {};

TEST_P(AddNewZone, AddsAZoneOnlyWhenTheFreePoolHoldsTooFew)
{
    const AddCase c = GetParam();
    clusterpack::onLoadedPack([&] {
        // Makes sure the pool holds free clusters before the measurement, so that asking for as
        // many as are held differs from asking for 0.
        addZone(kBulk);
        const UINT64 held = pool(kBulk).GetPoolClusters();
        // With 1000 clusters held, the four cases pass -1, 0, 1000 and 1001. The pool can meet 0
        // and 1000 from what it has, so just -1 and 1001 lead to a new zone.
        const long needed = c.need == Need::MinusOne ? -1
                            : c.need == Need::Zero   ? 0
                            : c.need == Need::Held   ? static_cast<long>(held)
                                                     : static_cast<long>(held + 1);
        const PoolCounts before = countsOf(kBulk);
        // A value that is no valid answer here, so the 0 expected when nothing is added must have
        // been written by AddNewZone.
        UINT32 zone = 0xDEAD;
        ASSERT_EQ(pool(kBulk).AddNewZone(&zone, needed).value, StatusCode::Success);
        const PoolCounts after = countsOf(kBulk);
        // Not needing a zone is a success, not an error: the caller can tell it from an addition
        // by the zone number 0 alone.
        if (!c.adds) {
            EXPECT_EQ(zone, 0U);
            EXPECT_EQ(after.zones, before.zones);
            EXPECT_EQ(after.unallocated, before.unallocated);
            return;
        }
        ASSERT_NE(zone, 0U);
        EXPECT_TRUE(owns(kBulk, zone));
        EXPECT_TRUE(Probe::SpaceBit(pool(kBulk), zone));
        EXPECT_EQ(after.zones, before.zones + 1);
        EXPECT_EQ(after.unallocated, before.unallocated + clustersPerZone());
        EXPECT_TRUE(heldWhole(Probe::RunsOf(pool(kBulk), zone))) << "the whole zone is filed as free runs";
        // The gain is exactly one zone's clusters, so nothing was filed twice and none of the runs
        // held before were dropped.
        EXPECT_EQ(pool(kBulk).GetPoolClusters(), held + clustersPerZone());
    });
}

INSTANTIATE_TEST_SUITE_P(Needs, AddNewZone,
                         ::testing::Values(AddCase{"MinusOneAlways", Need::MinusOne, true},
                                           AddCase{"ZeroNever", Need::Zero, false},
                                           AddCase{"AsManyAsHeld", Need::Held, false},
                                           AddCase{"OneMoreThanHeld", Need::HeldPlusOne, true}),
                         [](const ::testing::TestParamInfo<AddCase>& info) { return info.param.name; });

TEST(PoolZones, ANewTransZoneAddsNoRunAndOnlyAZonePastTheTierSizeAsksForATrim)
{
    clusterpack::onLoadedPack([] {
        Pool& trans = pool(kTrans);
        // Settle sends its marker through the pool's mqCM, so it has to run before CapturedQueue
        // replaces that queue. A trim still under way would also change the zone count that the
        // tier size is about to be set from.
        Probe::Settle(trans); // the load's own trim done
        // The pool owns exactly the tier's size of zones.
        SystemManager::GetInstance()->transTierSize = manager().GetZonesInUse(kTrans);
        // Kept for the last check, which expects the trim request to carry this number as its
        // argument.
        const UINT32 tierSize = SystemManager::GetInstance()->transTierSize;
        Probe::CapturedQueue queue(trans);

        // The pool compares what it owned before the addition. With a tier size of 2, this
        // addition starts from 2 zones and sends nothing although it ends with 3; the next one
        // starts from 3 and sends one request.
        const UINT32 first = addZone(kTrans);
        EXPECT_TRUE(owns(kTrans, first));
        EXPECT_TRUE(Probe::RunsOf(trans, first).empty());
        EXPECT_TRUE(queue.Take().empty()) << "owning the tier size beforehand asks for no trim";

        addZone(kTrans);
        // The earlier Take emptied the queue, so whatever is found here was sent by the second
        // addition.
        const std::vector<ClusterManager::CMREQUEST> sent = queue.Take();
        ASSERT_EQ(sent.size(), 1U);
        EXPECT_EQ(sent[0].kind, ClusterManager::CMREQUEST::kTrim);
        EXPECT_EQ(sent[0].argument, tierSize);
    });
}

struct FullCase {
    const char* name;
    ClusterManager::CM_POOL pool;
    long needed;
    bool flagsNoFreeZones;
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class NoFreeZone : public ::testing::TestWithParam<FullCase> {};

// With free zones left, a request of 0 succeeds and adds nothing. Here the same request must
// return CM_ClusterZoneFull, which shows that the lack of free zones is reported before the need
// is weighed.
TEST_P(NoFreeZone, IsTheZoneFullStatusFirst)
{
    const FullCase c = GetParam();
    clusterpack::onLoadedPack([&] {
        addZone(c.pool); // enough held for a request of 0
        clusterpack::takeFreeZones();
        // The flag is a static member shared by the pools, so it is cleared first. A true value
        // afterwards can then come only from the call below, and for the TRANS pool it has to
        // remain false.
        ClusterManager::m_no_physically_free_zones = false;
        const PoolCounts before = countsOf(c.pool);
        UINT32 zone = 0xDEAD;
        EXPECT_EQ(pool(c.pool).AddNewZone(&zone, c.needed).value, StatusCode::CM_ClusterZoneFull);
        EXPECT_EQ(zone, 0U);
        EXPECT_EQ(countsOf(c.pool).zones, before.zones);
        EXPECT_EQ(ClusterManager::m_no_physically_free_zones, c.flagsNoFreeZones);
    });
}

INSTANTIATE_TEST_SUITE_P(Pools, NoFreeZone,
                         ::testing::Values(FullCase{"BulkNeedingAZone", kBulk, -1, true},
                                           FullCase{"BulkNeedingNothing", kBulk, 0, true},
                                           FullCase{"TransNeedingNothing", kTrans, 0, false}),
                         [](const ::testing::TestParamInfo<FullCase>& info) { return info.param.name; });

// The bulk pool's zone 0 copies of the sectors that hold `zone`'s space
// bit become unreadable, and nothing of them stays cached: the next save of
// the bit, which must read its 4 KiB unit first, fails.
void spaceBitUnreadable(UINT32 zone)
{
    const Pool& bulk = pool(kBulk);
    // Clearing the low 12 bits rounds the offset down to its 4 KiB unit: 9000 becomes 8192.
    const UINT32 unit = Probe::SpaceBitOffset(bulk, zone) & ~4095U;
    ZoneTable::ZoneTableEntry entry;
    ASSERT_EQ(ZoneManager::GetInstance()->GetZoneTable().LookupZone(Probe::MetadataZone(bulk), entry).value,
              StatusCode::Success);
    // Slot 0 of the array receives the data region and slot 1 the primary redundancy region. Both
    // need the error, since one readable copy could still satisfy the read.
    unsigned int slots[2] = {};
    ASSERT_EQ(entry.CalculateDataRegion(unit, slots[0]).value, StatusCode::Success);
    ASSERT_EQ(entry.CalculatePrimaryRedundancyRegion(unit, slots[1]).value, StatusCode::Success);
    // Each copy is followed from the zone's entry to its logical disk and region, then to an LBA,
    // using the offset within the region, and last to the bay whose simulated disk takes the
    // error.
    for (unsigned int slot : slots) {
        UINT64 lba = 0;
        ASSERT_EQ(RegionManager::GetInstance()
                      ->GetLBA(lba, entry.mLogicalDisk[slot], entry.mRegionNumber[slot],
                               unit % SystemDrivePackInfo.GetRegionSize())
                      .value,
                  StatusCode::Success);
        IOTracker iot(IOTracker::READ);
        UINT16 bay = 0;
        ASSERT_EQ(DiskPackManager::GetInstance()->getSlotNum(entry.mLogicalDisk[slot], bay, iot, true).value,
                  StatusCode::Success);
        // The range includes both ends, so it covers eight sectors, which at 512 bytes each make
        // up the whole 4 KiB unit.
        ASSERT_EQ(vx::sataDiskMediaErrorAdd(bay, lba, lba + 7), OK);
    }
    clusterpack::emptyBitmapCache();
}

// A zone whose space bit cannot be recorded would be owned and, at the next
// load, counted full without being read: lost for good. It goes back.
TEST(PoolZones, AZoneWhoseSpaceBitCannotBeSavedIsGivenBackUnowned)
{
    clusterpack::onLoadedPack([] {
        Pool& bulk = pool(kBulk);
        // The zone the next addition gets shares its space-bit sector with
        // the zone added here (4,096 zones a sector).
        const UINT32 neighbour = addZone(kBulk);
        spaceBitUnreadable(neighbour);
        // Taken after the neighbour was added and its sector was made unreadable, so the figures
        // describe the state that the failed addition must restore.
        const PoolCounts before = countsOf(kBulk);
        const UINT32 zonesAllocated = allocatedZones();

        UINT32 zone = 0xDEAD;
        EXPECT_EQ(bulk.AddNewZone(&zone, -1).value, StatusCode::InternalError);
        // On this error path too, the out parameter is overwritten with 0, so a caller never sees
        // the number of the zone that was given back.
        EXPECT_EQ(zone, 0U);
        EXPECT_EQ(countsOf(kBulk).zones, before.zones);
        EXPECT_EQ(allocatedZones(), zonesAllocated) << "the zone is given back";
        // Walks the whole bitmap instead of looking at one zone, because the failed call does not
        // tell which zone it had tried. No space bit may be set without its zone bit, and the
        // owned bits must add up to the count from before.
        UINT32 owned = 0;
        for (UINT32 z = 0; z < Probe::ZoneCount(bulk); ++z) {
            owned += Probe::ZoneBit(bulk, z) ? 1 : 0;
            EXPECT_FALSE(Probe::SpaceBit(bulk, z) && !Probe::ZoneBit(bulk, z)) << "zone " << z;
        }
        EXPECT_EQ(owned, before.zones);
    });
}

// ---- transfers ----

enum class Source { OwnPool, BeingParsed, NotOwned };

struct RefusedCase {
    const char* name;
    Source source;
    StatusCode::Code status;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedTransfer : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTransfer, ChangesNothing)
{
    const RefusedCase c = GetParam();
    clusterpack::onLoadedPack([&] {
        Pool& bulk = pool(kBulk);
        // For NotOwned the zone belongs to the TRANS pool, so it is a real zone in use, and the
        // refusal comes from ownership and not from an impossible number.
        const UINT32 zone = c.source == Source::NotOwned ? addZone(kTrans) : addZone(kBulk);
        if (c.source == Source::BeingParsed) {
            // Sets the parsing zone by hand, which puts the pool in the state it has while its
            // parser reads this zone. The transfer then answers RetryRequest.
            Probe::SetParsingZone(bulk, zone);
        }
        const ClusterManager::CM_POOL destination = c.source == Source::OwnPool ? kBulk : kTrans;
        // In the NotOwned case this list is for a zone the bulk pool does not have; the comparison
        // below still holds, as the count must not change.
        const Runs runs = Probe::RunsOf(bulk, zone);
        const PoolCounts bulkBefore = countsOf(kBulk);
        const PoolCounts transBefore = countsOf(kTrans);

        EXPECT_EQ(bulk.TransferZoneToPool(zone, destination, false).value, c.status);
        EXPECT_EQ(owns(kBulk, zone), c.source != Source::NotOwned);
        // A refused transfer must not leave the zone marked in m_trimming_zone, whichever check
        // turned it down.
        EXPECT_EQ(Probe::TrimmingZone(bulk), 0U);
        EXPECT_EQ(Probe::RunsOf(bulk, zone).size(), runs.size()) << "no run evicted";
        EXPECT_EQ(countsOf(kBulk).zones, bulkBefore.zones);
        EXPECT_EQ(countsOf(kTrans).zones, transBefore.zones);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Sources, RefusedTransfer,
    ::testing::Values(RefusedCase{"ToItsOwnPool", Source::OwnPool, StatusCode::CM_InvalidIndex},
                      RefusedCase{"OfAZoneBeingParsed", Source::BeingParsed, StatusCode::RetryRequest},
                      RefusedCase{"OfAZoneItDoesNotOwn", Source::NotOwned, StatusCode::CM_InvalidZoneNumber}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// Runs marked allocated in the zone's bitmap, committed.
void markAllocated(const Runs& runs)
{
    IOTracker iot(IOTracker::WRITE);
    for (const ClusterRun& run : runs) {
        ASSERT_EQ(manager().SetClusterState(run, true, iot).value, StatusCode::Success);
    }
    ASSERT_EQ(iot.commit().value, StatusCode::Success);
}

bool transactional(UINT32 zone)
{
    IOTracker iot(IOTracker::READ);
    return ZoneManager::GetInstance()->IsTransactional(zone, iot);
}

struct MoveCase {
    const char* name;
    std::vector<std::pair<UINT32, UINT32>> allocated; // (first cluster, count)
    // Counted back from the end because the zone size is not known when the parameters are built.
    // A tail of 13 becomes the run that starts at clustersPerZone() - 13 and reaches the last
    // cluster.
    UINT32 tail;                                      // and the zone's last clusters
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class Transfer : public ::testing::TestWithParam<MoveCase> {};

TEST_P(Transfer, MovesTheZoneWithTheClustersItsBitmapCounts)
{
    const MoveCase c = GetParam();
    clusterpack::onLoadedPack([&] {
        Pool& bulk = pool(kBulk);
        const UINT32 zone = addZone(kBulk);
        Runs runs;
        UINT64 allocated = 0;
        for (auto [first, count] : c.allocated) {
            runs.push_back(ClusterRun{{zone, first}, count});
        }
        if (c.tail != 0) {
            runs.push_back(ClusterRun{{zone, clustersPerZone() - c.tail}, c.tail});
        }
        for (const ClusterRun& run : runs) {
            allocated += run.numberOfClusters;
        }
        markAllocated(runs);
        // Taken after the clusters are marked, so the bulk pool's allocated count already includes
        // them and the subtractions below compare like with like.
        const PoolCounts bulkBefore = countsOf(kBulk);
        const PoolCounts transBefore = countsOf(kTrans);
        const size_t repairs = LayoutManager::GetInstance()->PendingRequests().size();

        ASSERT_EQ(bulk.TransferZoneToPool(zone, kTrans, false).value, StatusCode::Success);
        EXPECT_FALSE(owns(kBulk, zone));
        EXPECT_TRUE(owns(kTrans, zone));
        EXPECT_FALSE(Probe::SpaceBit(bulk, zone));
        EXPECT_TRUE(Probe::SpaceBit(pool(kTrans), zone));
        EXPECT_TRUE(Probe::RunsOf(bulk, zone).empty());
        EXPECT_TRUE(transactional(zone));
        // For the runs of 1, 10 and 12 clusters, 23 are allocated and the rest of the zone is
        // free. Both parts must leave the one pool and arrive in the other, so the totals over the
        // two pools stay the same.
        const UINT64 free = clustersPerZone() - allocated;
        const PoolCounts bulkAfter = countsOf(kBulk);
        const PoolCounts transAfter = countsOf(kTrans);
        EXPECT_EQ(bulkAfter.zones, bulkBefore.zones - 1);
        EXPECT_EQ(transAfter.zones, transBefore.zones + 1);
        EXPECT_EQ(bulkAfter.allocated, bulkBefore.allocated - allocated);
        EXPECT_EQ(transAfter.allocated, transBefore.allocated + allocated);
        EXPECT_EQ(bulkAfter.unallocated, bulkBefore.unallocated - free);
        EXPECT_EQ(transAfter.unallocated, transBefore.unallocated + free);
        // A zone added since the last scan is not counted empty yet: the
        // source has no empty zone to give up for it.
        const UINT32 emptied = allocated == 0 ? 1 : 0;
        // The min keeps the expected UINT32 from wrapping. With no empty zone counted in the bulk
        // pool and an empty zone moved, min(0, 1) takes away 0, while the TRANS pool still gains
        // 1.
        EXPECT_EQ(bulkAfter.empty, bulkBefore.empty - std::min(bulkBefore.empty, emptied));
        EXPECT_EQ(transAfter.empty, transBefore.empty + emptied);
        // Whatever the counts started from, a pool may not report more empty zones than it has
        // zones.
        EXPECT_LE(bulkAfter.empty, bulkAfter.zones);
        EXPECT_LE(transAfter.empty, transAfter.zones);
        EXPECT_EQ(LayoutManager::GetInstance()->PendingRequests().size(), repairs) << "no repair pass asked";

        // Moves the zone back with the last argument true. That is the one difference in the
        // arguments' meaning from the first move besides the direction, and it adds exactly one
        // pending layout request.
        ASSERT_EQ(pool(kTrans).TransferZoneToPool(zone, kBulk, true).value, StatusCode::Success);
        EXPECT_TRUE(owns(kBulk, zone));
        EXPECT_FALSE(transactional(zone));
        // The allocated clusters return with the zone, so after the round trip the bulk pool's
        // count is what it was before the first move.
        EXPECT_EQ(countsOf(kBulk).allocated, bulkBefore.allocated);
        EXPECT_EQ(LayoutManager::GetInstance()->PendingRequests().size(), repairs + 1) << "a repair pass asked";
    });
}

// The run {7, 10} covers clusters 7 to 16, which lie in three bytes of a bitmap with one bit per
// cluster. The run {4090, 12} covers 4090 to 4101 and crosses bit 4096, where the second 512-byte
// sector begins.
INSTANTIATE_TEST_SUITE_P(Bitmaps, Transfer,
                         ::testing::Values(MoveCase{"EmptyZone", {}, 0},
                                           MoveCase{"RunsAcrossBytesAndSectors", {{0, 1}, {7, 10}, {4090, 12}}, 0},
                                           MoveCase{"TheLastClusters", {{100, 3}}, 13}),
                         [](const ::testing::TestParamInfo<MoveCase>& info) { return info.param.name; });

// ---- trims ----

struct TrimCase {
    const char* name;
    bool physical;
    std::vector<unsigned long> temperatures; // of the TRANS zones, lowest zone first
    // An index into the case's own zones, not a zone number, since the numbers are given out while
    // the test runs. The same holds for moved.
    int parsed;                              // index of the zone being parsed, -1 none
    UINT32 limit;
    std::vector<int> moved; // indexes of the zones that go to BULK
    bool repair;            // a repair pass is asked for
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trim, MovesZonesToBulkDownToTheLimit)
{
    const TrimCase c = GetParam();
    clusterpack::onLoadedPack([&] {
        Pool& trans = pool(kTrans);
        // The zones the load gave the TRANS store go to BULK: the pool owns
        // the case's zones only.
        for (const UINT32 zone : trans.OwnedZones()) {
            // No repair pass is asked for here, and the baseline of pending requests is taken
            // later, so this clearing out does not affect the repair check.
            ASSERT_EQ(trans.TransferZoneToPool(zone, kBulk, false).value, StatusCode::Success);
        }
        std::vector<UINT32> zones;
        for (unsigned long temperature : c.temperatures) {
            const UINT32 zone = addZone(kTrans);
            IOTracker iot(IOTracker::WRITE);
            // The I/O count is what serves as the zone's temperature: a low count makes a cold
            // zone. It is written through a tracker and has to be committed before the trim can
            // rely on it.
            ASSERT_EQ(ZoneManager::GetInstance()->setIOCount(zone, temperature, iot).value, StatusCode::Success);
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
            zones.push_back(zone);
        }
        // The indexes in the cases mean lowest zone first, and two cases turn on zone order, so
        // the additions must have returned rising numbers.
        ASSERT_TRUE(std::is_sorted(zones.begin(), zones.end()));
        if (c.parsed >= 0) {
            // The zone being parsed refuses its transfer, as the RefusedTransfer cases show. This
            // is how a case gets a zone that fails to move.
            Probe::SetParsingZone(trans, zones[c.parsed]);
        }
        SystemManager::GetInstance()->transTierMode = c.physical ? tiering::kPhysicalTier : tiering::kLogicalTier;
        const size_t repairs = LayoutManager::GetInstance()->PendingRequests().size();

        // Called directly and not through a request, so the moves are finished when it returns and
        // can be checked at once.
        trans.TrimClusterPool(c.limit);

        // Ownership is checked in both pools, so a zone that ended up in neither or in both would
        // show.
        for (size_t i = 0; i < zones.size(); ++i) {
            const bool moved = std::find(c.moved.begin(), c.moved.end(), static_cast<int>(i)) != c.moved.end();
            EXPECT_EQ(owns(kBulk, zones[i]), moved) << "zone " << i;
            EXPECT_EQ(owns(kTrans, zones[i]), !moved) << "zone " << i;
        }
        EXPECT_EQ(LayoutManager::GetInstance()->PendingRequests().size(), repairs + (c.repair ? 1 : 0));
    });
}

// In ColdestFirst, three zones with a limit of 2 give up one, the zone with count 1. In
// AZoneThatFailsToMoveIsPassedOver the coldest zone is refused, so the one with count 5 goes
// instead. In LogicalTierHighestZonesFirst the temperatures 1, 2, 3 would send indexes 0 and 1 if
// they mattered; 2 and 1 go, by zone number.
INSTANTIATE_TEST_SUITE_P(
    Tiers, Trim,
    ::testing::Values(TrimCase{"ColdestFirst", true, {5, 1, 9}, -1, 2, {1}, true},
                      TrimCase{"LowestNumberAmongEquals", true, {3, 1, 1}, -1, 2, {1}, true},
                      TrimCase{"TwoColdest", true, {4, 2, 3}, -1, 1, {1, 2}, true},
                      TrimCase{"LimitAtTheCountMovesNothing", true, {1, 2}, -1, 2, {}, false},
                      TrimCase{"AZoneThatFailsToMoveIsPassedOver", true, {1, 5, 9}, 0, 2, {1}, true},
                      // No zone left to choose ends the trim at once, without a repair pass.
                      TrimCase{"NothingLeftButAFailedZoneEndsTheTrim", true, {1, 5}, 0, 0, {1}, false},
                      TrimCase{"LogicalTierHighestZonesFirst", false, {1, 2, 3}, -1, 1, {1, 2}, true}),
    [](const ::testing::TestParamInfo<TrimCase>& info) { return info.param.name; });

// ---- the zone restriction and zone requests ----

struct RestrictionCase {
    const char* name;
    UINT32 policy;
    bool restricted;
    bool smallRuns;
};

void PrintTo(const RestrictionCase& c, std::ostream* os) { *os << c.name; }

class ZoneRestriction : public ::testing::TestWithParam<RestrictionCase> {};

TEST_P(ZoneRestriction, HoldsAsynchronousAdditionsBackWhileCompacting)
{
    const RestrictionCase c = GetParam();
    clusterpack::onLoadedPack([&] {
        Pool& bulk = pool(kBulk);
        // The policy belongs to the shared Defragmenter instance, so it is set back to PolicyNone
        // at the end of the body.
        Defragmenter::GetInstance()->mCurrentPolicy = static_cast<Defragmenter::DefragmenterPolicy>(c.policy);
        // While the queue is captured, the pool's thread does not serve the first request. It is
        // therefore still outstanding when InitiateAddZoneRestricted is called a second time,
        // which must send nothing more.
        Probe::CapturedQueue queue(bulk);

        EXPECT_EQ(bulk.ZoneRestrictionExceeded(), c.restricted);
        // Read after ZoneRestrictionExceeded has run. Both compaction policies restrict additions,
        // but small runs are in use under the forced one alone.
        EXPECT_EQ(Probe::UseSmallRuns(bulk), c.smallRuns);
        bulk.InitiateAddZoneRestricted();
        bulk.InitiateAddZoneRestricted(); // one request outstanding at a time

        const std::vector<ClusterManager::CMREQUEST> sent = queue.Take();
        ASSERT_EQ(sent.size(), c.restricted ? 0U : 1U);
        // The counter agrees with the queue: two calls leave it at 1, or at 0 when the restriction
        // holds them back.
        EXPECT_EQ(Probe::AddZoneCount(bulk), c.restricted ? 0U : 1U);
        if (!c.restricted) {
            EXPECT_EQ(sent[0].kind, ClusterManager::CMREQUEST::kAddZone);
            EXPECT_EQ(sent[0].argument, 0U);
            EXPECT_EQ(sent[0].startLoopCount, 1U);
        }
        Defragmenter::GetInstance()->mCurrentPolicy = Defragmenter::PolicyNone;
    });
}

INSTANTIATE_TEST_SUITE_P(
    Policies, ZoneRestriction,
    ::testing::Values(RestrictionCase{"None", Defragmenter::PolicyNone, false, false},
                      RestrictionCase{"Defragment", Defragmenter::PolicyDefragment, false, false},
                      RestrictionCase{"ForcedCompaction", Defragmenter::PolicyForcedCompaction, true, true},
                      RestrictionCase{"BestEffortCompaction", Defragmenter::PolicyBestEffortCompaction, true, false}),
    [](const ::testing::TestParamInfo<RestrictionCase>& info) { return info.param.name; });

// ---- eviction and the reclaim measurement ----

TEST(PoolZones, EvictionDropsOneZonesRunsOrAll)
{
    clusterpack::onLoadedPack([] {
        Pool& bulk = pool(kBulk);
        const UINT32 first = addZone(kBulk);
        const UINT32 second = addZone(kBulk);
        // Two zones are added so that evicting the first can be seen to leave the second's runs
        // exactly as they were, in content and order.
        const Runs kept = Probe::RunsOf(bulk, second);
        const UINT64 held = bulk.GetPoolClusters();

        Probe::Evict(bulk, first);
        EXPECT_TRUE(Probe::RunsOf(bulk, first).empty());
        EXPECT_EQ(Probe::RunsOf(bulk, second), kept);
        EXPECT_EQ(bulk.GetPoolClusters(), held - clustersPerZone());
        // Eviction touches the free runs the pool holds in memory, not the ownership of the zone.
        EXPECT_TRUE(owns(kBulk, first)) << "the zone stays the pool's";

        // Without a zone number every run goes, including those of zones the load itself brought
        // in, so the pool's cluster count falls to 0.
        Probe::Evict(bulk, std::nullopt);
        EXPECT_EQ(bulk.GetPoolClusters(), 0U);
        EXPECT_TRUE(Probe::RunsOf(bulk, second).empty());
    });
}

// With no data, one zone holds a Low threshold's worth of free clusters;
// with two spares, a pool needs three zones.
TEST(PoolZones, ZonesCanBeReclaimedOnlyBeyondThreeWhenNothingIsAllocated)
{
    clusterpack::onLoadedPack([] {
        Pool& bulk = pool(kBulk);
        // The figure of three zones holds only with nothing allocated, and the loop below can add
        // zones but not take them away, so both conditions are checked first.
        ASSERT_EQ(manager().GetAllocatedClusterCount(kBulk), 0U);
        ASSERT_LE(manager().GetZonesInUse(kBulk), 3U);
        while (manager().GetZonesInUse(kBulk) < 3) {
            addZone(kBulk);
        }
        UINT32 needed = 0;
        // Owning exactly the needed number is not enough: 3 zones against 3 needed gives false,
        // and the fourth gives true. The needed count stays 3, as a free zone adds no data.
        EXPECT_FALSE(bulk.CanZonesBeReclaimed(needed));
        EXPECT_EQ(needed, 3U);
        addZone(kBulk);
        EXPECT_TRUE(bulk.CanZonesBeReclaimed(needed));
        EXPECT_EQ(needed, 3U);
    });
}

} // namespace
