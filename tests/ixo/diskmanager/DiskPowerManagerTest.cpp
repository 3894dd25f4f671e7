// The disk power manager over the kernel's real disk interface and the
// board's disk models, on a faster board clock: idle and standby reach the
// drives, the next request spins them up one slot after another, and slot
// power cycles come back on time.
#include "ixo/diskmanager/DiskPowerManager.h"

#include <array>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/system/SystemManager.h"
#include "platform/board/sataDisk.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/DiskStack.h"
#include "tests/support/Eventually.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/TestTask.h"

namespace {

using State = DiskPowerManager::DiskPMStateType;
using namespace std::chrono_literals;

constexpr double kClockScale = 20.0;
constexpr unsigned kUsableSlots[] = {0, 1, 3};
constexpr UINT32 kPmuLeaveLowPower = 2;
constexpr UINT32 kPmuLedLevel = 7;

// The drive's own answer to CHECK POWER MODE.
UINT16 drivePowerMode(unsigned slot)
{
    vx::SataCommand command{};
    command.taskFile.command = vx::kAtaCheckPowerMode;
    vx::SataResult result{};
    EXPECT_EQ(vx::sataDiskExecute(static_cast<int>(slot), command, &result), OK);
    return result.count;
}

bool allDrivesIn(UINT16 mode)
{
    for (unsigned slot : kUsableSlots) {
        if (drivePowerMode(slot) != mode) {
            return false;
        }
    }
    return true;
}

std::vector<std::pair<UINT32, UINT32>> pmuCommandsSent()
{
    std::lock_guard<std::mutex> guard(kernelstandin::state().lock);
    return kernelstandin::state().pmuCommands;
}

// Each case runs in a child of its own, on a platform task (the disk
// requests wait for task events), with the pack of three disks loaded.
class DiskPowerManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (unsigned slot : kUsableSlots) {
            disks.insert(slot);
        }
    }

    void runLoaded(const std::function<void()>& body)
    {
        childtest::passesInChild(
            [&] {
                EXPECT_NO_FATAL_FAILURE(disks.start());
                {
                    test::TestTask task("tPmTest", 100, [&] {
                        if (load()) {
                            body();
                        }
                        vx::clockScaleSet(1.0);
                    });
                }
            },
            std::chrono::seconds(120));
    }

    bool load()
    {
        // The user event log the power cycles post to.
        SystemManager::GetInstance()->mUserEventLog = new UserEventLogManager;
        EXPECT_TRUE(EventManager::GetInstance()->Initialize());
        // The completion queues the disk queues answer on.
        EXPECT_EQ(HRManager::GetInstance()->Initialize().value, StatusCode::Success);
        EXPECT_EQ(dm->Initialize().value, StatusCode::Success);
        EXPECT_EQ(dm->LoadDiskPack(false).value, StatusCode::Success);
        vx::clockScaleSet(kClockScale);
        pm->ResumeMonitor();
        EXPECT_TRUE(testwait::eventually([&] { return pm->GetSystemState() == DiskPowerManager::kFullPower; }));
        return !::testing::Test::HasFailure();
    }

    StatusCode readSector(unsigned slot)
    {
        return dm->ReadData(static_cast<unsigned short>(slot), buffer.data(), 0, 1);
    }

    diskstack::DiskStack disks;
    DiskManager* dm = DiskManager::GetInstance();
    DiskPowerManager* pm = DiskPowerManager::GetInstance();
    alignas(32) std::array<UINT8, 4096> buffer{};
};

// Watches the drives' power modes while the disks wake: the last board tick
// each was seen in standby and the first it was seen awake.
class WakeWatcher {
public:
    WakeWatcher()
        : mThread([this] {
              while (!mStop.load()) {
                  for (unsigned slot : kUsableSlots) {
                      const UINT64 before = vx::tick64Get();
                      const bool standby = drivePowerMode(slot) == vx::kAtaPowerStandby;
                      const UINT64 after = vx::tick64Get();
                      std::lock_guard<std::mutex> guard(mLock);
                      if (standby) {
                          mLastStandby[slot] = after;
                      } else if (mFirstAwake.count(slot) == 0) {
                          mFirstAwake[slot] = before;
                      }
                  }
              }
          })
    {
    }
    ~WakeWatcher() { stop(); }
    void stop()
    {
        mStop.store(true);
        if (mThread.joinable()) {
            mThread.join();
        }
    }
    // Every drive has been seen in standby: a wake from now on is watched.
    bool sawEveryDriveInStandby()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mLastStandby.size() == std::size(kUsableSlots);
    }
    // Every drive has been seen awake: the wake is over.
    bool sawEveryDriveAwake()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mFirstAwake.size() == std::size(kUsableSlots);
    }
    // The slot's spin-up happened between these two ticks.
    UINT64 lastStandby(unsigned slot) { return mLastStandby.at(slot); }
    UINT64 firstAwake(unsigned slot) { return mFirstAwake.at(slot); }

private:
    std::mutex mLock;
    std::map<unsigned, UINT64> mLastStandby;
    std::map<unsigned, UINT64> mFirstAwake;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

TEST_F(DiskPowerManagerTest, IdleThenStandbyThenStaggeredSpinUp)
{
    runLoaded([&] {
        pm->SetTimeToStandby(120);
        // No later than the request's own tick.
        const UINT64 lastRequest = vx::tick64Get();
        ASSERT_EQ(readSector(0).value, StatusCode::Success);

        ASSERT_TRUE(testwait::eventually([&] { return pm->GetSystemState() == DiskPowerManager::kPowerIdle; }, 60s));
        EXPECT_GE(vx::tick64Get() - lastRequest, DiskPowerManager::kIdleTicks);
        // The drives are commanded one after another once the state is set.
        EXPECT_TRUE(testwait::eventually([] { return allDrivesIn(vx::kAtaPowerIdle); }));

        ASSERT_TRUE(testwait::eventually([&] { return pm->GetSystemState() == DiskPowerManager::kStandby; }, 60s));
        EXPECT_GE(vx::tick64Get() - lastRequest, 120u * vx::kSysClkRate);
        ASSERT_TRUE(testwait::eventually([] { return allDrivesIn(vx::kAtaPowerStandby); }));
        const auto dimmed = pmuCommandsSent();
        ASSERT_FALSE(dimmed.empty());
        EXPECT_EQ(dimmed.back(), std::make_pair(kPmuLedLevel, 5u)); // no setting: the cap

        std::string console;
        WakeWatcher watcher;
        ASSERT_TRUE(testwait::eventually([&] { return watcher.sawEveryDriveInStandby(); }));
        console = testconsole::consoleOf([&] { EXPECT_EQ(readSector(3).value, StatusCode::Success); });
        ASSERT_TRUE(testwait::eventually([&] { return watcher.sawEveryDriveAwake(); }));
        watcher.stop();
        EXPECT_EQ(pm->GetSystemState(), DiskPowerManager::kFullPower);
        EXPECT_TRUE(allDrivesIn(vx::kAtaPowerActive));

        // One slot after another, their spin-ups queued two seconds apart;
        // empty slots add no pause. A drive spins up once its queue runs the
        // request, so the drives' own changes may come a little closer.
        const UINT64 stagger = vx::kSysClkRate;
        EXPECT_LT(watcher.lastStandby(0), watcher.firstAwake(1));
        EXPECT_LT(watcher.lastStandby(1), watcher.firstAwake(3));
        EXPECT_GE(watcher.firstAwake(1) - watcher.lastStandby(0), stagger);
        EXPECT_GE(watcher.firstAwake(3) - watcher.lastStandby(1), stagger);
        testconsole::expectInOrder(console, {"Spin up slot 0:", "Slot 0, valid disk detected. Delay for 2000ms",
                                             "Slot 2, no valid disk detected, not waiting.",
                                             "Slot 3, valid disk detected. Delay for 2000ms",
                                             "Slot 5, no valid disk detected, not waiting."});
        // Each usable slot but the last of the six pauses two seconds.
        const std::string spinUp = "Spin-up Time for all present drives : ";
        const size_t at = console.find(spinUp);
        ASSERT_NE(at, std::string::npos) << console;
        EXPECT_GE(std::stoul(console.substr(at + spinUp.size())), 6000u);
        const auto woken = pmuCommandsSent();
        ASSERT_GE(woken.size(), 2u);
        EXPECT_EQ(woken[woken.size() - 2], std::make_pair(kPmuLedLevel, 60u));
        EXPECT_EQ(woken.back().first, kPmuLeaveLowPower);
    });
}

TEST_F(DiskPowerManagerTest, TimeToStandbyZeroNeverSpinsDown)
{
    runLoaded([&] {
        pm->SetTimeToStandby(0);
        ASSERT_EQ(readSector(1).value, StatusCode::Success);
        ASSERT_TRUE(testwait::eventually([&] { return pm->GetSystemState() == DiskPowerManager::kPowerIdle; }, 60s));
        // Three more monitor checks.
        const UINT64 idle = vx::tick64Get();
        ASSERT_TRUE(testwait::eventually([&] { return vx::tick64Get() - idle > 30u * vx::kSysClkRate; }, 60s));
        EXPECT_EQ(pm->GetSystemState(), DiskPowerManager::kPowerIdle);
        // A request in power idle returns to full power without a spin-up.
        const std::string console =
            testconsole::consoleOf([&] { EXPECT_EQ(readSector(1).value, StatusCode::Success); });
        EXPECT_EQ(pm->GetSystemState(), DiskPowerManager::kFullPower);
        EXPECT_EQ(console.find("Spin up slot"), std::string::npos) << console;
    });
}

TEST_F(DiskPowerManagerTest, OverTemperatureLeavesTheDisksDown)
{
    runLoaded([&] {
        EXPECT_EQ(pm->WakeupSystem(0), DiskPowerManager::kRequestTimeoutSeconds);
        pm->SetSystemState(DiskPowerManager::kStandby);
        EXPECT_TRUE(allDrivesIn(vx::kAtaPowerStandby));
        SystemManager* sm = SystemManager::GetInstance();
        sm->mPowerState = 2;
        EXPECT_EQ(pm->WakeupSystem(0), 0);
        EXPECT_EQ(pm->GetSystemState(), DiskPowerManager::kStandby);
        EXPECT_TRUE(allDrivesIn(vx::kAtaPowerStandby));
        sm->mPowerState = 0;
        EXPECT_EQ(pm->WakeupSystem(-1), DiskPowerManager::kRequestTimeoutSeconds);
        EXPECT_EQ(pm->GetSystemState(), DiskPowerManager::kFullPower);
        EXPECT_TRUE(allDrivesIn(vx::kAtaPowerActive));
    });
}

TEST_F(DiskPowerManagerTest, PowerCycledSlotComesBackWhileOtherCyclesArrive)
{
    runLoaded([&] {
        // Slot 1 is cycled again every five seconds after slot 3: it stays
        // off meanwhile, and must not hold slot 3 off for longer than its
        // ten seconds.
        constexpr unsigned kCycles = 4;
        const std::string console = testconsole::consoleOf([&] {
            pm->SlotPowerCycleAsync(3);
            for (unsigned n = 1; n <= kCycles; ++n) {
                const UINT64 at = vx::tick64Get();
                ASSERT_TRUE(testwait::eventually([&] { return vx::tick64Get() - at >= 5u * vx::kSysClkRate; }));
                printf("test: slot 1 cycle %u\n", n);
                fflush(stdout);
                pm->SlotPowerCycleAsync(1);
            }
            const UINT64 last = vx::tick64Get();
            ASSERT_TRUE(testwait::eventually([&] { return vx::tick64Get() - last >= 12u * vx::kSysClkRate; }));
        });
        testconsole::expectInOrder(console, {"SAS_SLOT_POWER_CONTROL - drive 3, mode 0", "test: slot 1 cycle 1",
                                             "SAS_SLOT_POWER_CONTROL - drive 3, mode 1", "test: slot 1 cycle 4",
                                             "SAS_SLOT_POWER_CONTROL - drive 1, mode 1"});
        EXPECT_EQ(childtest::occurrences(console, "SAS_SLOT_POWER_CONTROL - drive 1, mode 1"), 1u) << console;
    });
}

TEST_F(DiskPowerManagerTest, PowerCycleOfAnIllegalSlotIsRefused)
{
    runLoaded([&] {
        const std::string console = testconsole::consoleOf([&] { pm->SlotPowerCycleAsync(6); });
        EXPECT_NE(console.find("power cycle on illegal slot [6]"), std::string::npos) << console;
        EXPECT_EQ(console.find("SLOT_POWER_CONTROL"), std::string::npos) << console;
    });
}

TEST(DiskPowerCommands, LedLevelPassesTheLevelOnUnchecked)
{
    const consoletest::Run usage = consoletest::run({"ledLevel"});
    EXPECT_NE(usage.output.find("Usage: ledLevel <1-64>"), std::string::npos) << usage.output;
    const consoletest::Run set = consoletest::run({"ledLevel", "200"});
    EXPECT_EQ(set.result, 0);
    EXPECT_NE(set.output.find("Set LEDs to level 200"), std::string::npos) << set.output;
    EXPECT_EQ(pmuCommandsSent().back(), std::make_pair(kPmuLedLevel, 200u));
}

TEST(DiskPowerCommands, TestCommandsRefuseSlotsPastTheLast)
{
    for (const char* command : {"cycleDisk", "testDiskFlush"}) {
        const std::string console = testconsole::consoleOf([&] {
            EXPECT_EQ(consoletest::run({command, "6", "1"}).result, -1) << command;
        });
        EXPECT_NE(console.find(std::string(command) + " <slot number>"), std::string::npos) << console;
    }
}

} // namespace
