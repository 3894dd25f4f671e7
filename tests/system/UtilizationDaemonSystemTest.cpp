// The utilisation daemon on the booted appliance without a pack: its
// capacity command, and the standby it brings on when no host transport
// comes up within 300 board seconds of its loop's start.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;
using systemtest::kStartupEnd;

class UtilizationDaemonSystem : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
};

TEST_F(UtilizationDaemonSystem, CapacityWithoutAPackAndStandbyWithoutTransports)
{
    Appliance unit(state().string(), 10);
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"DiskUtilizationDaemon Initialize passed", kStartupEnd}, &why)) << why;
    unit.type("ixo capacity now");
    ASSERT_TRUE(
        unit.expectInOrder({"Calculating capacity now\n", "User Capacity Free         = 0B (100.00%)\n",
                            "User Capacity Used         = 0B (0.00%)\n", "Capacity meter under control of the array\n"},
                           &why))
        << why;
    unit.type("ixo setWatermarks 9500 9000");
    ASSERT_TRUE(unit.expectInOrder({"Error: Low = 9500 is not less than High = 9000"}, &why)) << why;
    // 300 board seconds: about 30 s here.
    ASSERT_TRUE(unit.expectInOrder(
        {"Transports are not ACTIVE. Falling in to standby.", "***** SYSTEM STANDBY COMPLETE *****"}, &why))
        << why;
    EXPECT_EQ(unit.powerOff(), 0);
}

} // namespace
