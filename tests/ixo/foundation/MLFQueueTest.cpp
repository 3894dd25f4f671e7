/*
 * Exercises a multilevel feedback queue: task groups begin on the top level, sink as they use up
 * processor time and are lifted back by a periodic boost. Many tests feed time in by hand through
 * addTime(), which makes the level changes exact. Others use real threads, which join a group,
 * start, account in schedule(), stop and leave, in that order. Queues and groups are built, used
 * and deleted on named threads, a group before its queue. The last test breaks the preconditions
 * one at a time and matches the assertion text.
 */
#include "ixo/foundation/MLFQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/memory/BasePools.h"
#include "platform/vx/tickLib.h"
#include "tests/support/BaseHooksStandIn.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/DiagnosticRegistry.h"
#include "tests/support/LockTestThreads.h"

namespace {

using locktest::osPriority;
using testconsole::linesOf;
using threadtest::eventually;
using threadtest::Runner;
using threadtest::runOnThread;

// Board time runs this much faster while a test waits for a boost period.
constexpr double kFastClock = 200;

// Gives timebase ticks, the unit of getTimebase() and of the allotments, so results can be added
// to or compared with either.
UINT64 ms(UINT64 milliseconds) { return milliseconds * 1000 * timebase_us(); }

// Queue operations take the queue lock through a code-path priority: they
// run on threads of the process's own making.
class MLFQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitializeBasePools();
        basetest::useRegisterDevice();
        enableOnProcTime();
    }
    // Puts the clock back to normal speed however the test ended, so that a sped-up clock does not
    // carry over into the next test.
    void TearDown() override { vx::clockScaleSet(1); }

    // Bodies capture locals by reference and callers use the results straight afterwards, so the
    // tests count on the body having finished on return. The thread name shows up again in the
    // expected warning prefix and in the performance report.
    static void onThread(std::function<void()> body) { runOnThread("tMlfq", 100, std::move(body)); }
    // Level 0 is the top; the index grows as a group sinks.
    static UINT32 levelOf(const MLFQueue::TaskGroup& group) { return group.curPriQueue->getIndex(); }
    // Waits out one boost period of board time, sped up.
    static void waitBoostPeriod()
    {
        vx::clockScaleSet(kFastClock);
        // One second's worth of clock ticks plus one, so the delay cannot fall short of the
        // period. At 200 times the speed this costs about 5 ms of real time.
        vx::taskDelay(vx::sysClkRateGet() + 1);
        vx::clockScaleSet(1);
    }
    // Sinks the group by `levels` levels through accountings of a level's allotment.
    static void sink(MLFQueue::TaskGroup& group, UINT32 levels)
    {
        // The allotment is read afresh on each pass because it differs from level to level. One
        // large accounting would not do instead, since a single call moves a group down by one
        // level at most.
        for (UINT32 i = 0; i < levels; ++i) {
            group.addTime("tSink", 0, group.curPriQueue->allotmentTicks, getTimebase());
        }
    }
};

TEST_F(MLFQueueTest, LevelsSpreadPrioritiesAndAllotmentsBetweenTopAndBottom)
{
    onThread([] {
        MLFQueue queue(24, 117, 202, false, "qLevels");
        // Level i gets 117 + 85 * i / 24, rounded down: level 1 is 117 + 3 = 120 and level 2 is
        // 117 + 7 = 124. The last level is set to the bottom priority itself; the formula would
        // give 198 there, not 202.
        const std::vector<int> expected = {117, 120, 124, 127, 131, 134, 138, 141, 145, 148, 152, 155,
                                           159, 163, 166, 170, 173, 177, 180, 184, 187, 191, 194, 202};
        std::vector<int> priorities;
        std::vector<UINT64> allotments;
        for (const MLFQueue::PriQueue& level : queue.queues) {
            EXPECT_EQ(level.getIndex(), priorities.size());
            priorities.push_back(level.getPriority());
            allotments.push_back(level.allotmentTicks);
        }
        EXPECT_EQ(priorities, expected);
        ASSERT_EQ(allotments.size(), 24u);
        // Stops before the last level, which gets the full 100 ms. The formula would give it 1 +
        // 99 * 23 / 24 = 95.875 ms.
        for (UINT64 i = 0; i < 23; ++i) {
            EXPECT_EQ(allotments[i], ms(1) + ms(99) * i / 24) << i;
        }
        EXPECT_EQ(allotments[2], 9250 * timebase_us()) << "9.25 ms";
        EXPECT_EQ(allotments[22], 91750 * timebase_us());
        EXPECT_EQ(allotments[23], ms(100));

        // With one level, the top and the last level are the same, and the values of the last win:
        // the bottom priority and 100 ms.
        MLFQueue single(1, 120, 130, false, "qSingle");
        ASSERT_EQ(single.queues.size(), 1u);
        EXPECT_EQ(single.queues.front()->getPriority(), 130);
        EXPECT_EQ(single.queues.front()->allotmentTicks, ms(100));

        // 120 to 130 holds 11 priorities, which makes 11 the highest count allowed; the death test
        // shows 12 being refused.
        MLFQueue full(11, 120, 130, false, "qFull");
        EXPECT_EQ(full.queues.size(), 11u) << "one level per priority is accepted";
    });
}

TEST_F(MLFQueueTest, AGroupSinksOneLevelPerUsedUpAllotmentAndStaysOnTheLast)
{
    onThread([] {
        // Three levels have allotments of 1 ms, 1 + 99 / 3 = 34 ms and 100 ms.
        MLFQueue queue(3, 110, 130, false, "qSink");
        MLFQueue::TaskGroup group(queue, "gSink");
        const UINT64 top = queue.queues.front()->allotmentTicks;
        // One tick short of the allotment leaves the group where it is; the single tick accounted
        // next completes it.
        group.addTime("tSink", 0, top - 1, getTimebase());
        EXPECT_EQ(levelOf(group), 0u);
        EXPECT_EQ(group.onprocSinceMove, top - 1);
        group.addTime("tSink", 0, 1, getTimebase());
        EXPECT_EQ(levelOf(group), 1u) << "exactly the allotment moves the group";
        EXPECT_EQ(group.onprocSinceMove, 0u);

        MLFQueue::TaskGroup greedy(queue, "gGreedy");
        // 50 ms is more than the first two allotments together (1 + 34), so a second level would
        // be lost here if the excess carried over.
        greedy.addTime("tGreedy", 0, ms(50), getTimebase());
        EXPECT_EQ(levelOf(greedy), 1u) << "one level per accounting";
        EXPECT_EQ(greedy.onprocSinceMove, 0u) << "time beyond the allotment is dropped";
        sink(greedy, 1);
        EXPECT_EQ(levelOf(greedy), 2u);
        // Twice the last level's allotment: with no lower level to go to, the group stays and its
        // count is not reset.
        greedy.addTime("tGreedy", 0, ms(200), getTimebase());
        EXPECT_EQ(levelOf(greedy), 2u);
        EXPECT_EQ(greedy.onprocSinceMove, ms(200)) << "the last level keeps counting";
        EXPECT_EQ(greedy.movedDownFrom.mSamples, 2u);
        MLFQueue::Level second = queue.queues.begin();
        ++second;
        // Totals keep all the time accounted, including what was dropped on a move: 50 + 34 + 200
        // = 284 ms.
        EXPECT_EQ(greedy.totalOnprocTicks, ms(50) + second->allotmentTicks + ms(200));
        EXPECT_EQ(queue.totalOnprocTicks, group.totalOnprocTicks + greedy.totalOnprocTicks);
    });
}

TEST_F(MLFQueueTest, StartedThreadsRunAtTheirGroupsLevelAndGetTheirOwnPriorityBack)
{
    // Plain pointers, because the queue and group are built on one thread, used by two others and
    // deleted on a fourth.
    MLFQueue* queue = nullptr;
    MLFQueue::TaskGroup* group = nullptr;
    onThread([&] {
        queue = new MLFQueue(3, 110, 130, false, "qRun");
        group = new MLFQueue::TaskGroup(*queue, "gRun");
    });
    SEM_ID idleGo = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    std::atomic<bool> idleJoined{false};
    // Joins but does not start, then blocks on the empty semaphore. That keeps it a member while
    // the worker moves the group, to show that a move leaves its priority of 105 alone.
    Runner idle("tIdleMember", 105, [&] {
        group->join();
        idleJoined = true;
        EXPECT_EQ(vx::semTake(idleGo, WAIT_FOREVER), OK);
        group->leave();
    });
    // The idle thread has to be a member before the worker moves the group, or the check on its
    // priority would prove nothing.
    ASSERT_TRUE(eventually([&] { return idleJoined.load(); }));
    runOnThread("tWorker", 100, [&] {
        group->join();
        EXPECT_FALSE(group->callerStarted());
        EXPECT_TRUE(group->callerInGroup());
        queue->start();
        EXPECT_TRUE(group->callerStarted());
        EXPECT_EQ(osPriority(vx::taskIdSelf()), 110);
        EXPECT_EQ(group->numStartedThreads, 1u);
        // Burns processor time rather than sleeping, since that is what the allotment is charged
        // with. The deadline of 10 s ends the loop should the processor time not advance as
        // expected.
        const UINT64 begin = getOnProcTime(0);
        const UINT64 deadline = getTimebase() + ms(10000);
        while (getOnProcTime(0) - begin < ms(2) && getTimebase() < deadline) {}
        // This accounting moves the group: 2 ms exceed the 1 ms of level 0, and level 1 of three
        // between 110 and 130 has priority 110 + 20 / 3 = 116.
        queue->schedule();
        EXPECT_EQ(levelOf(*group), 1u) << "2 ms of processor time against 1 ms";
        EXPECT_EQ(osPriority(vx::taskIdSelf()), 116) << "moved with its group";
        EXPECT_EQ(osPriority(idle.Tid()), 105) << "a joined thread that has not started keeps its priority";
        EXPECT_GE(group->totalOnprocTicks, ms(2));
        EXPECT_GE(queue->totalWallTicks, ms(2));
        queue->stop();
        EXPECT_EQ(osPriority(vx::taskIdSelf()), 100) << "its own priority, whatever the level";
        EXPECT_FALSE(group->callerStarted());
        EXPECT_EQ(group->numStartedThreads, 0u);
        group->leave();
    });
    // Lets the idle thread leave; it is joined before the group is deleted, so no member remains
    // by then.
    vx::semGive(idleGo);
    idle.Join();
    vx::semDelete(idleGo);
    onThread([&] {
        delete group;
        delete queue;
    });
}

TEST_F(MLFQueueTest, TheBoostLiftsEveryGroupOncePerPeriodFromTheLastBoost)
{
    onThread([] {
        // Groups go to levels 0, 1, 2 and 3. The deepest is sunk before the third, so the order
        // checked after the boost can come from the levels and not from the order of the calls.
        MLFQueue queue(4, 110, 140, false, "qBoost");
        MLFQueue::TaskGroup top(queue, "gTop");
        MLFQueue::TaskGroup second(queue, "gSecond");
        MLFQueue::TaskGroup third(queue, "gThird");
        MLFQueue::TaskGroup deep(queue, "gDeep");
        sink(second, 1);
        sink(deep, 3);
        sink(third, 2);
        // Leaves a few ticks on two groups: the boost has to clear the count of the one it moves
        // and keep that of the one already on top.
        third.addTime("tThird", 0, 5, getTimebase());
        top.addTime("tTop", 0, 7, getTimebase());
        queue.tick();
        EXPECT_EQ(levelOf(deep), 3u) << "less than a period since the queue was built";

        waitBoostPeriod();
        queue.tick();
        for (auto* group : {&top, &second, &third, &deep}) {
            EXPECT_EQ(levelOf(*group), 0u) << group->name;
        }
        EXPECT_EQ(top.onprocSinceMove, 7u) << "already on the top level: not moved";
        EXPECT_EQ(third.onprocSinceMove, 0u);
        std::vector<std::string> order;
        for (const MLFQueue::TaskGroup& group : queue.queues.front()->queue) {
            order.push_back(group.name);
        }
        EXPECT_EQ(order, (std::vector<std::string>{"gTop", "gSecond", "gThird", "gDeep"})) << "level by level";
        // One sample with the value 3: the boost takes a group to the top in a single move and
        // records the level it came from.
        EXPECT_EQ(deep.movedUpFrom.mSamples, 1u);
        EXPECT_EQ(deep.movedUpFrom.mMax, 3u);

        // Follows the boost directly, so the next tick falls within the new period and must leave
        // the group on level 2.
        sink(deep, 2);
        queue.tick();
        EXPECT_EQ(levelOf(deep), 2u) << "two ticks within a period boost once";

        // Ticks a third of a period apart: the third of them is a period
        // after the last boost.
        vx::clockScaleSet(kFastClock);
        // Were the period restarted by each tick, the group would still be on level 2 after the
        // loop. Adding one to the rounded-down third makes three delays exceed a full period; the
        // fourth pass is slack.
        for (int i = 0; i < 4 && levelOf(deep) != 0; ++i) {
            vx::taskDelay(vx::sysClkRateGet() / 3 + 1);
            queue.tick();
        }
        vx::clockScaleSet(1);
        EXPECT_EQ(levelOf(deep), 0u) << "frequent ticks still boost once a period";
    });
}

TEST_F(MLFQueueTest, ALongIntervalWarnsOnceAndAgainOnlyWhenLonger)
{
    onThread([] {
        MLFQueue queue(2, 110, 120, false, "qWarn");
        MLFQueue::TaskGroup group(queue, "gWarn");
        const UINT64 threshold = queue.warnThresholdTicks;
        EXPECT_EQ(threshold, ms(100));
        // Returns what a single accounting prints. The group moves as well, so calls are not
        // independent of each other.
        auto account = [&](UINT64 onproc) {
            return testconsole::consoleOf([&] { group.addTime("tLong", 0, onproc, getTimebase()); });
        };
        // One switch is on at a time, so any output can be traced to either the warning or the
        // verbose path.
        MLFQTraceWarn.SetTracing(true);
        MLFQTraceVRBL.SetTracing(false);
        EXPECT_EQ(account(threshold), "") << "not above the threshold";

        // Read before the accounting that prints it. The call above has already sunk the group to
        // the last level, so it is 120 from here on.
        const int priority = group.curPriQueue->getPriority();
        const std::string first = account(threshold + 1);
        std::ostringstream expected;
        expected << "[tMlfq] Thread tLong onproc for " << threshold + 1 << " fast ticks ("
                 << TimeDumper((threshold + 1) / timebase_us(), 2) << ") between schedules (warning threshold "
                 << threshold << " (" << TimeDumper(threshold / timebase_us(), 2) << ")) at priority " << priority
                 << "\n";
        ASSERT_EQ(linesOf(first).size(), 1u) << first;
        // Compares the end of the line, which leaves room for whatever the trace puts in front.
        // The bracketed name is the thread that accounts; tLong is the name handed to addTime().
        EXPECT_TRUE(first.ends_with(expected.str())) << first;

        EXPECT_EQ(account(threshold + 1), "") << "no longer than the last warning: verbose only";
        // Swaps the switches to see where a repeated length goes. A longer interval then prints
        // nothing, because it counts as a warning again and warnings are now off.
        MLFQTraceWarn.SetTracing(false);
        MLFQTraceVRBL.SetTracing(true);
        EXPECT_NE(account(threshold + 1), "") << "the verbose switch has it";
        EXPECT_EQ(account(threshold + 2), "") << "longer: a warning again";
        MLFQTraceWarn.SetTracing(true);
        MLFQTraceVRBL.SetTracing(false);
        // Every accounting above moved the group down one level.
        EXPECT_EQ(levelOf(group), 1u);
    });
}

TEST_F(MLFQueueTest, PausersHaltTheQueuesThreadsAtTheirNextAccounting)
{
    MLFQueue* queue = nullptr;
    MLFQueue::TaskGroup* group = nullptr;
    onThread([&] {
        // The fourth argument gives the queue its pausers; without them halt() and resume() are
        // assertion failures.
        queue = new MLFQueue(2, 110, 120, true, "qPaused");
        group = new MLFQueue::TaskGroup(*queue, "gPaused");
    });
    std::atomic<int> accountings{0};
    std::atomic<bool> finish{false};
    Runner worker("tPausedWorker", 100, [&] {
        group->join();
        queue->start();
        while (!finish) {
            // The point where a halted queue holds the worker, so the counter below stands still
            // for as long as the halt lasts.
            queue->schedule();
            ++accountings;
            vx::taskDelay(0);
        }
        queue->stop();
        group->leave();
    });
    ASSERT_TRUE(eventually([&] { return accountings > 0; }));
    runOnThread("tHalter", 100, [&] { queue->halt(); });
    // Read after halt() has returned: the test relies on the worker making no further pass from
    // then on.
    const int frozen = accountings;
    vx::taskDelay(5);
    EXPECT_EQ(accountings, frozen) << "stopped at its accounting point";
    EXPECT_EQ(queue->queuePauser.count(), 1u);
    // Must come before finish is set and the worker joined: while held in schedule() the worker
    // cannot see the flag, and Join() would not return.
    runOnThread("tResumer", 100, [&] { queue->resume(); });
    ASSERT_TRUE(eventually([&] { return accountings > frozen; }));
    finish = true;
    worker.Join();
    onThread([&] {
        delete group;
        delete queue;
    });
}

TEST_F(MLFQueueTest, TheDumpShowsLevelsGroupsAndTasksInFixedColumns)
{
    MLFQueue* queue = nullptr;
    MLFQueue::TaskGroup* group = nullptr;
    onThread([&] {
        queue = new MLFQueue(2, 110, 120, false, "qDump");
        std::ostringstream empty;
        // Puts the reset time 1000 ticks ahead of the clock; the age must then print as 0us, not
        // as a negative or huge number.
        queue->lastResetTime = static_cast<int>(tick_get_syscall()) + 1000;
        queue->Dump(empty, true);
        const std::vector<std::string> lines = linesOf(empty.str());
        // Stops here on a short dump, before the fixed line numbers below are used as indexes.
        ASSERT_GE(lines.size(), 17u) << empty.str();
        EXPECT_EQ(lines[0], "MLFQueue 'qDump':");
        EXPECT_TRUE(lines[1].ends_with(" ticks (0us ago)")) << lines[1] << ": not behind the current count";
        EXPECT_EQ(lines[2], "Total onproc time: 0 fast ticks (0us)");
        EXPECT_EQ(lines[3], "Total wall clock time: 0 fast ticks (0us)");
        EXPECT_EQ(lines[5], "Priority queues:");
        EXPECT_TRUE(lines[8].starts_with("110        ")) << lines[8];
        EXPECT_TRUE(lines[9].starts_with("120        ")) << lines[9];
        EXPECT_EQ(lines[11], "State of all task groups:");
        EXPECT_EQ(lines[12], "Task group     Cur priority   Onproc since move  Total onproc  Total wall")
            << "no pause count without pausers";
        EXPECT_EQ(lines[15], "State of all tasks:");
        EXPECT_EQ(lines.size(), 18u) << "no group and no task rows";
        // Created after the empty dump, so that the first dump shows the tables without rows and
        // the second with one group and one task.
        group = new MLFQueue::TaskGroup(*queue, "gDump");
    });
    SEM_ID go = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    std::atomic<bool> joined{false};
    Runner member("tDumpMember", 105, [&] {
        group->join();
        joined = true;
        EXPECT_EQ(vx::semTake(go, WAIT_FOREVER), OK);
        group->leave();
    });
    ASSERT_TRUE(eventually([&] { return joined.load(); }));
    std::ostringstream out;
    onThread([&] { queue->Dump(out, true); });
    const std::vector<std::string> lines = linesOf(out.str());
    // Two more lines than the empty dump. The group row lands at index 14 and pushes the task
    // table down by one, which puts the task row at 19.
    ASSERT_EQ(lines.size(), 20u) << out.str();
    EXPECT_TRUE(lines[8].ends_with("gDump ")) << "the level lists its groups";
    const std::string& groupRow = lines[14];
    EXPECT_TRUE(groupRow.starts_with("gDump          110            ")) << groupRow;
    EXPECT_TRUE(groupRow.ends_with(std::string(11, ' '))) << "one space in a field of 11";
    const std::string& taskRow = lines[19];
    // The thread joined but never started, hence N and N/A; both priority fields further right
    // show the 105 it was created with.
    EXPECT_TRUE(taskRow.starts_with("tDumpMember   gDump         N        N/A" + std::string(22, ' '))) << taskRow;
    // Columns are cut out by position: 16 characters from 90, 15 from 106 and the rest from 121. A
    // change of any width to their left shifts them all.
    EXPECT_EQ(taskRow.substr(90, 16), "N/A" + std::string(13, ' ')) << taskRow;
    EXPECT_EQ(taskRow.substr(106, 15), "105" + std::string(12, ' ')) << taskRow;
    EXPECT_EQ(taskRow.substr(121), "105" + std::string(9, ' ')) << taskRow;

    vx::semGive(go);
    member.Join();
    vx::semDelete(go);
    onThread([&] {
        delete group;
        delete queue;
    });
}

TEST_F(MLFQueueTest, WithPausersTheGroupTableShowsThePauseCount)
{
    onThread([] {
        MLFQueue queue(1, 110, 110, true, "qPauseCount");
        MLFQueue::TaskGroup group(queue, "gCounted");
        // Halts the one group directly, not through the queue, so that its row has a pause count
        // of 1. It is resumed before the group goes out of scope.
        group.groupPauser.halt();
        std::ostringstream out;
        queue.Dump(out, false);
        const std::string text = out.str();
        EXPECT_NE(text.find("Total wall    Pause count\n"), std::string::npos) << text;
        EXPECT_NE(text.find("==========    ===========\n"), std::string::npos) << text;
        EXPECT_NE(text.find("1          \n"), std::string::npos) << text;
        group.groupPauser.resume();
    });
}

TEST_F(MLFQueueTest, PerfInfoReportsMovesAndIntervalsAndClearsSilently)
{
    onThread([] {
        MLFQueue queue(3, 110, 130, false, "qPerf");
        MLFQueue::TaskGroup group(queue, "gPerf");
        group.join();
        queue.start();
        queue.schedule();
        // Two moves down are all that three levels allow without a boost. The count of 2 therefore
        // holds even if schedule() has already moved the group: one pass of the loop then finds it
        // on the last level.
        sink(group, 2);
        queue.stop();
        std::ostringstream report;
        queue.PerfInfo(report, true, false);
        const std::string text = report.str();
        EXPECT_NE(text.find("Task group 'gPerf' perf info:\nIndexes of queues from which we've been moved up:\n"
                            "(no samples)\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Indexes of queues from which we've been moved down:\n Samples=       2"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Task 'tMlfq' perf info:\nOnproc time between schedules:\n Samples=       3"),
                  std::string::npos)
            << text;

        std::ostringstream cleared;
        // The two flags choose printing and clearing separately; here the figures are cleared and
        // nothing is written.
        queue.PerfInfo(cleared, false, true);
        EXPECT_EQ(cleared.str(), "");
        EXPECT_EQ(group.movedDownFrom.mSamples, 0u);
        // An empty record keeps its minimum at the largest value, so that a later sample can be
        // lower. The move records use 64 bits for it, the task's interval record 32.
        EXPECT_EQ(group.movedDownFrom.mMin, ~0ull);
        EXPECT_EQ(group.movedDownFrom.mBucketWidth, 1u);
        // Taken while the thread is still a member, which is why leave() comes last.
        const MLFQueue::Task& task = *group.tasks.front();
        EXPECT_EQ(task.onprocBetweenSchedules.mSamples, 0u);
        EXPECT_EQ(task.onprocBetweenSchedules.mMin, 0xFFFFFFFFu);
        group.leave();
    });
}

TEST_F(MLFQueueTest, TheDiagnosticsReportCarriesEveryQueuesDump)
{
    onThread([] {
        MLFQueue queue(2, 110, 120, false, "qDiags");
        const std::string report = diagtest::dump("mlfqueue");
        const size_t header = report.find("These are the diags for all MLFQueues:\n");
        // The header has to be found first, as the next search starts from its position to show
        // that the queue's dump comes after it.
        ASSERT_NE(header, std::string::npos) << report;
        EXPECT_NE(report.find("MLFQueue 'qDiags':\n", header), std::string::npos) << report;
    });
}

// Repeats the queue fixture's setup because it derives from the death-test fixture instead, whose
// own SetUp() runs first.
class MLFQueueDeathTest : public DeathTestFixture {
protected:
    void SetUp() override
    {
        DeathTestFixture::SetUp();
        InitializeBasePools();
        basetest::useRegisterDevice();
        enableOnProcTime();
    }
};

// One misuse with the assertion text it must produce. The text is a regular expression, so
// parentheses and plus signs are escaped.
struct MisuseCase {
    const char* name;
    std::function<void()> misuse;
    const char* expected;
};

TEST_F(MLFQueueDeathTest, BrokenPreconditionsAreAssertionFailures)
{
    // The constructor rows each break one limit: at least one level, no more levels than
    // priorities, a top of 100 or more, a bottom below 255, and a top not below the bottom. For
    // example, 120 to 130 holds 11 priorities, so 12 levels fail.
    const MisuseCase cases[] = {
        {"too many levels", [] { MLFQueue queue(12, 120, 130, false, "q"); },
         "Assertion failed: static_cast<int>\\(n\\) \\(12\\) asserted to be  <= b - t \\+ 1 \\(11\\)"},
        {"no level", [] { MLFQueue queue(0, 120, 130, false, "q"); },
         "Assertion failed: n \\(0\\) asserted to be  != 0"},
        {"top too urgent", [] { MLFQueue queue(2, 99, 130, false, "q"); },
         "Assertion failed: TopAllowedPriority \\(100\\) asserted to be  <= t \\(99\\)"},
        {"bottom too low", [] { MLFQueue queue(2, 120, 255, false, "q"); },
         "Assertion failed: b \\(255\\) asserted to be  < BottomAllowedPriority \\(255\\)"},
        {"top below bottom", [] { MLFQueue queue(1, 130, 120, false, "q"); },
         "Assertion failed: t \\(130\\) asserted to be  <= b \\(120\\)"},
        {"second join",
         [] {
             MLFQueue queue(2, 110, 120, false, "q");
             MLFQueue::TaskGroup group(queue, "g");
             group.join();
             group.join();
         },
         "Assertion failed: it == tgm.end\\(\\)"},
        {"leave while started",
         [] {
             // A thread has to stop before it leaves its group; joined and started are separate
             // states, undone in reverse order.
             MLFQueue queue(2, 110, 120, false, "q");
             MLFQueue::TaskGroup group(queue, "g");
             group.join();
             queue.start();
             group.leave();
         },
         "Assertion failed: !task->started\\(\\)"},
        {"start while started",
         [] {
             // Starting twice trips on the time of the last accounting, which is still set from
             // the first start.
             MLFQueue queue(2, 110, 120, false, "q");
             MLFQueue::TaskGroup group(queue, "g");
             group.join();
             queue.start();
             queue.start();
         },
         "Assertion failed: !onprocTimeWhenLastAccounted"},
        {"start without joining",
         [] {
             MLFQueue queue(2, 110, 120, false, "q");
             queue.start();
         },
         "Assertion failed: it != threads.end\\(\\)"},
        {"second group of a name",
         [] {
             // Group names are keys within their queue, so a second group of the same name is
             // refused when it is constructed.
             MLFQueue queue(2, 110, 120, false, "q");
             MLFQueue::TaskGroup group(queue, "g");
             MLFQueue::TaskGroup again(queue, "g");
         },
         "Assertion failed: parent.task_groups_by_name.find\\(name\\) == parent.task_groups_by_name.end\\(\\)"},
        {"halt without pausers",
         [] {
             MLFQueue queue(2, 110, 120, false, "q");
             queue.halt();
         },
         "Assertion failed: usePauser"},
        {"resume without pausers",
         [] {
             MLFQueue queue(2, 110, 120, false, "q");
             queue.resume();
         },
         "Assertion failed: usePauser"},
    };
    for (const MisuseCase& c : cases) {
        // Each misuse runs in a child process, so the abort does not end the test and the next
        // case starts afresh. Both the exit status and the message must match; stdout is
        // redirected because the matcher reads stderr.
        EXPECT_EXIT(
            {
                sendStdoutToStderr();
                runOnThread("tMisuse", 100, c.misuse);
            },
            ::testing::ExitedWithCode(kAssertExitStatus), c.expected)
            << c.name;
    }
}

} // namespace
