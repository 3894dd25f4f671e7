// Zone health on the region stack's real disks: degraded zones with a disk
// pulled and across a restart without it, out-of-band errors in zone-table
// copies and zone regions, and which missing disks are deleted.
#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

#include "ixo/diskpack/DiskPackManager.h"
#include "tests/ixo/zonemanager/ZoneDataTestSupport.h"

namespace {

using namespace zonedatatest;
using regionstack::RegionStack;
using regionstack::Stages;

// A new pack already has zones 0 and 1, so the zones added here are numbered 2 to 21; the read
// loop below counts on that.
constexpr unsigned kZones = 20;
constexpr UINT16 kPulled = 1;
// Bit n stands for logical disk n, so this must cover exactly the four disks of the default stack.
constexpr UINT32 kAllDisks = 0b1111;

bool degradedZones()
{
    bool degraded = false;
    onProcessThread([&] {
        IOTracker iot(IOTracker::READ);
        degraded = zm().DegradedZones(iot);
    });
    return degraded;
}

// The full count: the critical-disk walk over every disk with the counts
// updated.
UINT32 fullCount()
{
    UINT32 critical = 0;
    onProcessThread([&] {
        IOTracker iot(IOTracker::READ);
        critical = zm().AreDisksCritical(kAllDisks, false, false, true, iot, nullptr);
    });
    return critical;
}

// The zone number seeds the pattern: zones differ from each other, and the second stage can work
// out the same bytes again without being handed them.
Bytes zoneData(unsigned long zone) { return pattern(64 * 1024, static_cast<unsigned>(zone)); }

// Shared by both stages, so a disk pulled live and a disk absent at start must give the same
// picture.
void expectDegradedWithoutTheDisk(const char* when)
{
    SCOPED_TRACE(when);
    EXPECT_TRUE(degradedZones());
    // 0b1111 without bit 1 is 0b1101: each zone has a single parity column, so losing any further
    // disk would lose data. This call must come before the cached count below, because it is the
    // one that updates the counts.
    EXPECT_EQ(fullCount(), kAllDisks & ~(1u << kPulled)) << "the three other disks";
    // Zone 0 and the 20 zones; zone one is never counted.
    EXPECT_EQ(zm().GetCachedDegradedZoneCount(), kZones + 1);
    for (unsigned long zone = 2; zone < 2 + kZones; ++zone) {
        // A zone has regions on the missing disk, so full content can only come back if the lost
        // column is recalculated from the others.
        EXPECT_EQ(readZone(zone, 0, zoneData(zone).size()), zoneData(zone)) << "zone " << zone;
    }
}

void twentyZonesAndADiskPulled(Stages& stages)
{
    RegionStack stack;
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    for (unsigned i = 0; i < kZones; ++i) {
        const unsigned long zone = addZone(Entry::HStripe4, {0, 1, 2, 3});
        ASSERT_EQ(writeZone(zone, 0, zoneData(zone)), StatusCode::Success);
    }
    // The healthy baseline: without it, the degraded result after the pull could have had another
    // cause.
    EXPECT_FALSE(degradedZones());
    EXPECT_EQ(fullCount(), 0u);
    // The second stage starts from what is kept here, so the zones' data has to be flushed to the
    // images first.
    stack.flush();
    stack.keep(stages);
    ASSERT_NO_FATAL_FAILURE(pullAndRemove(stack, stack.slotOf(kPulled)));
    expectDegradedWithoutTheDisk("with the disk pulled");
}

// Loads the zones from the kept images. It must not go through loadPack, which requests cleared
// disks and would lay out a new pack instead of finding the old one.
void restartWithoutTheDisk(Stages& stages)
{
    RegionStack stack(stages);
    startStack(stack);
    onProcessThread([] {
        ASSERT_EQ(zm().Initialize().value, StatusCode::Success);
        ASSERT_NO_FATAL_FAILURE(ZoneLayout::LoadZones(false));
    });
    expectDegradedWithoutTheDisk("in a new process without its image");
}

TEST(ZoneHealth, APulledDiskDegradesEveryZoneOnItAndLeavesTheOthersCritical)
{
    Stages stages;
    stages.run(1, [&] { twentyZonesAndADiskPulled(stages); });
    stages.removeImage(kPulled); // logical disk n is in slot n
    stages.run(2, [&] { restartWithoutTheDisk(stages); });
}

// No disk is lost here. The HStripe4 zone stays whole with its one parity column, and only the
// pack's demand changes, which alone must turn the answer from false to true.
TEST(ZoneHealth, SingleRedundancyIsDegradedOncePackWantsDualRedundancy)
{
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack;
        startStack(stack);
        ASSERT_NO_FATAL_FAILURE(loadPack());
        addZone(Entry::HStripe4, {0, 1, 2, 3});
        EXPECT_FALSE(degradedZones());
        onProcessThread([] { zm().GetZoneTable().SetDualRedundancyMode(true); });
        EXPECT_TRUE(degradedZones());
    });
}

// `before` is the list's size taken earlier, so this relies on the list only growing: with 3
// requests before and 4 now, the result is the one at index 3. Both iterators have to come from
// the same vector, hence the local copy.
std::vector<LayoutManager::PatchRequest> patchesAfter(size_t before)
{
    const std::vector<LayoutManager::PatchRequest> all = LayoutManager::GetInstance()->PatchRequests();
    return {all.begin() + static_cast<long>(before), all.end()};
}

// Reports a hard read error as the drive layer would for a region; `ld` is a logical disk number,
// not a slot.
void outOfBandError(UINT16 ld, UINT32 region)
{
    onProcessThread([&] { zm().outOfBandError(ld, region, ErrorPolicy::HARD_READ, StatusCode::DM_MediaError); });
}

TEST(ZoneHealth, AnOutOfBandErrorPatchesTheCopyItsRegionHolds)
{
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack(regionstack::disksInSlots(5));
        ParityZones zones;
        ASSERT_NO_FATAL_FAILURE(loadParityZones(stack, zones));
        struct Case {
            const char* what;
            unsigned long zone;
            // The number expected in the patch request: 0 for data, 1 for P, 2 for Q.
            unsigned int dataCopy;
        };
        const Case cases[] = {
            {"HStripe4 parity", zones.hstripe, 1},
            {"DRStripe5 diagonal parity", zones.drstripe, 2},
            {"DRStripe5 data", zones.drstripe, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Looked up before the error, because handling it sets the slot's region number to 0
            // and the place to report would be gone.
            const Entry entry = lookup(c.zone);
            // The first region of the data column 1, of P or of Q: the
            // columns' groups follow each other.
            const unsigned int group = ZoneTable::kRegionsPerZoneData / entry.GetStripeDataWidth();
            // With three data columns, data column 1 starts at slot 1 * group, P at (3 + 1 - 1) *
            // group = 3 * group and Q at (3 + 2 - 1) * group = 4 * group.
            const unsigned int slot = (c.dataCopy == 0 ? 1 : entry.GetStripeDataWidth() + c.dataCopy - 1) * group;
            // Taken anew for each case, since the requests of earlier cases stay in the list.
            const size_t before = LayoutManager::GetInstance()->PatchRequests().size();
            outOfBandError(entry.mLogicalDisk[slot], entry.mRegionNumber[slot]);
            const std::vector<LayoutManager::PatchRequest> patches = patchesAfter(before);
            ASSERT_EQ(patches.size(), 1u);
            EXPECT_EQ(patches[0].zone, c.zone);
            EXPECT_EQ(patches[0].dataCopy, c.dataCopy);
            EXPECT_EQ(lookup(c.zone).mRegionNumber[slot], 0u) << "the region given up";
        }
        const size_t before = LayoutManager::GetInstance()->PatchRequests().size();
        // Disk 4 does carry regions of the DRStripe5 zone, so only the region number can rule out
        // a match.
        outOfBandError(4, 9999);
        EXPECT_TRUE(patchesAfter(before).empty()) << "a region no zone uses";
    });
}

TEST(ZoneHealth, AnOutOfBandErrorInTheTertiaryCopyRewritesOnlyThatCopy)
{
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack(regionstack::disksInSlots(5));
        ParityZones zones;
        ASSERT_NO_FATAL_FAILURE(loadParityZones(stack, zones));
        ZoneTable& table = zm().GetZoneTable();
        // All three places are remembered first: the error moves copy 2, and the other two must be
        // shown not to have moved.
        UINT16 disks[3];
        UINT32 regions[3];
        for (unsigned copy = 0; copy < 3; ++copy) {
            disks[copy] = table.GetCopyDisk(copy);
            regions[copy] = table.GetCopyRegion(copy);
        }
        const size_t patches = LayoutManager::GetInstance()->PatchRequests().size();
        outOfBandError(disks[2], regions[2]);
        EXPECT_EQ(LayoutManager::GetInstance()->PatchRequests().size(), patches) << "zones are not searched";
        for (unsigned copy = 0; copy < 2; ++copy) {
            EXPECT_EQ(table.GetCopyDisk(copy), disks[copy]);
            EXPECT_EQ(table.GetCopyRegion(copy), regions[copy]);
        }
        const UINT16 ld = table.GetCopyDisk(2);
        const UINT32 region = table.GetCopyRegion(2);
        // Another region on the same disk is also a valid new place, so either difference will do.
        // The disks of the other two copies are not, as two copies would then be lost together.
        EXPECT_TRUE(ld != disks[2] || region != regions[2]) << "elsewhere";
        EXPECT_NE(ld, disks[0]);
        EXPECT_NE(ld, disks[1]);
        // The new place must also be in the disk pack's record of copy 2, not just in the table in
        // memory.
        onProcessThread([&] {
            IOTracker iot(IOTracker::READ);
            UINT16 recordedLd = 0;
            UINT32 recordedRegion = 0;
            ASSERT_EQ(DiskPackManager::GetInstance()->getZMInfo(2, recordedLd, recordedRegion, iot).value,
                      StatusCode::Success);
            EXPECT_EQ(recordedLd, ld);
            EXPECT_EQ(recordedRegion, region);
            std::ostringstream out;
            // The check runs under the shared zone-table lock. `hold` is declared after `iot`, so
            // it is released before the tracker it was taken with goes away.
            ExtendingLockObject::SharedLockInstance hold(&zm().m_zone_table_lock, iot);
            EXPECT_EQ(table.ConsistencyCheck(2, out, true).value, StatusCode::Success) << out.str();
        });
    });
}

TEST(ZoneHealth, OnlyMissingDisksThatHoldNothingAreDeleted)
{
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack(regionstack::disksInSlots(6));
        startStack(stack);
        ASSERT_NO_FATAL_FAILURE(loadPack());
        // The load spreads zone 0 over the pack; lay it on disks 0 and 1
        // (zone 1 is empty) so that some disks hold no zone at all.
        onProcessThread([&] {
            ZoneLayout layout;
            ASSERT_EQ(layout.ReplaceZone(0, Entry::Mirrored, {0, 1}, Entry::MetadataFlag).value, StatusCode::Success);
        });
        ZoneTable& table = zm().GetZoneTable();
        auto holdsCopy = [&](UINT16 ld) {
            return ld == table.GetCopyDisk(0) || ld == table.GetCopyDisk(1) || ld == table.GetCopyDisk(2);
        };
        // One disk with no copy stays out of the zone (zones 0 and 1 are
        // on disks 0 and 1); of the zone's four disks at least one holds no
        // copy either.
        std::vector<UINT16> others;
        UINT16 empty = 2;
        // Ends by disk 5 at the latest: disks 2 to 5 are four, and the three copies can occupy no
        // more than three of them. With copies on 0, 1 and 2, `empty` is 3, `others` becomes 0, 1,
        // 2, 4 and `zoneDisk` is 4.
        while (holdsCopy(empty)) {
            ++empty;
        }
        for (UINT16 ld = 0; ld < 6; ++ld) {
            if (ld != empty && others.size() < 4) {
                others.push_back(ld);
            }
        }
        addZone(Entry::HStripe4, others);
        const UINT16 zoneDisk = *std::find_if(others.begin(), others.end(), [&](UINT16 ld) { return !holdsCopy(ld); });
        // Neither disk holds a zone-table copy; they differ in that `zoneDisk` carries regions of
        // the HStripe4 zone. A deletion that looked at the copies alone would take both.
        for (const UINT16 ld : {zoneDisk, empty}) {
            ASSERT_NO_FATAL_FAILURE(pullAndRemove(stack, stack.slotOf(ld)));
        }
        BgSched::BackgroundProcess process(BgSched::BGP_ID_LM_REPAIR, "LMRepair");
        onProcessThread([&] {
            // As the layout manager's rebuild runs it: a unit of work of
            // its background process.
            process.Group().join();
            BgSched::GetInstance()->start(&process, false, nullptr);
            zm().DeleteUnusedDisks(process);
            // Undone in reverse order of the setup: the process stops before it leaves the group
            // it joined.
            BgSched::GetInstance()->stop(&process, true, true, nullptr);
            process.Group().leave();
        });
        // Comparing the whole list also shows that `zoneDisk` was spared and that `empty` was
        // deleted just once.
        EXPECT_EQ(DiskPackManager::GetInstance()->deletedLogicalDisks(), std::vector<UINT16>{empty});
    });
}

} // namespace
