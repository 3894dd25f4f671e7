/*
 * Tests the watchdog timers: when a routine runs, in what context and order, and what cancelling,
 * restarting and deleting do to a pending or running one. Apart from the ordering test, a test
 * passes the address of a local object as the routine's integer argument, the routine writes into
 * atomics there, and the test polls them. Those locals end before TearDown deletes the fixture's
 * watchdog, so a test has to finish with no expiry still pending on them.
 */
#include <atomic>
#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/vx/IntContext.h"
#include "platform/vx/errnoLib.h"
#include "platform/vx/tickLib.h"
#include "platform/vx/wdLib.h"
#include "tests/support/TestTask.h"

namespace {

using test::eventually;

// What a routine saw when it ran.
struct Expiry {
    std::atomic<int> runs{0};
    std::atomic<_Vx_ticks_t> at{0};
    std::atomic<bool> atInterrupt{false};
};

int recordExpiry(_Vx_usr_arg_t arg)
{
    auto* expiry = reinterpret_cast<Expiry*>(arg);
    expiry->at = vx::tickGet();
    expiry->atInterrupt = vx::detail::inInterruptContext();
    // Counted last, so a test that sees the new count also finds the tick and the context already
    // stored.
    ++expiry->runs;
    return 0;
}

// The expiry's address travels in the integer argument, so the object must stay alive until the
// watchdog has run or been cancelled.
STATUS startRecording(WDOG_ID wd, int ticks, Expiry& expiry)
{
    return vx::wdStart(wd, ticks, reinterpret_cast<FUNCPTR>(&recordExpiry), reinterpret_cast<_Vx_usr_arg_t>(&expiry));
}

class WdLib : public ::testing::Test {
protected:
    void SetUp() override
    {
        mWd = vx::wdCreate();
        ASSERT_NE(mWd, nullptr);
    }
    void TearDown() override { vx::wdDelete(mWd); }
    WDOG_ID mWd = nullptr;
};

TEST_F(WdLib, RoutineRunsOnceInInterruptContextAfterItsTicks)
{
    Expiry expiry;
    // Read before the start, so a tick passing in between can only enlarge the difference: start
    // 100, started at 101, due at 111, difference 11.
    _Vx_ticks_t start = vx::tickGet();
    ASSERT_EQ(startRecording(mWd, 10, expiry), OK);
    ASSERT_TRUE(eventually([&] { return expiry.runs == 1; }));
    EXPECT_GE(expiry.at - start, 10u);
    EXPECT_TRUE(expiry.atInterrupt);
    // Gives a wrong second run the time to show itself.
    vx::taskDelay(3);
    EXPECT_EQ(expiry.runs, 1);
}

TEST_F(WdLib, CancelledWatchdogNeverRuns)
{
    Expiry expiry;
    // Far enough off that a busy host cannot let it expire before the cancel.
    ASSERT_EQ(startRecording(mWd, 30, expiry), OK);
    ASSERT_EQ(vx::wdCancel(mWd), OK);
    // Waits past the 30 ticks at which the cancelled start would have expired.
    vx::taskDelay(40);
    EXPECT_EQ(expiry.runs, 0);
    // A cancelled watchdog can be started again.
    ASSERT_EQ(startRecording(mWd, 1, expiry), OK);
    EXPECT_TRUE(eventually([&] { return expiry.runs == 1; }));
}

TEST_F(WdLib, RestartReplacesThePendingExpiry)
{
    Expiry replaced;
    Expiry replacing;
    ASSERT_EQ(startRecording(mWd, 1000, replaced), OK);
    // Each start carries its own Expiry, so the counts tell which of the two starts ran.
    ASSERT_EQ(startRecording(mWd, 2, replacing), OK);
    ASSERT_TRUE(eventually([&] { return replacing.runs == 1; }));
    EXPECT_EQ(replaced.runs, 0);
}

// Watchdogs started out of deadline order expire in deadline order.
std::mutex gOrderMutex;
std::vector<int> gOrder;

int recordOrder(_Vx_usr_arg_t index)
{
    std::lock_guard<std::mutex> lock(gOrderMutex);
    gOrder.push_back(static_cast<int>(index));
    return 0;
}

TEST_F(WdLib, ExpiriesRunInDeadlineOrder)
{
    // Sorted, the delays are 1, 3, 6 and 9, which belong to the indices 3, 1, 2 and 0.
    const int delays[] = {9, 3, 6, 1};
    std::vector<WDOG_ID> wds;
    for (int i = 0; i < 4; ++i) {
        wds.push_back(vx::wdCreate());
        // Here the argument is the index itself, not an address.
        ASSERT_EQ(vx::wdStart(wds.back(), delays[i], reinterpret_cast<FUNCPTR>(&recordOrder), i), OK);
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(gOrderMutex);
        return gOrder.size() == 4;
    }));
    EXPECT_EQ(gOrder, (std::vector<int>{3, 1, 2, 0}));
    for (WDOG_ID wd : wds) {
        EXPECT_EQ(vx::wdDelete(wd), OK);
    }
}

// A routine that starts its own watchdog again until it has run three
// times, as a periodic reload does.
struct Rearm {
    WDOG_ID wd;
    std::atomic<int> runs{0};
    std::atomic<STATUS> lastStart{OK};
};

int rearmThrice(_Vx_usr_arg_t arg)
{
    auto* rearm = reinterpret_cast<Rearm*>(arg);
    // Counts first, then decides: runs 1 and 2 start the watchdog again, run 3 does not.
    if (++rearm->runs < 3) {
        rearm->lastStart = vx::wdStart(rearm->wd, 1, reinterpret_cast<FUNCPTR>(&rearmThrice), arg);
    }
    return 0;
}

TEST_F(WdLib, RoutineMayStartItsOwnWatchdogAgain)
{
    Rearm rearm;
    rearm.wd = mWd;
    ASSERT_EQ(vx::wdStart(mWd, 1, reinterpret_cast<FUNCPTR>(&rearmThrice), reinterpret_cast<_Vx_usr_arg_t>(&rearm)),
              OK);
    ASSERT_TRUE(eventually([&] { return rearm.runs == 3; }));
    EXPECT_EQ(rearm.lastStart, OK);
    vx::taskDelay(5);
    EXPECT_EQ(rearm.runs, 3);
}

// A routine that takes a while, then starts itself again: cancel must
// wait for it and undo its new start.
struct Slow {
    WDOG_ID wd;
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<int> runs{0};
};

int slowRoutine(_Vx_usr_arg_t arg)
{
    auto* slow = reinterpret_cast<Slow*>(arg);
    ++slow->runs;
    slow->started = true;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    // Spins instead of sleeping, because a routine in interrupt context must not block.
    while (std::chrono::steady_clock::now() < until) {}
    // Started again before finished is set, so once finished is true the cancel has a new start to
    // undo.
    EXPECT_EQ(vx::wdStart(slow->wd, 0, reinterpret_cast<FUNCPTR>(&slowRoutine), arg), OK);
    slow->finished = true;
    return 0;
}

TEST_F(WdLib, CancelWaitsForARunningRoutine)
{
    Slow slow;
    slow.wd = mWd;
    ASSERT_EQ(vx::wdStart(mWd, 0, reinterpret_cast<FUNCPTR>(&slowRoutine), reinterpret_cast<_Vx_usr_arg_t>(&slow)), OK);
    // Cancelling only after this makes the cancel meet a routine in progress, not one still
    // waiting to expire.
    ASSERT_TRUE(eventually([&] { return slow.started.load(); }));
    ASSERT_EQ(vx::wdCancel(mWd), OK);
    EXPECT_TRUE(slow.finished) << "wdCancel returned while the routine ran";
    int runs = slow.runs;
    // The restart has a delay of 0, so one that survived would raise the count within these ticks.
    vx::taskDelay(5);
    EXPECT_EQ(slow.runs, runs) << "the routine's own restart survived the cancel";
}

TEST_F(WdLib, DeletedWatchdogIsRefused)
{
    WDOG_ID wd = vx::wdCreate();
    Expiry expiry;
    ASSERT_EQ(startRecording(wd, 30, expiry), OK);
    ASSERT_EQ(vx::wdDelete(wd), OK);
    // Cleared so that the value checked below comes from the refused start.
    errno = 0;
    EXPECT_EQ(startRecording(wd, 1, expiry), ERROR);
    EXPECT_EQ(errno, vx::S_objLib_OBJ_ID_ERROR);
    EXPECT_EQ(vx::wdCancel(wd), ERROR);
    EXPECT_EQ(vx::wdDelete(wd), ERROR);
    // The 30-tick start was pending when the watchdog was deleted; waiting 40 ticks shows that it
    // went too.
    vx::taskDelay(40);
    EXPECT_EQ(expiry.runs, 0);
    EXPECT_EQ(vx::wdStart(mWd, 1, nullptr, 0), ERROR);
}

} // namespace
