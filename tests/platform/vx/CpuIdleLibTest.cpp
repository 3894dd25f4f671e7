// A core's idle loop: it waits while no task is ready on its core and is
// held, the time not counted, while one is; each of the platform's
// blocking waits takes its task off the core, and a task's return from one
// wakes the loop. The test's own thread stays on core 0
// and never waits in a way the platform sees, so core 2 is the tasks' alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/vx/cpuIdleLib.h"
#include "platform/vx/eventLib.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestTask.h"

namespace {

using testwait::eventually;

constexpr unsigned kCore = 2;
constexpr cpuset_t kOnCore = 1u << kCore;
constexpr UINT64 kWaitedNs = 5000000;
// Long enough for a loop that was not held to return many times.
constexpr std::chrono::milliseconds kHeldSpan{100};

TASK_ID spawnOnCore(const char* name, FUNCPTR entry, void* arg)
{
    // Bound once running: a task made ready elsewhere moves with its binding.
    TASK_ID tid = vx::taskSpawn(name, 100, 0, 64 * 1024, entry, reinterpret_cast<_Vx_usr_arg_t>(arg));
    EXPECT_NE(tid, TASK_ID_ERROR);
    EXPECT_EQ(vx::taskCpuAffinitySet(tid, kOnCore), OK);
    return tid;
}

struct IdleLoop {
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    std::atomic<unsigned> returns{0};
    // While set, the loop stays away from its wait after a return, as one
    // the host does not run would.
    std::atomic<bool> away{false};
    // The cores the loop binds itself to before its first wait, if any.
    cpuset_t bindFirst = 0;
};

int idleLoopEntry(_Vx_usr_arg_t arg)
{
    auto& loop = *reinterpret_cast<IdleLoop*>(arg);
    if (loop.bindFirst != 0) {
        EXPECT_EQ(vx::taskCpuAffinitySet(0, loop.bindFirst), OK);
    }
    while (!loop.stop) {
        EXPECT_TRUE(vx::cpuIdleWait());
        ++loop.returns;
        while (loop.away) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    loop.ended = true;
    return 0;
}

// Binds itself to the cores of `mask`, then becomes ready there as it
// returns from a wait.
int visitCore(_Vx_usr_arg_t mask)
{
    EXPECT_EQ(vx::taskCpuAffinitySet(0, static_cast<cpuset_t>(mask)), OK);
    vx::taskDelay(1);
    return 0;
}

TASK_ID spawnVisit(const char* name, cpuset_t mask)
{
    return vx::taskSpawn(name, 100, 0, 64 * 1024, reinterpret_cast<FUNCPTR>(visitCore), mask);
}

// A task of the core that waits in `wait` and then keeps the core busy
// until told to stop.
struct Waiter {
    std::function<void()> wait;
    std::atomic<bool> woke{false};
    std::atomic<bool> stop{false};
};

int waiterEntry(_Vx_usr_arg_t arg)
{
    auto& waiter = *reinterpret_cast<Waiter*>(arg);
    waiter.wait();
    waiter.woke = true;
    while (!waiter.stop) {}
    return 0;
}

class CpuIdle : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(vx::taskCpuAffinitySet(0, 1u), OK);
        // The loop binds itself before it first waits: bound only by this
        // thread, it may first wait on this thread's core, and keep
        // waiting there.
        mLoop.bindFirst = kOnCore;
        spawnOnCore("tIdleLoop", reinterpret_cast<FUNCPTR>(idleLoopEntry), &mLoop);
    }
    void TearDown() override
    {
        mLoop.stop = true;
        // A task made ready on the core wakes the loop to see the stop.
        EXPECT_TRUE(eventually([this] {
            EXPECT_NE(spawnVisit("tWake", kOnCore), TASK_ID_ERROR);
            return mLoop.ended.load();
        }));
    }

    // The loop waits: its core's waited time grows.
    bool coreWaits()
    {
        const UINT64 from = vx::cpuIdleNs(kCore);
        return eventually([from] { return vx::cpuIdleNs(kCore) > from + kWaitedNs; });
    }
    // The loop is held: it does not return, and the waited time stands
    // still.
    bool coreBusy()
    {
        return eventually([this] {
            const UINT64 waited = vx::cpuIdleNs(kCore);
            const unsigned from = mLoop.returns;
            std::this_thread::sleep_for(kHeldSpan);
            return mLoop.returns == from && vx::cpuIdleNs(kCore) == waited;
        });
    }

    test::SavedPlacement mPlacement; // this thread is bound to core 0 for the test
    IdleLoop mLoop;
};

TEST_F(CpuIdle, TheLoopWaitsWhileATaskOnItsCoreIsReadyOnlyBetweenRuns)
{
    EXPECT_TRUE(coreWaits());
    Waiter spinner{[] {}};
    spawnOnCore("tSpin", reinterpret_cast<FUNCPTR>(waiterEntry), &spinner);
    EXPECT_TRUE(coreBusy());
    spinner.stop = true;
    EXPECT_TRUE(coreWaits());
}

// The host may be slow to run the loop again once the core's last task
// has gone: the core waits from the moment it went.
TEST_F(CpuIdle, TheCoreWaitsOnceItsLastTaskLeavesWhetherTheLoopRunsOrNot)
{
    EXPECT_TRUE(coreWaits());
    mLoop.away = true;
    const unsigned from = mLoop.returns;
    ASSERT_NE(spawnVisit("tVisit", kOnCore), TASK_ID_ERROR);
    EXPECT_TRUE(eventually([&] { return mLoop.returns > from; }));
    EXPECT_TRUE(coreWaits());
    mLoop.away = false;
}

// A loop may first wait on one core (its creator's, say) and be bound to
// another only then: from its next wait it counts the new core.
TEST_F(CpuIdle, ALoopBoundToAnotherCoreCountsItsNewCore)
{
    constexpr unsigned kFirst = 1;
    constexpr unsigned kLater = 3;
    IdleLoop moved;
    moved.bindFirst = 1u << kFirst;
    const TASK_ID tid = vx::taskSpawn("tMovedLoop", 100, 0, 64 * 1024, reinterpret_cast<FUNCPTR>(idleLoopEntry),
                                      reinterpret_cast<_Vx_usr_arg_t>(&moved));
    ASSERT_NE(tid, TASK_ID_ERROR);
    EXPECT_TRUE(eventually([] { return vx::cpuIdleNs(kFirst) > kWaitedNs; }));
    ASSERT_EQ(vx::taskCpuAffinitySet(tid, 1u << kLater), OK);
    // A visit to its old core wakes it to wait again, on the new one.
    const unsigned from = moved.returns;
    EXPECT_TRUE(eventually([&] {
        EXPECT_NE(spawnVisit("tOldCore", 1u << kFirst), TASK_ID_ERROR);
        return moved.returns > from;
    }));
    EXPECT_TRUE(eventually([] { return vx::cpuIdleNs(kLater) > kWaitedNs; }));
    moved.stop = true;
    EXPECT_TRUE(eventually([&] {
        EXPECT_NE(spawnVisit("tNewCore", 1u << kLater), TASK_ID_ERROR);
        return moved.ended.load();
    }));
}

TEST_F(CpuIdle, ALoopBoundToNoSingleCoreDoesNotWait)
{
    ASSERT_EQ(vx::taskCpuAffinitySet(0, 0), OK);
    EXPECT_FALSE(vx::cpuIdleWait());
}

TEST_F(CpuIdle, TheWaitedTimeNeverFallsBetweenReadings)
{
    UINT64 last = 0;
    for (int i = 0; i < 100000; ++i) {
        const UINT64 now = vx::cpuIdleNs(kCore);
        ASSERT_GE(now, last);
        last = now;
    }
}

// Each blocking wait leaves the core with nothing ready; its end makes the
// task ready on the core again.
TEST_F(CpuIdle, EveryBlockingWaitFreesTheCoreAndItsEndWakesTheLoop)
{
    SEM_ID sem = vx::semBCreate(0, vx::SEM_EMPTY);
    MSG_Q_ID queue = vx::msgQCreate(1, 4, 0);
    struct Case {
        const char* name;
        std::function<void()> wait;
        std::function<void(TASK_ID)> release;
    };
    const Case cases[] = {
        {"semTake", [sem] { EXPECT_EQ(vx::semTake(sem, WAIT_FOREVER), OK); }, [sem](TASK_ID) { vx::semGive(sem); }},
        {"eventReceive",
         [] {
             UINT32 got = 0;
             EXPECT_EQ(vx::eventReceive(1, vx::EVENTS_WAIT_ALL, WAIT_FOREVER, &got), OK);
         },
         [](TASK_ID tid) { vx::eventSend(tid, 1); }},
        {"msgQReceive",
         [queue] {
             char word[4];
             EXPECT_EQ(vx::msgQReceive(queue, word, sizeof word, WAIT_FOREVER), 4);
         },
         [queue](TASK_ID) { EXPECT_EQ(vx::msgQSend(queue, "word", 4, NO_WAIT, vx::MSG_PRI_NORMAL), OK); }},
        // A resume is not kept for a task not yet suspended: the core may
        // read idle before the task first runs.
        {"taskSuspend", [] { vx::taskSuspend(0); },
         [](TASK_ID tid) {
             EXPECT_TRUE(eventually([tid] { return vx::taskIsSuspended(tid) == TRUE; }));
             vx::taskResume(tid);
         }},
        {"taskDelay", [] { vx::taskDelay(vx::sysClkRateGet()); }, [](TASK_ID) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Waiter waiter{c.wait};
        TASK_ID tid = spawnOnCore("tWaiter", reinterpret_cast<FUNCPTR>(waiterEntry), &waiter);
        EXPECT_TRUE(coreWaits());
        EXPECT_FALSE(waiter.woke);
        c.release(tid);
        EXPECT_TRUE(eventually([&] { return waiter.woke.load(); }));
        EXPECT_TRUE(coreBusy());
        waiter.stop = true;
        EXPECT_TRUE(coreWaits());
    }
    vx::msgQDelete(queue);
    vx::semDelete(sem);
}

} // namespace
