// The deadlock watchdog: silent while its locks pass, a warning for each of
// its key locks held past two minutes, the failure report past four, the
// provocation commands, the console switch (a pause is never a stuck lock)
// and standby. The watchdog's threads live as long as the process, so every
// scenario runs in a child; its minutes pass on the platform's clock, run
// 600 times faster than real time (a minute in 0.1 s), or 60 times where
// a hold must end between two of the monitor's checks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "ixo/debug/DebugClass.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/DeadlockWatchdog.h"
#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/rangecache/MemoryPool.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/reclaim/BitmapBlockUpdatesMonitor.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/Eventually.h"
#include "tests/support/ThreadRunner.h"

namespace {

using childtest::inChild;
using childtest::Outcome;
using consoletest::body;
using consoletest::run;

constexpr double kFastClock = 600;
// A board minute in a host second.
constexpr double kMinuteClock = 60;
constexpr const char* kWarning = "** DEADLOCK WATCHDOG WARNING **";
constexpr const char* kFailure = "** DEADLOCK WATCHDOG FAILURE **";

// A banner as the console shows it, every line behind its time stamp: an
// empty line, the title between two rules of 31 asterisks, and the delay
// behind the source position.
std::regex banner(const std::string& title, const std::string& delay)
{
    const std::string line = "[^\\n]*";
    const std::string rule = line + "\\*{31}\\n";
    return std::regex(line + "\\n" + rule + line + std::regex_replace(title, std::regex("\\*"), "\\*") + "\\n" +
                      rule + line + "DeadlockWatchdog\\.cpp:\\d+ DeadlockWatchdog has not run for " + delay + "\\n");
}

int childResult() { return ::testing::Test::HasFailure() ? 1 : 0; }

void sleepSeconds(int seconds) { vx::taskDelay(seconds * vx::sysClkRateGet()); }

UINT32 now() { return static_cast<UINT32>(getTimeSecond()); }

DeadlockWatchdog& watchdog() { return *DeadlockWatchdog::GetInstance(); }

UINT32 lastRun() { return qvAtomicGet32(&watchdog().lastRunTime); }

// A deployed process with its range caches, whose watchdog starts on a
// clock running `scale` times faster than real time.
void startWatchdog(double scale)
{
    vx::edrSystemDebugModeSet(FALSE);
    char previous[256];
    SystemManager* system = SystemManager::GetInstance();
    system->GetLastRebootReason(previous, sizeof previous);
    system->pHostLbaCacheTracker = new HostLbaTracker;
    system->pMetaDataTracker = new ZoneMetaDataTracker;
    DebugClass::GetInstance()->Initialize();
    vx::clockScaleSet(scale);
    EXPECT_EQ(watchdog().Initialize().value, StatusCode::Success);
}

// Returns right after the watchdog thread got through its locks.
void awaitPass()
{
    while (lastRun() == 0) {
        vx::taskDelay(1);
    }
    const UINT32 seen = lastRun();
    while (lastRun() == seen) {
        vx::taskDelay(1);
    }
}

// Runs `body` on a thread of the process's own making, as every thread of
// the appliance is, and waits for it however long the board's clock says.
void onThread(const std::function<void()>& body)
{
    std::atomic<bool> done{false};
    threadtest::Runner runner("tHolder", 100, [&] {
        body();
        done = true;
    });
    while (!done) {
        vx::taskDelay(1);
    }
}

std::string afterFirst(const std::string& text, const std::string& marker)
{
    size_t at = text.find(marker);
    return at == std::string::npos ? std::string() : text.substr(at + marker.size());
}

TEST(DeadlockWatchdog, StaysSilentWhileItsLocksPass)
{
    Outcome child = inChild([] {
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
        EXPECT_GE(watchdog().timings.mMin, 60u * 1000000u);
        std::ostringstream report;
        watchdog().PerfInfo(report, true, false);
        EXPECT_EQ(report.str().rfind("DeadlockWatchdog timings:\n", 0), 0u) << report.str();
        EXPECT_EQ(report.str().find("(no samples)"), std::string::npos) << report.str();
        return childResult();
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_EQ(child.output.find("DEADLOCK WATCHDOG"), std::string::npos) << child.output;
    static const std::regex cycle(R"(DeadlockWatchdog running, lastRunTime=\d+ newRunTime=\d+ delta=(\d+)\n)");
    static const std::regex check(R"(DeadlockWatchdogMonitor running, lastRunTime=\d+ currentTime=\d+ delta=\d+\n)");
    auto count = [&child](const std::regex& line) {
        return std::distance(std::sregex_iterator(child.output.begin(), child.output.end(), line),
                             std::sregex_iterator());
    };
    EXPECT_GE(count(cycle), 5) << child.output;
    // At least a minute apart; a loaded host may add to that.
    for (std::sregex_iterator it(child.output.begin(), child.output.end(), cycle), end; it != end; ++it) {
        EXPECT_GE(std::stoul((*it)[1]), 60u) << (*it)[0];
    }
    // The monitor first checks three minutes after its start.
    EXPECT_GE(count(check), 5) << child.output;
    EXPECT_LE(count(check), 8) << child.output;
}

struct HeldLock {
    const char* name;
    std::function<void(const std::function<void()>&)> holdDuring;
};

class DeadlockWatchdogKeyLock : public ::testing::TestWithParam<HeldLock> {};

// The contended locks a warning in `printed` lists.
std::string warnedLocks(const std::string& printed)
{
    return afterFirst(afterFirst(printed, std::string(kWarning) + "\n"),
                      "Dumping the current contended LockObject state:\n");
}

// Held from right after a pass until a warning has named it, then
// released: a check sees the watchdog blocked for over two minutes, none
// for over four. The monitor's minutes are host seconds here, so that a
// loaded host's delays are small beside them.
TEST_P(DeadlockWatchdogKeyLock, HeldForMinutesIsWarnedAboutWithTheContendedLock)
{
    const HeldLock& held = GetParam();
    Outcome child = inChild([&held] {
        std::string printed;
        {
            testconsole::StdoutCapture console;
            startWatchdog(kMinuteClock);
            awaitPass();
            onThread([&] {
                held.holdDuring([&] {
                    EXPECT_TRUE(testwait::eventually(
                        [&] { return warnedLocks(console.text()).find(held.name) != std::string::npos; },
                        std::chrono::minutes(2)));
                });
            });
            awaitPass();
            sleepSeconds(200);
            printed = console.text();
        }
        fputs(printed.c_str(), stdout);
        return childResult();
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_EQ(child.output.find(kFailure), std::string::npos) << child.output;
    std::string warning = afterFirst(child.output, std::string(kWarning) + "\n");
    ASSERT_FALSE(warning.empty()) << child.output;
    EXPECT_TRUE(std::regex_search(child.output, banner(kWarning, "[23]Mins(:\\d+Secs)?"))) << child.output;
    EXPECT_NE(warning.find("Listing all tasks which are ready to run\n"), std::string::npos) << warning;
    EXPECT_NE(warnedLocks(child.output).find(held.name), std::string::npos) << child.output;
}

INSTANTIATE_TEST_SUITE_P(
    EachKeyLock, DeadlockWatchdogKeyLock,
    ::testing::Values(
        HeldLock{"eZoneTableLock",
                 [](const std::function<void()>& wait) {
                     ExtendingLockObject::ExclusiveLockInstance hold(&ZoneManager::GetInstance()->m_zone_table_lock);
                     wait();
                 }},
        HeldLock{"lCSBBUMLock",
                 [](const std::function<void()>& wait) {
                     LockObject::ExclusiveLockInstance hold(&BitmapBlockUpdatesMonitor::GetInstance()->mLock);
                     wait();
                 }},
        HeldLock{"lHLBATLockMemPoolLRU",
                 [](const std::function<void()>& wait) {
                     ReentrantLockObject::LockInstance hold(
                         &SystemManager::GetInstance()->pHostLbaCacheTracker->GetMemoryPool()->mLRU.mLock);
                     wait();
                 }},
        HeldLock{"lZMDTLockMemPoolLRU",
                 [](const std::function<void()>& wait) {
                     ReentrantLockObject::LockInstance hold(
                         &SystemManager::GetInstance()->pMetaDataTracker->GetMemoryPool()->mLRU.mLock);
                     wait();
                 }}),
    [](const ::testing::TestParamInfo<HeldLock>& info) { return std::string(info.param.name); });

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
    EXPECT_NE(child.output.find("eZoneTableLock", warning), std::string::npos) << child.output;
    std::string report = child.output.substr(failure + failureTitle.size());
    EXPECT_TRUE(std::regex_search(child.output, banner(kFailure, "[45]Mins(:\\d+Secs)?"))) << child.output;
    EXPECT_NE(report.find("currentTime - lastRunTime"), std::string::npos) << report;
    EXPECT_NE(report.find("DeadlockWatchdog::thresholdInSeconds"), std::string::npos) << report;
    EXPECT_NE(report.find("DeadlockWatchdogMonitorLoop"), std::string::npos) << report;
    EXPECT_TRUE(std::regex_search(report, std::regex(R"(\[kernel\] setRebootReasonSc <[^\n]*Assert@[^\n]*)"
                                                     R"(DeadlockWatchdog\.cpp:\d+)")))
        << report;
}

TEST(DeadlockWatchdog, LongCATManagerProvocationOnlyKeepsTheConsoleBusy)
{
    Outcome child = inChild([] {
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
        return childResult();
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_EQ(child.output.find("DEADLOCK WATCHDOG"), std::string::npos) << child.output;
}

TEST(DeadlockWatchdog, ConsoleSwitchAndPerformanceReport)
{
    Outcome child = inChild([] {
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
            {{"watchdog"}, "enabled", false},         {{"watchdog", "bogus"}, "enabled", false},
            {{"watchdog", "off"}, "disabled", true},  {{"watchdog", "off"}, "disabled", true},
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
        return childResult();
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

// Switched off for five minutes and on again, the monitor measures from the
// moment it was switched on.
TEST(DeadlockWatchdog, PauseFromTheConsoleIsNoStuckLock)
{
    Outcome child = inChild([] {
        startWatchdog(kFastClock);
        sleepSeconds(200);
        run({"watchdog", "off"});
        sleepSeconds(300);
        run({"watchdog", "on"});
        sleepSeconds(200);
        EXPECT_LE(now() - lastRun(), 70u);
        return childResult();
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_EQ(child.output.find("DEADLOCK WATCHDOG"), std::string::npos) << child.output;
}

TEST(DeadlockWatchdog, StandbyRaisesNothing)
{
    Outcome child = inChild([] {
        startWatchdog(kFastClock);
        awaitPass();
        SystemManager::GetInstance()->mInStandby = true;
        onThread([] {
            ExtendingLockObject::ExclusiveLockInstance hold(&ZoneManager::GetInstance()->m_zone_table_lock);
            sleepSeconds(400);
        });
        awaitPass();
        SystemManager::GetInstance()->mInStandby = false;
        sleepSeconds(200);
        return childResult();
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_EQ(child.output.find("DEADLOCK WATCHDOG"), std::string::npos) << child.output;
}

} // namespace
