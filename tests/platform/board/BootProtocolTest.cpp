/*
 * Checks that each way of ending the board process gives its own exit status, and that exit hooks
 * run and standard output is flushed first. The calls under test end the process, so each one runs
 * in a child. A ChildRole object ties a name to a function, runChild starts the child by that
 * name, and the parent then compares the status with a marker file and the captured output.
 */
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>

#include "platform/board/bootProtocol.h"
#include "platform/board/socHal.h"
#include "tests/support/BoardTestSupport.h"

namespace {

using boardtest::ChildRole;

constexpr const char* kMarkerVariable = "ZELKO_BOARD_TEST_MARKER";

// Leaves the exit status where the parent can see that the hooks ran.
void writeMarker(int status)
{
    if (FILE* f = fopen(getenv(kMarkerVariable), "w")) {
        fprintf(f, "%d", status);
        fclose(f);
    }
}

// Each ends the process the way its name says, after output that only a
// flush gets out.
template <void (*End)()>
int endAfterOutput()
{
    vx::boardExitHookAdd(writeMarker);
    // With standard output sent to a file, this short text stays in the stdio buffer, so ending
    // the process without a flush would lose it.
    fputs("unflushed", stdout);
    End();
    return -1; // not reached: the child's status then says so
}

void reboot() { vx::boardReboot(4); }
void reset() { vx::boardReset(); }
void powerOff() { vx::boardPowerOff(); }
void vendorReset() { vx::mvBoardReset(0); }

// The names here must match the `role` strings in the test's table, since runChild finds the
// function by name.
ChildRole gReboot("reboot", endAfterOutput<reboot>);
ChildRole gReset("reset", endAfterOutput<reset>);
ChildRole gPowerOff("power-off", endAfterOutput<powerOff>);
ChildRole gVendorReset("vendor-reset", endAfterOutput<vendorReset>);

class BootProtocol : public teststate::TempStateFolderTest {};

TEST_F(BootProtocol, EachWayOfEndingHasItsOwnExitStatusAfterHooksAndFlush)
{
    struct Case {
        const char* role;
        int status;
    } cases[] = {
        {"reboot", vx::bootExitReboot(4)},
        {"reset", vx::kBootExitBoardReset},
        {"power-off", vx::kBootExitPowerOff},
        {"vendor-reset", vx::kBootExitBoardReset},
    };
    std::string marker = stateFolder() + "/marker";
    for (const Case& c : cases) {
        // A marker left by the previous role could pass for this one's. With no file the stream
        // fails to open and `hooked` stays -1, which matches no expected status.
        std::remove(marker.c_str());
        std::string output = stateFolder() + "/stdout";
        int status = boardtest::runChild(c.role, {std::string(kMarkerVariable) + "=" + marker}, output.c_str());
        EXPECT_EQ(status, c.status) << c.role;
        int hooked = -1;
        std::ifstream(marker) >> hooked;
        EXPECT_EQ(hooked, c.status) << c.role << ": exit hook";
        std::string printed;
        std::ifstream(output) >> printed;
        EXPECT_EQ(printed, "unflushed") << c.role << ": standard output flushed";
    }
    EXPECT_TRUE(vx::bootExitIsReboot(vx::bootExitReboot(4)));
    EXPECT_EQ(vx::bootExitStartType(vx::bootExitReboot(4)), 4);
    // The reboot test must also turn down the ordinary process statuses 0 and 1.
    for (int other : {vx::kBootExitBoardReset, vx::kBootExitPowerOff, vx::kBootExitWatchdog, 0, 1}) {
        EXPECT_FALSE(vx::bootExitIsReboot(other)) << other;
    }
}

} // namespace
