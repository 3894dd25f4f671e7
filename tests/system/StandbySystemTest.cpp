// Standby, resume and the orderly shutdown on the booted appliance, read
// on the board's models: the journal battery, the power LED, the capacity
// meter and the drive LEDs, and the reason the next boot finds.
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

class StandbySystem : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
};

TEST_F(StandbySystem, ForcedStandbyDarkensThePanelAndSwitchesTheBatteryOffUntilResume)
{
    Appliance unit(state().string());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
    unit.type("ixo standby force");
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'standby' @ ", "Draining HRM...\n", "Forcing standby...\n",
                                    "*** TURNING PSRAM BATTERY POWER OFF ***", "***** SYSTEM STANDBY COMPLETE *****",
                                    "system standby succeeded\n"},
                                   &why))
        << why;
    // The panel's LEDs follow on a thread of their own.
    ASSERT_TRUE(unit.typeUntilReplyHolds("board show", {"board: ", "\n"},
                                         {"board: battery off; power LED 3; capacity 0x0000; slot LEDs 0x0000\n"},
                                         &why))
        << why;
    unit.type("ixo resume");
    ASSERT_TRUE(
        unit.expectInOrder({"Executing command 'resume' @ ", "*** TURNING PSRAM BATTERY POWER ON ***",
                            "Unlocked J2, metadata writes are now allowed", "***** SYSTEM RESUME COMPLETE *****"},
                           &why))
        << why;
    unit.type("board show");
    ASSERT_TRUE(unit.expectInOrder({"board: battery on; "}, &why)) << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

// Boards of stuffing 6 and 7 go through standby, the older ones power down
// at once; either way the PMU switches the board off and the next boot
// finds the shutdown's reason.
TEST_F(StandbySystem, ShutdownConfirmedPowersTheBoardOffAndLeavesItsReason)
{
    struct Case {
        const char* revision;
        const char* path;
    };
    const Case cases[] = {
        {"0x00D3", "Both Journals are clean. Shutdown immediately"},
        {"0x00D6", "***** SYSTEM STANDBY COMPLETE *****"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.revision);
        fs::remove_all(state());
        fs::create_directories(state());
        std::ofstream(state() / "board.conf") << "hwRevision = " << c.revision << "\n";
        {
            Appliance unit(state().string());
            std::string why;
            ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
            unit.type("ixo shutdown confirm");
            ASSERT_TRUE(unit.expectInOrder({"SAFE SHUTDOWN OF IXO INITIATED", c.path, "zelko: power off\n"}, &why))
                << why;
            EXPECT_EQ(unit.exitStatus(), 0) << unit.console();
        }
        Appliance unit(state().string());
        std::string why;
        ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
        unit.type("ixo cachedlog");
        ASSERT_TRUE(unit.expectInOrder({"Executing command 'cachedlog' @ ", ": RebootReason: "}, &why)) << why;
        const std::string console = unit.console();
        const size_t at = unit.lastFound() + std::string(": RebootReason: ").size();
        const std::string line = console.substr(at, console.find('\n', at) - at);
        EXPECT_TRUE(line.size() > 15 && line.compare(15, std::string::npos, "System shutdown request completed") == 0)
            << line;
        EXPECT_EQ(unit.powerOff(), 0) << unit.console();
    }
}

} // namespace
