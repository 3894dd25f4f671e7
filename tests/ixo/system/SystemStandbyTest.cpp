// Standby and resume over a real loaded pack (tests/support/SystemPack.h): the
// commit with its locks handed to resume, the aborts a returning transport
// causes, the console's forms, the forced standby of a transport's state 3
// and the one-way over-temperature halt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/foundation/FlashConfigData.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/hostapp/CalServ.h"
#include "ixo/hostapp/HAManager.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/Eventually.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/SystemPack.h"
#include "tests/support/TempStateFolder.h"
#include "tests/support/ThreadRunner.h"

namespace {

using testconsole::expectInOrder;
using testwait::eventually;

SystemManager& manager() { return *SystemManager::GetInstance(); }

constexpr UINT32 kBatteryCommand = 25;

// The mount and battery states of the pack's saved record.
std::pair<UINT32, UINT32> savedStates()
{
    UINT32 words[1024] = {};
    Zone0UserInfo* entry = Zone0InfoTable::GetInstance().GetEntry(SystemManager::kSavedStateZ0Entry);
    IOTracker iot(IOTracker::READ);
    EXPECT_EQ(manager().pMetaDataTracker->ReadThroughCache(words, 8, entry->zone, entry->startOffset, iot).value,
              StatusCode::Success);
    return {words[2], words[3]};
}

const std::pair<UINT32, UINT32> kRunningOn{SystemManager::RUNNING, SystemManager::ON};

// The values of the battery commands sent to the register device.
std::vector<INT32> batterySwitches()
{
    std::vector<INT32> values;
    for (const auto& [command, value] : kernelstandin::state().registerCommands) {
        if (command == kBatteryCommand) {
            values.push_back(value);
        }
    }
    return values;
}

// Both locks that a committed standby holds are free again. Once resumed,
// background work may take either for a moment, so callers wait for it.
bool standbyLocksFree()
{
    ExtendingLockObject& pack = DiskPackManager::GetInstance()->GetPackLock();
    LockObject& j2 = J2Manager::GetInstance()->lJ2Write;
    if (pack.TryLockExclusive().failed()) {
        return false;
    }
    pack.LockRelease();
    if (j2.TryLockExclusive().failed()) {
        return false;
    }
    j2.LockRelease();
    return true;
}

class SystemStandby : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        manager();
        ASSERT_EQ(FlashConfigData::GetInstance()->DeleteConfigFile().value, StatusCode::Success);
    }

    // In the child: start-up and the pack loaded; with `fastClock` the
    // board's time runs systempack::kClockScale times faster.
    static void bringUp(systempack::SystemPack& pack, bool fastClock)
    {
        pack.unplugHost();
        ASSERT_TRUE(pack.startUp(fastClock));
        kernelstandin::state().registerCommands.clear();
    }
};

TEST_F(SystemStandby, CommitHoldsTheLocksForAResumeOnAnotherThread)
{
    const std::string output = systempack::passesOnPack([](systempack::SystemPack& pack) {
        bringUp(pack, true);
        EXPECT_TRUE(manager().standby(true, true));
        EXPECT_TRUE(manager().mInStandby);
        EXPECT_FALSE(manager().hotPlugAllowed());
        EXPECT_TRUE(manager().hotPlugIgnore());
        EXPECT_EQ(manager().mPowerState.load(), 3u);
        EXPECT_FALSE(manager().mForcedShutdown);
        EXPECT_EQ(savedStates(),
                  std::make_pair(static_cast<UINT32>(SystemManager::STANDBY), static_cast<UINT32>(SystemManager::OFF)));
        EXPECT_EQ(batterySwitches(), std::vector<INT32>{0});
        EXPECT_NE(CalServ::GetInstance()->GetLastClockUpdate(), 0u);
        // The second request finds the system in standby.
        EXPECT_FALSE(manager().standby(false, false));
        threadtest::runOnThread("tResume", 120, [] { manager().resume(false); });
        EXPECT_FALSE(manager().mInStandby);
        EXPECT_FALSE(manager().hotPlugIgnore());
        EXPECT_EQ(manager().mPowerState.load(), 0u);
        EXPECT_TRUE(eventually(standbyLocksFree));
        EXPECT_EQ(savedStates(), kRunningOn);
        EXPECT_EQ(batterySwitches(), (std::vector<INT32>{0, 1}));
        manager().resume(false);
    });
    expectInOrder(output, {"System standby being set into forced shutdown mode", "System standby waiting for J1",
                           "System standby has updated the time", "System standby has cleaned J1",
                           "System standby has halted all background scheduling",
                           "Locked J2, no further metadata writes allowed", "*** TURNING PSRAM BATTERY POWER OFF ***",
                           "System standby spinning down disks (_STANDBY_POWER_OFF=0; lastTransportDown=-1)",
                           "***** SYSTEM STANDBY COMPLETE *****", "Systems already in standby mode",
                           "*** TURNING PSRAM BATTERY POWER ON ***", "Unlocked J2, metadata writes are now allowed",
                           "***** SYSTEM RESUME COMPLETE *****", "System cannot be resumed, NOT IN STANDBY"});
    EXPECT_EQ(output.find("Waiting 30 seconds"), std::string::npos);
}

// A transport coming back aborts a standby that a transport going down
// started: while it waits for a layout, and in the 30 seconds before the
// disks spin down. Either way the record reads RUNNING/ON again.
struct Abort {
    const char* name;
    bool layoutInProgress;
    const char* aborted;
};

class StandbyAbort : public SystemStandby, public ::testing::WithParamInterface<Abort> {};

TEST_P(StandbyAbort, ATransportComingUpAbortsAndTheRecordReadsRunningOn)
{
    const Abort c = GetParam();
    const std::string output = systempack::passesOnPack([&c](systempack::SystemPack& pack) {
        bringUp(pack, false);
        HAManager::GetInstance()->mLayoutInProgress = c.layoutInProgress;
        threadtest::Runner down("tDown", 120, [] { manager().transportStateChangeEventHandler(1); });
        // Past the clock update the standby waits for the layout; past the
        // commit it waits before the disks spin down.
        EXPECT_TRUE(eventually([&c] {
            return c.layoutInProgress ? CalServ::GetInstance()->GetLastClockUpdate() != 0 : manager().mInStandby.load();
        }));
        HRManager::GetInstance()->transportChange(0, 0);
        down.Join();
        EXPECT_FALSE(manager().mInStandby);
        EXPECT_EQ(manager().mPowerState.load(), 0u);
        EXPECT_EQ(savedStates(), kRunningOn);
        EXPECT_TRUE(eventually(standbyLocksFree));
    });
    EXPECT_NE(output.find(c.aborted), std::string::npos) << output;
    EXPECT_EQ(output.find("***** SYSTEM STANDBY COMPLETE *****"), std::string::npos);
}

const Abort kAborts[] = {
    {"LayoutWait", true, "System standby ABORTED because transports up"},
    {"PowerDownWait", false, "***** SYSTEM STANDBY ABORTED *****"},
};

INSTANTIATE_TEST_SUITE_P(Waits, StandbyAbort, ::testing::ValuesIn(kAborts),
                         [](const ::testing::TestParamInfo<Abort>& info) { return info.param.name; });

TEST_F(SystemStandby, ConsoleStandbyWaitsBeforeTheDisksSpinDownAndForceDoesNot)
{
    systempack::passesOnPack([](systempack::SystemPack& pack) {
        bringUp(pack, true);
        struct Case {
            std::vector<std::string> words;
            int result;
            bool waits;
        };
        const Case cases[] = {
            {{"standby"}, 0, true},
            {{"standby", "forced"}, 0, false},
            {{"standby", "now"}, -1, false},
            {{"standby", "force", "twice"}, -1, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.words.size() > 1 ? c.words[1] : c.words[0]);
            consoletest::Run run;
            const std::string trace = testconsole::consoleOf([&] { run = consoletest::run(c.words); });
            EXPECT_EQ(run.result, c.result);
            if (c.result != 0) {
                EXPECT_NE(run.output.find("Error: Invalid args: usage: standby [force]"), std::string::npos);
                continue;
            }
            EXPECT_NE(run.output.find("Draining HRM...\nForcing standby...\nsystem standby succeeded\n"),
                      std::string::npos)
                << run.output;
            EXPECT_EQ(trace.find("Waiting 30 seconds before power down disks") != std::string::npos, c.waits) << trace;
            EXPECT_EQ(consoletest::run({"resume"}).result, 0);
            EXPECT_FALSE(manager().mInStandby);
        }
    });
}

TEST_F(SystemStandby, StateThreeForcesStandbyWhileATransportIsUp)
{
    const std::string output = systempack::passesOnPack([](systempack::SystemPack& pack) {
        bringUp(pack, true);
        // The transport coming up reaches the manager as an event: it is
        // handled (media ready) before the forced standby begins.
        HRManager::GetInstance()->mediaReady = false;
        HRManager::GetInstance()->transportChange(0, 2);
        EXPECT_TRUE(eventually([] { return HRManager::GetInstance()->mediaReady.load(); }));
        manager().transportStateChangeEventHandler(3);
        EXPECT_TRUE(manager().mInStandby);
        EXPECT_FALSE(HRManager::GetInstance()->mediaReady);
        // A transport update while in standby resumes.
        manager().transportStateChangeEventHandler(2);
        EXPECT_FALSE(manager().mInStandby);
        EXPECT_TRUE(HRManager::GetInstance()->mediaReady);
    });
    expectInOrder(output, {"System standby being set into forced shutdown mode", "***** SYSTEM STANDBY COMPLETE *****",
                           "Setting media ready...", "***** SYSTEM RESUME COMPLETE *****"});
}

// The request manager hands each transport change to this manager, whose
// event thread acts on it.
TEST_F(SystemStandby, TransportChangesReachTheManagerThroughItsEvents)
{
    const std::string output = systempack::passesOnPack([](systempack::SystemPack& pack) {
        bringUp(pack, true);
        HRManager& hrm = *HRManager::GetInstance();
        hrm.transportChange(0, 2);
        hrm.transportChange(3, 2);
        EXPECT_TRUE(eventually([] { return manager().mInStandby.load(); }));
        hrm.transportChange(2, 2);
        EXPECT_TRUE(eventually([] { return !manager().mInStandby && HRManager::GetInstance()->mediaReady; }));
    });
    expectInOrder(output, {"***** SYSTEM STANDBY COMPLETE *****", "***** SYSTEM RESUME COMPLETE *****"});
}

TEST_F(SystemStandby, TheOverTemperatureHaltRefusesResumeAndStandby)
{
    const std::string output = systempack::passesOnPack([](systempack::SystemPack& pack) {
        bringUp(pack, true);
        // The logs' writers are held off: a record they write while the halt
        // flushes the journals leaves them dirty, and the battery then stays on.
        qvAtomicSet32(&EventLogManager::delayELMwrites, 1);
        EXPECT_TRUE(manager().overTempHalt());
        EXPECT_TRUE(manager().mInStandby);
        EXPECT_EQ(manager().mPowerState.load(), 2u);
        manager().resume(false);
        EXPECT_TRUE(manager().mInStandby);
        EXPECT_FALSE(manager().standby(true, true));
        EXPECT_EQ(batterySwitches(), std::vector<INT32>{0});
    });
    expectInOrder(output, {"Over temp processing has cleaned J1", "OverTempHalt: Flush all disk caches",
                           "OverTempHalt: powering off all disks", "***** SYSTEM OVERTEMP SHUTDOWN COMPLETE *****",
                           "System is in OVERTEMP, ignoring resume", "System is in OVERTEMP, ignoring standby"});
}

} // namespace
