// How the kernel's ways of restarting the board reach the launcher: a reboot
// with its start type, a board reset without one.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "kernel/board/bspCore.h"
#include "kernel/services/hibernation.h"
#include "platform/board/bootProtocol.h"
#include "platform/board/cpuTimer.h"
#include "platform/board/socHal.h"
#include "platform/vx/platformConfig.h"
#include "platform/vx/rebootLib.h"
#include "platform/vx/sysLib.h"
#include "platform/vx/taskLib.h"
#include "tests/kernel/services/HibernationTaskSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempStateFolder.h"

namespace {

struct Restart {
    const char* name;
    int (*scenario)();
    int exitStatus;
    const char* printed; // null: nothing of its own
};

// The board's restart routine, as the boot installs it; it waits on the
// system clock's timer.
void bootBoard()
{
    vx::sysClkTimerStart();
    vx::detail::rebootBoardRestartSet(sysToMonitor);
}

int rebootQuickAutoboot()
{
    bootBoard();
    vx::reboot(vx::BOOT_QUICK_AUTOBOOT);
}

int rebootNormal()
{
    bootBoard();
    vx::reboot(vx::BOOT_NORMAL);
}

// The controller's failed initialisation restarts the board directly.
int resetThroughMonitor()
{
    bootBoard();
    sysToMonitor(1);
}

// The bring-down request ends in a board reset once the hibernation task
// has it.
int bringDown()
{
    static std::string state = teststate::makeTempFolder("warmreboot");
    vx::platformConfigSet({state, state + "/romfs", false});
    (void)vx::boardExitHookAdd([](int) { std::filesystem::remove_all(state); }); // a leftover folder is harmless
    if (!hibtest::taskStarted()) {
        return 1;
    }
    hibTaskMsgQSend(0, kHibRequestRunTime);
    for (;;) {
        vx::taskDelay(1);
    }
}

class WarmReboot : public testing::TestWithParam<Restart> {};

TEST_P(WarmReboot, ReachesTheLauncherAsItsKind)
{
    const Restart& r = GetParam();
    childtest::Outcome outcome = childtest::inChild(r.scenario);
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, r.exitStatus) << outcome.output;
    if (r.printed != nullptr) {
        EXPECT_NE(outcome.output.find(r.printed), std::string::npos) << outcome.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Restarts, WarmReboot,
                         testing::Values(Restart{"QuickAutoboot", rebootQuickAutoboot,
                                                 vx::bootExitReboot(vx::BOOT_QUICK_AUTOBOOT),
                                                 "sysToMonitor is Calling mvBoardReset() with type 4"},
                                         Restart{"Normal", rebootNormal, vx::bootExitReboot(vx::BOOT_NORMAL),
                                                 "sysToMonitor is Calling mvBoardReset() with type 0"},
                                         Restart{"ResetThroughMonitor", resetThroughMonitor, vx::kBootExitBoardReset,
                                                 "sysToMonitor is Calling mvBoardReset() with type 1"},
                                         Restart{"BringDown", bringDown, vx::kBootExitBoardReset, nullptr}),
                         [](const testing::TestParamInfo<Restart>& info) { return std::string(info.param.name); });

} // namespace
