#include <cstring>
#include <gtest/gtest.h>

#include "kernel/services/rebootReason.h"
#include "kernel/transport/usb3/massStorage/usbMscRequestState.h"
#include "kernel/transport/usb3/massStorage/usbMscRtp.h"
#include "platform/board/bootProtocol.h"
#include "tests/kernel/services/KernelServicesTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestTask.h"

namespace {

bool reasonStored(const char* text)
{
    char stored[kRebootReasonSize] = {};
    return getRebootReason(stored) == 0 && strcmp(stored, text) == 0;
}

// A process that never answers cannot keep a reset storm from its reboot:
// the wait checks for it between its steps.
TEST(UsbMscRtp, AWaitForAnAnswerThatNeverComesHonoursAResetStormReboot)
{
    childtest::Outcome outcome = childtest::inChild([] {
        kstest::bootKernelChannel();
        usbMscRequestResetSpamReboot();
        test::StoppableTask waiting([] { (void)usbMscWaitForRtpResponse(); });
        if (!testwait::eventually([] { return reasonStored(kUsbMscResetSpamRebootReason); })) {
            return 1;
        }
        return 0;
    });
    ASSERT_TRUE(outcome.exited) << outcome.output;
    // Whether the board resets before the child ends is the fatal policy's.
    EXPECT_TRUE(outcome.exitCode == 0 || outcome.exitCode == vx::kBootExitBoardReset) << outcome.output;
    EXPECT_NE(outcome.output.find("Kernel requested reboot"), std::string::npos) << outcome.output;
}

} // namespace
