/*
 * Checks that the 64-bit fast tick count has the right rate, never runs backwards and agrees with
 * the system tick count. Every sample goes through read(), which also checks the reported rate.
 * The first fixture starts the system timer and then the counter, once for its suite. The second
 * boots a kernel through the hardware entry points and speeds up the board clock, so that the
 * 32-bit timer wraps during the test.
 */
#include <gtest/gtest.h>

#include "kernel/board/fastTickCounter.h"
#include "kernel/board/sysHwInit.h"
#include "platform/board/cpuTimer.h"
#include "platform/board/socHal.h"
#include "platform/vx/kernelBoot.h"
#include "platform/vx/sysLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/Eventually.h"
#include "tests/support/LaunchTestSupport.h"

namespace {

UINT64 read()
{
    zelko::abi::FastTickCount record{};
    bspGetFastTicks(&record);
    EXPECT_EQ(record.fastTicksPerSecond, vx::kSocTclkHz);
    return record.fastTickCount;
}

class FastTickCounter : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        vx::sysClkTimerStart();
        initFastTickCounter();
    }
};

TEST_F(FastTickCounter, RunsAtTheTimerClockWithOneTimerPeriodPerTick)
{
    EXPECT_EQ(fastTicksPerSecond, vx::kSocTclkHz);
    // Despite its name this is a divisor, the number of timer counts in one tick: a count divided
    // by it gives the tick number.
    EXPECT_EQ(tickShiftValue, static_cast<UINT64>(vx::kSocTclkHz / vx::sysClkRateGet()));
}

// Thirty ticks always move the counter past the limit at this clock: each
// pass prints its pair.
TEST_F(FastTickCounter, TimeTestPrintsTheRateAndEachPassThatMovedTooFar)
{
    // At 250 MHz, 18,000,000 counts are 72 ms. Asserting this first makes an unsuitable tick rate
    // fail here and not as missing output.
    ASSERT_GT(30 * tickShiftValue, 18000000u);
    launchtest::StdoutCapture out;
    timeTest(2);
    std::string text = out.text();
    EXPECT_NE(text.find("regAddr 0xd0020314  tickift: " + std::to_string(tickShiftValue) +
                        " fastTicksPerSecond: " + std::to_string(fastTicksPerSecond) + "\n"),
              std::string::npos)
        << text;
    size_t first = text.find("time1: ");
    ASSERT_NE(first, std::string::npos) << text;
    // Searching from one past the first match demands a second line, one for each of the two
    // passes.
    EXPECT_NE(text.find("time1: ", first + 1), std::string::npos) << text;
}

TEST_F(FastTickCounter, NeverGoesBackAcrossTickBoundaries)
{
    UINT64 previous = read();
    _Vx_ticks64_t end = vx::tick64Get() + 3;
    int reads = 0;
    while (vx::tick64Get() < end) {
        UINT64 now = read();
        ASSERT_GE(now, previous) << "after " << reads << " reads";
        previous = now;
        ++reads;
    }
    // Guards against a loop that hardly ran and so compared almost nothing.
    EXPECT_GT(reads, 3);
}

TEST_F(FastTickCounter, MatchesTheTickCount)
{
    for (int i = 0; i < 1000; ++i) {
        // A tick may arrive during the read, so the value is bracketed and not compared for
        // equality. With 100 before and 101 after, both 100 and 101 pass.
        _Vx_ticks64_t before = vx::tick64Get();
        UINT64 ticks = read() / tickShiftValue;
        _Vx_ticks64_t after = vx::tick64Get();
        ASSERT_GE(ticks, before);
        ASSERT_LE(ticks, after);
    }
}

// The counter as a booted board has it: the early hardware set-up starts
// the CPU timers free-running, the OS's system clock takes timer 0 over.
class FastTickCounterOnABootedBoard : public launchtest::FolderTest {
protected:
    void SetUp() override
    {
        launchtest::FolderTest::SetUp();
        vx::KernelEntryPoints entries{};
        entries.sysHwInit0 = sysHwInit0;
        entries.sysHwInit2 = sysHwInit2;
        entries.sysClkEnable = sysClkEnable;
        launchtest::StdoutCapture quiet;
        TASK_ID root = vx::kernelStart(entries, vx::BOOT_CLEAR);
        ASSERT_NE(root, TASK_ID_ERROR);
        // taskIdVerify stops returning OK once the root task has ended, so the test body starts
        // after the root task's work is done.
        ASSERT_TRUE(testwait::eventually([root] { return vx::taskIdVerify(root) != OK; }));
    }

    void TearDown() override
    {
        // The scale applies beyond this test, so it goes back to normal speed before the next one.
        vx::clockScaleSet(1);
        launchtest::FolderTest::TearDown();
    }
};

TEST_F(FastTickCounterOnABootedBoard, NeverGoesBackAndKeepsToTheTickCountAcrossTimerWraps)
{
    // Timer 0's 32-bit count wraps every 17.2 s of board time at 250 MHz.
    const UINT64 wrapNs = (1ull << 32) * 1000000000ull / vx::kSocTclkHz;
    vx::clockScaleSet(100);
    // Two and a half wrap periods, about 43 s of board time, cross at least two wraps. At 100
    // times speed that takes under half a second.
    const UINT64 end = vx::timeBaseGet() + 5 * wrapNs / 2;
    UINT64 previous = read();
    int reads = 0;
    while (vx::timeBaseGet() < end) {
        _Vx_ticks64_t before = vx::tick64Get();
        UINT64 now = read();
        _Vx_ticks64_t after = vx::tick64Get();
        ASSERT_GE(now, previous) << "after " << reads << " reads";
        ASSERT_GE(now / tickShiftValue, before) << "after " << reads << " reads";
        ASSERT_LE(now / tickShiftValue, after) << "after " << reads << " reads";
        previous = now;
        ++reads;
    }
    EXPECT_GT(reads, 1000);
}

} // namespace
