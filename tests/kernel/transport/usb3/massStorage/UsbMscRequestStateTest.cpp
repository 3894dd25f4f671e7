// The mass-storage function's request control: states and the abort flag,
// the controller driver's pending-reset count, the abort command on the
// request ring, and the reset-storm reboot.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kernel/board/bspEventFlags.h"
#include "kernel/services/hostInterfaceRegistry.h"
#include "kernel/transport/usb3/massStorage/usbMscRequestState.h"
#include "platform/vx/edrLib.h"
#include "tests/kernel/transport/usb3/massStorage/MscTestUnit.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/TempStateFolder.h"
#include "tests/support/TestTask.h"

namespace {

struct StateCase {
    const char* name;
    UINT16 state;
    bool abortKept;
};

class UsbMscRequestStateFlags : public testing::TestWithParam<StateCase> {};

TEST_P(UsbMscRequestStateFlags, OnlyANewCbwClearsTheAbortFlagAndRestampsTheStart)
{
    const StateCase& c = GetParam();
    usbMscControlInit();
    gUsbMscControl.newCBWTime = 0;
    usbMscAddReqFlag(kUsbMscReqFlagAbort);

    usbMscSetReqState(c.state);

    EXPECT_EQ(usbMscGetReqState(), c.state);
    EXPECT_EQ((usbMscGetReqFlags() & kUsbMscReqFlagAbort) != 0, c.abortKept);
    EXPECT_EQ(gUsbMscControl.newCBWTime != 0, !c.abortKept);
    usbMscClearReqFlag(kUsbMscReqFlagAbort);
    EXPECT_EQ(usbMscGetReqFlags(), 0);
}

const StateCase kStateCases[] = {
    {"NewCbw", kUsbMscReqNewCbw, false},
    {"Posting", kUsbMscReqPosting, true},
    {"ReadPosted", kUsbMscReqReadPosted, true},
    {"CswSent", kUsbMscReqCswSent, true},
};

INSTANTIATE_TEST_SUITE_P(States, UsbMscRequestStateFlags, testing::ValuesIn(kStateCases),
                         [](const testing::TestParamInfo<StateCase>& info) { return info.param.name; });

TEST(UsbMscRequestState, InitialisationLeavesTheRequestIdle)
{
    usbMscSetReqState(kUsbMscReqReadPosted);
    usbMscControlInit();
    EXPECT_EQ(usbMscGetReqState(), kUsbMscReqIdle);
}

// --- Pending resets ---

TEST(UsbMscPendingResets, RecordsAndClearsCountWithTheCallersPlace)
{
    ASSERT_EQ(usbMscNumPendingSRR(), 0u);
    testconsole::StdoutCapture out;
    __usbMscRecordReset("usbPlxIsr.cpp", 10);
    __usbMscRecordReset("usbPlxIsr.cpp", 11);
    __usbMscClearReset("usbPlxTask.cpp", 20);

    EXPECT_EQ(usbMscNumPendingSRR(), 1u);
    EXPECT_TRUE(usbMscIsTherePendingReset());
    std::string text = out.text();
    testconsole::expectInOrder(text, {"__usbMscRecordReset: usbPlxIsr.cpp:10 (SRR at", "now 1)",
                                      "__usbMscRecordReset: usbPlxIsr.cpp:11 (SRR at", "now 2)",
                                      "__usbMscClearReset: usbPlxTask.cpp:20 (SRR at", "now 1)"});
    __usbMscClearReset("usbPlxTask.cpp", 21);
    EXPECT_FALSE(usbMscIsTherePendingReset());
}

// The interrupt side and the controller's task change the count at once.
TEST(UsbMscPendingResets, NoChangeIsLostBetweenTasks)
{
    constexpr int kTasks = 4;
    constexpr int kEach = 250;
    testconsole::StdoutCapture out;
    {
        std::vector<std::unique_ptr<test::TestTask>> tasks;
        for (int t = 0; t < kTasks; ++t) {
            tasks.push_back(std::make_unique<test::TestTask>("tSrr", 100, [] {
                for (int i = 0; i < kEach; ++i) {
                    __usbMscRecordReset(__FILE__, __LINE__);
                }
            }));
        }
    }
    EXPECT_EQ(usbMscNumPendingSRR(), static_cast<UINT32>(kTasks * kEach));
    {
        std::vector<std::unique_ptr<test::TestTask>> tasks;
        for (int t = 0; t < kTasks; ++t) {
            tasks.push_back(std::make_unique<test::TestTask>("tSrr", 100, [] {
                for (int i = 0; i < kEach; ++i) {
                    __usbMscClearReset(__FILE__, __LINE__);
                }
            }));
        }
    }
    EXPECT_EQ(usbMscNumPendingSRR(), 0u);
}

// --- The abort command ---

// The process's end of the rings is the shared unit's responder.
class UsbMscAbortCommand : public testing::Test {
protected:
    void SetUp() override
    {
        (void)msctest::unit();
        mReady = globalRTPReady;
        mMgmtOnly = globalUseUSBAsMgmtOnlyLun;
    }
    void TearDown() override
    {
        globalRTPReady = mReady;
        globalUseUSBAsMgmtOnlyLun = mMgmtOnly;
    }

    // Posts an abort for `reqID` with the process ready and waits until the
    // responder has taken it: every command posted before it is taken too.
    static std::vector<qvCmdBlock> abortTaken(UINT32 reqID)
    {
        usb3test::RingResponder& responder = msctest::unit().responder();
        size_t before = responder.received().size();
        globalRTPReady = 1;
        globalUseUSBAsMgmtOnlyLun = 0;
        EXPECT_EQ(usbRbcSendAbortCommand(reqID), OK);
        EXPECT_TRUE(responder.waitForCommands(before + 1));
        std::vector<qvCmdBlock> taken = responder.received();
        return std::vector<qvCmdBlock>(taken.begin() + static_cast<std::ptrdiff_t>(before), taken.end());
    }

    int mReady = 0;
    int mMgmtOnly = 0;
};

TEST_F(UsbMscAbortCommand, PostsTheAbortOfTheRequestAndRingsTheProcess)
{
    std::vector<qvCmdBlock> taken = abortTaken(0x1234);

    ASSERT_EQ(taken.size(), 1u);
    qvCmdBlock expected{};
    expected.flags = 0x108;
    expected.reqID = 0x1234;
    EXPECT_EQ(memcmp(&taken[0], &expected, sizeof expected), 0);
}

struct RefusalCase {
    const char* name;
    int ready;
    int mgmtOnly;
};

class UsbMscAbortRefusal : public UsbMscAbortCommand, public testing::WithParamInterface<RefusalCase> {};

TEST_P(UsbMscAbortRefusal, PostsNothing)
{
    const RefusalCase& c = GetParam();
    globalRTPReady = c.ready;
    globalUseUSBAsMgmtOnlyLun = c.mgmtOnly;

    EXPECT_EQ(usbRbcSendAbortCommand(7), ERROR);

    // The next abort that goes out is the first the process sees.
    std::vector<qvCmdBlock> taken = abortTaken(8);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].reqID, 8u);
}

const RefusalCase kRefusalCases[] = {
    {"ProcessNotReady", 0, 0},
    {"ManagementOnlyLink", 1, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, UsbMscAbortRefusal, testing::ValuesIn(kRefusalCases),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// --- The reset-storm reboot ---

class UsbMscResetSpamReboot : public teststate::TempStateFolderTest {};

TEST_F(UsbMscResetSpamReboot, ACheckRebootsOnlyOnceRequestedStoringTheReason)
{
    childtest::Outcome outcome = childtest::inChild([&] {
        vx::edrSystemDebugModeSet(TRUE); // lab mode: the task stops, the unit stays up
        usbMscClearResetSpamReboot();
        usbMscCheckForResetSpamReboot(); // not requested: returns
        if (usbMscRequestResetSpamRebootRequested()) {
            return 2;
        }
        usbMscRequestResetSpamReboot();
        test::StoppableTask check([] { usbMscCheckForResetSpamReboot(); });
        if (!check.waitStopped() || check.finished()) {
            return 3;
        }
        printf("stored reason: %s\n", teststate::hostRead(stateFolder() + "/bd0/RebootReason").c_str());
        return 0;
    });
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    testconsole::expectInOrder(outcome.output,
                               {"Kernel requested reboot\n", "stored reason: USB reset spam reboot (KTW-12697)\n"});
}

} // namespace
