// The storage process as a person meets it: the start-up runs to its end on
// a unit without a disk pack, "ixo" lines typed on the serial console go
// through the kernel shell's "ixo" word and the debug message channel to the
// running process, whose answer comes back on the console (the heap's
// reports among them), and the unit powers off and boots again on the same
// state folder.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;

class Console : public ::testing::Test {
protected:
    void SetUp() override
    {
        mRoot = teststate::makeTempFolder("console");
        ASSERT_FALSE(mRoot.empty());
    }

    void TearDown() override { fs::remove_all(mRoot); }

    fs::path mRoot;
};

// The start-up's last lines on a unit whose pack does not load.
constexpr const char* kStartupEnd = "DISK PACK FAILED TO LOAD! USB IS UP BUT YOU CAN'T WRITE UNTIL PROBLEMS RECTIFIED!";

TEST_F(Console, IxoLinesTypedOnTheSerialConsoleRunInTheStorageProcess)
{
    Appliance unit((mRoot / "unit").string());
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

// The total at the end of one row of "ixo heap calls", or -1.
long callsTotal(const std::string& console, const std::string& label)
{
    const size_t row = console.rfind(label + " - ");
    const size_t equals = row == std::string::npos ? row : console.find(" = ", row);
    return equals == std::string::npos ? -1 : std::stol(console.substr(equals + 3));
}

// The storage process's blocks come from its per-core heap from start-up
// on: allocations served by the calling core's partition, none failed, and
// the frees counted.
TEST_F(Console, TheHeapCommandShowsTheStartUpsAllocationsOnTheCallingCores)
{
    Appliance unit((mRoot / "unit").string());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"ClearDisk(final) = 0\n", kStartupEnd}, &why)) << why;
    unit.type("ixo heap info");
    ASSERT_TRUE(unit.expectInOrder({"Heaps:\n", "0: alloc=", "1: alloc=", "2: alloc=", "3: alloc=", "Total: alloc=",
                                    "Number of Alloc() by heap:  ExpectedHeap="},
                                   &why))
        << why;
    const std::string counts = unit.console().substr(unit.lastFound());
    const std::string line = counts.substr(0, counts.find('\n'));
    EXPECT_EQ(line.find("ExpectedHeap=0 "), std::string::npos) << line;
    EXPECT_NE(line.find(" Failures=0"), std::string::npos) << line;
    unit.type("ixo heap calls");
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'heap' @ ", "FailedGrow   - "}, &why)) << why;
    const std::string calls = unit.console();
    const long frees = callsTotal(calls, "free()    ");
    EXPECT_GT(frees, 0) << calls;
    const long allocations =
        callsTotal(calls, "malloc()  ") + callsTotal(calls, "memalign()") + callsTotal(calls, "calloc()  ");
    EXPECT_LE(frees, allocations) << calls;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

TEST_F(Console, AUnitBootsAgainOnItsOwnStateFolder)
{
    const std::string state = (mRoot / "unit").string();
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
