// The disks' health history through the disk manager: its console
// commands over the kernel's disk interface and the simulated disks.
#include <gtest/gtest.h>

#include <string>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/system/EventManager.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/DiskStack.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestTask.h"

namespace {

// The chart rows: lines with a frame on both sides, the level before it.
size_t chartRowCount(const std::string& chart)
{
    size_t rows = 0;
    for (const std::string& line : testconsole::linesOf(chart)) {
        rows += line.size() > 11 && line[10] == '|' && line.find('|', 11) == 131 ? 1 : 0;
    }
    return rows;
}

TEST(HealthCommands, TemperatureHistoryWithoutSamples)
{
    const consoletest::Run run = consoletest::run({"temperatureHistory"});
    EXPECT_EQ(run.result, 0);
    EXPECT_NE(run.output.find("Minimum=0  Maximum=0"), std::string::npos) << run.output;
    EXPECT_EQ(chartRowCount(run.output), 20u) << run.output;
}

TEST(HealthCommands, UtilizationOfASlotBusyAllSecond)
{
    diskstack::DiskStack disks;
    disks.insert(0);
    disks.insert(2);
    // In a child of its own, on a platform task: disk requests wait for
    // task events.
    childtest::Outcome child = childtest::inChild([&] {
        EXPECT_NO_FATAL_FAILURE(disks.start());
        {
            test::TestTask task("tHealthTest", 100, [&] {
                EXPECT_TRUE(EventManager::GetInstance()->Initialize());
                EXPECT_EQ(HRManager::GetInstance()->Initialize().value, StatusCode::Success);
                DiskManager* dm = DiskManager::GetInstance();
                ASSERT_EQ(dm->Initialize().value, StatusCode::Success);
                ASSERT_EQ(dm->LoadDiskPack(false).value, StatusCode::Success);

                // A read that the stalled drive holds for as long as the test needs.
                disks.stall(2, true);
                alignas(32) static UINT8 buffer[512];
                test::TestTask reader("tHealthRead", 100,
                                      [&] { EXPECT_EQ(dm->ReadData(2, buffer, 0, 1).value, StatusCode::Success); });
                ASSERT_TRUE(testwait::eventually([&] { return disks.pending(2) > 0; }));
                const consoletest::Run run = consoletest::run({"utilization"});
                disks.stall(2, false);
                reader.join();

                EXPECT_EQ(run.result, 0);
                testconsole::expectInOrder(run.output, {"Current load for disk 0 = 0%", "Disk 1 is not ready",
                                                        "Current load for disk 2 = 100%", "Disk 5 is not ready"});
            });
        }
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

} // namespace
