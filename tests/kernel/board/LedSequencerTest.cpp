/*
 * Steps the LED sequencer by hand with chosen elapsed ticks, so patterns are checked without a
 * task or real time, and then runs the real task once against the capacity meter. ledSeqTest loads
 * a pattern, and each ledSeqPass moves it on, sets the state shown and returns the ticks to sleep.
 * Patterns and LED states live in global lists that keep their contents between tests, so tests
 * set the defaults and patterns they rely on.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kernel/board/boardLeds.h"
#include "kernel/board/ledSequencer.h"
#include "kernel/board/pmuLink.h"
#include "platform/board/capacityLedController.h"
#include "platform/vx/taskLib.h"
#include "tests/kernel/board/PmuTestSupport.h"
#include "tests/support/Eventually.h"

namespace {

using testwait::eventually;

// Differs from the states used in the table, so a fall back to the default can't be mistaken for a
// step.
constexpr int kDefault = 100;

// One pass of the task: the ticks since the last, then what the power LED
// shows and the ticks the task would sleep.
struct Pass {
    int elapsed;
    int shown;
    // -1 means that no step is left to time.
    int wait;
};

struct SequenceCase {
    const char* name;
    int loops;
    // Values not listed are zero, and a duration of zero ends the steps, even if a later pair has
    // one.
    int steps[8]; // state, duration x 4
    std::vector<Pass> passes;
};

// In the short wake-up case, 1 tick of a 4-tick step leaves 3 to wait, and 3 more start the next
// step. Ticks beyond a step's end are not carried over: 5 ticks on a 1-tick step still give the
// next one its full tick.
const SequenceCase kSequences[] = {
    {"two steps once, then the default", 1, {5, 2, 6, 3}, {{0, 5, 2}, {2, 6, 3}, {3, kDefault, -1}}},
    {"a first duration of 0 leaves no steps", 3, {5, 0, 6, 3}, {{0, kDefault, -1}}},
    {"for ever", -1, {5, 1, 6, 1}, {{0, 5, 1}, {1, 6, 1}, {1, 5, 1}, {1, 6, 1}}},
    {"negative loops play for ever", -7, {5, 1}, {{0, 5, 1}, {1, 5, 1}, {5, 5, 1}}},
    {"a step of -1 shows the default", 1, {-1, 2, 7, 2}, {{0, kDefault, 2}, {2, 7, 2}, {2, kDefault, -1}}},
    {"a short wake-up keeps the step", 1, {5, 4, 6, 4}, {{0, 5, 4}, {1, 5, 3}, {3, 6, 4}, {9, kDefault, -1}}},
    {"two passes", 2, {5, 1, 6, 1}, {{0, 5, 1}, {1, 6, 1}, {1, 5, 1}, {1, 6, 1}, {1, kDefault, -1}}},
    {"no steps for ever stays on the default",
     -1,
     {},
     {{0, kDefault, -1},
      {1, kDefault, -1},
      {1, kDefault, -1},
      {1, kDefault, -1},
      {1, kDefault, -1},
      {1, kDefault, -1}}},
};

class LedSequencer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mutex is global and made once, since these tests run passes without launching the
        // task.
        if (LEDSeq.Mutex == nullptr) {
            LEDSeq.Mutex = vx::semMCreate(vx::SEM_Q_PRIORITY | vx::SEM_INVERSION_SAFE);
        }
        ledSeqDefaultSet(kLedIdPower, kDefault);
    }

    static ledctl& power() { return LEDCtlList[0]; }
};

TEST_F(LedSequencer, StepsLoopsAndDefaults)
{
    for (const SequenceCase& c : kSequences) {
        const int* s = c.steps;
        ledSeqTest(kLedIdPower, c.loops, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]);
        for (size_t i = 0; i < c.passes.size(); ++i) {
            const Pass& p = c.passes[i];
            EXPECT_EQ(ledSeqPass(LEDCtlList, 1, p.elapsed), p.wait) << c.name << ", pass " << i;
            EXPECT_EQ(power().cur_state, p.shown) << c.name << ", pass " << i;
            // The index must stay within the array even for an endless pattern without steps.
            EXPECT_GE(LEDSeqList[0].currstep, 0) << c.name;
            EXPECT_LT(LEDSeqList[0].currstep, kLedSteps) << c.name;
        }
    }
}

TEST_F(LedSequencer, ANewDefaultShowsAtOnceOnEveryNamedGroup)
{
    ledSeqDefaultSet(kLedIdPower | kLedIdCapacity, 3);
    EXPECT_EQ(power().cur_state, 3);
    EXPECT_EQ(ledSeqDefaultGet(kLedIdPower), 3);
    EXPECT_EQ(ledSeqDefaultGet(kLedIdCapacity), 3);
    EXPECT_EQ(ledSeqDefaultGet(0), 0);

    ledCapMask(0x6, 0x4);
    // The mask selects the bits to replace: 3 without the bits of 6 leaves 1, and adding 4 gives
    // 5.
    EXPECT_EQ(ledSeqDefaultGet(kLedIdCapacity), 0x5);
}

TEST_F(LedSequencer, MoodsPlayOnTheDimmingGroupAndUnknownOnesOnlyStop)
{
    // Zeros select the mood's own loop count and pace.
    bspMood("glow", 0, 0);
    const ledseq& dim = LEDSeqList[2];
    EXPECT_EQ(dim.numloops, 10);
    EXPECT_EQ(dim.numsteps, 2);
    EXPECT_EQ(dim.step[0].state, 0x1001);
    EXPECT_EQ(dim.step[0].delta, 100);
    EXPECT_EQ(dim.step[1].delta, 75);

    bspMood("glow", 1000000, 2);
    EXPECT_EQ(dim.numloops, 1000000);
    EXPECT_EQ(dim.step[1].delta, 6);

    // Stops the million loops still loaded from the call before.
    bspMood("unknown", 0, 0);
    EXPECT_EQ(dim.numloops, 0);
    EXPECT_EQ(dim.numsteps, 0);
}

// The task itself, on the capacity meter.
TEST(LedSequencerTask, PlaysAPatternAndFallsBackToTheDefault)
{
    pmutest::pmuLineReady(); // the task sets the brightness through the PMU
    vx::capacityLedReset();
    bspBlueLedI2CInit();
    TASK_ID task = ledSeqLaunch();
    ASSERT_NE(task, TASK_ID_ERROR);
    int priority = 0;
    ASSERT_EQ(vx::taskPriorityGet(vx::taskNameToId("tLedSeq"), &priority), OK);
    EXPECT_EQ(priority, kLedSeqPriority);

    ledSeqTest(kLedIdCapacity, -1, 0x3FF, 1000000, 0, 0, 0, 0, 0, 0);
    // The first step lasts a million ticks, so the task is in a long sleep when the next pattern
    // arrives.
    EXPECT_TRUE(eventually([] { return vx::capacityLedPinsLit() == 0x3FF; }));

    // A new pattern replaces the long step at once; one tick on, then the default.
    ledSeqDefaultSet(kLedIdCapacity, 0x001);
    ledSeqTest(kLedIdCapacity, 1, 0x300, 1, 0, 0, 0, 0, 0, 0);
    // Waits for the default alone, as the one-tick step may come and go between two looks.
    EXPECT_TRUE(eventually([] { return vx::capacityLedPinsLit() == 0x001; }));
    EXPECT_EQ(LEDSeqList[1].numloops, 0);
}

} // namespace
