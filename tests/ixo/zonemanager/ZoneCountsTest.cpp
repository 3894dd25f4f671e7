// Zone counts over the region stack: the simulations over free-region
// arrays (mirror balancing, spent disks, stripes, mirror-only zones placed
// first), the pools, the caches, and the counts that flag changes keep.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "tests/support/RegionStack.h"
#include "tests/support/ThreadRunner.h"
#include "tests/support/ZoneLayout.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;
using regionstack::RegionStack;
using regionstack::Stages;

ZoneManager& zm() { return *ZoneManager::GetInstance(); }

// Callers pass lambdas that capture locals by reference and read the results right after the call,
// so this depends on the thread's body having ended on return. An ASSERT that fails in a body
// leaves only that body, not the function that called this one.
void onProcessThread(const std::function<void()>& body) { threadtest::runOnThread("tZoneCountTest", 100, body); }

void startNewPack(RegionStack& stack)
{
    onProcessThread([&] { ASSERT_NO_FATAL_FAILURE(stack.start()); });
    // The flag has to be up before the load and is lowered again afterwards, because the
    // SystemManager singleton keeps it beyond this call. A failing ASSERT in the lambda ends just
    // the lambda, so the flag comes down even when the load fails.
    SystemManager::GetInstance()->setClearDiskRequested(true);
    onProcessThread([&] {
        ASSERT_EQ(zm().Initialize().value, StatusCode::Success);
        ASSERT_EQ(zm().LoadDiskPack().value, StatusCode::Success);
    });
    SystemManager::GetInstance()->setClearDiskRequested(false);
}

constexpr UINT64 kReserve = ZoneManager::kReservedRegions;

// The simulation over disks with these usable counts (the reserve added).
UINT32 simulated(const std::vector<UINT64>& usable, bool stripesAndReservations)
{
    ZoneManager::FreeRegionsArray disks(static_cast<UINT32>(usable.size()));
    for (UINT32 i = 0; i < disks.size(); ++i) {
        // Cases give usable regions, so the reserve goes on top here: a usable count of 0 becomes
        // a disk with exactly kReserve regions free. The array is built anew for each call, so one
        // case can't use up the disks of the next.
        disks[i] = {static_cast<UINT16>(i), usable[i] + kReserve};
    }
    UINT32 count = 0;
    onProcessThread([&] {
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(zm().GetPotentialZoneCountUsingBCArray(count, disks, stripesAndReservations, iot, nullptr).value,
                  StatusCode::Success);
    });
    return count;
}

// Zones hold 24 regions' worth of data here: a Mirrored zone takes 24
// regions on each of two disks, an HStripe4 zone 8 on each of four.
void simulations()
{
    RegionStack stack;
    ASSERT_NO_FATAL_FAILURE(startNewPack(stack));
    struct Case {
        const char* what;
        std::vector<UINT64> usable;
        bool stripes;
        UINT32 expected;
    };
    // The limits follow from regions per disk. With {480, 48} the small disk gives 48 / 24 = 2
    // zones. MStripe4 puts two copies of 24 regions over four disks, 12 on each, and 80 / 12 gives
    // 6. HStripe5 puts 6 on each of five disks, and 80 / 6 gives 13.
    const Case cases[] = {
        {"no disks", {}, true, 0},
        {"disks with only the reserve count as full", {0, 0, 0, 0}, true, 0},
        // 240 regions on each of three disks: half of the third lent to the
        // second again and again, 14 zones of the 15 the regions hold.
        {"Mirrored balanced over three disks", {240, 240, 240}, false, 14},
        {"Mirrored limited by the smaller disk, both then spent", {480, 48}, false, 2},
        {"HStripe4 over four disks", {80, 80, 80, 80}, true, 10},
        {"the same disks mirror-only: MStripe4", {80, 80, 80, 80}, false, 6},
        {"HStripe5 spread over five disks", {80, 80, 80, 80, 80}, true, 13},
    };
    // No mirror-only zones to place first.
    zm().SaveSimpleCachedZoneCounts(0, 0, 0, 0, 0, 0, 0);
    for (const Case& c : cases) {
        EXPECT_EQ(simulated(c.usable, c.stripes), c.expected) << c.what;
    }
    // More mirror-only zones than the disks hold as mirrors: only those
    // placed count.
    zm().SaveSimpleCachedZoneCounts(0, 1000, 0, 0, 0, 0, 1000);
    // The saved counts ask for 1000 mirror-only zones, but 48 / 24 leaves room for two, even with
    // stripes allowed. The simulation reads its demand from the cached counts, so every block of
    // checks saves its own counts first.
    EXPECT_EQ(simulated({48, 48}, true), 2u);
    // Mirror-only zones come first: a Mirrored one leaves room for fewer stripes.
    zm().SaveSimpleCachedZoneCounts(0, 1, 0, 0, 0, 0, 1);
    // Without the mirror-only zone these disks hold 10 stripes, as in the table above. The result
    // is the mirror-only zone plus the 8 zones that still fit around it.
    EXPECT_EQ(simulated({80, 80, 80, 80}, true), 1u + 8u);
    // A pack unloading under a counting daemon has lost its geometry: no
    // zone fits, and nothing divides by its zone size.
    zm().SaveSimpleCachedZoneCounts(0, 0, 0, 0, 0, 0, 0);
    // The geometry is global, so it is put back once both layouts are checked. The checks in
    // between use EXPECT, which doesn't return early, so a wrong count can't skip the restore.
    const UINT32 zoneSize = SystemDrivePackInfo.mZoneSize;
    SystemDrivePackInfo.mZoneSize = 0;
    EXPECT_EQ(simulated({240, 240, 240}, false), 0u);
    EXPECT_EQ(simulated({80, 80, 80, 80}, true), 0u);
    SystemDrivePackInfo.mZoneSize = zoneSize;
}

TEST(ZoneCounts, SimulationsTakeBlocksOfTheBestTypeUntilNoneFits)
{
    Stages stages;
    stages.run(1, [&] { simulations(); });
}

UINT32 poolCount(bool potential, ZoneManager::DiskPool pool)
{
    // The odd start value exposes a call that reports success without writing its result, which
    // matters most where the expected count is 0.
    UINT32 count = 0xDEAD;
    onProcessThread([&] {
        IOTracker iot(IOTracker::READ);
        const StatusCode status = potential ? zm().GetPotentialZoneCount(count, pool, iot, nullptr)
                                            : zm().GetPhysicalFreeZoneCount(count, pool, iot, nullptr);
        EXPECT_EQ(status.value, StatusCode::Success);
    });
    return count;
}

// Three solid-state disks (the fast pool) beside one rotating disk.
void pools()
{
    std::vector<regionstack::Disk> disks = regionstack::disksInSlots(4);
    // Disk 0 stays rotating. The kinds are set before the stack is built from this list, and disks
    // 1 to 3 are the ones whose regions are read below.
    disks[1].solidState = disks[2].solidState = disks[3].solidState = true;
    RegionStack stack(disks);
    ASSERT_NO_FATAL_FAILURE(startNewPack(stack));
    EXPECT_EQ(zm().GetCachedPhysicallyFreeZoneCount(), 0xFFFFFFFFu) << "no whole-pack count yet";
    EXPECT_EQ(zm().GetCachedPotentialZoneCount(), poolCount(true, ZoneManager::TotalPool))
        << "an empty cache is filled on demand";

    std::vector<UINT64> fast;
    IOTracker iot(IOTracker::READ);
    onProcessThread([&] {
        for (UINT16 ld = 1; ld < 4; ++ld) {
            // The reserve comes off here because simulated() adds it again, so the simulation sees
            // the same totals the manager reports for each disk.
            fast.push_back(zm().GetTotalRegionsForZM(ld, iot) - kReserve);
        }
    });
    // With no mirror-only zones to place first, the two simulations below differ only in whether
    // stripes are allowed.
    zm().SaveSimpleCachedZoneCounts(0, 0, 0, 0, 0, 0, 0);
    const UINT32 mirrored = simulated(fast, false);
    const UINT32 striped = simulated(fast, true);
    // If both layouts gave the same count, the next check could not tell whether the fast pool was
    // counted as mirrors or as stripes.
    ASSERT_LT(mirrored, striped);
    EXPECT_EQ(poolCount(true, ZoneManager::FastPool), mirrored) << "fast-pool zones are all mirrors";
    // The fast-pool count just above fills this cache, so the two checks must stay in this order.
    EXPECT_EQ(zm().GetCachedPotentialFastZoneCount(), mirrored);

    // The mode changes only after the fast-pool checks, which therefore run without it. From here
    // the whole-pack count must equal the sum of two separate pool counts.
    SystemManager::GetInstance()->transTierMode = 1;
    UINT32 total = 0;
    onProcessThread([&] {
        IOTracker io(IOTracker::READ);
        ASSERT_EQ(zm().GetPhysicalFreeOverallZoneCount(total, io, ZoneManager::TotalPool, nullptr).value,
                  StatusCode::Success);
    });
    EXPECT_EQ(total, poolCount(false, ZoneManager::BulkPool) + poolCount(false, ZoneManager::FastPool))
        << "physical tiering: the bulk and the fast pool apart";
    // Read after the separate bulk and fast counts, this also shows that counting a single pool
    // leaves the cached whole-pack count alone.
    EXPECT_EQ(zm().GetCachedPhysicallyFreeZoneCount(), total);
}

TEST(ZoneCounts, PoolsCountTheirOwnDisksAndFastZonesAreMirrors)
{
    Stages stages;
    stages.run(1, [&] { pools(); });
}

TEST(ZoneCounts, AnEmptyPoolHoldsNoZones)
{
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(startNewPack(stack));
        EXPECT_EQ(poolCount(true, ZoneManager::FastPool), 0u);
        EXPECT_EQ(poolCount(false, ZoneManager::FastPool), 0u);
    });
}

struct FlagCounts {
    UINT32 metadata, transactional, fastMetadata, mirrorOnly;
    bool operator==(const FlagCounts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const FlagCounts& c)
{
    return os << "{metadata " << c.metadata << ", transactional " << c.transactional << ", fastMetadata "
              << c.fastMetadata << ", mirrorOnly " << c.mirrorOnly << "}";
}

FlagCounts flagCounts()
{
    return {zm().GetCachedMetaDataZoneCount(), zm().GetCachedTransactionalZoneCount(),
            zm().GetCachedFastMetaDataZoneCount(), zm().GetCachedMirrorOnlyZoneCount()};
}

// Fields are unsigned, so a count that falls wraps around: 4 - 5 gives 0xFFFFFFFF, which is kLess.
// The expected changes are written in the same form and compare exactly.
FlagCounts operator-(const FlagCounts& a, const FlagCounts& b)
{
    return {a.metadata - b.metadata, a.transactional - b.transactional, a.fastMetadata - b.fastMetadata,
            a.mirrorOnly - b.mirrorOnly};
}

constexpr UINT32 kM = Entry::MetadataFlag;
constexpr UINT32 kT = Entry::TransactionalFlag;
constexpr UINT32 kO = Entry::MirrorOnlyFlag;
constexpr UINT32 kLess = 0xFFFFFFFF; // one lower

void flagChanges()
{
    RegionStack stack;
    ASSERT_NO_FATAL_FAILURE(startNewPack(stack));
    using Setter = StatusCode (ZoneManager::*)(const UINT32&, IOTracker&, bool);
    struct Case {
        const char* what;
        UINT32 flags;
        Setter setter;
        bool value;
        FlagCounts change;
    };
    // The cases pin down two derived counts. A zone counts as fastMetadata only with all three
    // flags, and as mirrorOnly only when MirrorOnly is joined by Metadata or Transactional. So
    // clearing Transactional from a zone with all three lowers transactional and fastMetadata, but
    // mirrorOnly stays, since Metadata is still set.
    const Case cases[] = {
        {"clear Transactional of a Metadata, MirrorOnly, Transactional zone",
         kM | kO | kT,
         &ZoneManager::SetTransactional,
         false,
         {0, kLess, kLess, 0}},
        {"set Metadata on a MirrorOnly, Transactional zone", kO | kT, &ZoneManager::SetMetadata, true, {1, 0, 1, 0}},
        {"set MirrorOnly on a zone with neither", 0, &ZoneManager::SetMirrorOnly, true, {0, 0, 0, 0}},
        {"set MirrorOnly on a Metadata zone", kM, &ZoneManager::SetMirrorOnly, true, {0, 0, 0, 1}},
        {"clear Metadata of a MirrorOnly, Metadata zone",
         kM | kO,
         &ZoneManager::SetMetadata,
         false,
         {kLess, 0, 0, kLess}},
        {"set Transactional on a MirrorOnly zone", kO, &ZoneManager::SetTransactional, true, {0, 1, 0, 1}},
        {"set a flag already set", kM, &ZoneManager::SetMetadata, true, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned long zone = 0;
        onProcessThread([&] {
            ZoneLayout layout;
            ASSERT_EQ(layout.AddZone(Entry::Mirrored, {2, 3}, zone, c.flags).value, StatusCode::Success);
            IOTracker iot(IOTracker::READ);
            // The counts of the table as it now stands.
            (void)zm().AreDisksCritical(0xFFFFFF, false, false, true, iot, nullptr);
        });
        // The walk above, asked for counts, has already included the new zone. The difference
        // taken later is thus the setter's alone, although zones from earlier cases stay in the
        // same pack.
        const FlagCounts before = flagCounts();
        // Starting from a failure code means a setter that never ran can't pass for a success.
        StatusCode status = StatusCode::InternalError;
        onProcessThread([&] {
            IOTracker iot(IOTracker::WRITE);
            const UINT32 number = static_cast<UINT32>(zone);
            status = (zm().*c.setter)(number, iot, c.value);
            EXPECT_EQ(iot.commit().value, StatusCode::Success);
        });
        ASSERT_EQ(status.value, StatusCode::Success);
        EXPECT_EQ(flagCounts() - before, c.change);
        UINT32 expected = c.flags;
        // The flag is derived from the setter under test. Anything other than SetMetadata and
        // SetTransactional is taken as MirrorOnly, so a case with a new setter needs its own
        // branch here.
        const UINT32 flag = c.setter == &ZoneManager::SetMetadata        ? kM
                            : c.setter == &ZoneManager::SetTransactional ? kT
                                                                         : kO;
        expected = c.value ? expected | flag : expected & ~flag;
        // Only the three flags under test are compared, so other bits in mFlags don't affect the
        // result. For the first case, kM | kO | kT with Transactional cleared must leave kM | kO.
        EXPECT_EQ(ZoneLayout::Lookup(zone).mFlags & (kM | kT | kO), expected);
    }
}

TEST(ZoneFlags, EachChangeMovesTheCountsItsZoneBelongsTo)
{
    Stages stages;
    stages.run(1, [&] { flagChanges(); });
}

// A released entry keeps its flags: the raw queries still read them, the
// ones that need the zone in use answer false.
TEST(ZoneFlags, QueriesOfAReleasedEntry)
{
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(startNewPack(stack));
        unsigned long zone = 0;
        bool answers[4] = {};
        onProcessThread([&] {
            ZoneLayout layout;
            ASSERT_EQ(layout.AddZone(Entry::Mirrored, {2, 3}, zone, kM | kO | kT).value, StatusCode::Success);
            IOTracker iot(IOTracker::WRITE);
            const UINT32 number = static_cast<UINT32>(zone);
            // Its flags as a released entry holds them: in use no longer.
            Entry released = ZoneLayout::Lookup(zone);
            released.SetInUse(false);
            {
                // The table is updated under its exclusive lock, and the inner scope releases that
                // lock before the queries below run.
                ExtendingLockObject::ExclusiveLockInstance hold(&ZoneLayout::Table().m_zone_table_lock);
                ASSERT_EQ(ZoneLayout::Table().UpdateZoneTableEntryInMemory(zone, released).value, StatusCode::Success);
            }
            answers[0] = zm().IsTransactional(number, iot);
            // The entry still carries all three flags, so a false answer here can only come from
            // the zone not being in use.
            answers[1] = zm().IsMetadata(number, iot);
            answers[2] = zm().IsMirrorOnly(number, iot);
            const UINT32 beyond = 999;
            // IsTransactional is the query that ignores the in-use state, so false here has to
            // come from the zone number being out of range.
            answers[3] = zm().IsTransactional(beyond, iot);
        });
        EXPECT_TRUE(answers[0]) << "IsTransactional answers from the stored flags";
        EXPECT_FALSE(answers[1]) << "IsMetadata needs the zone in use";
        EXPECT_FALSE(answers[2]);
        EXPECT_FALSE(answers[3]) << "beyond the table";
    });
}

} // namespace
