// The base's hooks as the process wires them (SystemBaseHooks.cpp): each
// entry reaches the manager it stands for, a failure report in the process
// halts, diagnoses and records through them, and the deadlock watchdog
// probes the engine's own key locks.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <vector>

#include "ixo/debug/DebugClass.h"
#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BaseHooks.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/PeriodicDeprioritizer.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/MemoryPool.h"
#include "ixo/reclaim/BitmapBlockUpdatesMonitor.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/taskLib.h"
#include "tests/support/AssertionReportText.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/DataBufferPools.h"
#include "tests/support/DeadlockWatchdogScenarios.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/ThreadRunner.h"

namespace {

using childtest::inChild;
using childtest::occurrences;
using childtest::Outcome;
using reporttest::kStamp;

SystemManager& manager() { return *SystemManager::GetInstance(); }

TEST(SystemBaseHooks, EachEntryReachesTheManagerItStandsFor)
{
    const BaseHooks& hooks = baseHooks();
    EXPECT_EQ(hooks.registerDevice(), manager().mRegisterFd);
    EXPECT_STREQ(hooks.versionText(), manager().mVersion.c_str());
    EXPECT_STREQ(hooks.buildDateText(), manager().mBuildDate.c_str());
    EXPECT_EQ(hooks.uptimeText(), manager().getUptimeString().c_str());
    EXPECT_EQ(hooks.diagnosticsInProgress(), DiagnosticsManager::GetInstance()->DiagsInProgress());
    // Addresses are compared, since the hook has to hand out the engine's own lock and not merely
    // one of the same type.
    EXPECT_EQ(hooks.zoneTableLock(), &ZoneManager::GetInstance()->m_zone_table_lock);
    // The hook hands out the journal manager as its IOTrackerJournal base, so the comparison is
    // made on that base's address.
    EXPECT_EQ(hooks.ioTrackerJournal(), static_cast<IOTrackerJournal*>(J2Manager::GetInstance()));
    // Switching the flag both ways shows that the hook reads it at each call. It ends as false,
    // which later tests in this process rely on.
    manager().mInStandby = true;
    EXPECT_TRUE(hooks.inStandby());
    manager().mInStandby = false;
    EXPECT_FALSE(hooks.inStandby());
}

TEST(SystemBaseHooks, TheEventTraceIsStoppedThroughTheKernel)
{
    // Brings the manager up before the record is cleared, so kernel calls made during its
    // construction cannot be taken for the hook's.
    manager();
    kernelstandin::state().wvControls.clear();
    baseHooks().stopEventTrace();
    EXPECT_EQ(kernelstandin::state().wvControls, std::vector<UINT32>{0});
}

TEST(SystemBaseHooks, ARebootIsTheSystemManagersWithTheDisksFlushed)
{
    Outcome child = inChild([] {
        baseHooks().reboot("the base asked");
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, kernelstandin::kRebootExitStatus) << child.output;
    EXPECT_NE(child.output.find("System reboot initiated by RTP, rebootReason='the base asked'"), std::string::npos)
        << child.output;
}

// Prints nothing, so whatever the capture holds comes from the logging of the command line. That
// is why the standby run can be expected to leave no output at all.
int echoWords(int, char**, std::ostream&) { return 0; }

// A command's line goes to the system event log, which echoes it on the
// console; none while the system is in standby.
TEST(SystemBaseHooks, ACommandsLineReachesTheSystemEventLog)
{
    ConsoleCommand command{"zzLogged", "", echoWords, "", false};
    EventLogManager log;
    manager().mEventLog = &log;
    auto console = [] { return testconsole::consoleOf([] { consoletest::run({"zzLogged"}); }); };
    const std::string logged = console();
    manager().mInStandby = true;
    const std::string inStandby = console();
    manager().mInStandby = false;
    // The log is a local object, so the manager must let go of it before the test ends. The checks
    // come after the flag and the pointer are restored.
    manager().mEventLog = nullptr;
    EXPECT_NE(logged.find("ELM: "), std::string::npos) << logged;
    // A space follows each word of the logged line, hence the one before the closing quote.
    EXPECT_TRUE(logged.ends_with("IXO: executing command 'zzLogged '\n")) << logged;
    EXPECT_EQ(inStandby, "");
}

int osPriority()
{
    // Starts at a value that cannot be mistaken for the expected 170 if the call leaves it
    // unwritten.
    int priority = -1;
    vx::taskPriorityGet(vx::taskIdSelf(), &priority);
    return priority;
}

TEST(SystemBaseHooks, ADeprioritizedWorkerComesBackAtItsWorkerPriority)
{
    databufferpools::makeProcessPools(); // the worker list's nodes come from a slab pool
    // The thread starts at 150 and the worker priority is 170, so ending at 170 shows that the
    // deprioritizer set the worker priority and did not just restore the one it found.
    threadtest::runOnThread("tDeprio", 150, [] {
        PeriodicDeprioritizer always(1, 0, 170, 2);
        always();
        EXPECT_EQ(osPriority(), 170) << "back at the worker priority";
        // The process keeps its own record of priorities beside the platform's, and the two must
        // agree.
        EXPECT_EQ(ThreadPriority::GetInstance()->GetThreadPriority(0), 170);
    });
}

void probeDump(std::ostream& os) { os << "probe dump" << std::endl; }

// Tells the test that the spawned task is running; a report raised earlier might not find it in
// the state the expected text describes.
std::atomic<bool> bystanderRuns{false};

// Never returns, so the task is still there to be suspended when the report halts the others. The
// atomic store in each pass also keeps the endless loop well defined in C++.
int standBy()
{
    for (;;) {
        bystanderRuns = true;
    }
}

// What a report leaves in a child in lab mode: the previous reason read as
// at start-up, when `readPreviousReason`.
void startReportingChild(bool readPreviousReason)
{
    // In this mode the report returns to the failed check, so the tests can look at what follows
    // it.
    vx::edrSystemDebugModeSet(TRUE);
    if (readPreviousReason) {
        char previous[256];
        manager().GetLastRebootReason(previous, sizeof previous);
    }
}

TEST(SystemBaseHooks, AFailureReportHaltsDiagnosesAndRecordsInTheProcess)
{
    Outcome child = inChild([] {
        startReportingChild(true);
        // Starts the debug service, whose two request threads appear among the suspended tasks in
        // the expected text.
        DebugClass::GetInstance()->Initialize();
        TASK_ID bystander = vx::taskSpawn("tBystander", 100, 0, 64 * 1024, reinterpret_cast<FUNCPTR>(standBy));
        while (!bystanderRuns) {
            // Gives up the processor so that the new task gets to run.
            vx::taskDelay(0);
        }
        new DiagnosticHandler(probeDump, "ReportProbe", 150);
        // Fails because 2 is not 3. The report quotes the expression as written, and the patterns
        // below contain that text, so the two change together.
        QV_ASSERT(1 + 1 == 3);
        // Printed after the report has returned; the closing pattern expects the handler flag
        // still set and the bystander still suspended.
        printf("returned to the check, InAssertionHandler=%u, bystander suspended %d\n", InAssertionHandler(),
               vx::taskIsSuspended(bystander));
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, 0) << child.output;
    const std::string& out = child.output;

    // Used in both patterns, because the report prints its banner before the diagnostics and again
    // after them.
    const std::string banner =
        reporttest::onePlusOneBanner("tests/ixo/system/SystemBaseHooksTest.cpp", "", "", "[^\n]*", "\\+0h0m");
    // The debug service's request threads, bound to cores 1 and 2, are
    // listed too, in the order the threads first ran.
    std::string halt = "NOT Suspending task 0x[0-9a-f]{8}, CPU=[ \\d]\\d, affin= 0, \\(tHost\\d+\\)\n"
                       "(Suspending task 0x[0-9a-f]{8}, CPU= 0, affin= 0, \\(tBystander\\)\n|"
                       "Suspending task 0x[0-9a-f]{8}, CPU= 1, affin= 2, \\(tDebug1\\)\n|"
                       "Suspending task 0x[0-9a-f]{8}, CPU= 2, affin= 4, \\(tDebug2\\)\n){3}";
    // Fixes the order of the report: tasks are halted first, then come the banner and hints, and
    // the event trace is stopped before the reason is stored. The three suspended tasks may come
    // in any order. Affinity is a bit mask, so core 1 shows as 1 << 1 = 2, core 2 as 1 << 2 = 4,
    // and an unbound task as 0.
    std::regex opening("\n\n" + halt + banner + reporttest::hints() +
                       "\\[kernel\\] controlWVLogging 0\n"
                       "\\[kernel\\] setRebootReasonSc <" +
                       kStamp + "Assert@[^\n]*SystemBaseHooksTest.cpp:\\d+ '1 \\+ 1 == 3'>\n");
    std::regex closing("^Diagnostics Complete @ [^\n]*\n" + banner +
                       "\\[kernel\\] fatal error kind 0x101 at Assert.cpp, registers saved, address \\(nil\\), "
                       "message <>\n"
                       "returned to the check, InAssertionHandler=1, bystander suspended 1\n");
    // The diagnostics between the two patterns depend on the state of the process, so the text is
    // pinned down only around them.
    reporttest::expectReportAroundDiagnostics(out, opening, "Diagnostics Complete @ ", closing);
}

TEST(SystemBaseHooks, NoReasonOfAReportReachesTheKernelBeforeThePreviousOneWasRead)
{
    Outcome child = inChild([] {
        startReportingChild(false);
        QV_ASSERT(false);
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(occurrences(child.output, "[kernel] setRebootReasonSc"), 0u) << child.output;
    // The report still has to run to its end exactly once; otherwise a report cut short would also
    // leave no reason behind.
    EXPECT_EQ(occurrences(child.output, "Diagnostics Complete @ "), 1u) << child.output;
}

// A deployed process with its range caches, whose watchdog starts on the
// minute clock.
void startWatchdog()
{
    vx::edrSystemDebugModeSet(FALSE);
    char previous[256];
    manager().GetLastRebootReason(previous, sizeof previous);
    // The start-up makes the host-data cache on a process thread: its zero
    // block comes from a pool, whose operations raise their caller.
    threadtest::runOnThread("tCacheInit", 100, [] { manager().pHostLbaCacheTracker = new HostLbaTracker; });
    // Both cache trackers exist before the watchdog is started, since the tests hold locks that
    // live in their memory pools.
    manager().pMetaDataTracker = new ZoneMetaDataTracker;
    DebugClass::GetInstance()->Initialize();
    // The scale is set before the watchdog starts, so that its waits run on the faster clock from
    // the beginning.
    vx::clockScaleSet(watchdogtest::kMinuteClock);
    EXPECT_EQ(watchdogtest::watchdog().Initialize().value, StatusCode::Success);
}

// The parameter pairs a lock's name with a function that takes that lock and runs the given wait
// while holding it.
class SystemBaseHooksKeyLock : public ::testing::TestWithParam<watchdogtest::HeldLock> {};

TEST_P(SystemBaseHooksKeyLock, HeldForMinutesIsWarnedAboutWithTheContendedLock)
{
    // The start-up is passed as a function, so the scenario decides when it runs; no lock may be
    // looked up through the trackers before that.
    watchdogtest::expectWarnedWhileHeld(startWatchdog, GetParam(), "Listing all tasks which are ready to run\n");
}

INSTANTIATE_TEST_SUITE_P(
    EachKeyLockOfTheEngine, SystemBaseHooksKeyLock,
    ::testing::Values(watchdogtest::HeldLock{"eZoneTableLock",
                                             [](const std::function<void()>& wait) {
                                                 // The lock is held for the lifetime of this object,
                                                 // so the wait has to be called inside its scope.
                                                 ExtendingLockObject::ExclusiveLockInstance hold(
                                                     &ZoneManager::GetInstance()->m_zone_table_lock);
                                                 wait();
                                             }},
                      watchdogtest::HeldLock{"lCSBBUMLock",
                                             [](const std::function<void()>& wait) {
                                                 LockObject::ExclusiveLockInstance hold(
                                                     &BitmapBlockUpdatesMonitor::GetInstance()->mLock);
                                                 wait();
                                             }},
                      watchdogtest::HeldLock{"lHLBATLockMemPoolLRU",
                                             [](const std::function<void()>& wait) {
                                                 // The tracker is looked up when the function runs
                                                 // and not when the parameter list is built: the list
                                                 // exists before any test starts, while the tracker
                                                 // is made by startWatchdog.
                                                 ReentrantLockObject::LockInstance hold(
                                                     &manager().pHostLbaCacheTracker->GetMemoryPool()->mLRU.mLock);
                                                 wait();
                                             }},
                      watchdogtest::HeldLock{"lZMDTLockMemPoolLRU",
                                             [](const std::function<void()>& wait) {
                                                 // Same lock type as in the host cache's pool but a
                                                 // different object, so each pool's lock needs a case
                                                 // of its own.
                                                 ReentrantLockObject::LockInstance hold(
                                                     &manager().pMetaDataTracker->GetMemoryPool()->mLRU.mLock);
                                                 wait();
                                             }}),
    watchdogtest::heldLockName);

} // namespace
