// The system manager's console on the booted appliance without a disk
// pack: the uptime, the PMU's temperatures as the board's PMU reports
// them, the cache-disk policy, the disk commands' refusals, and the order
// of its sections in the diagnostics report.
#include <gtest/gtest.h>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

using systemtest::Appliance;
using systemtest::kStartupEnd;

class SystemManagerConsole : public teststate::TempFolderTest {};

TEST_F(SystemManagerConsole, CommandsOfTheBootedUnit)
{
    Appliance unit(root() + "/unit");
    std::string why;
    // Commands are typed once start-up has ended, so start-up's own lines can't fall between a
    // command and its reply.
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;

    unit.type("ixo uptime");
    // The time and the uptime vary from run to run, so just the fixed text around them is matched.
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'uptime' @ ", ": up ", " secs\n"}, &why)) << why;

    // The board's PMU: five bays at 35 degrees, the other three unfitted.
    unit.type("ixo showPMUTemps");
    // The average leaves the unfitted bays out: five bays at 35 give 175 / 5 = 35, while dividing
    // by all eight slots would give about 22. The empty slots 4 apart from the fitted ones still
    // show, as 0 C.
    ASSERT_TRUE(unit.expectInOrder(
        {"Executing command 'showPMUTemps' @ ", "PMU Maximum temp = 35C, Average temp = 35C, Fan speed = ",
         ", Sampling period = ", " sec\n", "Slot 0: 35 C, Slot 1: 35 C, Slot 2: 35 C, Slot 3: 35 C, \n",
         "Slot 4: 35 C, Slot 5: 0 C, Slot 6: 0 C, Slot 7: 0 C, \n", "  CPU Core Temp = ", " C, PMU Core Temp = "},
        &why))
        << why;

    unit.type("ixo bfcAllocPolicy");
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'bfcAllocPolicy' @ ",
                                    "Current policy: HLBAT BFC on all hard cache disks and fractions of soft cache "
                                    "disks\nCurrent fraction: 20\n"},
                                   &why))
        << why;

    unit.type("ixo insertDisk 6");
    // 6 parses as a number and is echoed as such, then fails the range check, whose highest
    // accepted slot is 5.
    ASSERT_TRUE(
        unit.expectInOrder({"Executing command 'insertDisk' @ ", "insertDiskCommandHandler: Disk = 6\n", "Got Disk 6\n",
                            "Error: Disk 6 greater than 5\n", "An error occurred executing the specified command\n"},
                           &why))
        << why;

    unit.type("ixo expungeDisk x");
    // Text that is no number parses to -1, yet the error quotes the typed x, so this refusal
    // differs from the out-of-range one above.
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'expungeDisk' @ ", "expungeDiskCommandHandler: Disk = x\n",
                                    "Got Disk -1\n", "Error: Disk x is not a decimal slot number\n",
                                    "An error occurred executing the specified command\n"},
                                   &why))
        << why;
    // The error line has been seen by now, so the command is over, and the whole console so far
    // shows that no expunge began.
    EXPECT_EQ(unit.console().find("Expunging Disk: "), std::string::npos);

    // One rating's handlers run newest registration first.
    unit.type("ixo lockeddiags buffered");
    ASSERT_TRUE(unit.expectInOrder({"--------------------- DISK EVENT LOG --------------------\n"}, &why)) << why;
    // Marks where the event log's heading was found, so that the check of the first handler below
    // skips whatever the console held earlier.
    const size_t logsEnd = unit.lastFound();
    // Ratings fall from 200 through 179 to 178. The two handlers of 179 and the two of 178 are
    // held to their order as well.
    ASSERT_TRUE(unit.expectInOrder(
        {"Invoking DiagnosticHandler function for SystemManager diags (Safety Rating 200)", "\nIXO version: ",
         "SYSTEM LOGICAL STATUS\n", "batState = ", ", tieringMode = LOGICAL, transactional tier size = 20 zones",
         "function for BatteryVoltageHistory (Safety Rating 179)", "Dumping battery voltage history:\n",
         "function for LatencyHistory (Safety Rating 179)", "Dumping system max IO latency history:\n",
         "function for AmbientTempHistory (Safety Rating 178)", "Dumping system ambient temperature history:\n",
         "function for FanSpeedHistory (Safety Rating 178)", "Dumping system fan speed history:\n",
         "------------------- LOCKED DIAGS END --------------------\n"},
        &why))
        << why;
    // One copy serves both searches below, so they look at the same text.
    const std::string console = unit.console();
    const std::string first = "Invoking DiagnosticHandler function for ";
    // expectInOrder lets other lines stand between its matches, so it can't show that
    // SystemManager comes first. Here the first handler line of any name after the mark must start
    // at the same place as SystemManager's.
    EXPECT_EQ(console.find(first, logsEnd), console.find(first + "SystemManager diags (Safety Rating 200)", logsEnd));
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

} // namespace
