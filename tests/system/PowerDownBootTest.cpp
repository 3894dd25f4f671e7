// A booted unit brought down by its PMU: the power button pressed before the
// storage process is ready, and the mains lost, whose hibernation saves the
// journal memory to the flash disk and copies it back at the next boot.
#include <filesystem>
#include <iterator>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;

class PowerDownBoot : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
};

// The start-up's last line on a unit without a disk pack, whose process
// never signals readiness.
using systemtest::kStartupEnd;

TEST_F(PowerDownBoot, AButtonPressBeforeTheProcessIsReadyForcesTheUnitDown)
{
    Appliance unit(state().string());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
    unit.type("board button");
    ASSERT_TRUE(unit.expectInOrder({"ISR: PMU PowerDownReq\n",
                                    "RTP does not appear to be Active ... Initiating Hibernation\n",
                                    "System Hibernation: Sending SYS_RESET Signal to PMU\n",
                                    "System Hibernation: forceDown\n", "PMU responded to Shutdown system command\n",
                                    "zelko: power off\n"},
                                   &why))
        << why;
    EXPECT_EQ(unit.exitStatus(), 0) << unit.console();
}

// The power button pressed while the storage process's image loads (the
// loader mapping it, then its static objects being built, which announce
// their trace switches): at each instant tried the bring-down stops the
// process once its load is done and the unit powers off.
TEST_F(PowerDownBoot, AButtonPressWhileTheProcessImageLoadsStillPowersTheUnitOff)
{
    constexpr double kFastClock = 10;
    const char* instants[] = {"CRC is good for image /bd0/runixo.vxe.", "Attempting to spawn RTP: /bd0/runixo.vxe",
                              "Trace created enabled: std:cout:data", "Trace created enabled: ledman:error:flow"};
    for (size_t i = 0; i < std::size(instants); ++i) {
        const char* instant = instants[i];
        SCOPED_TRACE(instant);
        Appliance unit((fs::path(root()) / ("unit" + std::to_string(i))).string(), kFastClock);
        std::string why;
        ASSERT_TRUE(unit.expectInOrder({instant}, &why)) << why;
        unit.endInput();   // no line waits: the button at once
        ASSERT_TRUE(unit.expectInOrder({"ISR: PMU PowerDownReq\n", "zelko: power off\n"}, &why)) << why;
        EXPECT_EQ(unit.exitStatus(), 0) << unit.console();
    }
}

TEST_F(PowerDownBoot, AMainsLossSavesTheJournalMemoryAndTheNextBootCopiesItBack)
{
    {
        Appliance unit(state().string());
        std::string why;
        ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
        unit.type("board mains off");
        ASSERT_TRUE(unit.expectInOrder({"ISR: PMU Panic\n", "ISR: PMU is Signalling PANIC\n",
                                        "HIB: hibernate header is marked DIRTY",
                                        "System Hibernation: Stache Success --> Turning Battery OFF\n",
                                        "zelko: power off\n"},
                                       &why))
            << why;
        EXPECT_EQ(unit.exitStatus(), 0) << unit.console();
    }
    for (const char* file : {"J2", "J1", "J1TAGS", "AMIT"}) {
        EXPECT_TRUE(fs::is_regular_file(state() / "bd0" / file)) << file;
    }
    // The mains are back at the next power-up.
    Appliance unit(state().string());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"HIB: Copy Back - DONE \n", kStartupEnd}, &why)) << why;
    EXPECT_EQ(unit.cutPower(), 0) << unit.console();
}

} // namespace
