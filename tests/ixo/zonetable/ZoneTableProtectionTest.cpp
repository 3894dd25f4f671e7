// Moving the zone-table copies on a real pack of small disks: copies that
// share a disk spread (two disks, four disks), a copy on a disk short of
// free regions moved only when a roomier disk exists and no relayout runs,
// and a copy on a missing disk rebuilt elsewhere. Free-region counts are
// set by allocating regions; a new pack places its copies on the disks
// with the most free regions, which is how the tests make copies share one.
#include <gtest/gtest.h>
#include <vector>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/layout/LayoutManager.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneTable.h"
#include "tests/support/RegionStack.h"
#include "tests/support/ThreadRunner.h"
#include "tests/support/ZoneLayout.h"

namespace {

using regionstack::Disk;
using regionstack::RegionStack;
using regionstack::Stages;

// Disks of 80 region strides: some 70 regions free each.
constexpr UINT64 kSmallDisk = 80ull * (87360 + 8);
// A two-disk pack mirrors zones 0 and 1, 24 regions each, over the reserve.
constexpr UINT64 kTwoDiskPackDisk = 120ull * (87360 + 8);

std::vector<Disk> smallDisks(unsigned count)
{
    std::vector<Disk> disks;
    for (unsigned slot = 0; slot < count; ++slot) {
        disks.push_back(Disk{slot, kSmallDisk});
    }
    return disks;
}

ZoneTable& table() { return ZoneLayout::Table(); }

void onThread(const std::function<void()>& body) { threadtest::runOnThread("tZoneTableTest", 100, body); }

UINT32 freeRegions(UINT16 ld)
{
    UINT32 count = 0;
    onThread([&] {
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(RegionManager::GetInstance()->GetFreeRegionCount(ld, count, iot).value, StatusCode::Success);
    });
    return count;
}

// Allocates regions of the disk until `target` are free; returns them.
std::vector<UINT32> leaveFree(UINT16 ld, UINT32 target)
{
    const UINT32 free = freeRegions(ld);
    std::vector<UINT32> taken(free > target ? free - target : 0);
    onThread([&] {
        IOTracker iot(IOTracker::WRITE);
        EXPECT_EQ(RegionManager::GetInstance()
                      ->AllocateRegions(ld, static_cast<UINT16>(taken.size()), taken.data(), false, iot)
                      .value,
                  StatusCode::Success);
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
    });
    EXPECT_EQ(freeRegions(ld), target);
    return taken;
}

void giveBack(UINT16 ld, const std::vector<UINT32>& regions)
{
    onThread([&] {
        IOTracker iot(IOTracker::WRITE);
        EXPECT_EQ(RegionManager::GetInstance()
                      ->FreeRegions(ld, static_cast<UINT16>(regions.size()), regions.data(), iot)
                      .value,
                  StatusCode::Success);
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
    });
}

bool allocated(UINT16 ld, UINT32 region)
{
    bool is = false;
    onThread([&] {
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(RegionManager::GetInstance()->IsAllocated(ld, region, is, iot).value, StatusCode::Success);
    });
    return is;
}

void startPack(RegionStack& stack)
{
    onThread([&] { ASSERT_NO_FATAL_FAILURE(stack.start()); });
}

void loadNewTable()
{
    onThread([] { ASSERT_NO_FATAL_FAILURE(ZoneLayout::LoadZones(true)); });
}

StatusCode::Code protect()
{
    StatusCode status;
    onThread([&] { status = table().ZoneTableProtected(nullptr); });
    return status.value;
}

std::vector<UINT16> copyDisks() { return {table().GetCopyDisk(0), table().GetCopyDisk(1), table().GetCopyDisk(2)}; }

// Where the pack identity says each copy lies: where the table says.
void expectRecordedPlaces()
{
    onThread([] {
        IOTracker iot(IOTracker::READ);
        for (unsigned copy = 0; copy < 3; ++copy) {
            UINT16 ld = 0;
            UINT32 region = 0;
            ASSERT_EQ(DiskPackManager::GetInstance()->getZMInfo(copy, ld, region, iot).value, StatusCode::Success);
            EXPECT_EQ(ld, table().GetCopyDisk(copy)) << copy;
            EXPECT_EQ(region, table().GetCopyRegion(copy)) << copy;
        }
    });
}

TEST(ZoneTableProtection, OfTwoDisksTheSecondaryLeavesThePrimarysDisk)
{
    Stages stages;
    stages.run(1, [&] {
        // Room for zones 0 and 1 of a two-disk pack on each disk.
        RegionStack stack({Disk{0, kTwoDiskPackDisk}, Disk{1, kTwoDiskPackDisk}});
        startPack(stack);
        loadNewTable();
        // Copies replaced while the other disk is full land on the
        // primary's disk.
        const UINT16 primary = table().GetCopyDisk(0);
        const UINT16 other = primary == 0 ? 1 : 0;
        const std::vector<UINT32> taken = leaveFree(other, 0);
        for (unsigned copy = 1; copy < 3; ++copy) {
            if (table().GetCopyDisk(copy) == other) {
                onThread([&] {
                    ZoneManager::GetInstance()->outOfBandError(other, table().GetCopyRegion(copy),
                                                               ErrorPolicy::HARD_READ, StatusCode::DM_MediaError);
                });
            }
        }
        ASSERT_EQ(copyDisks(), (std::vector<UINT16>{primary, primary, primary}));
        const UINT32 oldSecondary = table().GetCopyRegion(1);
        giveBack(other, taken);
        EXPECT_EQ(protect(), StatusCode::Success);
        EXPECT_EQ(copyDisks(), (std::vector<UINT16>{primary, other, primary})) << "the tertiary stays with the primary";
        EXPECT_FALSE(allocated(primary, oldSecondary)) << "a healthy copy's old region is freed";
        expectRecordedPlaces();
    });
}

TEST(ZoneTableProtection, OfFourDisksASharedSecondaryGoesToAFreeDisk)
{
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack(smallDisks(4));
        startPack(stack);
        // Disk 2 the roomiest, 1 and 3 full: primary and secondary on 2,
        // tertiary on 0.
        const std::vector<UINT32> few = leaveFree(0, freeRegions(0) - 2);
        const std::vector<UINT32> one = leaveFree(1, 0);
        const std::vector<UINT32> three = leaveFree(3, 0);
        loadNewTable();
        ASSERT_EQ(copyDisks(), (std::vector<UINT16>{2, 2, 0}));
        giveBack(1, one);
        giveBack(3, three);
        EXPECT_EQ(protect(), StatusCode::Success);
        const std::vector<UINT16> disks = copyDisks();
        EXPECT_EQ(disks[0], 2);
        EXPECT_EQ(disks[2], 0);
        EXPECT_TRUE(disks[1] == 1 || disks[1] == 3) << disks[1];
        expectRecordedPlaces();
    });
}

// A new pack's copies lie on three of four disks; the fourth is the only
// place a crowded copy can go.
struct CrowdedCase {
    const char* what;
    UINT32 copyDiskFree;
    UINT32 spareDiskFree;
    bool relayoutRunning;
    bool moves;
};

TEST(ZoneTableProtection, ACopyLeavesADiskShortOfRegionsOnlyForARoomierOne)
{
    const CrowdedCase cases[] = {
        {"23 free, a spare disk with 25", 23, 25, false, true},
        {"23 free, no disk with more than 24", 23, 24, false, false},
        {"24 free is not short", 24, 60, false, false},
        {"23 free while a relayout runs", 23, 60, true, false},
    };
    Stages stages;
    for (int n = 0; n < int(std::size(cases)); ++n) {
        const CrowdedCase& c = cases[n];
        SCOPED_TRACE(c.what);
        stages.run(n + 1, [&] {
            RegionStack stack(smallDisks(4));
            startPack(stack);
            loadNewTable();
            const std::vector<UINT16> before = copyDisks();
            UINT16 spare = 0;
            while (spare == before[0] || spare == before[1] || spare == before[2]) {
                ++spare;
            }
            const UINT32 oldRegion = table().GetCopyRegion(0);
            (void)leaveFree(before[0], c.copyDiskFree);
            (void)leaveFree(spare, c.spareDiskFree);
            for (const UINT16 other : {before[1], before[2]}) {
                (void)leaveFree(other, 24);
            }
            LayoutManager::GetInstance()->mRelayoutInProgress = c.relayoutRunning ? 1 : 0;
            EXPECT_EQ(protect(), StatusCode::Success);
            const std::vector<UINT16> after = copyDisks();
            EXPECT_EQ(after[0], c.moves ? spare : before[0]);
            EXPECT_EQ(after[1], before[1]);
            EXPECT_EQ(after[2], before[2]);
            EXPECT_EQ(allocated(before[0], oldRegion), !c.moves);
            expectRecordedPlaces();
        });
    }
}

TEST(ZoneTableProtection, ACopyOnAMissingDiskIsRebuiltOnAPresentOne)
{
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack(smallDisks(4));
        startPack(stack);
        loadNewTable();
        const std::vector<UINT16> before = copyDisks();
        const unsigned slot = stack.slotOf(before[2]);
        stack.disks().pull(slot);
        onThread([&] { EXPECT_EQ(DiskManager::GetInstance()->RemoveDisk(slot).value, StatusCode::Success); });
        EXPECT_EQ(protect(), StatusCode::Success);
        const std::vector<UINT16> after = copyDisks();
        EXPECT_EQ(after[0], before[0]);
        EXPECT_EQ(after[1], before[1]);
        EXPECT_NE(after[2], before[2]);
        EXPECT_NE(after[2], before[0]);
        EXPECT_NE(after[2], before[1]);
        expectRecordedPlaces();
    });
}

} // namespace
