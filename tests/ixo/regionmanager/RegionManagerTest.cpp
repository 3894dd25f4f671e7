// The region manager's logical disks over real disks: what creation puts
// on the images, a pack loaded again by a new process, and the refusals of
// creating, loading and removing disks.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/system/SystemManager.h"
#include "tests/ixo/regionmanager/RegionImages.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/RegionStack.h"

namespace {

using regionimages::Copy;

// A region's 87,360 sectors are followed by 8 sectors of padding, so region r starts at LBA r *
// 87,368. Divisions that turn an LBA or a disk size into regions therefore use kStride;
// kRegionSectors is the size the header stores.
constexpr UINT32 kRegionSectors = 87360;
constexpr UINT32 kStride = kRegionSectors + 8;
constexpr UINT16 kAllocatedDisk = 1;
constexpr UINT16 kAllocatedCount = 30;

// The regions creation marks allocated: those of the disk pack manager's
// three areas and the partial last one.
std::set<UINT32> regionsMarkedAtCreation(UINT16 ld, UINT32 regions)
{
    // A set, because the last region may also hold an area: on a disk of exactly three strides the
    // third area's region is regions - 1 again, and it must count once when callers compare the
    // set's size with the header's counters.
    std::set<UINT32> marked{regions - 1};
    IOTracker iot(IOTracker::READ);
    for (UINT16 area = 0; area < 3; ++area) {
        UINT32 lba = 0;
        UINT32 count = 0;
        EXPECT_EQ(DiskPackManager::GetInstance()->getDPMMetaDataLBA(ld, area, lba, count, iot).value,
                  StatusCode::Success);
        // Runs to the region of the area's last sector, count - 1 past its first, so an area that
        // crosses a boundary marks both sides. Two sectors at LBA 87,367 give regions 0 and 1;
        // without the - 1, an area ending exactly at a boundary would mark one region too many.
        for (UINT32 r = lba / kStride; r <= (lba + count - 1) / kStride; ++r) {
            marked.insert(r);
        }
    }
    return marked;
}

// Checks one on-disk copy against values worked out independently: the header CRC is recomputed
// from the bytes, and the bitmap is compared with the disk pack manager's areas. An ASSERT here
// leaves just this function, so the caller goes on to the next copy.
void expectCreatedCopy(Copy copy, UINT16 ld)
{
    const rMMDHeader& header = copy.header();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.bytes.data()), 4), "RMMD");
    EXPECT_EQ(header.version.Get(), 8u);
    EXPECT_EQ(header.headerSize.Get(), 12u);
    EXPECT_EQ(header.regionSize.Get(), kRegionSectors);
    EXPECT_EQ(header.generation.Get(), 1u);
    EXPECT_EQ(header.regionPadding, 8);
    EXPECT_EQ(header.crc.Get(), regionimages::headerCrcOf(copy));

    // Rounds up, so a partial stride at the end of the disk still counts as a region. The 2 TB
    // disk gives 49,160.
    const UINT32 regions = UINT32((regionstack::kTwoTerabytes + kStride - 1) / kStride);
    const rABitmap& bitmap = copy.bitmap();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bitmap), 4), "RABM");
    ASSERT_EQ(bitmap.physicalRegions.Get(), regions);
    const std::set<UINT32> marked = regionsMarkedAtCreation(ld, regions);
    EXPECT_TRUE(marked.count(0)) << "region 0 holds an area";
    // Goes past physicalRegions to the end of the bitmap, so the spare bits must be clear too. The
    // 96 bits taken off are the bitmap's own 12-byte header: 13 sectors hold 53,248 bits, which
    // leaves 53,152 for 49,160 regions. ASSERT stops at the first wrong bit instead of reporting
    // thousands.
    for (UINT32 r = 0; r < copy.bitmapBytes() * 8 - 96; ++r) {
        ASSERT_EQ(bitmap.IsSet(r), marked.count(r) == 1) << "logical disk " << ld << " region " << r;
    }
}

// Carries the allocated region numbers from the first child process to the second, which shares no
// memory with it.
std::string regionsFile(const regionstack::Stages& stages) { return stages.folder() + "/regions.txt"; }

TEST(RegionManagerOnDisk, CreatedMetadataReachesTheImagesAndAllocationsSurviveARestart)
{
    regionstack::Stages stages;
    stages.run(1, [&] {
        regionstack::RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(stack.start());
        // The images are read directly below, so what creation wrote has to be on them first.
        stack.flush();
        RegionManager* rm = RegionManager::GetInstance();
        for (UINT16 ld = 0; ld < 4; ++ld) {
            SCOPED_TRACE("logical disk " + std::to_string(ld));
            const LogicalDiskMap* map = rm->FindLogicalDisk(ld);
            ASSERT_NE(map, nullptr);
            for (UINT32 lba : {map->mdLBA0, map->mdLBA1}) {
                expectCreatedCopy(regionimages::readCopy(stack.disks(), stack.slotOf(ld), lba), ld);
            }
        }
        UINT32 regions[kAllocatedCount] = {};
        IOTracker iot(IOTracker::WRITE);
        // One call for 30 regions, hence one metadata change: the second stage expects generation
        // 2, not 31.
        ASSERT_EQ(rm->AllocateRegions(kAllocatedDisk, kAllocatedCount, regions, false, iot).value, StatusCode::Success);
        ASSERT_EQ(iot.commit().value, StatusCode::Success);
        // The flush has to follow the commit and come before keep(), so that the images handed to
        // the next stage hold the allocation.
        stack.flush();
        std::ofstream out(regionsFile(stages));
        for (UINT32 r : regions) {
            out << r << "\n";
        }
        stack.keep(stages);
    });
    stages.run(2, [&] {
        // Built from the stages instead of a disk list, so it starts on the images the first stage
        // kept and has to load the pack from them.
        regionstack::RegionStack stack(stages);
        ASSERT_NO_FATAL_FAILURE(stack.start());
        const LogicalDiskMap* map = RegionManager::GetInstance()->FindLogicalDisk(kAllocatedDisk);
        ASSERT_NE(map, nullptr);
        // Creation left generation 1 and the allocation raised it to 2. Loading two good, matching
        // copies adds nothing, so a 3 here would mean that the restart itself rewrote the
        // metadata.
        EXPECT_EQ(map->header->generation.Get(), 2u);
        for (UINT32 lba : {map->mdLBA0, map->mdLBA1}) {
            Copy copy = regionimages::readCopy(stack.disks(), stack.slotOf(kAllocatedDisk), lba);
            EXPECT_EQ(copy.header().generation.Get(), 2u) << "copy at " << lba;
        }
        std::ifstream in(regionsFile(stages));
        UINT32 region = 0;
        int listed = 0;
        while (in >> region) {
            ++listed;
            const consoletest::Run run = consoletest::run({"listRegionStatus", "1", std::to_string(region)});
            EXPECT_NE(run.output.find("Region 1:" + std::to_string(region) + " is allocated."), std::string::npos)
                << run.output;
        }
        // Without this count an empty or cut-off list would pass, since the loop above would
        // simply check fewer regions.
        EXPECT_EQ(listed, kAllocatedCount);
    });
}

// Stage `n` of the test, in a child of its own: a new pack created and
// loaded on `disks`, then the body.
void onNewPack(regionstack::Stages& stages, int n, const std::vector<regionstack::Disk>& disks,
               const std::function<void(regionstack::RegionStack&)>& body)
{
    stages.run(n, [&] {
        regionstack::RegionStack stack(disks);
        // A fatal failure inside start() returns from start() alone; the wrapper also ends this
        // lambda, so the body never runs on a stack that did not come up.
        ASSERT_NO_FATAL_FAILURE(stack.start());
        body(stack);
    });
}

TEST(RegionManagerCreate, ADiskIsLaidOutAroundThePackAreasWhateverItsSize)
{
    struct Case {
        const char* name;
        UINT64 sectors;
        bool partial;
    };
    const Case cases[] = {{"2 TB, a partial last region", regionstack::kTwoTerabytes, true},
                          {"exactly 30 strides", 30ull * kStride, false},
                          {"three strides, every region holds an area", 3ull * kStride, false}};
    regionstack::Stages stages;
    for (int n = 0; n < int(std::size(cases)); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        onNewPack(stages, n, {regionstack::Disk{0, c.sectors}}, [&](regionstack::RegionStack&) {
            const LogicalDiskMap* map = RegionManager::GetInstance()->FindLogicalDisk(0);
            ASSERT_NE(map, nullptr);
            const rMMDHeader& header = *map->header;
            const UINT32 regions = header.bitmap->physicalRegions.Get();
            EXPECT_EQ(regions, UINT32((c.sectors + kStride - 1) / kStride));
            // Widened to 64 bits because the product can pass 2^32: 49,160 * 87,368 is
            // 4,295,010,880, which would wrap to 43,584 in UINT32 and make the 2 TB disk look as
            // if it had no partial region.
            EXPECT_EQ(UINT64{regions} * kStride > c.sectors, c.partial);
            // The last region holds the third area either way.
            const std::set<UINT32> marked = regionsMarkedAtCreation(0, regions);
            EXPECT_EQ(header.unavailRegions.Get(), marked.size());
            EXPECT_EQ(header.freeRegions, regions - marked.size());
            // The metadata allocation base must fall in the middle third of the free count. With
            // 49,157 free regions the third is 16,385 and the range is 16,385 to 32,769.
            const UINT32 third = header.freeRegions / 3;
            EXPECT_GE(header.metadataAllocBase.Get(), third);
            // With three strides no region is free and the third is 0; 2 * 0 - 1 would wrap to the
            // largest UINT32 and bound nothing, so the base is held to 0 instead.
            EXPECT_LE(header.metadataAllocBase.Get(), third == 0 ? 0 : 2 * third - 1);

            // Each copy shares its region with the area of its number and
            // keeps its whole 4 KiB-rounded extent clear of it.
            IOTracker iot(IOTracker::READ);
            // One header sector plus the bitmap's sectors, rounded up to a multiple of 8. A
            // 13-sector bitmap gives 14, rounded to 16.
            const UINT32 extent = (1 + header.bitmapSize.Get() / 512 + 7) / 8 * 8;
            const UINT32 copies[2] = {map->mdLBA0, map->mdLBA1};
            for (UINT16 k = 0; k < 2; ++k) {
                UINT32 area = 0;
                UINT32 count = 0;
                ASSERT_EQ(DiskPackManager::GetInstance()->getDPMMetaDataLBA(0, k, area, count, iot).value,
                          StatusCode::Success);
                EXPECT_EQ(copies[k] / kStride, area / kStride) << "copy " << k;
                // Two half-open ranges are disjoint when one ends at or before the start of the
                // other, so a copy may touch its area but not share a sector with it.
                EXPECT_TRUE(copies[k] + extent <= area || copies[k] >= area + count) << "copy " << k;
                // An area at the very start of its region leaves no room before it there, so the
                // copy goes behind it with a gap of 1,024 sectors.
                if (area % kStride == 0) {
                    EXPECT_EQ(copies[k], area + count + 1024) << "copy " << k << " moved past its area";
                }
            }
        });
    }
}

TEST(RegionManagerCreate, RefusalsOfCreatingLoadingAndRemovingDisks)
{
    regionstack::Stages stages;
    onNewPack(stages, 0, regionstack::disksInSlots(2), [&](regionstack::RegionStack& stack) {
        RegionManager* rm = RegionManager::GetInstance();
        UINT32 lba0 = 0;
        UINT32 lba1 = 0;
        bool fastResync = false;
        (void)stack.disks().requestLog(0);
        EXPECT_EQ(rm->CreateDisk(0, lba0, lba1, 0, fastResync).value, StatusCode::RM_DiskExists);
        // The log was drained just before CreateDisk, so a WRITE found here could only come from
        // the refused call.
        EXPECT_EQ(stack.disks().requestLog(0).find("WRITE"), std::string::npos) << "nothing written";
        EXPECT_EQ(rm->RemoveDisk(24).value, StatusCode::DiskNotPresent);

        EXPECT_EQ(consoletest::run({"dumpld", "0", "5", "0"}).result, -1) << "no pack loaded";
        // Set by hand so that the next run gets past the pack check and fails on its missing LBA
        // word. Both refusals return -1; the usage text tells them apart.
        SystemManager::GetInstance()->mDiskPackLoaded = true;
        const consoletest::Run usage = consoletest::run({"dumpld", "0", "5"});
        EXPECT_EQ(usage.result, -1);
        EXPECT_NE(usage.output.find("dumpld <LogicalDisk> <regionNumber> <LBA> [<numLBAs>=1]"), std::string::npos)
            << usage.output;

        // Disk 1 made again with twice the region size while it is out of
        // the pack: the pack no longer loads, and loads no disk at all.
        ASSERT_EQ(rm->RemoveDisk(1).value, StatusCode::Success);
        EXPECT_EQ(rm->RemoveDisk(1).value, StatusCode::DiskNotPresent);
        // Disk 0 is still loaded at this point. Unloading it makes the load below start from
        // nothing, so finding no disk afterwards is the load's own doing.
        ASSERT_EQ(rm->UnloadDiskPack().value, StatusCode::Success);
        ASSERT_EQ(rm->CreateDisk(1, lba0, lba1, 2 * kRegionSectors * 512, fastResync).value, StatusCode::Success);
        IOTracker iot(IOTracker::WRITE);
        // CreateDisk returns where it put the new copies in lba0 and lba1. The pack has to record
        // them, and the change be committed, before a load can find the metadata with the doubled
        // region size.
        ASSERT_EQ(DiskPackManager::GetInstance()->updateRMLBA(iot, 1, lba0, lba1).value, StatusCode::Success);
        ASSERT_EQ(iot.commit().value, StatusCode::Success);
        EXPECT_EQ(static_cast<ManagerBase*>(rm)->LoadDiskPack().value, StatusCode::RM_MetaDataBad);
        // Disk 0's own metadata was not changed, yet it must be missing as well: one disk that
        // does not fit fails the whole pack.
        EXPECT_EQ(rm->FindLogicalDisk(0), nullptr);
        EXPECT_EQ(rm->FindFirstLogicalDisk(), nullptr);
    });
}

TEST(RegionManagerPack, CountsRecoveryGenerationAndDump)
{
    regionstack::Stages stages;
    onNewPack(stages, 0, regionstack::disksInSlots(2), [&](regionstack::RegionStack& stack) {
        RegionManager* rm = RegionManager::GetInstance();
        IOTracker iot(IOTracker::WRITE);
        // A zone-table copy on logical disk 0 is not available for allocation.
        ASSERT_EQ(DiskPackManager::GetInstance()->setZMInfo(0, 0, 500, iot).value, StatusCode::Success);
        const UINT32 regions = UINT32((regionstack::kTwoTerabytes + kStride - 1) / kStride);
        for (UINT16 ld = 0; ld < 2; ++ld) {
            UINT32 all = 0;
            UINT32 free = 0;
            UINT32 available = 0;
            UINT32 unavailable = 0;
            EXPECT_EQ(rm->GetRegionCount(ld, all, iot).value, StatusCode::Success);
            EXPECT_EQ(rm->GetFreeRegionCount(ld, free, iot).value, StatusCode::Success);
            EXPECT_EQ(rm->GetAvailableRegionCount(ld, available, iot).value, StatusCode::Success);
            EXPECT_EQ(rm->GetUnavailRegionCount(ld, unavailable, iot).value, StatusCode::Success);
            EXPECT_EQ(all, regions);
            EXPECT_EQ(unavailable, 3u) << "region 0, the middle area's and the partial last";
            EXPECT_EQ(free, regions - 3);
            // The zone-table copy lowers just the available count, and just on disk 0: 49,156
            // there against 49,157 on disk 1, while both keep 49,157 free and 3 unavailable
            // regions.
            EXPECT_EQ(available, regions - 3 - (ld == 0 ? 1 : 0)) << ld;
        }
        // Starts at 7 so that the 0 checked below proves the refused call cleared its output.
        UINT32 none = 7;
        EXPECT_EQ(rm->GetFreeRegionCount(5, none, iot).value, StatusCode::DiskNotPresent);
        EXPECT_EQ(none, 0u);

        rm->IncrementRecoveryGeneration(iot);
        // Commits the zone-table change along with the recovery generation, as both were made
        // under this tracker.
        ASSERT_EQ(iot.commit().value, StatusCode::Success);
        EXPECT_EQ(rm->GetRecoveryGeneration(), 1u);
        stack.flush();
        for (UINT16 ld = 0; ld < 2; ++ld) {
            const LogicalDiskMap* map = rm->FindLogicalDisk(ld);
            for (UINT32 lba : {map->mdLBA0, map->mdLBA1}) {
                Copy copy = regionimages::readCopy(stack.disks(), stack.slotOf(ld), lba);
                EXPECT_EQ(copy.header().recoveryGeneration.Get(), 1u) << ld;
                // The ordinary generation also moves from 1 to 2, because storing the recovery
                // generation is a metadata change like any other.
                EXPECT_EQ(copy.header().generation.Get(), 2u) << ld;
            }
        }

        std::ostringstream dump;
        dump << *rm;
        // The newline in the searched text pins the end of the value, so a count of 20 would not
        // pass as 2.
        EXPECT_NE(dump.str().find("Logical disks present : 2\n"), std::string::npos) << dump.str();
        EXPECT_NE(dump.str().find("logicalDiskMap[1] is VALID\n"), std::string::npos) << dump.str();
        EXPECT_NE(dump.str().find("Recovery Regions      : ENABLED\n"), std::string::npos) << dump.str();
        EXPECT_NE(dump.str().find("     ZIS locations: managed by DPM\n"), std::string::npos) << dump.str();
    });
}

} // namespace
