// The hang watchdog on the real board models: CPU timer 4 with reset-out,
// reloaded from the system clock's interrupt level.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "kernel/board/hangWatchdog.h"
#include "platform/board/bootProtocol.h"
#include "platform/board/cpuTimer.h"
#include "platform/board/regBus.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/BoardTestSupport.h"

namespace {

using boardtest::ChildRole;
using boardtest::runChild;

// Long enough that a clock interrupt starved by a loaded host for a moment
// is not taken for a hang.
constexpr int kExpirySeconds = 2;
constexpr const char* kArmedFileVariable = "ZELKO_HANG_WATCHDOG_ARMED";

// A clock interrupt routine that never returns: no other routine at that
// level runs again.
int neverReturns(_Vx_usr_arg_t)
{
    for (;;) {}
}

// Runs for `seconds` of board time with the watchdog on, then turns it off.
int runArmed(int seconds)
{
    if (bspSetHangWatchdog(1, kExpirySeconds) != 0) {
        return 1;
    }
    if (const char* armed = getenv(kArmedFileVariable)) {
        fclose(fopen(armed, "w"));
    }
    _Vx_ticks64_t end = vx::tick64Get() + _Vx_ticks64_t(seconds * vx::sysClkRateGet());
    while (vx::tick64Get() < end) {
        vx::taskDelay(1);
    }
    return bspSetHangWatchdog(0, 0);
}

int clockStops()
{
    if (bspSetHangWatchdog(1, kExpirySeconds) != 0) {
        return 1;
    }
    WDOG_ID stuck = vx::wdCreate();
    if (stuck == nullptr || vx::wdStart(stuck, 1, reinterpret_cast<FUNCPTR>(neverReturns), 0) != OK) {
        return 1;
    }
    for (;;) {
        vx::taskDelay(vx::sysClkRateGet());
    }
}
ChildRole gClockStops("hang-watchdog-clock-stops", clockStops);

ChildRole gClockRuns("hang-watchdog-clock-runs", [] { return runArmed(4 * kExpirySeconds); });
ChildRole gHostStalls("hang-watchdog-host-stalls", [] { return runArmed(6 * kExpirySeconds); });

TEST(HangWatchdog, AStoppedClockInterruptResetsTheBoard)
{
    EXPECT_EQ(runChild("hang-watchdog-clock-stops"), vx::kBootExitWatchdog);
}

TEST(HangWatchdog, StaysQuietWhileTheClockInterruptRuns) { EXPECT_EQ(runChild("hang-watchdog-clock-runs"), 0); }

// The whole board stopped by the host for longer than the expiry: when it
// runs again the clock interrupt reloads the watchdog before it may fire.
TEST(HangWatchdog, AHostThatStopsTheBoardIsNotTakenForAHang)
{
    std::string armed = testing::TempDir() + "hangWatchdogArmed." + std::to_string(getpid());
    std::filesystem::remove(armed);
    std::vector<std::string> environment{std::string(boardtest::kChildRoleVariable) + "=hang-watchdog-host-stalls",
                                         std::string(kArmedFileVariable) + "=" + armed};
    pid_t child = childtest::spawnSelf({}, childtest::environmentWith(environment), nullptr);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(boardtest::eventually([&] { return std::filesystem::exists(armed); }));
    kill(child, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(3 * kExpirySeconds)); // the stall itself
    kill(child, SIGCONT);
    int status = childtest::waitEnded(child);
    std::filesystem::remove(armed);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(HangWatchdog, ArmsTimerFourWithResetOutAndDisarmsIt)
{
    ASSERT_EQ(bspSetHangWatchdog(1, 5), 0);
    EXPECT_EQ(hardwareWatchdogTimeout, 125000000u);
    UINT32 control = vx::read32(vx::kCpuTimerControl);
    EXPECT_NE(control & vx::cpuTimerEnableBit(vx::kWatchdogTimer), 0u);
    EXPECT_NE(control & vx::cpuTimer25MHzBit(vx::kWatchdogTimer), 0u);
    EXPECT_EQ(control & vx::cpuTimerAutoReloadBit(vx::kWatchdogTimer), 0u);
    EXPECT_NE(vx::read32(vx::kRstoutMask) & vx::kRstoutWatchdogBit, 0u);

    ASSERT_EQ(bspSetHangWatchdog(0, 0), 0);
    EXPECT_EQ(vx::read32(vx::kCpuTimerControl) & vx::cpuTimerEnableBit(vx::kWatchdogTimer), 0u);
    EXPECT_EQ(vx::read32(vx::kRstoutMask) & vx::kRstoutWatchdogBit, 0u);
}

} // namespace
