// The deadlock watchdog's scenarios shared by the tests of the watchdog
// itself (over stand-in key locks) and of the process that wires it (over
// the engine's own): waiting for its passes, holding a lock on a thread of
// the process's own, reading its warnings. Its minutes pass on the
// platform's clock, sped up.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>

#include "ixo/foundation/DeadlockWatchdog.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/ThreadRunner.h"

namespace watchdogtest {

// A board minute in a host second.
constexpr double kMinuteClock = 60;
constexpr const char* kWarning = "** DEADLOCK WATCHDOG WARNING **";
constexpr const char* kFailure = "** DEADLOCK WATCHDOG FAILURE **";

// A banner as the console shows it, every line behind its time stamp: an
// empty line, the title between two rules of 31 asterisks, and the delay
// behind the source position.
inline std::regex banner(const std::string& title, const std::string& delay)
{
    const std::string line = "[^\\n]*";
    const std::string rule = line + "\\*{31}\\n";
    return std::regex(line + "\\n" + rule + line + std::regex_replace(title, std::regex("\\*"), "\\*") + "\\n" + rule +
                      line + "DeadlockWatchdog\\.cpp:\\d+ DeadlockWatchdog has not run for " + delay + "\\n");
}

inline void sleepSeconds(int seconds) { vx::taskDelay(seconds * vx::sysClkRateGet()); }

inline DeadlockWatchdog& watchdog() { return *DeadlockWatchdog::GetInstance(); }

inline UINT32 lastRun() { return qvAtomicGet32(&watchdog().lastRunTime); }

// Returns right after the watchdog thread got through its locks.
inline void awaitPass()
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
inline void onThread(const std::function<void()>& body)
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

inline std::string afterFirst(const std::string& text, const std::string& marker)
{
    size_t at = text.find(marker);
    return at == std::string::npos ? std::string() : text.substr(at + marker.size());
}

// The contended locks a warning in `printed` lists.
inline std::string warnedLocks(const std::string& printed)
{
    return afterFirst(afterFirst(printed, std::string(kWarning) + "\n"),
                      "Dumping the current contended LockObject state:\n");
}

// A key lock by its name, and how to hold it while a function runs.
struct HeldLock {
    const char* name;
    std::function<void(const std::function<void()>&)> holdDuring;
};

// In a child whose watchdog `start` starts on the minute clock: the lock is
// held from right after a pass until a warning has named it, then released,
// so that a check sees the watchdog blocked for over two minutes and none
// for over four. The monitor's minutes are host seconds, so that a loaded
// host's delays are small beside them. The warning lists the ready threads
// as `threadListing` begins.
inline void expectWarnedWhileHeld(const std::function<void()>& start, const HeldLock& held,
                                  const std::string& threadListing)
{
    const std::string output = childtest::passesInChild([&] {
        std::string printed;
        {
            testconsole::StdoutCapture console;
            start();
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
    });
    EXPECT_EQ(output.find(kFailure), std::string::npos) << output;
    std::string warning = afterFirst(output, std::string(kWarning) + "\n");
    ASSERT_FALSE(warning.empty()) << output;
    EXPECT_TRUE(std::regex_search(output, banner(kWarning, "[23]Mins(:\\d+Secs)?"))) << output;
    EXPECT_NE(warning.find(threadListing), std::string::npos) << warning;
    EXPECT_NE(warnedLocks(output).find(held.name), std::string::npos) << output;
}

inline std::string heldLockName(const ::testing::TestParamInfo<HeldLock>& info) { return info.param.name; }

} // namespace watchdogtest
