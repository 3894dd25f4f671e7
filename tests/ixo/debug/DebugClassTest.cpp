#include "ixo/debug/DebugClass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/Semaphores.h"
#include "ixo/foundation/ThreadPriority.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"
#include "tests/support/ChildProcess.h"

namespace {

using childtest::inChild;
using childtest::occurrences;
using childtest::Outcome;

std::atomic<bool> stopSpinning{false};
std::atomic<int> spins[4];

// Busy without calling into the platform, so that a halt may stop it anywhere.
int spin(_Vx_usr_arg_t index)
{
    while (!stopSpinning) {
        spins[index]++;
    }
    return 0;
}

void waitForSpins(int index)
{
    while (spins[index] == 0) {
        vx::taskDelay(0);
    }
}

// Returns once the spinner runs, and so is listed: the create hook runs on
// the new task, before its entry.
TASK_ID spawnSpinner(const char* name, int index)
{
    TASK_ID tid = vx::taskSpawn(name, 100, 0, 64 * 1024, reinterpret_cast<FUNCPTR>(spin), index);
    waitForSpins(index);
    return tid;
}

int returnAtOnce() { return 0; }

std::string haltLine(bool self, TASK_ID tid, int cpu, int affinity, const char* name)
{
    char line[160];
    snprintf(line, sizeof line, "%sSuspending task 0x%8.8lx, CPU=%2d, affin=%2d, (%s)\n", self ? "NOT " : "",
             static_cast<unsigned long>(tid), cpu, affinity, name);
    return line;
}

std::vector<std::string> sortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

void printLastErrorRecord()
{
    vx::EDR_ERROR_RECORD records[vx::EDR_LOG_CAPACITY];
    int n = vx::edrErrorLogGet(records, vx::EDR_LOG_CAPACITY);
    const vx::EDR_ERROR_RECORD& r = records[n - 1];
    printf("record kind 0x%x, registers %s, message <%s>\n", static_cast<unsigned>(r.kind),
           r.hasRegs ? "saved" : "none", r.msg);
}

TEST(DebugClass, HaltSuspendsEveryListedThreadButTheCaller)
{
    Outcome child = inChild([] {
        DebugClass::GetInstance()->Initialize();
        // Spawned before the caller binds itself: a new task takes its creator's cores.
        TASK_ID first = spawnSpinner("tSpinFirst", 0);
        vx::taskCpuAffinitySet(vx::taskIdSelf(), 1u << 1);
        TASK_ID bound = spawnSpinner("tSpinBound", 1);
        vx::taskCpuAffinitySet(bound, 1u << 2);
        // A task that has ended leaves the list.
        TASK_ID gone = vx::taskSpawn("tGone", 100, 0, 64 * 1024, reinterpret_cast<FUNCPTR>(returnAtOnce));
        while (vx::taskIdVerify(gone) == OK) {
            vx::taskDelay(1);
        }

        // The request threads that Initialize starts are listed too, each on its core.
        printf("expected:\n%s%s%s%s%s", haltLine(true, vx::taskIdSelf(), 1, 2, vx::taskName(0)).c_str(),
               haltLine(false, vx::taskNameToId("tDebug1"), 1, 2, "tDebug1").c_str(),
               haltLine(false, vx::taskNameToId("tDebug2"), 2, 4, "tDebug2").c_str(),
               haltLine(false, first, 0, 0, "tSpinFirst").c_str(), haltLine(false, bound, 2, 4, "tSpinBound").c_str());
        printf("halt:\n");
        DebugClass::GetInstance()->HaltAllTasks(1);
        printf("end of halt\n");
        int before[2] = {spins[0], spins[1]};
        vx::taskDelay(6);
        printf("suspended %d %d, still %d %d\n", vx::taskIsSuspended(first), vx::taskIsSuspended(bound),
               before[0] == spins[0], before[1] == spins[1]);
        printLastErrorRecord();
        printf("gone 0x%8.8lx\n", static_cast<unsigned long>(gone));
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    const std::string& out = child.output;
    size_t expected = out.find("expected:\n");
    size_t halt = out.find("halt:\n");
    size_t end = out.find("end of halt\n");
    ASSERT_TRUE(expected != std::string::npos && halt != std::string::npos && end != std::string::npos) << out;
    // The list's order is the order in which the threads first ran.
    EXPECT_EQ(sortedLines(out.substr(halt + 6, end - halt - 6)),
              sortedLines(out.substr(expected + 10, halt - expected - 10)))
        << out;
    EXPECT_NE(out.find("suspended 1 1, still 1 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("record kind 0x104, registers saved, message <Halting all tasks>\n"), std::string::npos) << out;
    std::smatch gone;
    ASSERT_TRUE(std::regex_search(out, gone, std::regex("gone (0x[0-9a-f]{8})\n")));
    EXPECT_EQ(occurrences(out, "task " + gone[1].str()), 0u) << out;
}

TEST(DebugClass, QuietHaltPrintsNothingButStillSuspendsAndRecords)
{
    Outcome child = inChild([] {
        DebugClass::GetInstance()->Initialize();
        TASK_ID spinner = spawnSpinner("tSpinQuiet", 0);
        printf("halt:\n");
        DebugClass::GetInstance()->HaltAllTasks(0);
        printf("end of halt\nsuspended %d\n", vx::taskIsSuspended(spinner));
        printLastErrorRecord();
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_NE(child.output.find("halt:\nend of halt\nsuspended 1\n"
                                "record kind 0x104, registers saved, message <Halting all tasks>\n"),
              std::string::npos)
        << child.output;
}

SEM_ID blocker = nullptr;
std::atomic<int> started{0};

int waitForever()
{
    started++;
    EXPECT_EQ(vx::semTake(blocker, WAIT_FOREVER), OK);
    return 0;
}

TEST(DebugClass, HaltOfAFullRecordSaysSoAndSuspendsEveryThread)
{
    Outcome child = inChild([] {
        DebugClass::GetInstance()->Initialize();
        blocker = vx::semBCreate(0, vx::SEM_EMPTY);
        // With the caller, exactly as many threads as the record holds.
        std::vector<TASK_ID> tasks;
        for (int i = 1; i < DebugClass::kHaltRecordSize; ++i) {
            tasks.push_back(vx::taskSpawn("tBlocked", 100, 0, 64 * 1024, reinterpret_cast<FUNCPTR>(waitForever)));
        }
        while (started < static_cast<int>(tasks.size())) {
            vx::taskDelay(1);
        }
        DebugClass::GetInstance()->HaltAllTasks(0);
        int suspended = 0;
        for (TASK_ID tid : tasks) {
            suspended += vx::taskIsSuspended(tid) ? 1 : 0;
        }
        printf("suspended %d of %zu\n", suspended, tasks.size());
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(occurrences(child.output, "UNABLE TO RECORD ALL THREAD INFO"), 1u) << child.output;
    EXPECT_NE(child.output.find("suspended 249 of 249\n"), std::string::npos) << child.output;
}

int holdTheListLock()
{
    GetProtectionLock().Lock();
    return waitForever();
}

TEST(DebugClass, HaltGoesOnWhileAnotherThreadHoldsTheListsLock)
{
    Outcome child = inChild(
        [] {
            DebugClass::GetInstance()->Initialize();
            blocker = vx::semBCreate(0, vx::SEM_EMPTY);
            TASK_ID holder =
                vx::taskSpawn("tListHolder", 100, 0, 64 * 1024, reinterpret_cast<FUNCPTR>(holdTheListLock));
            while (started == 0) {
                vx::taskDelay(1);
            }
            DebugClass::GetInstance()->HaltAllTasks(1);
            printf("holder suspended %d\n", vx::taskIsSuspended(holder));
            return 0;
        },
        std::chrono::seconds(10));
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_TRUE(
        std::regex_search(child.output, std::regex(R"(\nSuspending task 0x[0-9a-f]{8}, [^\n]*\(tListHolder\)\n)")))
        << child.output;
    EXPECT_NE(child.output.find("holder suspended 1\n"), std::string::npos) << child.output;
}

TEST(DebugClass, ListsTheThreadsThatAreReadyToRunWithTheirBasePriorities)
{
    Outcome child = inChild([] {
        DebugClass::GetInstance()->Initialize();
        // Made by the thread layer at 120, then lent 90 by a waiter.
        int ready = 0;
        EXPECT_EQ(vxworks_thread_create(&ready, "tSpinReady", reinterpret_cast<FUNCPTR>(spin), 0, 120), 0);
        waitForSpins(0);
        vxworks_task_priority_inherit(ready, 90);
        TASK_ID stopped = spawnSpinner("tSpinStopped", 1);
        vx::taskSuspend(stopped);
        DebugClass::GetInstance()->ListRunningTasks();
        printf("stopped 0x%8.8lx\n", static_cast<unsigned long>(stopped));
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    const std::string& out = child.output;
    EXPECT_NE(out.find("Listing all tasks which are ready to run\n"), std::string::npos) << out;
    std::regex ready(R"(Task 0x[0-9a-f]{8} \(tSpinReady\) is ready to run at priority 90 )"
                     R"(\(base priority was 120\)\n)");
    EXPECT_TRUE(std::regex_search(out, ready)) << out;
    // A thread the thread layer did not make shows its current priority as its base.
    std::smatch host;
    ASSERT_TRUE(std::regex_search(out, host,
                                  std::regex(R"(Task 0x[0-9a-f]{8} \(tHost\d+\) is ready to run at priority (\d+) )"
                                             R"(\(base priority was (\d+)\)\n)")))
        << out;
    EXPECT_EQ(host[1], host[2]) << out;
    EXPECT_EQ(out.find("(tSpinStopped)"), std::string::npos) << out;
}

} // namespace
