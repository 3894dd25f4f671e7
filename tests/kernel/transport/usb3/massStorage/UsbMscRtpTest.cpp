#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "kernel/services/kernelRtpInterface.h"
#include "kernel/transport/usb3/massStorage/usbMscRequestState.h"
#include "kernel/transport/usb3/massStorage/usbMscRtp.h"
#include "platform/vx/edrLib.h"
#include "tests/kernel/services/KernelServicesTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/TempStateFolder.h"
#include "tests/support/TestTask.h"

namespace {

// A process that never answers cannot keep a reset storm from its reboot:
// the wait checks for it between its steps.
TEST(UsbMscRtp, AWaitForAnAnswerThatNeverComesHonoursAResetStormReboot)
{
    childtest::Outcome outcome = childtest::inChild([] {
        kstest::bootKernelChannel();
        const std::string bd0 = kstest::stateFolder() + "/state/bd0";
        std::filesystem::create_directories(bd0);
        vx::edrSystemDebugModeSet(TRUE);               // lab mode: the task stops, the unit stays up
        (void)vx::semTake(SharedResponseSem, NO_WAIT); // nothing to wake the wait
        usbMscRequestResetSpamReboot();
        test::StoppableTask waiting([] { (void)usbMscWaitForRtpResponse(); });
        if (!waiting.waitStopped()) {
            return 1;
        }
        printf("stored reason: %s\n", teststate::hostRead(bd0 + "/RebootReason").c_str());
        return 0;
    });
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    testconsole::expectInOrder(outcome.output,
                               {"Kernel requested reboot\n", "stored reason: USB reset spam reboot (KTW-12697)\n"});
}

} // namespace
