#include <gtest/gtest.h>
#include <string>

#include "kernel/base/fastTicks.h"
#include "kernel/board/fastTickCounter.h"
#include "platform/vx/tickLib.h"

namespace {

std::string engineering(UINT32 ns)
{
    char text[kEngineeringStringSize];
    return fastTicksToEngineeringModeString(text, nanoSecsToFastTicks(ns));
}

TEST(FastTicks, EngineeringTextHasThreeDigitsAndAUnit)
{
    EXPECT_EQ(engineering(1500000), "1.50 ms");
    EXPECT_EQ(engineering(25000), "25.0 \xB5s");
    EXPECT_EQ(engineering(256), "256 ns");
    EXPECT_EQ(engineering(123456789), "123 ms");
    EXPECT_EQ(engineering(0), "0.00 s");
    char text[kEngineeringStringSize];
    EXPECT_STREQ(fastTicksToEngineeringModeString(text, secsToFastTicks(5) + milliSecsToFastTicks(250)), "5.25 s");
    EXPECT_STREQ(fastTicksToEngineeringModeString(text, secsToFastTicks(4000)), "4000 s");
}

TEST(FastTicks, ConversionsRoundTripAndSaturate)
{
    ASSERT_GT(secsToFastTicks(1), 0u);
    EXPECT_EQ(fastTicksToMilliSecs(milliSecsToFastTicks(1234)), 1234u);
    EXPECT_EQ(fastTicksToSecs(secsToFastTicks(100000)), 100000u);
    EXPECT_EQ(fastTicksToMicroSecs(microSecsToFastTicks(999)), 999u);
    EXPECT_EQ(fastTicksToNanoSecs(secsToFastTicks(5)), 0xFFFFFFFFu) << "5 s is more nanoseconds than 32 bits hold";
    // Counts whose products would overflow 64 bits still saturate.
    for (UINT64 ticks : {~0ull >> 1, ~0ull}) {
        EXPECT_EQ(fastTicksToNanoSecs(ticks), 0xFFFFFFFFu);
        EXPECT_EQ(fastTicksToMicroSecs(ticks), 0xFFFFFFFFu);
        EXPECT_EQ(fastTicksToMilliSecs(ticks), 0xFFFFFFFFu);
    }
    EXPECT_EQ(fastTicksToMicroSecs64(secsToFastTicks(100000)), 100000000000ull);
}

TEST(FastTicks, AreTheBoardsFastTickCounter)
{
    initLocalFastTicksPerSecond();
    EXPECT_EQ(timingData.fastTicksPerSecond, fastTicksPerSecond);
    zelko::abi::FastTickCount board{};
    bspGetFastTicks(&board);
    UINT64 ours = getFastTicks();
    EXPECT_GE(ours, board.fastTickCount);
    EXPECT_LT(ours - board.fastTickCount, secsToFastTicks(1));
}

TEST(FastTicks, CounterFollowsBoardTime)
{
    UINT64 first = getFastTicks();
    UINT64 startNs = vx::timeBaseGet();
    while (vx::timeBaseGet() - startNs < 1000000u) {}
    EXPECT_GE(getFastTicks() - first, microSecsToFastTicks(999));
}

} // namespace
