/*
 * Checks the CPU timers through their registers: interrupts, counting rate, and the lock between
 * timer 0 and the system tick. All timers share one control word, so `start` and `stop` change
 * only the bits of the timer they are given. The interrupt tests connect a counting routine before
 * starting a timer and then poll its count. The counting tests compare the timer's value with the
 * time base or the tick count.
 */
#include <atomic>
#include <gtest/gtest.h>

#include "platform/board/cpuTimer.h"
#include "platform/board/regBus.h"
#include "platform/board/socHal.h"
#include "platform/vx/intLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/BoardTestSupport.h"

namespace {

using boardtest::eventually;

// Atomic because the interrupt routine increments a count while the test thread polls it.
std::atomic<int> gTimerInterrupts[vx::kCpuTimers];

void countInterrupt(_Vx_usr_arg_t timer) { ++gTimerInterrupts[timer]; }

UINT32 control() { return vx::read32(vx::kCpuTimerControl); }

// Starts `timer` from `value` with the given clock bits in the control word.
void start(unsigned timer, UINT32 value, UINT32 reload, bool autoReload, UINT32 clockBits)
{
    // Every control bit that belongs to this timer: enable, auto-reload, clock choice and ratio.
    // Clearing them all keeps settings of an earlier test from leaking in.
    UINT32 own = vx::cpuTimerEnableBit(timer) | vx::cpuTimerAutoReloadBit(timer) | vx::cpuTimer25MHzBit(timer) |
                 (vx::kCpuTimerRatioMask << vx::cpuTimerRatioShift(timer));
    // The timer is stopped before its reload and value are written, and enabled by the last write,
    // so it starts from exactly `value`.
    vx::write32(vx::kCpuTimerControl, control() & ~own);
    vx::write32(vx::cpuTimerReload(timer), reload);
    vx::write32(vx::cpuTimerValue(timer), value);
    UINT32 bits = vx::cpuTimerEnableBit(timer) | clockBits | (autoReload ? vx::cpuTimerAutoReloadBit(timer) : 0);
    vx::write32(vx::kCpuTimerControl, (control() & ~own) | bits);
}

void stop(unsigned timer) { vx::write32(vx::kCpuTimerControl, control() & ~vx::cpuTimerEnableBit(timer)); }

class CpuTimer : public ::testing::Test {
protected:
    void connect(unsigned timer)
    {
        gTimerInterrupts[timer] = 0;
        VOIDFUNCPTR isr = reinterpret_cast<VOIDFUNCPTR>(countInterrupt);
        // The timer number is passed as the routine's argument and becomes the index of the count
        // to increment.
        ASSERT_EQ(vx::intConnect(INUM_TO_IVEC(vx::cpuTimerIntLine(timer)), isr, timer), OK);
        ASSERT_EQ(vx::intEnable(vx::cpuTimerIntLine(timer)), OK);
    }
};

TEST_F(CpuTimer, AutoReloadTimerRaisesItsInterruptAtItsRate)
{
    connect(1);
    // A two-hundredth of a second's worth of counts, so five interrupts take about 25 ms.
    constexpr UINT32 kFiveMs = vx::kSocFixedClockHz / 200;
    start(1, kFiveMs, kFiveMs, true, vx::cpuTimer25MHzBit(1));
    ASSERT_TRUE(eventually([] { return gTimerInterrupts[1] >= 5; }));
    UINT32 value = vx::read32(vx::cpuTimerValue(1));
    // While running with auto-reload, the value is expected between the reload value and 1, not at
    // 0.
    EXPECT_GE(value, 1u);
    EXPECT_LE(value, kFiveMs);
    EXPECT_NE(vx::read32(vx::kCpuTimerEvents) & vx::cpuTimerEventBit(1), 0u);
    stop(1);
}

TEST_F(CpuTimer, OneShotTimerFiresOnceAndRestsAtZero)
{
    connect(2);
    // Event bits are cleared by writing 0 and left alone by writing 1, so the inverted mask clears
    // only timer 2's. Without this, an old event could satisfy the check further down.
    vx::write32(vx::kCpuTimerEvents, ~vx::cpuTimerEventBit(2));
    start(2, vx::kSocFixedClockHz / 100, 0, false, vx::cpuTimer25MHzBit(2));
    ASSERT_TRUE(eventually([] { return gTimerInterrupts[2] == 1; }));
    // The timer was started for 10 ms, so a timer that wrongly repeated would have fired several
    // more times by the end of this wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(gTimerInterrupts[2], 1);
    EXPECT_EQ(vx::read32(vx::cpuTimerValue(2)), 0u);
    EXPECT_NE(vx::read32(vx::kCpuTimerEvents) & vx::cpuTimerEventBit(2), 0u);
    vx::write32(vx::kCpuTimerEvents, ~vx::cpuTimerEventBit(2));
    EXPECT_EQ(vx::read32(vx::kCpuTimerEvents) & vx::cpuTimerEventBit(2), 0u);
    stop(2);
}

TEST(CpuTimerCounting, CountsDownAtItsClockDividedByItsRatio)
{
    // The ratio is a power of two: 3 divides the clock by 8.
    struct Case {
        UINT32 clockBits;
        unsigned ratio;
        double hz;
    } cases[] = {
        {vx::cpuTimer25MHzBit(3), 0, vx::kSocFixedClockHz},
        {0, 3, vx::kSocTclkHz / 8.0},
    };
    for (const Case& t : cases) {
        // Starting at the largest value leaves room for over four billion counts, so no reload
        // falls between the two reads and `first - second` is the true count.
        start(3, 0xFFFFFFFF, 0xFFFFFFFF, true, t.clockBits | (t.ratio << vx::cpuTimerRatioShift(3)));
        // The time base readings surround both timer reads. From `b` to `c` is the shortest time
        // that can lie between the reads and from `a` to `d` the longest, so a delay of the thread
        // widens the limits and does not fail the test.
        UINT64 a = vx::timeBaseGet();
        UINT32 first = vx::read32(vx::cpuTimerValue(3));
        UINT64 b = vx::timeBaseGet();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        UINT64 c = vx::timeBaseGet();
        UINT32 second = vx::read32(vx::cpuTimerValue(3));
        UINT64 d = vx::timeBaseGet();
        double counted = first - second;
        // The counts passed between the two reads, allowing for the clock
        // being whole counts per tick.
        EXPECT_GE(counted, (c - b) * t.hz / 1e9 * 0.999 - 2) << t.hz;
        // The time base is in nanoseconds, hence 1e9. For 50 ms at 25 MHz that is 1,250,000
        // counts, with a margin of 1,250 plus 2.
        EXPECT_LE(counted, (d - a) * t.hz / 1e9 * 1.001 + 2) << t.hz;
        stop(3);
    }
}

TEST(CpuTimerCounting, SystemClockTimerReloadsOnTheTickBoundaries)
{
    vx::sysClkTimerStart();
    UINT32 perTick = vx::vxCntmrSysTimerFrqGet() / vx::sysClkRateGet();
    EXPECT_EQ(vx::read32(vx::cpuTimerReload(0)), perTick);
    // The fast tick count: timer 0 and the tick count read as one pair.
    auto fastTicks = [perTick] {
        // Tries again if the timer reloaded between the two reads (`again` above `value`) or the
        // tick moved on, since value and tick would then belong to different periods.
        for (;;) {
            UINT32 value = vx::read32(vx::cpuTimerValue(0));
            UINT64 tick = vx::tick64Get();
            UINT32 again = vx::read32(vx::cpuTimerValue(0));
            if (again <= value && vx::tick64Get() == tick) {
                // The timer counts down to the next tick. With 1000 counts per tick, tick 7 and
                // 400 left give 8000 - 400 = 7600; at the boundary, tick 8 and 1000 left give
                // 8000, so the count runs on without a jump.
                return (tick + 1) * perTick - again;
            }
        }
    };
    UINT64 startTick = vx::tick64Get();
    UINT64 previous = fastTicks();
    while (vx::tick64Get() < startTick + 3) {
        UINT64 now = fastTicks();
        ASSERT_GE(now, previous) << "the fast tick count went back: the timer is not locked to the tick";
        previous = now;
    }
    // Read once the third tick has come: a loaded host may have held the
    // loop's last read back by ticks.
    const UINT64 last = fastTicks();
    EXPECT_GE(last, previous);
    EXPECT_GE(last, (startTick + 3) * perTick);
}

// The tick count of a counter's read is the one of the moment the counter
// was read: one read of timer 0 with it gives the fast tick count, which
// never goes back.
TEST(CpuTimerCounting, TheTickOfAReadIsTheTickOfItsMoment)
{
    vx::sysClkTimerStart();
    UINT32 perTick = vx::vxCntmrSysTimerFrqGet() / vx::sysClkRateGet();
    UINT64 startTick = vx::tick64Get();
    UINT64 previous = 0;
    while (vx::tick64Get() < startTick + 3) {
        UINT64 before = vx::tick64Get();
        UINT32 value = vx::read32(vx::cpuTimerValue(0));
        // Taken straight after the timer read it belongs to; another timer read in between could
        // change the answer.
        UINT64 tick = vx::cpuTimerTickOfLastRead();
        // The tick must lie between the tick counts taken before and after the read.
        ASSERT_LE(before, tick);
        ASSERT_LE(tick, vx::tick64Get());
        UINT64 fastTicks = (tick + 1) * perTick - value;
        ASSERT_GE(fastTicks, previous);
        previous = fastTicks;
    }
}

} // namespace
