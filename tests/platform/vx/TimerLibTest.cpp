/*
 * Arms short timers and checks when, how often and in which task their expiry shows. Most tests
 * share a fixture that creates a timer and connects a recording routine to it; the routine writes
 * to a global record that the test task polls. The signalling test works the same way with a
 * signal handler and a spawned creator task, and the process test reads values reported by a
 * separate program. The global records outlive a test, so they are reset before a timer is armed.
 */
#include <atomic>
#include <cerrno>
#include <ctime>
#include <gtest/gtest.h>

#include "platform/vx/IntContext.h"
#include "platform/vx/rtpLib.h"
#include "platform/vx/sigLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "platform/vx/timerLib.h"
#include "tests/platform/vx/ProcessFixture.h"

namespace {

using testproc::eventually;
using testproc::ProcessTest;

constexpr long long kMs = 1000000;
constexpr long long kNs = 1000000000;

// Written by the routine in one task and polled by the test in another, hence the atomics.
// inInterrupt starts as true so that the later check for false cannot pass unless the routine has
// stored a value.
struct Fired {
    std::atomic<int> count{0};
    std::atomic<TASK_ID> task{0};
    std::atomic<bool> inInterrupt{true};
    std::atomic<UINT64> firstAt{0};
    std::atomic<bool> deleteSelf{false};
};
Fired gFired;

// Details are stored for the first expiry only, and before count is raised, so a test that has
// seen a count of 1 can read firstAt, task and inInterrupt.
void onExpiry(vx::timer_t timer, _Vx_usr_arg_t)
{
    if (gFired.count == 0) {
        gFired.firstAt = vx::timeBaseGet();
        gFired.task = vx::taskIdSelf();
        gFired.inInterrupt = vx::detail::inInterruptContext();
    }
    ++gFired.count;
    if (gFired.deleteSelf) {
        EXPECT_EQ(vx::timer_delete(timer), 0);
    }
}

// 1500 ms becomes 1 s and 500000000 ns. A negative ns would give negative fields, so callers pass
// totals of zero or more.
timespec fromNs(long long ns) { return timespec{static_cast<time_t>(ns / kNs), static_cast<long>(ns % kNs)}; }

// itimerspec holds the interval before the first expiry, so the arguments change places here. A
// zero interval makes a one-shot timer, and a zero first expiry disarms it.
itimerspec every(long long firstNs, long long intervalNs) { return itimerspec{fromNs(intervalNs), fromNs(firstNs)}; }

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gFired.count = 0;
        gFired.deleteSelf = false;
        ASSERT_EQ(vx::timer_create(CLOCK_REALTIME, nullptr, &mTimer), 0);
        ASSERT_EQ(vx::timer_connect(mTimer, onExpiry, 0), 0);
    }
    vx::timer_t mTimer = 0;
};

TEST_F(TimerTest, PeriodicTimerFiresOnATimerTaskUntilDeleted)
{
    itimerspec period = every(20 * kMs, 20 * kMs);
    ASSERT_EQ(vx::timer_settime(mTimer, 0, &period, nullptr), 0);
    ASSERT_TRUE(eventually([] { return gFired.count >= 3; }));
    ASSERT_EQ(vx::timer_delete(mTimer), 0);
    // Sampled after the deletion, so any rise during the ten ticks that follow would come from a
    // timer that is still running.
    int fired = gFired.count;
    vx::taskDelay(10);
    EXPECT_EQ(gFired.count, fired);

    EXPECT_FALSE(gFired.inInterrupt);
    vx::TASK_DESC desc{};
    ASSERT_EQ(vx::taskInfoGet(gFired.task, &desc), OK);
    EXPECT_EQ(desc.td_rtpId, 0);
    EXPECT_NE(gFired.task, vx::taskIdSelf());
}

TEST_F(TimerTest, OneShotFiresOnceAndNeverEarly)
{
    // Read before the timer is armed, so the measured span includes the arming and cannot come out
    // shorter than the timer's own delay.
    UINT64 start = vx::timeBaseGet();
    itimerspec once = every(100 * kMs, 0);
    ASSERT_EQ(vx::timer_settime(mTimer, 0, &once, nullptr), 0);
    ASSERT_TRUE(eventually([] { return gFired.count >= 1; }));
    EXPECT_GE(gFired.firstAt - start, static_cast<UINT64>(100 * kMs));
    vx::taskDelay(10);
    EXPECT_EQ(gFired.count, 1);
    itimerspec left{};
    ASSERT_EQ(vx::timer_gettime(mTimer, &left), 0);
    EXPECT_EQ(left.it_value.tv_sec, 0);
    EXPECT_EQ(left.it_value.tv_nsec, 0);
    vx::timer_delete(mTimer);
}

TEST_F(TimerTest, AbsoluteTimeExpiresAtThatTimeOrAtOnceWhenPast)
{
    // One time lies 60 ms ahead and one a full second in the past; the past one only has to fire,
    // with no lower bound on when.
    for (long long offset : {60 * kMs, -1000 * kMs}) {
        gFired.count = 0;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        itimerspec when = every(static_cast<long long>(now.tv_sec) * kNs + now.tv_nsec + offset, 0);
        UINT64 start = vx::timeBaseGet();
        ASSERT_EQ(vx::timer_settime(mTimer, vx::VX_TIMER_ABSTIME, &when, nullptr), 0);
        ASSERT_TRUE(eventually([] { return gFired.count >= 1; })) << offset;
        if (offset > 0) {
            // start is read after the wall clock, so the span may fall a little short of the
            // offset. The 5 ms allowance means 60 ms must measure at least 55 ms.
            EXPECT_GE(gFired.firstAt - start, static_cast<UINT64>(offset) - 5 * kMs);
        }
    }
    vx::timer_delete(mTimer);
}

TEST_F(TimerTest, SettingAndReadingReportRemainingTimeAndInterval)
{
    itimerspec first = every(10000 * kMs, 1000 * kMs);
    ASSERT_EQ(vx::timer_settime(mTimer, 0, &first, nullptr), 0);
    itimerspec now{};
    ASSERT_EQ(vx::timer_gettime(mTimer, &now), 0);
    EXPECT_LT(now.it_value.tv_sec, 10); // some of the ten seconds has gone
    EXPECT_GE(now.it_value.tv_sec, 5);
    EXPECT_EQ(now.it_interval.tv_sec, 1);
    EXPECT_EQ(now.it_interval.tv_nsec, 0);

    // An all-zero value disarms the timer, and the same call hands back the time that was left
    // through old.
    itimerspec disarm{};
    itimerspec old{};
    ASSERT_EQ(vx::timer_settime(mTimer, 0, &disarm, &old), 0);
    EXPECT_LT(old.it_value.tv_sec, 10);
    EXPECT_GE(old.it_value.tv_sec, 5);
    ASSERT_EQ(vx::timer_gettime(mTimer, &now), 0);
    EXPECT_EQ(now.it_value.tv_sec, 0);
    EXPECT_EQ(now.it_value.tv_nsec, 0);
    EXPECT_EQ(gFired.count, 0);
    vx::timer_delete(mTimer);
}

TEST_F(TimerTest, RoutineMayDeleteItsOwnTimer)
{
    // Set before arming, because the routine reads it on the very first expiry.
    gFired.deleteSelf = true;
    itimerspec period = every(10 * kMs, 10 * kMs);
    ASSERT_EQ(vx::timer_settime(mTimer, 0, &period, nullptr), 0);
    ASSERT_TRUE(eventually([] { return gFired.count >= 1; }));
    vx::taskDelay(10);
    EXPECT_EQ(gFired.count, 1);
    itimerspec value{};
    EXPECT_EQ(vx::timer_gettime(mTimer, &value), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(TimerTest, BadRequestsAreRefused)
{
    vx::timer_t other = 0;
    EXPECT_EQ(vx::timer_create(99, nullptr, &other), -1);
    EXPECT_EQ(errno, EINVAL);
    vx::sigevent badSignal{vx::VX_SIGEV_SIGNAL, vx::VX_NSIG, {0}};
    EXPECT_EQ(vx::timer_create(CLOCK_REALTIME, &badSignal, &other), -1);
    itimerspec badTime = every(0, 0);
    // Set by hand because fromNs would carry 1000000000 ns into one whole second; the largest
    // valid tv_nsec is 999999999.
    badTime.it_value.tv_nsec = 1000000000;
    EXPECT_EQ(vx::timer_settime(mTimer, 0, &badTime, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    // From here on mTimer names a deleted timer, and both later calls must fail on it.
    ASSERT_EQ(vx::timer_delete(mTimer), 0);
    EXPECT_EQ(vx::timer_delete(mTimer), -1);
    EXPECT_EQ(vx::timer_connect(mTimer, onExpiry, 0), -1);
    EXPECT_EQ(errno, EINVAL);
}

// A timer with no routine signals the task that created it.
struct Signalled {
    std::atomic<int> count{0};
    std::atomic<TASK_ID> task{0};
    std::atomic<int> code{-1};
    std::atomic<int> value{0};
};
Signalled gSignalled;
std::atomic<vx::timer_t> gSignalTimer{0};
std::atomic<bool> gDone{false};

void onTimerSignal(int, vx::SigInfo* info, void*)
{
    gSignalled.task = vx::taskIdSelf();
    gSignalled.code = info->code;
    gSignalled.value = info->value.sival_int;
    // Raised last: the test polls count and then reads the other fields.
    ++gSignalled.count;
}

// Runs as the creator task. Without an event the timer falls back to its default notification,
// which the test expects to be VX_SIGALRM carrying the timer's id; with one it is VX_SIGUSR2
// carrying 42.
int createSignallingTimer(_Vx_usr_arg_t withEvent, ...)
{
    vx::sigevent event{vx::VX_SIGEV_SIGNAL, vx::VX_SIGUSR2, {42}};
    vx::timer_t timer = 0;
    EXPECT_EQ(vx::timer_create(CLOCK_MONOTONIC, withEvent != 0 ? &event : nullptr, &timer), 0);
    // Published before the timer is armed, so the id is there for the test to compare once the
    // signal has arrived.
    gSignalTimer = timer;
    itimerspec once = every(20 * kMs, 0);
    EXPECT_EQ(vx::timer_settime(timer, 0, &once, nullptr), 0);
    // The creator has to stay alive to receive the signal, so it waits here until the test has
    // made its checks.
    while (!gDone) {
        vx::taskDelay(1);
    }
    vx::timer_delete(timer);
    return 0;
}

TEST(TimerLib, TimerWithoutRoutineSignalsItsCreator)
{
    vx::SigAction act{vx::VX_SIG_DFL, onTimerSignal, vx::VX_SA_SIGINFO};
    struct Case {
        int withEvent;
        int sig;
    };
    for (Case c : {Case{1, vx::VX_SIGUSR2}, Case{0, vx::VX_SIGALRM}}) {
        gSignalled.count = 0;
        gSignalTimer = 0;
        gDone = false;
        ASSERT_EQ(vx::sigaction(c.sig, &act, nullptr), OK);
        TASK_ID creator =
            vx::taskSpawn("tCreator", 100, 0, 64 * 1024, reinterpret_cast<FUNCPTR>(createSignallingTimer), c.withEvent);
        ASSERT_TRUE(eventually([] { return gSignalled.count > 0; })) << c.sig;
        EXPECT_EQ(gSignalled.task, creator);
        EXPECT_EQ(gSignalled.code, vx::VX_SI_TIMER);
        EXPECT_EQ(gSignalled.value, c.withEvent != 0 ? 42 : gSignalTimer.load());
        gDone = true;
        vx::signal(c.sig, vx::VX_SIG_DFL);
        // Waits for the old creator to end. The next pass sets gDone back to false, which would
        // keep a creator still in its loop running.
        EXPECT_TRUE(eventually([creator] { return vx::taskName(creator) == nullptr; }));
    }
}

TEST_F(ProcessTest, ProcessTimerFiresInItsOwnProgram)
{
    RTP_ID id = Spawn({"timer"});
    ASSERT_NE(id, RTP_ID_ERROR);
    testproc::Reports& r = testproc::Reports::Instance();
    ASSERT_TRUE(r.Wait("done"));
    EXPECT_EQ(r.Wait("timer.program"), id);
    EXPECT_GE(r.Wait("timer.fired"), 3);
    EXPECT_EQ(r.Wait("timer.firedAfterDelete"), 0);
    vx::RTP_DESC desc{};
    ASSERT_EQ(vx::rtpInfoGet(id, &desc), OK);
    // The expiry must run on a task other than the program's initial one, and that task must be
    // gone once the program has ended.
    EXPECT_NE(r.Wait("timer.task"), desc.initTaskId);
    EXPECT_EQ(WaitEnded(id), 0);
    EXPECT_TRUE(WaitTaskGone(static_cast<TASK_ID>(*r.Wait("timer.task"))));
}

} // namespace
