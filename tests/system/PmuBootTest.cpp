// Start-up with the PMU: its firmware brought up to date, and an
// over-temperature condition that holds the unit back or halts it, until
// the power goes.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;

class PmuBoot : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }

    // The PMU's non-volatile settings before the unit first powers up.
    void pmuConf(const std::string& text) { teststate::hostWrite((state() / "pmu.conf").string(), text); }
};

TEST_F(PmuBoot, AFailsafePmuIsReprogrammedAndTheUnitComesBackUpToDate)
{
    pmuConf("failsafe = 1\n");
    Appliance unit(state().string());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"Initializing PMU...", "PMU Version: 0.0.0x007a, Failsafe Version 2",
                                    "Unit will be reprogrammed and rebooted due to PMU in Failsafe mode",
                                    "PMU is now in Failsafe Mode...Starting S-Record Dump:",
                                    "The PMU has been reprogrammed! ... Waiting for the inevitable Reset",
                                    "zelko: board reset"},
                                   &why))
        << why;
    // The second boot has the time of one of its own.
    ASSERT_TRUE(unit.expectInOrder({"PMU Version: 1.0.0x007a, Download Version 122",
                                    "PMU is up to date for this MVT board.", "PMU Init Done", "Init Compleat!",
                                    // The storage process asks the PMU through its system call.
                                    "SM: PMU current version = 1.000.0007a desired version = 1.000.0007a"},
                                   &why))
        << why;
    EXPECT_EQ(unit.console().find("Get PMU state syscall failed"), std::string::npos);
    EXPECT_EQ(unit.powerOff(), 0);
}

TEST_F(PmuBoot, AnOverheatedUnitHoldsStartUpAndTakesTheBoardsLinesTillItsPowerGoes)
{
    {
        Appliance unit(state().string(), 1, "board overtemp on\n");
        std::string why;
        ASSERT_TRUE(unit.expectInOrder({"PMU Init Done", "***** Initializing the Kernel's Thermal Monitor *****",
                                        "System   in OVER_TEMP\n", "Set LEDs to OVER_TEMP config.\n",
                                        "Going into a forever-loop to block the RTP from booting up.\n"},
                                       &why))
            << why;
        // The console is the board's: its lines reach the board with no shell.
        unit.type("board show");
        ASSERT_TRUE(unit.expectInOrder({"board: battery "}, &why)) << why;
        EXPECT_EQ(unit.cutPower(), 0) << unit.console();
        std::string console = unit.console();
        EXPECT_EQ(console.find("Init Compleat!"), std::string::npos);
        EXPECT_EQ(console.find("Attempting to spawn RTP"), std::string::npos);
    }
    // The heat was the board's condition: it went with the power.
    Appliance unit(state().string());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"PMU Init Done", "Init Compleat!", systemtest::kStartupEnd}, &why)) << why;
    EXPECT_EQ(unit.console().find("OVER_TEMP"), std::string::npos);
    EXPECT_EQ(unit.cutPower(), 0) << unit.console();
}

TEST_F(PmuBoot, AUnitThatHaltsHotIsPoweredOffByItsPmu)
{
    // Fast enough for the hibernation's waits, slow enough that the daemon's
    // check for a host (five board minutes from its start) cannot put a
    // loaded machine's unit in standby before its start-up ends.
    Appliance unit(state().string(), 5);
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({systemtest::kStartupEnd}, &why)) << why;
    unit.type("board overtemp on");
    ASSERT_TRUE(unit.expectInOrder({"ISR: PMU Over-Temp\n", "System Hibernation: overtemp\n",
                                    "System hibernation completed - halting...\n", "zelko: power off\n"},
                                   &why))
        << why;
    EXPECT_EQ(unit.exitStatus(), 0) << unit.console();
}

} // namespace
