/*
 * Drives the capacity bar, the power and activity LEDs and the PMU dimming level through the
 * kernel calls, then reads the result back from the modelled hardware. The capacity tests go
 * through a fixture that resets the controller and the cached bar length, because both outlive a
 * single test. Expectations are written in segment order, so controller pins are translated back
 * before each comparison.
 */
#include <gtest/gtest.h>

#include "kernel/board/boardLeds.h"
#include "kernel/board/ledSequencer.h"
#include "kernel/board/pmuLink.h"
#include "platform/board/capacityLedController.h"
#include "platform/board/gpioPins.h"
#include "platform/board/socHal.h"
#include "tests/kernel/board/PmuTestSupport.h"

namespace {

// The controller's outputs of each capacity segment.
constexpr int kSegmentPin[kCapacitySegments] = {0, 4, 1, 5, 2, 6, 3, 7, 8, 9};

// Turns the controller's pin order back into segment order: pin 4 lit alone comes back as bit 1,
// since segment 1 is wired to pin 4.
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
        // No bar of 0 to 10 segments equals -1, so a length left by an earlier test cannot pass
        // for the current one.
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
    for (Case c :
         {Case{95, 10}, Case{5, 1}, Case{4, 0}, Case{100, 10}, Case{250, 10}, Case{44, 4}, Case{45, 5}, Case{0, 0}}) {
        bspSetCapacity(c.percent);
        // A bar of n segments is the n lowest bits: 44 percent gives 4 segments and 0xF, 45 gives
        // 5 and 0x1F, and 250 is held at 10.
        EXPECT_EQ(segmentsLit(), (1u << c.segments) - 1) << c.percent;
        EXPECT_EQ(litSegmentsCachedCopy, c.segments) << c.percent;
    }
}

TEST_F(CapacityMeter, SegmentsOutsideTheMaskGoOff)
{
    bspSetCapacityLEDs(kAllCapacitySegments, kAllCapacitySegments);
    bspSetCapacityLEDs(0x001, 0x3FF);
    EXPECT_EQ(segmentsLit(), 0x001u);
    // A direct segment write leaves the cached length at -1, as the bar no longer stems from a
    // percentage.
    EXPECT_EQ(litSegmentsCachedCopy, -1);
}

TEST_F(CapacityMeter, ADirectWriteMakesTheNextPercentageShowAgain)
{
    bspSetCapacity(50);
    // Darkens the bar between two equal percentages; if the second 50 were skipped as unchanged,
    // the segments would stay dark.
    bspSetCapacityOff();
    bspSetCapacity(50);
    EXPECT_EQ(segmentsLit(), 0x1Fu);
}

TEST_F(CapacityMeter, AFailedTransferIsTriedOnceMore)
{
    vx::capacityLedFailNext(1);
    bspSetCapLED(0x3);
    EXPECT_EQ(segmentsLit(), 0x3u);

    vx::capacityLedFailNext(2); // the low byte's two tries: segments 0-7 keep their state
    bspSetCapLED(0x300);
    // Only the high byte got through: segments 8 and 9 come on, while 0 and 1 stay lit although
    // 0x300 leaves them out.
    EXPECT_EQ(segmentsLit(), 0x303u);
}

TEST(PowerLed, StateBitsDriveTheirGpioLines)
{
    constexpr int kBit0Gpio = 28;
    constexpr int kBit1Gpio = 35;
    constexpr int kActivityGpio = 26;
    ASSERT_EQ(vx::mvGppTypeSet(0, (1u << kBit0Gpio) | (1u << kActivityGpio), 0), MV_OK); // outputs
    // GPIO 35 is bit 3 of group 1, hence the subtraction of 32; a zero bit in the type value makes
    // the line an output.
    ASSERT_EQ(vx::mvGppTypeSet(1, 1u << (kBit1Gpio - 32), 0), MV_OK);
    for (int state = 0; state < 4; ++state) {
        EXPECT_EQ(bspSetPowerLED(state), 0);
        EXPECT_EQ(vx::gpioOutputGet(kBit0Gpio), (state & 1) != 0) << state;
        EXPECT_EQ(vx::gpioOutputGet(kBit1Gpio), (state & 2) != 0) << state;
    }
    bspSetHDActivity(1);
    EXPECT_TRUE(vx::gpioOutputGet(kActivityGpio));
    EXPECT_EQ(bspGetHDActivity(), 1);
    bspSetHDActivity(0);
    EXPECT_FALSE(vx::gpioOutputGet(kActivityGpio));
}

TEST(PmuDimming, HostLevelsMapToTheDimmingDefault)
{
    pmutest::pmuLineReady();
    // Negative levels are held at 0, levels 2 to 4 share the value 2, and 5 gives 3.
    const int cases[][2] = {{-3, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(sendPmuDimming(c[0]), 0);
        EXPECT_EQ(ledSeqDefaultGet(kLedIdDimming), c[1]) << c[0];
    }
}

} // namespace
