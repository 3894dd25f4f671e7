#include <gtest/gtest.h>

#include "kernel/board/boardLeds.h"
#include "kernel/board/ledSequencer.h"
#include "platform/board/capacityLedController.h"

namespace {

// The controller's outputs of each capacity segment.
constexpr int kSegmentPin[kCapacitySegments] = {0, 4, 1, 5, 2, 6, 3, 7, 8, 9};

UINT32 segmentsLit()
{
    UINT16 pins = vx::capacityLedPinsLit();
    UINT32 segments = 0;
    for (int i = 0; i < kCapacitySegments; ++i) {
        if ((pins & (1u << kSegmentPin[i])) != 0) {
            segments |= 1u << i;
        }
    }
    return segments;
}

class CapacityMeter : public ::testing::Test {
protected:
    void SetUp() override
    {
        vx::capacityLedReset();
        bspBlueLedI2CInit();
        litSegmentsCachedCopy = -1;
    }
};

TEST_F(CapacityMeter, StartsDarkWithEveryPinAnOutput)
{
    EXPECT_EQ(vx::capacityLedPinsLit(), 0);
    bspCapacityLEDSet(0xFF, 0x03);
    EXPECT_EQ(segmentsLit(), kAllCapacitySegments);
}

TEST_F(CapacityMeter, PercentagesLightABarRoundedToTheNearestSegment)
{
    struct Case {
        UINT32 percent;
        int segments;
    };
    for (Case c : {Case{95, 10}, Case{5, 1}, Case{4, 0}, Case{100, 10}, Case{250, 10}, Case{44, 4}, Case{45, 5},
                   Case{0, 0}}) {
        bspSetCapacity(c.percent);
        EXPECT_EQ(segmentsLit(), (1u << c.segments) - 1) << c.percent;
        EXPECT_EQ(litSegmentsCachedCopy, c.segments) << c.percent;
    }
}

TEST_F(CapacityMeter, SegmentsOutsideTheMaskGoOff)
{
    bspSetCapacityLEDs(kAllCapacitySegments, kAllCapacitySegments);
    bspSetCapacityLEDs(0x001, 0x3FF);
    EXPECT_EQ(segmentsLit(), 0x001u);
    EXPECT_EQ(litSegmentsCachedCopy, -1);
}

TEST_F(CapacityMeter, ADirectWriteMakesTheNextPercentageShowAgain)
{
    bspSetCapacity(50);
    bspSetCapacityOff();
    bspSetCapacity(50);
    EXPECT_EQ(segmentsLit(), 0x1Fu);
}

TEST_F(CapacityMeter, AFailedTransferIsTriedOnceMore)
{
    vx::capacityLedFailNext(1);
    bspSetCapLED(0x3);
    EXPECT_EQ(segmentsLit(), 0x3u);

    vx::capacityLedFailNext(2);   // the low byte's two tries: segments 0-7 keep their state
    bspSetCapLED(0x300);
    EXPECT_EQ(segmentsLit(), 0x303u);
}

TEST(PmuDimming, HostLevelsMapToTheDimmingDefault)
{
    const int cases[][2] = {{-3, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(sendPmuDimming(c[0]), 0);
        EXPECT_EQ(ledSeqDefaultGet(kLedIdDimming), c[1]) << c[0];
    }
}

} // namespace
