// The deadlock watchdog: silent while its locks pass, a warning for each
// kind of key lock held past two minutes, the failure report past four,
// the provocation commands, the console switch (a pause is never a stuck
// lock) and standby. The key locks and the system above the base are the
// tests' own stand-ins. The watchdog's threads live as long as the
// process, so every scenario runs in a child; its minutes pass on the
// platform's clock, run 600 times faster than real time (a minute in
// 0.1 s), or 60 times where a hold must end between two of the monitor's
// checks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BaseHooks.h"
#include "ixo/foundation/DeadlockWatchdog.h"
#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/memory/BasePools.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/DeadlockWatchdogScenarios.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/ThreadRunner.h"

namespace {

using namespace watchdogtest;
using childtest::inChild;
using childtest::Outcome;
using childtest::passesInChild;
using consoletest::body;
using consoletest::run;

constexpr double kFastClock = 600;

UINT32 now() { return static_cast<UINT32>(getTimeSecond()); }

// The storage engine's key locks as the tests stand them in, one of each
// kind; the first plays the zone table lock that "causeLongZM" holds.
ExtendingLockObject* zoneTableLock = nullptr;
LockObject* plainLock = nullptr;
ReentrantLockObject* reentrantLock = nullptr;
// What the watchdog reads of the system above the base.
std::atomic<bool> inStandby{false};
std::atomic<int> catManagerFetches{0};
std::atomic<bool> fetchedByTheConsole{false};

// A deployed process whose key locks are the tests' own, whose watchdog
// starts on a clock running `scale` times faster than real time.
void startWatchdog(double scale)
{
    vx::edrSystemDebugModeSet(FALSE);
    InitializeBasePools();
    zoneTableLock = new ExtendingLockObject("eStandInZoneTable", 0);
    plainLock = new LockObject("lStandInKeyLock", 0);
    reentrantLock = new ReentrantLockObject("rStandInKeyLock", 0);
    DeadlockWatchdog::WatchLock([] {
        (void)zoneTableLock->LockExclusive(); // never deleted
        zoneTableLock->LockRelease();
    });
    DeadlockWatchdog::WatchLock([] {
        plainLock->LockExclusive();
        plainLock->LockRelease();
    });
    DeadlockWatchdog::WatchLock([] {
        reentrantLock->Lock();
        reentrantLock->LockRelease();
    });
    BaseHooks hooks = baseHooks();
    hooks.zoneTableLock = [] { return zoneTableLock; };
    hooks.inStandby = [] { return inStandby.load(); };
    hooks.fetchCatManager = [] {
        ++catManagerFetches;
        fetchedByTheConsole = fetchedByTheConsole || strcmp(vx::taskName(vx::taskIdSelf()), "tConsole") == 0;
    };
    hooks.listRunningTasks = [] { printf("(the threads ready to run)\n"); };
    hooks.recordRebootReason = [](const char* reason) { printf("reboot reason <%s>\n", reason); };
    setBaseHooks(hooks);
    vx::clockScaleSet(scale);
    EXPECT_EQ(watchdog().Initialize().value, StatusCode::Success);
}

TEST(DeadlockWatchdog, StaysSilentWhileItsLocksPass)
{
    const std::string output = passesInChild([] {
        EXPECT_EQ(body(run({"trace", "deadlockwd:vrbh:flow", "on"}).output), "deadlockwd:vrbh:flow is enabled\n");
        startWatchdog(kFastClock);
        EXPECT_TRUE(watchdog().enabled);
        EXPECT_NE(watchdog().watchdogTid, 0);
        EXPECT_NE(watchdog().monitorTid, 0);
        sleepSeconds(600);
        // How promptly a loaded host runs the thread is not the watchdog's
        // doing: its passes only must not fall as far behind as a warning.
        EXPECT_LE(now() - lastRun(), DeadlockWatchdog::kWarningSeconds);
        // Each cycle sleeps a minute before it takes its locks.
        EXPECT_GE(watchdog().timings.mSamples, 5u);
        EXPECT_GE(catManagerFetches, 5) << "fetched before the locks of every cycle";
        EXPECT_GE(watchdog().timings.mMin, 60u * 1000000u);
        std::ostringstream report;
        watchdog().PerfInfo(report, true, false);
        EXPECT_EQ(report.str().rfind("DeadlockWatchdog timings:\n", 0), 0u) << report.str();
        EXPECT_EQ(report.str().find("(no samples)"), std::string::npos) << report.str();
    });
    EXPECT_EQ(output.find("DEADLOCK WATCHDOG"), std::string::npos) << output;
    static const std::regex cycle(R"(DeadlockWatchdog running, lastRunTime=\d+ newRunTime=\d+ delta=(\d+)\n)");
    static const std::regex check(R"(DeadlockWatchdogMonitor running, lastRunTime=\d+ currentTime=\d+ delta=\d+\n)");
    auto count = [&output](const std::regex& line) {
        return std::distance(std::sregex_iterator(output.begin(), output.end(), line), std::sregex_iterator());
    };
    EXPECT_GE(count(cycle), 5) << output;
    // At least a minute apart; a loaded host may add to that.
    for (std::sregex_iterator it(output.begin(), output.end(), cycle), end; it != end; ++it) {
        EXPECT_GE(std::stoul((*it)[1]), 60u) << (*it)[0];
    }
    // The monitor first checks three minutes after its start.
    EXPECT_GE(count(check), 5) << output;
    EXPECT_LE(count(check), 8) << output;
}

class DeadlockWatchdogKeyLock : public ::testing::TestWithParam<HeldLock> {};

TEST_P(DeadlockWatchdogKeyLock, HeldForMinutesIsWarnedAboutWithTheContendedLock)
{
    expectWarnedWhileHeld([] { startWatchdog(kMinuteClock); }, GetParam(), "(the threads ready to run)\n");
}

INSTANTIATE_TEST_SUITE_P(EachKindOfKeyLock, DeadlockWatchdogKeyLock,
                         ::testing::Values(HeldLock{"eStandInZoneTable",
                                                    [](const std::function<void()>& wait) {
                                                        ExtendingLockObject::ExclusiveLockInstance hold(zoneTableLock);
                                                        wait();
                                                    }},
                                           HeldLock{"lStandInKeyLock",
                                                    [](const std::function<void()>& wait) {
                                                        LockObject::ExclusiveLockInstance hold(plainLock);
                                                        wait();
                                                    }},
                                           HeldLock{"rStandInKeyLock",
                                                    [](const std::function<void()>& wait) {
                                                        ReentrantLockObject::LockInstance hold(reentrantLock);
                                                        wait();
                                                    }}),
                         heldLockName);

TEST(DeadlockWatchdog, LongZoneManagerHoldIsWarnedAboutThenFailsTheProcess)
{
    Outcome child = inChild([] {
        startWatchdog(kFastClock);
        awaitPass();
        threadtest::Runner console("tConsole", 100, [] { run({"causeLongZM"}); });
        sleepSeconds(600);
        printf("the process outlived the hold\n");
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, kAssertExitStatus) << child.output;
    EXPECT_EQ(child.output.find("the process outlived the hold"), std::string::npos) << child.output;
    const std::string failureTitle = std::string(kFailure) + "\n";
    size_t warning = child.output.find(kWarning);
    size_t failure = child.output.find(failureTitle);
    ASSERT_NE(warning, std::string::npos) << child.output;
    ASSERT_NE(failure, std::string::npos) << child.output;
    EXPECT_LT(warning, failure) << child.output;
    EXPECT_NE(child.output.find("eStandInZoneTable", warning), std::string::npos) << child.output;
    std::string report = child.output.substr(failure + failureTitle.size());
    EXPECT_TRUE(std::regex_search(child.output, banner(kFailure, "[45]Mins(:\\d+Secs)?"))) << child.output;
    EXPECT_NE(report.find("currentTime - lastRunTime"), std::string::npos) << report;
    EXPECT_NE(report.find("DeadlockWatchdog::thresholdInSeconds"), std::string::npos) << report;
    EXPECT_NE(report.find("DeadlockWatchdogMonitorLoop"), std::string::npos) << report;
    EXPECT_TRUE(std::regex_search(report, std::regex(R"(reboot reason <[^\n]*Assert@[^\n]*)"
                                                     R"(DeadlockWatchdog\.cpp:\d+)")))
        << report;
}

TEST(DeadlockWatchdog, LongCATManagerProvocationOnlyKeepsTheConsoleBusy)
{
    const std::string output = passesInChild([] {
        startWatchdog(kFastClock);
        std::atomic<bool> done{false};
        _Vx_ticks_t elapsed = 0;
        int priorityAfter = 0;
        threadtest::Runner console("tConsole", 100, [&] {
            const _Vx_ticks_t start = vx::tickGet();
            EXPECT_EQ(run({"causeLongCATM"}).result, 0);
            elapsed = vx::tickGet() - start;
            vxworks_task_priority_get(vx::taskIdSelf(), &priorityAfter);
            done = true;
        });
        while (!done) {
            vx::taskDelay(1);
        }
        EXPECT_GE(elapsed, static_cast<_Vx_ticks_t>(360 * vx::sysClkRateGet()));
        EXPECT_EQ(priorityAfter, 100);
        EXPECT_TRUE(fetchedByTheConsole);
    });
    EXPECT_EQ(output.find("DEADLOCK WATCHDOG"), std::string::npos) << output;
}

TEST(DeadlockWatchdog, ConsoleSwitchAndPerformanceReport)
{
    passesInChild([] {
        startWatchdog(1);
        std::ostringstream reset;
        watchdog().PerfInfo(reset, false, true);
        EXPECT_EQ(reset.str(), "");
        EXPECT_EQ(watchdog().timings.mSamples, 0u);
        std::ostringstream report;
        watchdog().PerfInfo(report, false, false);
        EXPECT_EQ(report.str().rfind("DeadlockWatchdog timings:\n", 0), 0u) << report.str();
        EXPECT_NE(report.str().find("(no samples)"), std::string::npos) << report.str();

        struct Step {
            std::initializer_list<std::string> words;
            const char* state;
            bool suspended;
        };
        const Step steps[] = {
            {{"watchdog"}, "enabled", false},          {{"watchdog", "bogus"}, "enabled", false},
            {{"watchdog", "off"}, "disabled", true},   {{"watchdog", "off"}, "disabled", true},
            {{"watchdog", "maybe"}, "disabled", true}, {{"watchdog", "on"}, "enabled", false},
        };
        for (const Step& step : steps) {
            consoletest::Run result = run(step.words);
            EXPECT_EQ(result.result, 0);
            EXPECT_EQ(body(result.output), std::string("Deadlock watchdog is ") + step.state + "\n");
            for (int tid : {watchdog().watchdogTid, watchdog().monitorTid}) {
                EXPECT_EQ(vx::taskIsSuspended(tid) == TRUE, step.suspended) << *step.words.begin();
            }
        }
    });
}

// Switched off for five minutes and on again, the monitor measures from the
// moment it was switched on.
TEST(DeadlockWatchdog, PauseFromTheConsoleIsNoStuckLock)
{
    const std::string output = passesInChild([] {
        startWatchdog(kFastClock);
        sleepSeconds(200);
        run({"watchdog", "off"});
        sleepSeconds(300);
        run({"watchdog", "on"});
        sleepSeconds(200);
        EXPECT_LE(now() - lastRun(), 70u);
    });
    EXPECT_EQ(output.find("DEADLOCK WATCHDOG"), std::string::npos) << output;
}

TEST(DeadlockWatchdog, StandbyRaisesNothing)
{
    const std::string output = passesInChild([] {
        startWatchdog(kFastClock);
        awaitPass();
        inStandby = true;
        onThread([] {
            ExtendingLockObject::ExclusiveLockInstance hold(zoneTableLock);
            sleepSeconds(400);
        });
        awaitPass();
        inStandby = false;
        sleepSeconds(200);
    });
    EXPECT_EQ(output.find("DEADLOCK WATCHDOG"), std::string::npos) << output;
}

} // namespace
