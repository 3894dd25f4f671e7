// Region selection on six real disks: each type's layout (one group of
// consecutive slots per disk, the best disks, a random first disk), the
// mirror-only overrides, refusals, regions given back when a later disk
// fails, the whole selection by pool, the zone manager's share of a disk
// beside a recommended page cache, and the search for a zone to move.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "ixo/foundation/IOTracker.h"
#include "tests/ixo/zonemanager/ZoneDataTestSupport.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using namespace zonedatatest;
using regionstack::RegionStack;
using regionstack::Stages;
using Type = Entry::RedundancyType;

constexpr UINT16 kDisks = 6;

// A failed query is recorded as a test failure but does not stop the caller.
UINT32 freeOn(UINT16 ld)
{
    UINT32 free = 0;
    onProcessThread([&] {
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(RegionManager::GetInstance()->GetFreeRegionCount(ld, free, iot).value, StatusCode::Success);
    });
    return free;
}

// A snapshot keyed by disk number, so two of them can be compared whole to show that a refused
// selection took nothing.
std::map<UINT16, UINT32> freeCounts()
{
    std::map<UINT16, UINT32> counts;
    for (UINT16 ld = 0; ld < kDisks; ++ld) {
        counts[ld] = freeOn(ld);
    }
    return counts;
}

// The pack's disks, most free first, ties by disk number.
std::vector<FreeRegions> sortedDisks()
{
    std::vector<FreeRegions> disks;
    for (const auto& [ld, free] : freeCounts()) {
        disks.push_back({ld, free});
    }
    // Tie mode 2 puts the lower disk number first. A fixed mode keeps the order repeatable, which
    // layouts() needs to predict the chosen disks.
    std::sort(disks.begin(), disks.end(), FreeRegionsComparer(2));
    return disks;
}

// The type may differ from the one asked for after a mirror-only override. The regions stay empty
// when the selection fails.
struct Selection {
    StatusCode::Code status = StatusCode::Success;
    Type type = Entry::NotSet;
    std::vector<Region> regions;
};

// The disks are used in the order given, since the list is const and the caller has to sort it. On
// success the regions remain allocated after the commit, so each caller hands them to giveBack()
// to leave the free counts as they were for the next check.
Selection selectWith(Type type, const std::vector<FreeRegions>& disks, bool mirrorOnly)
{
    Selection s;
    s.type = type;
    onProcessThread([&] {
        IOTracker iot(IOTracker::WRITE);
        Region regions[ZoneManager::kMaxZoneRegions];
        UINT16 count = 0;
        s.status = zm().SelectRegionsWithArray(s.type, disks, regions, count, iot, mirrorOnly, false).value;
        if (s.status == StatusCode::Success) {
            s.regions.assign(regions, regions + count);
        }
        // The commit is made for refusals as well, so that whatever a failed selection took and
        // gave back is settled before the counts are read.
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
    });
    return s;
}

// Regions are freed one at a time because they lie on different disks, but under one tracker with
// a single commit. An empty list frees nothing, so a failed selection may be passed too.
void giveBack(const std::vector<Region>& regions)
{
    onProcessThread([&] {
        IOTracker iot(IOTracker::WRITE);
        for (const Region& r : regions) {
            EXPECT_EQ(RegionManager::GetInstance()->FreeRegions(r.ld, 1, &r.region, iot).value, StatusCode::Success);
        }
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
    });
}

// The disks of the regions' groups of `perDisk`, in order; every group on
// one disk.
std::vector<UINT16> groupDisks(const std::vector<Region>& regions, size_t perDisk)
{
    std::vector<UINT16> disks;
    // A remainder smaller than one group would be dropped unseen, so the caller checks the total
    // number of regions first.
    for (size_t g = 0; g < regions.size() / perDisk; ++g) {
        disks.push_back(regions[g * perDisk].ld);
        for (size_t i = 0; i < perDisk; ++i) {
            EXPECT_EQ(regions[g * perDisk + i].ld, disks.back()) << "group " << g << " slot " << i;
        }
    }
    return disks;
}

void layouts()
{
    struct Layout {
        Type type;
        UINT32 width;
        UINT32 perDisk;
    };
    // The figures follow from 24 data regions per zone. HStripe4 spreads them over three data
    // columns, 8 each, and its parity column brings the total to 4 * 8 = 32. M3Stripe6 has two
    // columns of 12 in three copies, 72 in all. SelfMirrored puts both copies, 48 regions, on one
    // disk.
    const Layout cases[] = {
        {Entry::None, 1, 24},      {Entry::SelfMirrored, 1, 48}, {Entry::Mirrored, 2, 24},  {Entry::HStripe3, 3, 12},
        {Entry::HStripe4, 4, 8},   {Entry::HStripe5, 5, 6},      {Entry::Mirrored3, 3, 24}, {Entry::DRStripe4, 4, 12},
        {Entry::DRStripe5, 5, 8},  {Entry::DRStripe6, 6, 6},     {Entry::MStripe4, 4, 12},  {Entry::MStripe6, 6, 8},
        {Entry::M3Stripe6, 6, 12},
    };
    for (const Layout& c : cases) {
        const std::vector<FreeRegions> disks = sortedDisks();
        const std::map<UINT16, UINT32> before = freeCounts();
        // Seeding, drawing and seeding again tells the test which disk the selection will start
        // from, as long as that is the selection's first draw. A width of 1 leaves nothing to
        // draw. The type serves as the seed, so each layout is repeatable.
        zm().SeedRandom(c.type);
        const UINT32 first = c.width == 1 ? 0 : zm().RandomBelow(c.width);
        zm().SeedRandom(c.type);
        const Selection s = selectWith(c.type, disks, false);
        ASSERT_EQ(s.status, StatusCode::Success) << c.type;
        EXPECT_EQ(s.type, c.type);
        ASSERT_EQ(s.regions.size(), c.width * c.perDisk) << c.type;
        std::vector<UINT16> expected;
        for (UINT32 k = 0; k < c.width; ++k) {
            // The groups wrap around the best disks: with width 4 and a first index of 2, they
            // come from entries 2, 3, 0 and 1.
            expected.push_back(disks[(first + k) % c.width].ld);
        }
        EXPECT_EQ(groupDisks(s.regions, c.perDisk), expected) << c.type << ": the best disks from a random first";
        const std::map<UINT16, UINT32> after = freeCounts();
        for (const UINT16 ld : expected) {
            // Exact because each disk appears once in the expected list. The counts have to be
            // read before the regions are given back.
            EXPECT_EQ(after.at(ld), before.at(ld) - c.perDisk) << c.type << " disk " << ld;
        }
        giveBack(s.regions);
    }
}

void firstDisksRotate()
{
    std::set<UINT16> firsts;
    // With even draws, the chance that one of the four disks never comes first in 40 tries is
    // about 4 * 0.75^40, or 4 in 100,000. Since the regions go back each time, the same four disks
    // stay best, and a fifth disk coming first would fail the count as well.
    for (int draw = 0; draw < 40; ++draw) {
        const Selection s = selectWith(Entry::HStripe4, sortedDisks(), false);
        ASSERT_EQ(s.status, StatusCode::Success);
        firsts.insert(s.regions.front().ld);
        giveBack(s.regions);
    }
    EXPECT_EQ(firsts.size(), 4u) << "each of the four best disks comes first in turn";
}

// Mirror-only replaces parity stripes by plain mirrors with two copies, or three in dual mode.
// M3Stripe6 is reduced only in single mode, and MStripe4 is kept in both.
void mirrorOnlyOverrides(bool dual)
{
    onProcessThread([&] { zm().GetZoneTable().SetDualRedundancyMode(dual); });
    struct Override {
        Type asked;
        Type single;
        Type dual;
        const char* message;
    };
    const Override cases[] = {
        {Entry::HStripe5, Entry::Mirrored, Entry::Mirrored3, "Redundancy type 9 being overridden to Mirrored"},
        {Entry::DRStripe6, Entry::Mirrored, Entry::Mirrored3, "Redundancy type 15 being overridden to Mirrored"},
        {Entry::M3Stripe6, Entry::Mirrored, Entry::M3Stripe6, "Redundancy type 22 being overridden to Mirrored"},
        {Entry::MStripe4, Entry::MStripe4, Entry::MStripe4, ""},
    };
    for (const Override& c : cases) {
        testconsole::StdoutCapture out;
        const Selection s = selectWith(c.asked, sortedDisks(), true);
        const Type expected = dual ? c.dual : c.single;
        EXPECT_EQ(s.status, StatusCode::Success) << c.asked;
        EXPECT_EQ(s.type, expected) << c.asked << (dual ? " in dual mode" : " in single mode");
        if (expected != c.asked) {
            // The newline matters: without it, the single-mode text ending in "Mirrored" would
            // also match a message that ends in "Mirrored3".
            const std::string message = std::string(c.message) + (dual ? "3" : "") + "\n";
            EXPECT_NE(out.text().find(message), std::string::npos) << message;
        }
        giveBack(s.regions);
    }
    // Later checks expect single-redundant choices such as HStripe5 from the same pack.
    onProcessThread([&] { zm().GetZoneTable().SetDualRedundancyMode(false); });
}

// The first three refusals come before any region is taken: two types that cannot be laid out, and
// three disks for a stripe that needs four. The last one fails midway and has to undo its work.
void refusals()
{
    const std::map<UINT16, UINT32> before = freeCounts();
    EXPECT_EQ(selectWith(static_cast<Type>(4), sortedDisks(), false).status, StatusCode::UnsupportedZoneType);
    EXPECT_EQ(selectWith(Entry::NotSet, sortedDisks(), false).status, StatusCode::UnsupportedZoneType);
    std::vector<FreeRegions> three = sortedDisks();
    three.resize(3);
    EXPECT_EQ(selectWith(Entry::HStripe4, three, false).status, StatusCode::InternalError);
    EXPECT_EQ(freeCounts(), before) << "nothing taken";

    // Disk 9 is not in the pack; it comes third.
    const std::vector<FreeRegions> withAbsent = {{0, 100}, {1, 100}, {9, 100}, {3, 100}};
    // Looks for a seed whose first draw below 4 is 0, then sets it again because the trial draw
    // used it up. The selection then visits disks 0, 1, 9 and 3 in that order, so 16 regions are
    // already taken when disk 9 fails. Starting at disk 9 would leave nothing to give back.
    for (UINT64 seed = 0;; ++seed) {
        zm().SeedRandom(seed);
        if (zm().RandomBelow(4) == 0) {
            zm().SeedRandom(seed);
            break;
        }
    }
    testconsole::StdoutCapture out;
    const Selection failed = selectWith(Entry::HStripe4, withAbsent, false);
    EXPECT_NE(failed.status, StatusCode::Success);
    EXPECT_NE(out.text().find("Allocation failed for 8 regions from LogicalDisk 9 for redundancy type 8 - "),
              std::string::npos)
        << out.text();
    // The first snapshot still serves, since the refusals before this one took nothing.
    EXPECT_EQ(freeCounts(), before) << "the regions of disks 0 and 1 given back";
}

void selectionsByPool()
{
    struct Pick {
        bool mirrorOnly;
        bool transactional;
        Type type;
    };
    // All six disks form one pool under logical tiering, so the widest types that fit six disks
    // are expected.
    const Pick picks[] = {{false, false, Entry::HStripe5}, {true, false, Entry::MStripe6}};
    for (const Pick& p : picks) {
        Selection s;
        onProcessThread([&] {
            IOTracker iot(IOTracker::WRITE);
            Region regions[ZoneManager::kMaxZoneRegions];
            UINT16 count = 0;
            s.status =
                zm().SelectRegions(s.type, regions, count, iot, p.mirrorOnly, false, false, p.transactional).value;
            s.regions.assign(regions, regions + count);
            EXPECT_EQ(iot.commit().value, StatusCode::Success);
        });
        EXPECT_EQ(s.status, StatusCode::Success);
        EXPECT_EQ(s.type, p.type);
        giveBack(s.regions);
    }
    // Physical tiering without fast disks: the transactional pool is empty.
    SystemManager::GetInstance()->transTierMode = 1;
    testconsole::StdoutCapture out;
    onProcessThread([&] {
        IOTracker iot(IOTracker::WRITE);
        Region regions[ZoneManager::kMaxZoneRegions];
        UINT16 count = 0;
        Type type = Entry::NotSet;
        EXPECT_EQ(zm().SelectRegions(type, regions, count, iot, false, false, false, true).value,
                  StatusCode::OutOfSpace);
        // With an empty pool no type is chosen, so the caller's value is left at NotSet.
        EXPECT_EQ(type, Entry::NotSet);
        (void)iot.commit(); // nothing changed
    });
    EXPECT_NE(out.text().find("] Out of space - Zone allocation failed - StatusCode::OutOfSpace"), std::string::npos)
        << out.text();
    SystemManager::GetInstance()->transTierMode = 0;
}

// The share is the disk's available regions less what every recommendation asks of that disk, with
// zero as the floor.
void zoneManagerShare()
{
    UINT32 available = 0;
    auto share = [](UINT16 ld) {
        UINT64 count = 0;
        onProcessThread([&] {
            IOTracker iot(IOTracker::READ);
            count = zm().GetTotalRegionsForZM(ld, iot);
        });
        return count;
    };
    onProcessThread([&] {
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(RegionManager::GetInstance()->GetAvailableRegionCount(1, available, iot).value, StatusCode::Success);
    });
    EXPECT_EQ(share(1), available) << "no recommendation";
    // The inner key is the disk. Disk 1 appears under both outer entries, so 100 + 50 = 150 is
    // taken off, while the 7 for disk 2 does not count against it.
    SystemManager::GetInstance()->bfcAllocations = BFCAllocationMap{{1, {{1, 100}}}, {2, {{1, 50}, {2, 7}}}};
    EXPECT_EQ(share(1), available - 150);
    // Five more than the disk has: a plain unsigned subtraction would wrap to a huge count instead
    // of giving 0.
    SystemManager::GetInstance()->bfcAllocations = BFCAllocationMap{{1, {{1, available + 5}}}};
    EXPECT_EQ(share(1), 0u) << "never below none";
    // The available count was read from disk 1, so this also relies on disk 3 having just as many.
    EXPECT_EQ(share(3), available) << "nothing recommended on disk 3";
    SystemManager::GetInstance()->bfcAllocations.reset();
}

// The checks share one pack, so each has to restore the free regions and modes it changed. A fatal
// failure ends the run at once, because regions still held would upset the counts and disk order
// of the next check.
void regionSelection()
{
    RegionStack stack(regionstack::disksInSlots(kDisks));
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    ASSERT_NO_FATAL_FAILURE(layouts());
    ASSERT_NO_FATAL_FAILURE(firstDisksRotate());
    ASSERT_NO_FATAL_FAILURE(mirrorOnlyOverrides(false));
    ASSERT_NO_FATAL_FAILURE(mirrorOnlyOverrides(true));
    ASSERT_NO_FATAL_FAILURE(refusals());
    ASSERT_NO_FATAL_FAILURE(selectionsByPool());
    ASSERT_NO_FATAL_FAILURE(zoneManagerShare());
}

TEST(ZoneRegionSelection, LayoutsOverridesRefusalsGiveBackAndShares)
{
    Stages stages;
    stages.run(1, [&] { regionSelection(); });
}

// The zone starts at 0xFFFFFFFF, which no zone here has, so a search that sets nothing cannot pass
// for zone 0. Callers expecting a refusal ignore the returned number.
UINT32 zoneToMove(UINT16 source, UINT16 excluded, StatusCode::Code expected = StatusCode::Success)
{
    UINT32 zone = 0xFFFFFFFF;
    onProcessThread([&] { EXPECT_EQ(zm().SelectZoneUsingDiskWithExclusion(source, excluded, zone).value, expected); });
    return zone;
}

void zonesToMove()
{
    RegionStack stack(regionstack::disksInSlots(kDisks));
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    // Zones 0 and 1 are moved to known disks so that every answer below can be worked out: zone 0
    // on 0 and 1, zone 1 on 4 and 5, zone 2 on 0 to 3, and zone 3 on 2 and 4.
    onProcessThread([] {
        ZoneLayout layout;
        ASSERT_EQ(layout.ReplaceZone(0, Entry::Mirrored, {0, 1}, Entry::MetadataFlag | Entry::MirrorOnlyFlag).value,
                  StatusCode::Success);
        ASSERT_EQ(layout.ReplaceZone(1, Entry::Mirrored, {4, 5}).value, StatusCode::Success);
    });
    ASSERT_EQ(addZone(Entry::HStripe4, {0, 1, 2, 3}), 2u);
    ASSERT_EQ(addZone(Entry::Mirrored, {2, 4}), 3u);
    // Zone 2 uses disk 0 and avoids disk 5 as well, but zone 0 is the one expected.
    EXPECT_EQ(zoneToMove(0, 5), 0u) << "zone 0 may move";
    EXPECT_EQ(zoneToMove(2, 0), 3u) << "zone 2 also uses disk 0";
    // Zone 1 also uses disk 4 and avoids disk 0, yet zone 3 is the answer: zone 1 is passed over
    // by the search. That is also why disk 5, used by zone 1 alone, gives no zone below.
    EXPECT_EQ(zoneToMove(4, 0), 3u);
    zoneToMove(4, 2, StatusCode::InvalidZoneNumber); // zone 3 uses both
    zoneToMove(5, 0, StatusCode::InvalidZoneNumber); // only zone one uses disk 5
}

TEST(ZoneRegionSelection, AZoneToMoveUsesTheSourceDiskAndNeverTheExcludedOne)
{
    Stages stages;
    stages.run(1, [&] { zonesToMove(); });
}

} // namespace
