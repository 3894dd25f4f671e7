// The storage process as a person meets it: the start-up runs to its end on
// a unit without a disk pack, "ixo" lines typed on the serial console go
// through the kernel shell's "ixo" word and the debug message channel to the
// running process, whose answer comes back on the console, and the unit
// powers off and boots again on the same state folder.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;

class Console : public teststate::TempFolderTest {};

// The start-up's last lines on a unit whose pack does not load.
constexpr const char* kStartupEnd = "DISK PACK FAILED TO LOAD! USB IS UP BUT YOU CAN'T WRITE UNTIL PROBLEMS RECTIFIED!";

TEST_F(Console, IxoLinesTypedOnTheSerialConsoleRunInTheStorageProcess)
{
    Appliance unit(root() + "/unit");
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"ClearDisk(final) = 0\n", "Console configured\t[*.........]",
                                    "Debug init\t[", "IdleMonitor Initialize passed\t[",
                                    "DeadlockWatchdog Initialize passed\t[", "Load failure, clearing LEDs",
                                    kStartupEnd},
                                   &why))
        << why;

    unit.type("ixo help");
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'help' @ ", "Commands defined:\n",
                                    "listTraces : ", "perflog : ", "End of command list\n"},
                                   &why))
        << why;
    unit.type("ixo listTraces");
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'listTraces' @ ", "Traces defined:\n",
                                    "perflog:vrbl:flow is disabled (default state: disabled)\n",
                                    "End of Traces list, with: \n"},
                                   &why))
        << why;
    unit.type("ixo perflog state");
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'perflog' @ ",
                                    "PerfLog 'global':\nPause reasons: 0\nStatistics:\n"},
                                   &why))
        << why;
    unit.type("ixo perflog pause");
    ASSERT_TRUE(unit.expectInOrder({"Recording pause reasons incremented to 1 for PerfLog 'global'.\n"}, &why))
        << why;
    unit.type("ixo noSuchCommand");
    ASSERT_TRUE(unit.expectInOrder({"Command 'noSuchCommand' not found\n",
                                    "An error occurred executing the specified command\n"},
                                   &why))
        << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

TEST_F(Console, AUnitBootsAgainOnItsOwnStateFolder)
{
    const std::string state = root() + "/unit";
    for (int boot = 0; boot < 2; ++boot) {
        Appliance unit(state);
        std::string why;
        ASSERT_TRUE(unit.expectInOrder({"ClearDisk(final) = 0\n", kStartupEnd}, &why)) << "boot " << boot << why;
        unit.type("ixo version");
        ASSERT_TRUE(unit.expectInOrder({"Executing command 'version' @ ", "Version Number: "}, &why))
            << "boot " << boot << why;
        EXPECT_EQ(unit.powerOff(), 0) << unit.console();
    }
}

} // namespace
