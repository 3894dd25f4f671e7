#include "ixo/debug/ManagerBase.h"

#include <gtest/gtest.h>

#include <sstream>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/Assert.h"
#include "tests/support/ChildProcess.h"

namespace {

// A manager that keeps every default of the base.
class PlainManager : public ManagerBase {
public:
    StatusCode Initialize() override { return StatusCode::Success; }
    StatusCode LoadDiskPack() override { return StatusCode::Success; }
    StatusCode UnloadDiskPack() override { return StatusCode::Success; }

    UINT32 clusterSize() const { return mClusterSize; }
    UINT32 regionSize() const { return mRegionSize; }
    UINT32 zoneSize() const { return mZoneSize; }
    UINT32 regionsPerZone() const { return mRegionsPerZone; }
    UINT32 sectorSize() const { return mSectorSize; }
};

class ManagerBaseTest : public ::testing::Test {
protected:
    void SetUp() override { saved = SystemDrivePackInfo; }
    void TearDown() override { SystemDrivePackInfo = saved; }

    SYSTEM_DRIVE_PACK_INFO saved{};
    PlainManager manager;
};

TEST_F(ManagerBaseTest, DefaultConsistencyChecksSayTheyAreNotImplemented)
{
    std::ostringstream out;
    EXPECT_EQ(manager.internalConsistencyCheck(out).value, StatusCode::Success);
    EXPECT_EQ(manager.externalConsistencyCheck(out).value, StatusCode::Success);
    EXPECT_EQ(out.str(), "intConsistency: Not implemented in this module\n"
                         "extConsistency: Not implemented in this module\n");
}

TEST_F(ManagerBaseTest, ReadConfigDataTouchesNeitherArgument)
{
    unsigned long length = 7;
    unsigned char data[2] = {1, 2};
    EXPECT_EQ(manager.ReadConfigData(length, data).value, StatusCode::Success);
    EXPECT_EQ(length, 7ul);
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(data[1], 2);
}

TEST_F(ManagerBaseTest, CopyDrivePackDataTakesTheLoadedGeometry)
{
    struct Case {
        UINT32 zone;
        UINT32 region;
        UINT32 regionsPerZone;
    };
    // A remainder of the division is dropped.
    for (Case c : {Case{48, 16, 3}, Case{50, 16, 3}, Case{0x3000000, 0x200000, 24}}) {
        SystemDrivePackInfo.mZoneSize = c.zone;
        SystemDrivePackInfo.mRegionSize = c.region;
        SystemDrivePackInfo.mClusterSize = 4096;
        EXPECT_EQ(manager.CopyDrivePackData().value, StatusCode::Success);
        EXPECT_EQ(manager.zoneSize(), c.zone);
        EXPECT_EQ(manager.regionSize(), c.region);
        EXPECT_EQ(manager.regionsPerZone(), c.regionsPerZone) << c.zone << " / " << c.region;
        EXPECT_EQ(manager.clusterSize(), 4096u);
        EXPECT_EQ(manager.sectorSize(), 512u);
    }
}

TEST_F(ManagerBaseTest, CopyDrivePackDataBeforeTheGeometryIsKnownIsABrokenInvariant)
{
    childtest::Outcome child = childtest::inChild([this] {
        SystemDrivePackInfo = SYSTEM_DRIVE_PACK_INFO{};
        (void)manager.CopyDrivePackData(); // asserts
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, kAssertExitStatus) << child.output;
    EXPECT_NE(child.output.find("Assertion failed: pack.mRegionSize (0) asserted to be  != 0u (0)\n"),
              std::string::npos)
        << child.output;
}

} // namespace
