#include <gtest/gtest.h>

#include "ixo/foundation/TimeBase.h"
#include "platform/vx/semLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/BaseHooksStandIn.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/ThreadRunner.h"

namespace {

using threadtest::Runner;

TEST(TimeBase, ReadingsNeverGoBack)
{
    unsigned long long last = getTimebase();
    for (int i = 0; i < 100000; ++i) {
        unsigned long long now = getTimebase();
        ASSERT_GE(now, last);
        last = now;
    }
    EXPECT_EQ(timebase_us(), 1000u) << "the kernel's frequency, 1 GHz here, per microsecond";
}

TEST(TimeBase, TicksPerMicrosecondAreRoundedDown)
{
    // 25000000 gives 25 and 166666666 gives 166, while 999999 gives 0: a clock below 1 MHz has a
    // rate of zero.
    for (UINT32 frequency : {25000000u, 166666666u, 999999u}) {
        kernelstandin::timebaseFrequency = frequency;
        getTimebase();
        EXPECT_EQ(timebase_us(), frequency / 1000000u) << frequency;
    }
    // The frequency is a global that later tests rely on, and the extra reading carries the
    // restored value into the cached rate.
    kernelstandin::timebaseFrequency = vx::kTimeBaseFrequency;
    getTimebase();
}

class TimeBaseDeathTest : public DeathTestFixture {};

TEST_F(TimeBaseDeathTest, TheRateIsZeroBeforeTheFirstReading)
{
    EXPECT_EXIT(exit(timebase_us() == 0 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(TimeBaseDeathTest, AFailingTimeBaseCallIsAnAssertionFailure)
{
    // 18446744073709551615 is 2^64 - 1, the way -1 prints as an unsigned 64-bit number. The
    // parentheses are escaped because the expected text is a regular expression.
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            // Only this call fails: the report that follows reads the time base too.
            kernelstandin::timebaseFailures = 1;
            getTimebase();
        },
        "Assertion failed: rc \\(18446744073709551615\\) asserted to be  >= 0 \\(0\\)");
}

TEST(TimeBase, TickCountsAndSecondsFollowTheSystemClock)
{
    EXPECT_EQ(cached_sysclk_rate_get(), vx::sysClkRateGet());
    // Kernel counts taken before and after bracket the two calls, so a tick that passes in between
    // does not fail the test.
    const _Vx_ticks64_t before = vx::tick64Get();
    const UINT32 ticks = tick_get_syscall();
    const unsigned long long seconds = getTimeSecond();
    const _Vx_ticks64_t after = vx::tick64Get();
    EXPECT_GE(ticks, static_cast<UINT32>(before));
    EXPECT_LE(ticks, static_cast<UINT32>(after));
    EXPECT_GE(seconds, before / vx::sysClkRateGet());
    EXPECT_LE(seconds, after / vx::sysClkRateGet());
}

TEST(TimeBase, WithoutTheRegisterDeviceNoTaskTimeIsAccounted)
{
    basetest::HooksScope none([](BaseHooks& hooks) { hooks.registerDevice = BaseHooks{}.registerDevice; });
    enableOnProcTime();
    threadtest::runOnThread("tOnProcBusy", 100, [] {
        // Spins for 2 ms of the time base, long enough for an accounted thread to show a time
        // above zero.
        const unsigned long long end = getTimebase() + 2000 * timebase_us();
        while (getTimebase() < end) {}
        EXPECT_EQ(getOnProcTime(0), 0u);
    });
}

TEST(TimeBase, OnProcessorTimeIsAccountedPerThread)
{
    basetest::useRegisterDevice();
    enableOnProcTime();
    EXPECT_EQ(timebase_us(), 1000u) << "enabling refreshes the frequency";
    const unsigned long long twentyMs = 20000 * timebase_us();

    SEM_ID release = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    // The sleeper blocks on the empty semaphore during the whole measurement and stays alive, so
    // its Tid() can still be queried.
    Runner sleeper("tOnProcSleeper", 100, [&] { EXPECT_EQ(vx::semTake(release, WAIT_FOREVER), OK); });
    unsigned long long busy = 0;
    unsigned long long sleeping = 0;
    threadtest::runOnThread("tOnProcBusy", 100, [&] {
        const unsigned long long start = getOnProcTime(0);
        // A limit of 60 seconds turns missing accounting into a failed expectation instead of an
        // endless loop.
        const unsigned long long deadline = getTimebase() + 60000000 * timebase_us();
        while (getOnProcTime(0) - start < twentyMs && getTimebase() < deadline) {}
        // The start was read through id 0, so this also needs 0 and the thread's own id to name
        // the same account.
        busy = getOnProcTime(vx::taskIdSelf()) - start;
        sleeping = getOnProcTime(sleeper.Tid());
    });
    vx::semGive(release);
    sleeper.Join();
    // Deleted only after the join, when the sleeper has returned from semTake().
    vx::semDelete(release);
    EXPECT_GE(busy, twentyMs);
    EXPECT_LT(sleeping, busy) << "a thread that waits accumulates no processor time";
}

} // namespace
