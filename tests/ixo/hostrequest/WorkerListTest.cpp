#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ixo/foundation/ThreadPriority.h"
#include "ixo/hostrequest/Dispatcher.h"
#include "platform/vx/semLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/DataBufferPools.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/DiagnosticRegistry.h"
#include "tests/support/ThreadRunner.h"

namespace {

using List = Dispatcher::PerCpuWorkerList;

constexpr unsigned long kCpu = 2;
constexpr int kStartPriority = 100;
constexpr int kWaitPriority = 113;
constexpr long kNeverAges = 1L << 30;
constexpr long kAgesAtOnce = 0;

// A thread that joins the list, stays busy until told to leave, and then
// leaves it at the code-path priority.
class Worker {
public:
    Worker(List& list, const char* name, int defaultPriority, long ticksBeforeAging)
        : mList(list), mLeave(vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY)),
          mRunner(std::make_unique<threadtest::Runner>(name, kStartPriority, [this, defaultPriority, ticksBeforeAging] {
              mList.AddToWorkerList(kCpu, defaultPriority, ticksBeforeAging);
              mStateWhileListed = Dispatcher::GetCallerWorkerState();
              mJoinTick = static_cast<int>(vx::tickGet());
              mJoined = true;
              (void)vx::semTake(mLeave, WAIT_FOREVER);
              mList.RemoveFromWorkerList(kCpu, kWaitPriority);
              int priority = 0;
              (void)vxworks_task_priority_raw_get(0, &priority);
              mPriorityAfter = priority;
              mStateAfter = Dispatcher::GetCallerWorkerState();
          }))
    {
        EXPECT_TRUE(threadtest::eventually([this] { return mJoined.load(); }));
    }
    ~Worker()
    {
        Leave();
        vx::semDelete(mLeave);
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void Leave()
    {
        if (mRunner) {
            (void)vx::semGive(mLeave);
            mRunner.reset();
        }
    }
    int JoinTick() const { return mJoinTick; }

    std::atomic<Dispatcher::WorkerState> mStateWhileListed{Dispatcher::WorkerIdle};
    std::atomic<Dispatcher::WorkerState> mStateAfter{Dispatcher::WorkerActive};
    std::atomic<int> mPriorityAfter{0};

private:
    List& mList;
    SEM_ID mLeave;
    std::atomic<bool> mJoined{false};
    std::atomic<int> mJoinTick{0};
    std::unique_ptr<threadtest::Runner> mRunner;
};

using Listing = std::vector<std::pair<std::string, int>>;

// The core's workers from the most urgent to the least, each with the
// priority the list set; a task that does not run at that priority fails.
Listing listed(List& list)
{
    std::ostringstream out;
    threadtest::runOnThread("tWlShow", kStartPriority, [&] { list.DisplayPerCoreWorkerList(out, kCpu); });
    static const std::regex line(R"(Thread '([^']*)' \([0-9a-f]+\) has priority (\d+) \(last set to (\d+)\))");
    Listing workers;
    const std::string text = out.str();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
        EXPECT_EQ((*it)[2], (*it)[3]) << "task " << (*it)[1] << " runs at another priority";
        workers.emplace_back((*it)[1], std::stoi((*it)[3]));
    }
    return workers;
}

// The list's nodes come from the process's slab pools.
class WorkerList : public ::testing::Test {
protected:
    static void SetUpTestSuite() { databufferpools::makeProcessPools(); }

    List mList{*Dispatcher::GetInstance()};
};

// Workers of one class take turns in arrival order, one priority apart,
// and show as active while listed and idle after leaving.
TEST_F(WorkerList, WorkersOfOneClassRankInArrivalOrder)
{
    Worker a(mList, "tWlA", 120, 16);
    Worker b(mList, "tWlB", 120, 16);
    Worker c(mList, "tWlC", 120, 16);
    EXPECT_EQ(listed(mList), (Listing{{"tWlA", 120}, {"tWlB", 121}, {"tWlC", 122}}));
    EXPECT_EQ(a.mStateWhileListed, Dispatcher::WorkerActive);
    c.Leave();
    EXPECT_EQ(c.mStateAfter, Dispatcher::WorkerIdle);
    EXPECT_EQ(c.mPriorityAfter, kWaitPriority);
}

// A more urgent class overtakes busy workers that have not aged, and
// queues behind them once they have.
TEST_F(WorkerList, AReaderOvertakesWritersUntilTheyAge)
{
    {
        Worker w1(mList, "tWlW1", 120, 16);
        Worker w2(mList, "tWlW2", 120, 16);
        Worker reader(mList, "tWlR", 118, 2);
        EXPECT_EQ(listed(mList), (Listing{{"tWlR", 118}, {"tWlW1", 120}, {"tWlW2", 121}}));
    }
    Worker w1(mList, "tWlW1", 120, 16);
    Worker w2(mList, "tWlW2", 120, 16);
    ASSERT_TRUE(threadtest::eventually([&] { return static_cast<int>(vx::tickGet()) >= w2.JoinTick() + 16; }));
    Worker reader(mList, "tWlR", 118, 2);
    EXPECT_EQ(listed(mList), (Listing{{"tWlW1", 120}, {"tWlW2", 121}, {"tWlR", 122}}));
}

// A worker that overtakes takes the free priority next to the one it
// passes, not its class priority.
TEST_F(WorkerList, AnOvertakerTakesTheGapBehindTheWorkerItPasses)
{
    Worker a(mList, "tWlA", 120, kNeverAges);
    Worker c(mList, "tWlC", 120, kNeverAges);
    Worker slow(mList, "tWlS", 150, kNeverAges);
    Worker d(mList, "tWlD", 120, kNeverAges);
    EXPECT_EQ(listed(mList), (Listing{{"tWlA", 120}, {"tWlC", 121}, {"tWlD", 122}, {"tWlS", 150}}));
}

// Reaching the top of the band makes the band dense again from the oldest
// worker up.
TEST_F(WorkerList, ReachingTheTopOfTheBandCompressesTheList)
{
    Worker a(mList, "tWlA", 120, kNeverAges);
    Worker b(mList, "tWlB", 120, kNeverAges);
    Worker c(mList, "tWlC", 120, kNeverAges);
    b.Leave();
    Worker d(mList, "tWlD", 191, kAgesAtOnce);
    Worker e(mList, "tWlE", 120, kNeverAges);
    EXPECT_EQ(listed(mList), (Listing{{"tWlA", 120}, {"tWlC", 121}, {"tWlD", 191}, {"tWlE", 192}}));
}

// The oldest remaining worker runs at its class priority; one that leaves
// and rejoins queues behind those still busy.
TEST_F(WorkerList, TheOldestDropsToItsClassAndARejoinerQueuesBehind)
{
    auto a = std::make_unique<Worker>(mList, "tWlA", 120, 16);
    Worker b(mList, "tWlB", 120, 16);
    a.reset();
    EXPECT_EQ(listed(mList), (Listing{{"tWlB", 120}}));
    Worker again(mList, "tWlA", 120, 16);
    EXPECT_EQ(listed(mList), (Listing{{"tWlB", 120}, {"tWlA", 121}}));
}

using WorkerListDeath = DeathTestFixture;

TEST_F(WorkerListDeath, LeavingWithoutJoiningIsFatal)
{
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            databufferpools::makeProcessPools();
            List list(*Dispatcher::GetInstance());
            list.RemoveFromWorkerList(kCpu, kWaitPriority);
        },
        "DispatcherPerLun.cpp: Dispatcher::RemoveFromWorkerList - FATAL: Failed to find the current thread in "
        "the worker list");
}

// The console shows every core of the dispatcher's own lists, with the
// state of each listed worker.
TEST_F(WorkerList, DisplayWorkersListsEveryCoreAndItsWorkers)
{
    Worker busy(Dispatcher::GetInstance()->mWorkerList, "tWlShown", 118, 2);
    consoletest::Run run;
    threadtest::runOnThread("tWlShow", kStartPriority, [&] { run = consoletest::run({"displayWorkers"}); });
    EXPECT_EQ(run.result, 0);
    EXPECT_NE(run.output.find("writebackOrderer nextEnterIndex = 1\nwritebackOrderer nextLeaveIndex = 1\n"
                              "readaheadOrderer nextEnterIndex = 1\nreadaheadOrderer nextLeaveIndex = 1\n"),
              std::string::npos);
    for (int cpu = 0; cpu < 4; ++cpu) {
        EXPECT_NE(run.output.find("Active Worker Thread Priorities (core " + std::to_string(cpu) + "):\n" +
                                  std::string(41, '=') + "\n"),
                  std::string::npos);
    }
    EXPECT_TRUE(
        std::regex_search(run.output, std::regex("Active Worker Thread Priorities \\(core 2\\):\n=+\n"
                                                 "Thread 'tWlShown' \\([0-9a-f]+\\) has priority 118 \\(last set to "
                                                 "118\\), default priority 118, start tick \\d+, ticks before aging 2, "
                                                 "worker state 'active', and order instance index 0\n={32}\n")))
        << run.output;
}

// The dispatcher's diagnostics show the same lists.
TEST_F(WorkerList, TheDispatcherDiagnosticsShowTheWorkerLists)
{
    Dispatcher::GetInstance();
    std::string diags;
    threadtest::runOnThread("tWlShow", kStartPriority, [&] { diags = diagtest::dump("Dispatcher"); });
    EXPECT_EQ(diags.rfind("These are the diags for the Dispatcher\nwritebackOrderer nextEnterIndex = 1\n", 0), 0u)
        << diags;
    EXPECT_NE(diags.find("Active Worker Thread Priorities (core 3):"), std::string::npos) << diags;
}

TEST_F(WorkerList, ThreadActivityCountsOutOfTwelve)
{
    const consoletest::Run run = consoletest::run({"threadActivity"});
    EXPECT_EQ(run.result, 0);
    EXPECT_NE(run.output.find("Thread Activity:\n================\n\nActive Reader threads = 0 / 12\n"
                              "Active Writer threads = 0 / 12\n"),
              std::string::npos)
        << run.output;
}

} // namespace
