#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ixo/system/SystemManager.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/KernelStandIn.h"

namespace {

SystemManager& manager() { return *SystemManager::GetInstance(); }

class RebootReasonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manager starts (and traces its pools) before a test watches
        // the output.
        manager();
        // This state is shared by the whole process, so records and results of one test would
        // carry over into the next without the reset.
        kernelstandin::State& kernel = kernelstandin::state();
        kernel.reasonsSet.clear();
        kernel.wvControls.clear();
        kernel.setResult = 0;
        kernel.getResult = 0;
        kernel.previousReason = "20240303 14:05 Assert@zm.cpp:12 'x'";
    }

    // Reads the previous reason as the start-up does; reasons may be
    // written from then on.
    std::string readPrevious(unsigned length)
    {
        char buffer[300];
        // A byte that is still '#' afterwards was not written by the manager.
        memset(buffer, '#', sizeof buffer);
        manager().GetLastRebootReason(buffer, length);
        // The explicit length keeps the terminator and the bytes behind it in the string. Only
        // this copy is held to 300 bytes; the manager gets the length as given, so callers stay
        // within 300.
        return std::string(buffer, std::min<size_t>(length, sizeof buffer));
    }
};

TEST_F(RebootReasonTest, PreviousReasonFillsAtMostTheBuffer)
{
    kernelstandin::state().previousReason = std::string(255, 'r');
    std::string full = readPrevious(300);
    // At most 256 bytes are written, the last of them the terminator.
    EXPECT_EQ(full.substr(0, 255), std::string(255, 'r'));
    EXPECT_EQ(full[255], '\0');
    EXPECT_EQ(full.substr(256), std::string(44, '#'));

    kernelstandin::state().previousReason = "20240303 14:05 x";
    // Ten bytes hold nine characters, "20240303 ", and the terminator.
    EXPECT_EQ(readPrevious(10), std::string("20240303 ", 9) + '\0');
}

TEST_F(RebootReasonTest, FailedReadGivesTheErrorText)
{
    kernelstandin::state().getResult = -3;
    std::string text;
    EXPECT_EQ(testconsole::consoleOf([&] { text = readPrevious(300); }),
              "System call [GET_REBOOT_REASON_SC] error, code = -3\n");
    // The comparison stops at the terminator, so the '#' bytes behind it do not matter here.
    EXPECT_STREQ(text.c_str(), "System call error - unable to retrieve");
    EXPECT_EQ(readPrevious(7), std::string("System", 6) + '\0');
}

TEST_F(RebootReasonTest, ReasonGoesToTheKernelCutTo255Characters)
{
    readPrevious(256);
    manager().SetLastRebootReason("20240303 14:05 x");
    manager().SetLastRebootReason(std::string(300, 'y').c_str());
    ASSERT_EQ(kernelstandin::state().reasonsSet.size(), 2u);
    EXPECT_EQ(kernelstandin::state().reasonsSet[0], "20240303 14:05 x");
    EXPECT_EQ(kernelstandin::state().reasonsSet[1], std::string(255, 'y'));
}

TEST_F(RebootReasonTest, RefusedReasonIsPrintedAndOtherwiseIgnored)
{
    readPrevious(256);
    kernelstandin::state().setResult = -5;
    // The first line shows that the reason did reach the kernel before the refusal was reported.
    EXPECT_EQ(testconsole::consoleOf([] { manager().SetLastRebootReason("refused"); }),
              "[kernel] setRebootReasonSc <refused>\n"
              "System call [SET_REBOOT_REASON_SC] error, code = -5\n");
}

TEST_F(RebootReasonTest, ReasonWrittenBeforeThePreviousOneWasReadIsDropped)
{
    childtest::Outcome child = childtest::inChild([] {
        manager().SetLastRebootReason("too early");
        char previous[256];
        manager().GetLastRebootReason(previous, sizeof previous);
        manager().SetLastRebootReason("in time");
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.output.find("<too early>"), std::string::npos) << child.output;
    // Without this check the test would also pass if no reason ever reached the kernel.
    EXPECT_NE(child.output.find("[kernel] setRebootReasonSc <in time>\n"), std::string::npos) << child.output;
}

TEST_F(RebootReasonTest, EventTraceLoggingIsSwitchedThroughTheKernel)
{
    testconsole::consoleOf([&] {
        EXPECT_EQ(manager().ControlWvLogging(0), 0);
        EXPECT_EQ(manager().ControlWvLogging(1), 0);
    });
    EXPECT_EQ(kernelstandin::state().wvControls, (std::vector<UINT32>{0, 1}));
}

} // namespace
