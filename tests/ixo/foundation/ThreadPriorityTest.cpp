/*
 * Runs threads through the calls that change their priorities and compares what the operating
 * system reports with the record the table keeps. A lower number is more urgent, and a thread
 * should run at the most urgent of its base, its inherited and its code section priority, where 0
 * means no section. An inheritance is ended by a disinherit, a section by an end call on the
 * variable that started it. Semaphores and hooks stop threads at chosen points so that the
 * overlaps can be tested. The later tests cover the dumps, the assertions and the object by which
 * a busy thread steps aside.
 */
#include <atomic>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ixo/foundation/IdleMonitor.h"
#include "ixo/foundation/PeriodicDeprioritizer.h"
#include "ixo/foundation/ThreadPriority.h"
#include "platform/vx/semLib.h"
#include "tests/support/BaseHooksStandIn.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/DiagnosticRegistry.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/ThreadRunner.h"

namespace {

using threadtest::Runner;
using threadtest::runOnThread;

// Asks the operating system and not the table, so the tests can see the two disagree. An id of 0
// means the calling thread, and -1 is returned if the call stores nothing.
int osPriority(int tid)
{
    int priority = -1;
    vx::taskPriorityGet(tid, &priority);
    return priority;
}

ThreadPriority& table() { return *ThreadPriority::GetInstance(); }

// A thread made by the process's thread creation that waits until the test
// lets it end, so that other threads can change its priorities.
class ParkedThread {
public:
    ParkedThread(const char* name, int priority)
        : mRelease(vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY)),
          mRunner(name, priority, [this] { EXPECT_EQ(vx::semTake(mRelease, WAIT_FOREVER), OK); })
    {
    }
    ~ParkedThread()
    {
        // The order matters: the thread waits on the semaphore until it is given, and it must have
        // ended before the semaphore is deleted.
        vx::semGive(mRelease);
        mRunner.Join();
        vx::semDelete(mRelease);
    }
    int Tid() const { return mRunner.Tid(); }

private:
    // Must stay declared before mRunner. Members are initialised in the order of their
    // declaration, and the new thread may take this semaphore before the constructor has returned.
    SEM_ID mRelease;
    Runner mRunner;
};

// One call and the priority the operating system must report right after it. The priority means
// nothing for Disinherit, where the cases give 0.
struct InheritStep {
    enum Kind { Inherit, Disinherit, SetBase } kind;
    int priority;
    int osAfter;
};

struct InheritCase {
    const char* name;
    std::vector<InheritStep> steps;
    // Inheritances not yet taken back after the last step.
    unsigned countAtEnd;
};

TEST(ThreadPriorities, InheritancesAndNewBasePrioritiesCombine)
{
    using S = InheritStep;
    // Each thread starts with a base of 120. In the third case 100 and then 90 are lent and one is
    // taken back: the thread stays at 90, not 100, because taking back lowers the count and the
    // inherited priority goes only when the count reaches 0. The fourth case takes back the second
    // one as well and lands on 120.
    const InheritCase cases[] = {
        {"a less urgent base waits for the inheritance to end",
         {{S::Inherit, 100, 100}, {S::SetBase, 150, 100}, {S::Disinherit, 0, 150}},
         0},
        {"a more urgent base applies at once",
         {{S::Inherit, 100, 100}, {S::SetBase, 90, 90}, {S::Disinherit, 0, 90}},
         0},
        {"the last of two inheritances holds the thread up",
         {{S::Inherit, 100, 100}, {S::Inherit, 90, 90}, {S::Disinherit, 0, 90}},
         1},
        {"both taken back",
         {{S::Inherit, 100, 100}, {S::Inherit, 90, 90}, {S::Disinherit, 0, 90}, {S::Disinherit, 0, 120}},
         0},
    };
    for (const InheritCase& c : cases) {
        ParkedThread thread("tInherit", 120);
        const int tid = thread.Tid();
        for (const InheritStep& step : c.steps) {
            switch (step.kind) {
            case S::Inherit:
                EXPECT_EQ(vxworks_task_priority_inherit(tid, step.priority), OK) << c.name;
                break;
            case S::Disinherit:
                EXPECT_EQ(vxworks_task_priority_disinherit(tid), OK) << c.name;
                break;
            case S::SetBase:
                EXPECT_EQ(vxworks_task_priority_set(tid, step.priority), OK) << c.name;
                // The new base is recorded at once even when it does not take effect yet. In the
                // first case the table already says 150 while the thread still runs at the lent
                // 100.
                EXPECT_EQ(table().GetThreadPriority(tid), step.priority) << c.name;
                break;
            }
            EXPECT_EQ(osPriority(tid), step.osAfter) << c.name;
        }
        EXPECT_EQ(table().GetInheritedCount(tid), c.countAtEnd) << c.name;
        // This call reports the base, not the running priority: at the end of the third case it
        // gives 120 although the thread runs at 90.
        int base = 0;
        EXPECT_EQ(vxworks_task_priority_get(tid, &base), 0);
        EXPECT_EQ(base, table().GetThreadPriority(tid));
    }
}

TEST(ThreadPriorities, SettingTheCallersOwnPriorityGoesThroughTheSystemCall)
{
    runOnThread("tSelfSet", 150, [] {
        EXPECT_EQ(vxworks_task_priority_set(vx::taskIdSelf(), 130), OK);
        EXPECT_EQ(osPriority(0), 130);
        // An id of 0 stands for the calling thread in the table's lookup as well.
        EXPECT_EQ(table().GetThreadPriority(0), 130);
        int raw = 0;
        EXPECT_EQ(vxworks_task_priority_raw_get(0, &raw), OK);
        EXPECT_EQ(raw, 130);
    });
}

TEST(ThreadPriorities, CodeSectionsNestLikeAStackInTheCallersVariables)
{
    runOnThread("tSections", 150, [] {
        // The variable takes the section's priority in and brings the one it replaced out, so the
        // callers' variables together form the stack. Here outer receives 0 for no section and
        // inner receives 100; each end call puts back what its variable holds.
        int outer = 100;
        vxworks_code_path_priority_start(&outer);
        EXPECT_EQ(outer, 0);
        EXPECT_EQ(osPriority(0), 100);

        int inner = 80;
        vxworks_code_path_priority_start(&inner);
        EXPECT_EQ(inner, 100);
        EXPECT_EQ(osPriority(0), 80);

        // The section asks for 120 while 80 is in force. The variable gets 80 back, so the end
        // call restores 80 and the enclosing section is not disturbed.
        int lazy = 120;
        vxworks_code_path_priority_start(&lazy);
        EXPECT_EQ(lazy, 80) << "a less urgent nested section changes nothing";
        EXPECT_EQ(osPriority(0), 80);
        vxworks_code_path_priority_end(&lazy);
        EXPECT_EQ(osPriority(0), 80);

        vxworks_code_path_priority_end(&inner);
        EXPECT_EQ(osPriority(0), 100);
        EXPECT_EQ(table().GetCodePathPriority(0), 100);

        // The outermost variable holds 0, so this end leaves no section and the thread returns to
        // its base of 150.
        vxworks_code_path_priority_end(&outer);
        EXPECT_EQ(osPriority(0), 150);
        EXPECT_EQ(table().GetCodePathPriority(0), 0);
    });
}

TEST(ThreadPriorities, ASectionInsideAnInheritanceFallsBackToWhatStillHolds)
{
    // Both orders of release are run: the section ends while the inheritance is held, or the
    // inheritance goes first and the section alone keeps the thread at 100.
    for (bool heldAtEnd : {true, false}) {
        runOnThread("tSectionInherit", 150, [heldAtEnd] {
            const int self = vx::taskIdSelf();
            vxworks_task_priority_inherit(self, 90);
            int section = 100;
            vxworks_code_path_priority_start(&section);
            EXPECT_EQ(osPriority(0), 90) << "the inheritance is more urgent than the section";
            if (!heldAtEnd) {
                vxworks_task_priority_disinherit(self);
                EXPECT_EQ(osPriority(0), 100) << "the section still holds";
            }
            vxworks_code_path_priority_end(&section);
            EXPECT_EQ(osPriority(0), heldAtEnd ? 90 : 150) << (heldAtEnd ? "inheritance held" : "taken back");
            if (heldAtEnd) {
                vxworks_task_priority_disinherit(self);
                EXPECT_EQ(osPriority(0), 150);
            }
        });
    }
}

// A floor less urgent than the thread's priority leaves the operating
// system's priority alone, and so do its start and end around a raise that
// another thread lends meanwhile.
TEST(ThreadPriorities, ALessUrgentSectionLeavesTheRunningPriorityAndLentRaisesAlone)
{
    runOnThread("tLazySection", 100, [] {
        const int self = vx::taskIdSelf();
        int section = 116;
        vxworks_code_path_priority_start(&section);
        EXPECT_EQ(osPriority(0), 100);
        // The section is recorded although the base of 100 is more urgent than its 116, so the end
        // call has something to take away.
        EXPECT_EQ(table().GetCodePathPriority(0), 116);
        // A second thread lends the raise, so it arrives from outside while this thread is within
        // its section.
        runOnThread("tLender", 90, [self] { vxworks_task_priority_inherit(self, 90); });
        EXPECT_EQ(osPriority(0), 90);
        vxworks_code_path_priority_end(&section);
        EXPECT_EQ(osPriority(0), 90) << "the raise outlives the section";
        EXPECT_EQ(table().GetCodePathPriority(0), 0);
        // With the section gone and the raise taken back, only the base of 100 is left.
        vxworks_task_priority_disinherit(self);
        EXPECT_EQ(osPriority(0), 100);
    });
}

TEST(ThreadPriorities, LeavingASectionNeverDropsBelowABaseRaisedInside)
{
    runOnThread("tRaisedInside", 150, [] {
        const int self = vx::taskIdSelf();
        vxworks_task_priority_inherit(self, 90);
        int section = 100;
        vxworks_code_path_priority_start(&section);
        // The base moves from 150 to 80 while an inheritance at 90 and a section at 100 are in
        // force. Both ends must work from the base as it is now; putting back a priority
        // remembered from the start would give 90 or 150 instead of 80.
        vxworks_task_priority_set(self, 80);
        vxworks_code_path_priority_end(&section);
        EXPECT_EQ(osPriority(0), 80);
        vxworks_task_priority_disinherit(self);
        EXPECT_EQ(osPriority(0), 80);
    });
}

// The least a lock needs for the two templates, which get the member functions to call as template
// arguments. The counter shows that each was called.
struct CeilingLock {
    void Lock() { ++mTaken; }
    void Release() { --mTaken; }
    int mTaken = 0;
};

TEST(ThreadPriorities, PriorityCeilingLocksHoldTheirSectionWhileLocked)
{
    runOnThread("tCeiling", 150, [] {
        CeilingLock lock;
        int priority = 95;
        GenericLockPriorityCeiling<CeilingLock, &CeilingLock::Lock>(lock, priority);
        EXPECT_EQ(lock.mTaken, 1);
        EXPECT_EQ(osPriority(0), 95);
        GenericLockReleasePriorityCeiling<CeilingLock, &CeilingLock::Release>(lock, priority);
        EXPECT_EQ(lock.mTaken, 0);
        EXPECT_EQ(osPriority(0), 150);
    });
}

// The thread that sets its own priority is held between its reading of its
// record and the setting; a lender raises it meanwhile. The stale setting
// must not stand.
SEM_ID heldAtSet;
// Given by the test to let the held thread go on, while heldAtSet tells the test that the thread
// has arrived.
SEM_ID letSetGo;

void holdOnce()
{
    // The hook is removed before the wait. If it stayed, setting the priority a second time would
    // stop here again, on a semaphore that is given only once.
    kernelstandin::beforeSetPrioritySelf = nullptr;
    vx::semGive(heldAtSet);
    EXPECT_EQ(vx::semTake(letSetGo, WAIT_FOREVER), OK);
}

TEST(ThreadPriorities, ASettingFromAStaleReadingIsDoneAgain)
{
    heldAtSet = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    letSetGo = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    SEM_ID start = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    SEM_ID checked = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    // -1 means that the thread has not yet measured its priority; the test waits for it to change.
    std::atomic<int> after{-1};
    Runner scheduled("tStaleSet", 120, [&] {
        EXPECT_EQ(vx::semTake(start, WAIT_FOREVER), OK);
        vxworks_task_priority_set(vx::taskIdSelf(), 150);
        after = osPriority(0);
        // Keeps the thread alive while the test reads its record and takes the inheritance back.
        EXPECT_EQ(vx::semTake(checked, WAIT_FOREVER), OK);
    });
    // Installed before the thread is allowed to start its setting, so that the setting runs into
    // it.
    kernelstandin::beforeSetPrioritySelf = holdOnce;
    vx::semGive(start);
    ASSERT_EQ(vx::semTake(heldAtSet, threadtest::kFinishTicks), OK);
    // The held thread has read a record without an inheritance and is about to set 150. The raise
    // to 100 slips in between, so a thread that simply went on would end at 150 and lose it.
    vxworks_task_priority_inherit(scheduled.Tid(), 100);
    EXPECT_EQ(osPriority(scheduled.Tid()), 100);
    vx::semGive(letSetGo);
    ASSERT_TRUE(threadtest::eventually([&] { return after.load() != -1; }));
    EXPECT_EQ(after.load(), 100) << "the inheritance lent meanwhile holds";
    // The new base is kept in the record even though the inheritance hides it; it shows in the
    // system once that is taken back.
    EXPECT_EQ(table().GetThreadPriority(scheduled.Tid()), 150);
    vxworks_task_priority_disinherit(scheduled.Tid());
    EXPECT_EQ(osPriority(scheduled.Tid()), 150);
    vx::semGive(checked);
    scheduled.Join();
    for (SEM_ID sem : {heldAtSet, letSetGo, start, checked}) {
        vx::semDelete(sem);
    }
}

// Lenders and a scheduler change one thread's priorities at once; when they
// are done the thread must run at what its record adds up to, whatever
// order their readings and settings took.
TEST(ThreadPriorities, ConcurrentChangesLeaveTheRecordedPriority)
{
    ParkedThread thread("tContended", 140);
    const int tid = thread.Tid();
    constexpr int kRounds = 3000;
    std::atomic<bool> go{false};
    // Makes the body of a lending thread. The priority is captured by value because the parameter
    // is gone by the time the body runs; the rest is captured by reference and outlives the
    // threads, which are joined below.
    auto lender = [&](int priority) {
        return [&, priority] {
            while (!go) {}
            for (int i = 0; i < kRounds; ++i) {
                vxworks_task_priority_inherit(tid, priority);
                vxworks_task_priority_disinherit(tid);
            }
        };
    };
    std::thread first(lender(90));
    std::thread second(lender(100));
    std::thread scheduler([&] {
        while (!go) {}
        for (int i = 0; i < kRounds; ++i) {
            // The bases run from 130 to 149, less urgent than both lent priorities.
            vxworks_task_priority_set(tid, 130 + i % 20);
        }
    });
    go = true;
    first.join();
    second.join();
    scheduler.join();
    // Each inherit had its disinherit, so the count is back at 0 and the thread must run at its
    // last base, which is 149 from i = 2999.
    EXPECT_EQ(table().GetInheritedCount(tid), 0u);
    EXPECT_EQ(osPriority(tid), table().GetThreadPriority(tid));

    // In the second round one inheritance at 90 is held throughout, so the count cannot reach 0.
    // Neither the changing bases nor the raises to 100 may leave the thread at anything but 90.
    vxworks_task_priority_inherit(tid, 90);
    std::thread schedulerAgain([&] {
        for (int i = 0; i < kRounds; ++i) {
            vxworks_task_priority_set(tid, 130 + i % 20);
        }
    });
    std::thread lenderAgain([&] {
        for (int i = 0; i < kRounds; ++i) {
            vxworks_task_priority_inherit(tid, 100);
            vxworks_task_priority_disinherit(tid);
        }
    });
    schedulerAgain.join();
    lenderAgain.join();
    EXPECT_EQ(osPriority(tid), 90) << "the inheritance still held is never lost";
    vxworks_task_priority_disinherit(tid);
}

// Returns the named thread's line with its newline, or an empty string if the dump has none. The
// name goes into the pattern as it is, so it must not contain characters that are special in a
// regular expression.
std::string lineOf(const std::string& dump, const char* name)
{
    std::smatch match;
    std::regex line(std::string(" Thread \\(0x[0-9a-f]{8}\\) '") + name + "'[^\n]*\n");
    return std::regex_search(dump, match, line) ? match.str() : "";
}

TEST(ThreadPriorities, DumpCommandListsHoldersOrWithAnyArgumentEveryThread)
{
    // One thread with an inheritance and one without: the short form must list only the first, the
    // form with an argument both.
    ParkedThread holder("tDumpHolder", 120);
    ParkedThread plain("tDumpPlain", 130);
    vxworks_task_priority_inherit(holder.Tid(), 100);

    std::string shortForm = consoletest::body(consoletest::run({"dumpThreadPriorities"}).output);
    EXPECT_TRUE(shortForm.starts_with("Thread base priorities:\n")) << shortForm;
    EXPECT_TRUE(shortForm.ends_with("Thread priority dump complete:\n")) << shortForm;
    EXPECT_TRUE(std::regex_match(lineOf(shortForm, "tDumpHolder"),
                                 std::regex(" Thread \\(0x[0-9a-f]{8}\\) 'tDumpHolder' Base priority = 120 Inherited "
                                            "priority = 100 Code path priority = 0 Total onproc time = [0-9][^ ]*"
                                            " InheritCount = 1 Inherited priority = 100\n")))
        << shortForm;
    EXPECT_EQ(lineOf(shortForm, "tDumpPlain"), "") << shortForm;

    std::string verbose = consoletest::body(consoletest::run({"dumpThreadPriorities", "verbose"}).output);
    // Without an inheritance the line ends after the time; the InheritCount part seen above must
    // be absent.
    EXPECT_TRUE(std::regex_match(lineOf(verbose, "tDumpPlain"),
                                 std::regex(" Thread \\(0x[0-9a-f]{8}\\) 'tDumpPlain' Base priority = 130 Inherited "
                                            "priority = 0 Code path priority = 0 Total onproc time = [0-9][^ ]*\n")))
        << verbose;
    EXPECT_NE(lineOf(verbose, "tDumpHolder"), "");
    vxworks_task_priority_disinherit(holder.Tid());
}

TEST(ThreadPriorities, TheDiagnosticsListEveryThread)
{
    ParkedThread plain("tDiagsPlain", 130);
    ASSERT_NE(diagtest::registered("ThreadPriority"), nullptr);
    EXPECT_EQ(diagtest::registered("ThreadPriority")->SafetyRating(), 105u);
    const std::string report = diagtest::dump("ThreadPriority");
    size_t body = report.find("These are the diags for the ThreadPriority tracker:\nThread base priorities:\n");
    size_t end = report.find("Thread priority dump complete:\n\n");
    // These have to stop the test, because substr below throws when body was not found. Cutting
    // out the part between the two marks keeps a mention of the thread elsewhere in the report
    // from counting.
    ASSERT_NE(body, std::string::npos) << report;
    ASSERT_NE(end, std::string::npos) << report;
    // The full form: a thread without an inheritance is listed too.
    EXPECT_NE(lineOf(report.substr(body, end - body), "tDiagsPlain"), "") << report;
}

TEST(ThreadPriorities, AThreadThatEndedIsListedAsInvalid)
{
    int ended = 0;
    runOnThread("tEnded", 140, [&] { ended = vx::taskIdSelf(); });
    // The id has to stop being valid first. The record stays in the table after the thread ends,
    // with its base of 140, and only the name is replaced in the dump.
    ASSERT_TRUE(threadtest::eventually([&] { return vx::taskIdVerify(ended) != OK; }));
    std::ostringstream out;
    table().Dump(out, true);
    char id[16];
    snprintf(id, sizeof id, "0x%08x", ended);
    EXPECT_NE(out.str().find(std::string(" Thread (") + id +
                             ") 'INVALID THREAD' Base priority = 140 Inherited priority = 0 Code path priority = 0\n"),
              std::string::npos)
        << out.str();
}

class ThreadPrioritiesDeathTest : public DeathTestFixture {};

TEST_F(ThreadPrioritiesDeathTest, BrokenRulesAreAssertionFailures)
{
    // Each statement runs in a child process, and the match is made against what that child writes
    // to stderr, hence the redirection of stdout first. Nothing done in there changes the table of
    // this process.
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            runOnThread("tNoSection", 150, [] {
                // No section was started, so the record holds 0 and there is nothing to end.
                int priority = 0;
                vxworks_code_path_priority_end(&priority);
            });
        },
        "Assertion failed: curCodePathPriority \\(0\\) asserted to be  != 0 \\(0\\)");
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            runOnThread("tZeroSection", 150, [] {
                // A section at 0 could not be told from no section, so the start call demands a
                // priority above 0.
                int priority = 0;
                vxworks_code_path_priority_start(&priority);
            });
        },
        "Assertion failed: \\*priority \\(0\\) asserted to be  > 0 \\(0\\)");
    // Taking back what was never lent would carry the count below 0.
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            ParkedThread thread("tNoLender", 150);
            vxworks_task_priority_disinherit(thread.Tid());
        },
        "threadRecord->second.inheritCount \\(0\\) asserted to be  > 0");
}

TEST_F(ThreadPrioritiesDeathTest, AThreadWithoutARecordIsReported)
{
    // The same id appears in two forms: 7ffffff0 in the report and 2147483632, its decimal value,
    // in the assertion. The thread list is printed between them, before the process ends.
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            table().GetThreadPriority(0x7ffffff0);
        },
        "GetThreadPriority\\(\\) taskId=7ffffff0 size=[0-9a-f]+ max_size=[0-9a-f]+\n(.|\n)*Thread base "
        "priorities:(.|\n)*Assertion failed: taskId \\(2147483632\\) asserted to be  != taskId \\(2147483632\\)");
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            table().SetCodePathPriority(0x7ffffff0, 100);
        },
        "SetCodePathPriority: taskId=0x7ffffff0, size=[0-9]+, max_size=[0-9]+\n");
}

unsigned timebaseCalls() { return kernelstandin::timebaseCalls.load(); }

TEST(PeriodicDeprioritizer, LooksAtTheClockOnlyEverySoManyCalls)
{
    runOnThread("tDeprio", 150, [] {
        // The second argument is the largest 63-bit number, a time that cannot have passed, so the
        // clock is read but the thread never steps aside.
        PeriodicDeprioritizer rarely(250, ~0ull >> 1, 150, 2);
        // Taken after the construction, so a reading made by the constructor does not count.
        const unsigned before = timebaseCalls();
        for (int i = 0; i < 249; ++i) {
            rarely();
        }
        EXPECT_EQ(timebaseCalls(), before);
        rarely();
        EXPECT_EQ(timebaseCalls(), before + 1) << "the 250th call reads the clock";
        // The count starts again with each look at the clock.
        EXPECT_EQ(rarely.callCount, 0u);
        EXPECT_EQ(osPriority(0), 150);
    });
}

// The dispatcher's worker rotation above the base, as the test stands it
// in: the calls it gets.
std::vector<std::string> rotationCalls;

TEST(PeriodicDeprioritizer, StepsBehindTheOtherWorkersOfItsCore)
{
    // The list is global and would otherwise still hold the calls of an earlier run when the test
    // is repeated.
    rotationCalls.clear();
    basetest::HooksScope rotation([](BaseHooks& hooks) {
        hooks.joinWorkerRotation = [](unsigned long core, int priority, long timeSlice) {
            rotationCalls.push_back("join " + std::to_string(core) + " " + std::to_string(priority) + " " +
                                    std::to_string(timeSlice));
        };
        hooks.leaveWorkerRotation = [](unsigned long core, int priority) {
            rotationCalls.push_back("leave " + std::to_string(core) + " " + std::to_string(priority));
        };
    });
    std::string core;
    runOnThread("tDeprio", 150, [&core] {
        // The core is known only on the worker thread, so it is noted there and the expected calls
        // are put together afterwards.
        core = std::to_string(IdleMonitor::GetInstance()->GetCallingCoreId());
        // A check on every call and a required time of 0 make the first call step aside. The 170
        // and the 2 must come out again as priority and time slice of the join.
        PeriodicDeprioritizer always(1, 0, 170, 2);
        const UINT64 constructedAt = always.lastDeprioritizeTime;
        always();
        EXPECT_GT(always.lastDeprioritizeTime, constructedAt);
    });
    // One join followed by one leave, for the same core and priority; a missing leave would keep
    // the thread in the rotation.
    const std::vector<std::string> expected = {"join " + core + " 170 2", "leave " + core + " 170"};
    EXPECT_EQ(rotationCalls, expected);
}

// The object is never called here: constructing it is enough to fail.
TEST_F(ThreadPrioritiesDeathTest, ADeprioritizerThatNeverChecksIsRefused)
{
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            PeriodicDeprioritizer never(0, 1, 150, 2);
        },
        "Assertion failed: callsBetweenTimeChecks \\(0\\) asserted to be  != 0 \\(0\\)");
}

} // namespace
