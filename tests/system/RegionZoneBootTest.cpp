// The region and zone layers on the booted appliance: the start-up brings
// the region manager and the zone manager up, the disk-LBA cache it makes
// reads a disk for the console over the real kernel, and the region
// cache's dump reads through the loaded pack's region manager.
#include <gtest/gtest.h>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

using systemtest::Appliance;
using systemtest::kStartupEnd;

class RegionZoneBoot : public teststate::TempFolderTest {};

TEST_F(RegionZoneBoot, TheStartUpBringsTheManagersUpAndItsCachesServeTheConsole)
{
    Appliance unit(root() + "/unit");
    std::string why;
    ASSERT_TRUE(
        unit.expectInOrder({"RegionManager Initialize passed", "ZoneManager Initialize passed", kStartupEnd}, &why))
        << why;

    // The disk-LBA cache reads the bay's disk: eight sectors, 4 KiB dumped.
    unit.type("ixo dmdump 0 0 8");
    ASSERT_TRUE(unit.expectInOrder(
        {"Executing command 'dmdump' @ ", "Reading Physical Disk 0 LBA 0-7 (8 sectors) via cache", "\n00000ff0: "},
        &why))
        << why;
    EXPECT_EQ(unit.console().find("Error during cache lookup"), std::string::npos);

    // The loaded pack's region manager answers: region 1000 of LD 0 is not
    // allocated on a new pack (its pools' first zones take the low ones).
    unit.type("ixo rmdump 0 1000 0 1");
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'rmdump' @ ",
                                    "Reading Logical Disk 0 Region 1000 Sector 0-0 (1 sectors)",
                                    "read failed : status code StatusCode::RM_RegionNumberInvalid"},
                                   &why))
        << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

} // namespace
