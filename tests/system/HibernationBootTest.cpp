// The booted unit's journal memory across a power cut with its battery
// fitted: hibernation finds it kept, and the memory test finds its pattern.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;

class HibernationBoot : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
};

TEST_F(HibernationBoot, MemoryKeptByTheBatteryPassesTheMemoryTestAtTheNextBoot)
{
    fs::create_directories(state());
    std::ofstream(state() / "board.conf") << "battery = present\n";
    std::string why;
    {
        Appliance unit(state().string());
        ASSERT_TRUE(unit.expectInOrder({"HIB: ERROR: Could not open hibernate header file. Possible Journal loss.",
                                        "Hibernation Status is now Nominal",
                                        "Valid AMIT Pattern NOT available", "AMIT History Updated with \"o\"",
                                        "Hibernate task starting"},
                                       &why))
            << why;
        EXPECT_EQ(unit.cutPower(), 0);
    }
    Appliance unit(state().string());
    ASSERT_TRUE(unit.expectInOrder({"HIB: Battery stayed ON - no hibernation.", "Hibernation Status is now Nominal",
                                    "AMIT Found that Both Headers Match and Appear to be Valid",
                                    "AMIT Pattern Comparison PASSED", "AMIT History Updated with \".\""},
                                   &why))
        << why;
    EXPECT_EQ(unit.cutPower(), 0);
    EXPECT_EQ(teststate::hostRead((state() / "bd0" / "amitLog").string()), "o.");
}

} // namespace
