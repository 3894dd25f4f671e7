// The system manager's start-up: the boot checkpoints on the front LEDs,
// Initialize's order and its outcomes without disks, the load watchdog's
// alarm and the signal names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ixo/eventlog/EventLogManager.h"
#include "ixo/hostapp/CalServ.h"
#include "ixo/system/EventManager.h"
#include "ixo/system/FlashConfigData.h"
#include "ixo/system/SystemManager.h"
#include "ixo/system/SystemSignalHandler.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/ixo/ChildProcess.h"
#include "tests/ixo/KernelStandIn.h"
#include "tests/support/TempStateFolder.h"

namespace {

using childtest::inChild;
using childtest::occurrences;
using childtest::Outcome;

SystemManager& manager() { return *SystemManager::GetInstance(); }

std::vector<UINT32> takeLedWords()
{
    std::lock_guard<std::mutex> guard(kernelstandin::state().lock);
    std::vector<UINT32> words;
    words.swap(kernelstandin::state().ledWords);
    return words;
}

int childResult() { return ::testing::Test::HasFailure() ? 1 : 0; }

// Calibration and the watchdog's first wait run a hundred times faster.
constexpr double kStartupScale = 100;

class SystemStartupTest : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        manager();
        FlashConfigData::GetInstance()->DeleteConfigFile();
        takeLedWords();
    }

    static bool startUp()
    {
        vx::clockScaleSet(kStartupScale);
        return manager().Initialize(false, false, false, false, 0);
    }
};

TEST_F(SystemStartupTest, CheckpointDotRunsUpTheFreeLedsAndPilesUp)
{
    manager().bootCheckpoint("reset", true);
    for (int i = 0; i < 11; ++i) {
        manager().bootCheckpoint("step", false);
    }
    std::vector<UINT32> words = takeLedWords();
    ASSERT_EQ(words.size(), 12u);
    EXPECT_EQ(words[0], 0x03FF0000u);
    EXPECT_EQ(words[1], 0x03FF0001u);
    EXPECT_EQ(words[10], 0x03FF0200u);
    // The eleventh lights LED 9 for good and starts the dot on LED 0 again.
    EXPECT_EQ(words[11], 0x03FF0201u);

    for (int i = 11; i < 56; ++i) {
        manager().bootCheckpoint("step", false);
    }
    words = takeLedWords();
    ASSERT_EQ(words.size(), 45u);
    EXPECT_EQ(words.back(), 0x03FF03FFu);

    Outcome child = inChild([] {
        manager().bootCheckpoint("one too many", false);
        return takeLedWords().empty() ? 0 : 1;
    });
    EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
    EXPECT_NE(child.output.find("SystemManager:319 Too many boot checkpoints called. \n"), std::string::npos)
        << child.output;
    EXPECT_NE(child.output.find("\tWhat = [one too many]"), std::string::npos);
    manager().bootCheckpoint("reset", true);
    takeLedWords();
}

TEST_F(SystemStartupTest, CheckpointShowsTheLedsAndLeavesTheReasonOnceReady)
{
    Outcome child = inChild([] {
        char previous[256];
        manager().GetLastRebootReason(previous, sizeof previous);
        kernelstandin::state().reasonsSet.clear();
        manager().bootCheckpoint("reset", true);
        manager().bootCheckpoint("Console configured", false);
        manager().bootCheckpoint("After signals", false);
        EXPECT_EQ(kernelstandin::state().reasonsSet,
                  (std::vector<std::string>{"Console configured\t[*.........]", "After signals\t[.*........]"}));
        return childResult();
    });
    EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
}

TEST_F(SystemStartupTest, StartUpWithoutDisksRunsInOrderAndEnablesTheHostSide)
{
    Outcome child = inChild([] {
        kernelstandin::state().previousReason = "20240303 14:05 Assert@zm.cpp:12 'x'";
        EXPECT_TRUE(startUp());
        return childResult();
    });
    ASSERT_TRUE(child.exited && child.exitCode == 0) << child.output;
    const std::string& out = child.output;
    const char* order[] = {"Console configured\t[*.........]",
                           "After signals\t[.*........]",
                           "Debug init\t[..*.......]",
                           "Number of CRO's:204800",
                           "IdleMonitor Initialize passed\t[...*......]",
                           "EventLogManager Initialize passed\t[....*.....]",
                           "UserEventLogManager Initialize passed",
                           "RebootReason: 20240303 14:05 Assert@zm.cpp:12 'x'",
                           "104:",
                           "100:VERSION=",
                           "Cache init complete",
                           "HRManager Initialize passed",
                           "J2 Initialize passed",
                           "DiskManager Initialize passed",
                           "Calendar Server Initialize passed",
                           "DeadlockWatchdog Initialize passed",
                           "disabling event handling",
                           "DiskManager LoadDiskPack called",
                           "Canceling SM boot alarm",
                           "Notifying SPMM of system initialization",
                           "[kernel] enableIoSc 0",
                           "Load failure, clearing LEDs",
                           "DISK PACK FAILED TO LOAD! USB IS UP BUT YOU CAN'T WRITE UNTIL PROBLEMS RECTIFIED!"};
    size_t at = 0;
    for (const char* line : order) {
        size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing after position " << at << ": " << line << "\n" << out;
        at = found;
    }
}

TEST_F(SystemStartupTest, ReadOnlyAloneDisablesBackgroundThreadsAndNoHostSkipsTheHostSide)
{
    Outcome child = inChild([] {
        FlashConfigData::GetInstance()->SetValueUint32("readonly", 1);
        FlashConfigData::GetInstance()->SetValueUint32("nohost", 1);
        kernelstandin::state().previousReason = "20240303 14:05 Shutdown requested";
        EXPECT_TRUE(startUp());
        EXPECT_FALSE(manager().mAllowBgThreads);
        EXPECT_TRUE(manager().mReadOnlyMode);
        EXPECT_TRUE(manager().mNoHost);
        return childResult();
    });
    ASSERT_TRUE(child.exited && child.exitCode == 0) << child.output;
    EXPECT_NE(child.output.find("READ-ONLY mode\nBackground threads DISABLED"), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("Host connection bringup DISABLED"), std::string::npos);
    EXPECT_EQ(child.output.find("DISK PACK FAILED TO LOAD!"), std::string::npos);
    EXPECT_EQ(child.output.find("Load failure, clearing LEDs"), std::string::npos);
    EXPECT_EQ(child.output.find("enableIoSc"), std::string::npos);
    // Only an internal error's reason yields the user event 104.
    EXPECT_EQ(child.output.find("104:"), std::string::npos);
}

TEST_F(SystemStartupTest, NoStoredReasonYieldsTheInternalErrorEvent)
{
    Outcome child = inChild([] {
        EXPECT_TRUE(startUp());
        return childResult();
    });
    ASSERT_TRUE(child.exited && child.exitCode == 0) << child.output;
    EXPECT_NE(child.output.find("RebootReason: No stored reboot reason - possible powerloss"), std::string::npos);
    EXPECT_EQ(occurrences(child.output, "104:"), 1u) << child.output;
}

// The watchdog's alarm at a clock a thousand times faster: 600 s in 0.6 s.
constexpr double kAlarmScale = 1000;

void armLoadWatchdog()
{
    EventManager* events = EventManager::GetInstance();
    events->Initialize();
    events->EnableEventHandling();
    events->AddHandlerStart(CALENDAR_EVENT, &manager(), SystemManager::alarmEvent);
    vx::clockScaleSet(kAlarmScale);
    ASSERT_EQ(CalServ::GetInstance()
                  ->registerAlarm(SystemManager::kLoadAlarmSource, CalServ::ONE_SHOT_SINGLE_BOOT,
                                  SystemManager::kLoadAlarmSeconds)
                  .value,
              StatusCode::Success);
}

TEST_F(SystemStartupTest, LoadWatchdogFiresWhileNoPackIsLoaded)
{
    Outcome child = inChild([] {
        armLoadWatchdog();
        vx::taskDelay(20 * 60 * vx::sysClkRateGet());
        return 2;
    });
    EXPECT_NE(child.output.find("LOAD DISK PACK HAS TAKEN TOO LONG"), std::string::npos) << child.output;
    EXPECT_FALSE(child.exited && child.exitCode == 2);
}

TEST_F(SystemStartupTest, LoadWatchdogAfterALoadOnlyPostsAnEvent)
{
    Outcome child = inChild([] {
        manager().mEventLog = new EventLogManager;
        manager().mDiskPackLoaded = true;
        armLoadWatchdog();
        vx::taskDelay(20 * 60 * vx::sysClkRateGet());
        return 0;
    });
    EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
    EXPECT_EQ(occurrences(child.output, "SM::ALARM: PACK LOADED, MUST HAVE BEEN AN EARLIER LOAD FAILURE"), 1u)
        << child.output;
}

TEST_F(SystemStartupTest, TheFirstStageCancelsEveryWatchdogAlarmAndStops)
{
    Outcome child = inChild([] {
        EventManager::GetInstance()->Initialize();
        // Cancelling an alarm that is not there is a failure, and stops the loop.
        EXPECT_EQ(CalServ::GetInstance()->cancelAlarm(SystemManager::kLoadAlarmSource).value, StatusCode::BadAlarm);
        EXPECT_TRUE(manager().LoadDiskPack(false));
        EXPECT_EQ(CalServ::GetInstance()->cancelAlarm(SystemManager::kLoadAlarmSource).value, StatusCode::BadAlarm);
        // The stuck-button alarm stays.
        EXPECT_EQ(CalServ::GetInstance()->cancelAlarm(SystemManager::kPinholeAlarmSource).value, StatusCode::Success);
        return childResult();
    });
    EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
}

TEST(SystemSignalHandler, NamesTheSignals)
{
    struct Case {
        int signal;
        const char* name;
    };
    const Case cases[] = {{0, "UNKNOWN"},    {1, "SIGHUP"},   {11, "SIGSEGV"},  {23, "SIGRES1"}, {29, "SIGRES7"},
                          {30, "SIGUSR1"},   {40, "SIGEVTD"}, {41, "UNKNOWN"},  {48, "SIGRTMIN"}, {63, "SIGRTMAX"},
                          {64, "UNKNOWN"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(SystemSignalName(c.signal), c.name) << c.signal;
    }
}

} // namespace
