/*
 * Drives the board's watchdog timer through its registers: with reset-out enabled an expiry ends
 * the process, without it the expiry only raises an event bit. The two cases with reset-out on run
 * as child roles, which the tests start by name and judge by exit status. Reset-out is set before
 * the timer is armed.
 */
#include <gtest/gtest.h>

#include "platform/board/bootProtocol.h"
#include "platform/board/cpuTimer.h"
#include "platform/board/regBus.h"
#include "platform/board/socHal.h"
#include "tests/support/BoardTestSupport.h"

namespace {

using boardtest::ChildRole;
using boardtest::runChild;

void resetOutEnable(bool on)
{
    UINT32 mask = vx::read32(vx::kRstoutMask) & ~vx::kRstoutWatchdogBit;
    vx::write32(vx::kRstoutMask, mask | (on ? vx::kRstoutWatchdogBit : 0));
}

// As the hang watchdog arms it: counting down once on the 25 MHz clock.
void armWatchdog(UINT32 counts)
{
    vx::write32(vx::cpuTimerValue(vx::kWatchdogTimer), counts);
    // With auto-reload cleared the timer rests at zero once it expires, which the event bit test
    // reads back.
    UINT32 control = vx::read32(vx::kCpuTimerControl) & ~vx::cpuTimerAutoReloadBit(vx::kWatchdogTimer);
    vx::write32(vx::kCpuTimerControl,
                control | vx::cpuTimerEnableBit(vx::kWatchdogTimer) | vx::cpuTimer25MHzBit(vx::kWatchdogTimer));
}

void disarmWatchdog()
{
    // Reset-out goes first, so a timer that expires between the two writes can no longer end the
    // process.
    resetOutEnable(false);
    vx::write32(vx::kCpuTimerControl, vx::read32(vx::kCpuTimerControl) & ~vx::cpuTimerEnableBit(vx::kWatchdogTimer));
}

int neverKicked()
{
    resetOutEnable(true);
    armWatchdog(vx::kSocFixedClockHz / 10);
    // The timeout is a tenth of a second, so the sleep should be cut short; returning 0 means the
    // watchdog did not fire.
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 0;
}
ChildRole gNeverKicked("watchdog-never-kicked", neverKicked);

// Kicked every 10 ms for three times its timeout: only a stall of half a
// second would let it fire.
int kickedInTime()
{
    constexpr UINT32 kHalfSecond = vx::kSocFixedClockHz / 2;
    resetOutEnable(true);
    armWatchdog(kHalfSecond);
    for (int i = 0; i < 150; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        vx::write32(vx::cpuTimerValue(vx::kWatchdogTimer), kHalfSecond);
    }
    disarmWatchdog();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return 0;
}
ChildRole gKickedInTime("watchdog-kicked", kickedInTime);

TEST(HardwareWatchdog, NotKickedInTimeEndsTheKernelWithTheWatchdogStatus)
{
    EXPECT_EQ(runChild("watchdog-never-kicked"), vx::kBootExitWatchdog);
}

TEST(HardwareWatchdog, KickedInTimeNeverFires) { EXPECT_EQ(runChild("watchdog-kicked"), 0); }

TEST(HardwareWatchdog, WithoutResetOutItOnlySetsItsEventBit)
{
    resetOutEnable(false);
    // A stale event would satisfy the wait below at once, so the watchdog's bit is written as zero
    // and the others as one.
    vx::write32(vx::kCpuTimerEvents, ~vx::cpuTimerEventBit(vx::kWatchdogTimer));
    armWatchdog(vx::kSocFixedClockHz / 100);
    EXPECT_TRUE(boardtest::eventually(
        [] { return (vx::read32(vx::kCpuTimerEvents) & vx::cpuTimerEventBit(vx::kWatchdogTimer)) != 0; }));
    EXPECT_EQ(vx::read32(vx::cpuTimerValue(vx::kWatchdogTimer)), 0u);
    disarmWatchdog();
}

} // namespace
