// The region manager's logical disks over real disks: what creation puts
// on the images, a pack loaded again by a new process, and the refusals of
// creating, loading and removing disks.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "tests/ixo/regionmanager/RegionImages.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/RegionStack.h"

namespace {

using regionimages::Copy;

constexpr UINT32 kRegionSectors = 87360;
constexpr UINT32 kStride = kRegionSectors + 8;
constexpr UINT16 kAllocatedDisk = 1;
constexpr UINT16 kAllocatedCount = 30;

// The regions creation marks allocated: those of the disk pack manager's
// three areas and the partial last one.
std::set<UINT32> regionsMarkedAtCreation(UINT16 ld, UINT32 regions)
{
    std::set<UINT32> marked{regions - 1};
    IOTracker iot(IOTracker::READ);
    for (UINT16 area = 0; area < 3; ++area) {
        UINT32 lba = 0;
        UINT32 count = 0;
        EXPECT_EQ(DiskPackManager::GetInstance()->getDPMMetaDataLBA(ld, area, lba, count, iot).value,
                  StatusCode::Success);
        for (UINT32 r = lba / kStride; r <= (lba + count - 1) / kStride; ++r) {
            marked.insert(r);
        }
    }
    return marked;
}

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

    const UINT32 regions = UINT32((regionstack::kTwoTerabytes + kStride - 1) / kStride);
    const rABitmap& bitmap = copy.bitmap();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bitmap), 4), "RABM");
    ASSERT_EQ(bitmap.physicalRegions.Get(), regions);
    const std::set<UINT32> marked = regionsMarkedAtCreation(ld, regions);
    EXPECT_TRUE(marked.count(0)) << "region 0 holds an area";
    for (UINT32 r = 0; r < copy.bitmapBytes() * 8 - 96; ++r) {
        ASSERT_EQ(bitmap.IsSet(r), marked.count(r) == 1) << "logical disk " << ld << " region " << r;
    }
}

std::string regionsFile(const regionstack::Stages& stages) { return stages.folder() + "/regions.txt"; }

TEST(RegionManagerOnDisk, CreatedMetadataReachesTheImagesAndAllocationsSurviveARestart)
{
    regionstack::Stages stages;
    stages.run(1, [&] {
        regionstack::RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(stack.start());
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
        ASSERT_EQ(rm->AllocateRegions(kAllocatedDisk, kAllocatedCount, regions, false, iot).value,
                  StatusCode::Success);
        ASSERT_EQ(iot.commit().value, StatusCode::Success);
        stack.flush();
        std::ofstream out(regionsFile(stages));
        for (UINT32 r : regions) {
            out << r << "\n";
        }
        stack.keep(stages);
    });
    stages.run(2, [&] {
        regionstack::RegionStack stack(stages);
        ASSERT_NO_FATAL_FAILURE(stack.start());
        const LogicalDiskMap* map = RegionManager::GetInstance()->FindLogicalDisk(kAllocatedDisk);
        ASSERT_NE(map, nullptr);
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
        EXPECT_EQ(listed, kAllocatedCount);
    });
}

} // namespace
