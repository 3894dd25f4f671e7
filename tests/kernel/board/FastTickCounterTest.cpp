#include <gtest/gtest.h>

#include "kernel/board/fastTickCounter.h"
#include "platform/board/cpuTimer.h"
#include "platform/board/socHal.h"
#include "platform/vx/tickLib.h"

namespace {

class FastTickCounter : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        vx::sysClkTimerStart();
        initFastTickCounter();
    }

    static UINT64 read()
    {
        zelko::abi::FastTickCount record{};
        bspGetFastTicks(&record);
        EXPECT_EQ(record.fastTicksPerSecond, vx::kSocTclkHz);
        return record.fastTickCount;
    }
};

TEST_F(FastTickCounter, RunsAtTheTimerClockWithOneTimerPeriodPerTick)
{
    EXPECT_EQ(fastTicksPerSecond, vx::kSocTclkHz);
    EXPECT_EQ(tickShiftValue, static_cast<UINT64>(vx::kSocTclkHz / vx::sysClkRateGet()));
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
    EXPECT_GT(reads, 3);
}

TEST_F(FastTickCounter, MatchesTheTickCount)
{
    for (int i = 0; i < 1000; ++i) {
        _Vx_ticks64_t before = vx::tick64Get();
        UINT64 ticks = read() / tickShiftValue;
        _Vx_ticks64_t after = vx::tick64Get();
        ASSERT_GE(ticks, before);
        ASSERT_LE(ticks, after);
    }
}

} // namespace
