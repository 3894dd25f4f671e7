// The disks' health history through the disk manager: its console
// commands over the kernel's disk interface and the simulated disks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskPowerManager.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/system/SystemManager.h"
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

// In a child of its own, on a platform task (disk requests wait for task
// events): the disks started, the manager initialised, the pack loaded.
void runLoaded(diskstack::DiskStack& disks, const std::function<void(DiskManager*)>& body)
{
    childtest::passesInChild([&] {
        EXPECT_NO_FATAL_FAILURE(disks.start());
        {
            test::TestTask task("tHealthTest", 100, [&] {
                // The slab pools, made with the system manager.
                SystemManager::GetInstance();
                EXPECT_TRUE(EventManager::GetInstance()->Initialize());
                EXPECT_EQ(HRManager::GetInstance()->Initialize().value, StatusCode::Success);
                DiskManager* dm = DiskManager::GetInstance();
                ASSERT_EQ(dm->Initialize().value, StatusCode::Success);
                ASSERT_EQ(dm->LoadDiskPack(false).value, StatusCode::Success);
                body(dm);
            });
        }
    });
}

TEST(HealthOverDisks, SummariesLifeAndTemperatureSamples)
{
    diskstack::DiskStack disks;
    disks.insert(0);
    disks.insert(3, "ssd", 1 << 18, "SSD3");
    runLoaded(disks, [](DiskManager* dm) {
        DiskPowerManager* pm = DiskPowerManager::GetInstance();
        pm->SetSystemState(DiskPowerManager::kFullPower);
        diskSmartInfo info[6];
        memset(info, 0xEE, sizeof info);
        ASSERT_EQ(dm->GetDrivesInfo(info, false), 6);
        // The kernel leaves SMART pages empty: the temperature comes from "/disk".
        EXPECT_NE(info[0].temperature, 0);
        EXPECT_NE(info[3].temperature, 0);
        EXPECT_EQ(info[1].temperature, 0);
        EXPECT_EQ(dm->GetCachedTemperature(0), info[0].temperature);
        EXPECT_EQ(dm->GetCachedTemperature(6), 0);

        unsigned long life[6] = {};
        EXPECT_EQ(dm->GetDrivesLifeRemaining(life, false), 6);
        EXPECT_EQ(life[0], 0xFFFFFFFFul) << "a rotating disk has no life figure";
        EXPECT_LE(life[3], 100ul);
        EXPECT_EQ(life[1], 0xFFFFFFFFul);
        unsigned long cached[6] = {};
        (void)dm->GetDrivesLifeRemaining(cached, true);
        EXPECT_EQ(cached[3], life[3]);

        dm->RecordTemperatureHistory();
        std::ostringstream chart;
        dm->DumpTemperatureHistory(chart);
        const unsigned hottest = std::max(info[0].temperature, info[3].temperature);
        EXPECT_NE(chart.str().find("Maximum=" + std::to_string(hottest) + "\n"), std::string::npos) << chart.str();

        // Spun down: nothing is read and the caller's array stays as it was.
        pm->SetSystemState(DiskPowerManager::kStandby);
        memset(info, 0xEE, sizeof info);
        EXPECT_EQ(dm->GetDrivesInfo(info, false), 0);
        EXPECT_EQ(info[0].temperature, 0xEE);
        dm->RecordTemperatureHistory();
        std::ostringstream after;
        dm->DumpTemperatureHistory(after);
        EXPECT_NE(after.str().find("Maximum=" + std::to_string(hottest) + "\n"), std::string::npos);
        pm->SetSystemState(DiskPowerManager::kFullPower);

        std::ostringstream perf;
        dm->PerfInfo(perf, true, false);
        testconsole::expectInOrder(
            perf.str(), {"DiskManager ReadData timings:", "DiskManager ReadData OnProc timings:",
                         "DiskManager ReadData build-SGL OnProc timings:", "DiskManager ReadSGLData() OnProc timings:",
                         "DiskManager WriteData OnProc timings:",
                         "DiskManager ParallelWriteData (userdata) OnProc timings:", "DiskQueue 0:", "DiskQueue 3:"});
    });
}

TEST(HealthCommands, UtilizationOfASlotBusyAllSecond)
{
    diskstack::DiskStack disks;
    disks.insert(0);
    disks.insert(2);
    runLoaded(disks, [&](DiskManager* dm) {
        // A read that the stalled drive holds for as long as the test needs.
        disks.stall(2, true);
        alignas(32) static UINT8 buffer[512];
        test::TestTask reader("tHealthRead", 100,
                              [&] { EXPECT_EQ(dm->ReadData(2, buffer, 0, 1).value, StatusCode::Success); });
        ASSERT_TRUE(testwait::eventually([&] { return disks.pending(2) > 0; }));
        const consoletest::Run run = consoletest::run({"utilization"});
        dm->RecordDiskUtilization();
        disks.stall(2, false);
        reader.join();

        EXPECT_EQ(run.result, 0);
        testconsole::expectInOrder(run.output, {"Current load for disk 0 = 0%", "Disk 1 is not ready",
                                                "Current load for disk 2 = 100%", "Disk 5 is not ready"});
        // The sample since the queue's start: busy for the whole last second.
        std::ostringstream chart;
        dm->DumpUtilizationHistory(chart);
        const std::string slot2 = chart.str().substr(chart.str().find("history for slot 2:"));
        EXPECT_NE(slot2.find("        50|" + std::string(119, '-') + "#|50"), std::string::npos) << slot2;
    });
}

} // namespace
