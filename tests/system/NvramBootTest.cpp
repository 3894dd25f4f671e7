// The journal memory's partitions on the booted unit: the first boot
// formats the regions and builds the J2 partition, and the next boot, the
// memory kept by its battery, finds both as they were left.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;
using systemtest::kStartupEnd;

class NvramBoot : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
};

TEST_F(NvramBoot, TheFirstBootFormatsThePartitionsAndTheNextKeepsThem)
{
    // A battery keeps the journal memory through the cut between the boots.
    fs::create_directories(state());
    std::ofstream(state() / "board.conf") << "battery = present\n";
    std::string why;
    {
        Appliance unit(state().string());
        ASSERT_TRUE(unit.expectInOrder({"NVRAM Initialize passed", "J2 Initialize passed", kStartupEnd}, &why)) << why;
        EXPECT_EQ(unit.cutPower(), 0);
        const std::string console = unit.console();
        EXPECT_EQ(console.find("J2Manager::initialize: J2 soft journal signature GOOD!"), std::string::npos) << console;
    }
    Appliance unit(state().string());
    ASSERT_TRUE(unit.expectInOrder({"NVRAM Initialize passed",
                                    "J2Manager::initialize: J2 soft journal signature GOOD! 0x4a323130",
                                    "J2 Initialize passed", kStartupEnd},
                                   &why))
        << why;
    EXPECT_EQ(unit.powerOff(), 0);
    const std::string console = unit.console();
    for (const char* rebuilt : {"NVRAM region sig CORRUPT", "NVRAM was wiped, initializing region",
                                "J2 signature missing", "SM: J2 CORRUPTED - RESETTING"}) {
        EXPECT_EQ(console.find(rebuilt), std::string::npos) << rebuilt << "\n" << console;
    }
}

} // namespace
