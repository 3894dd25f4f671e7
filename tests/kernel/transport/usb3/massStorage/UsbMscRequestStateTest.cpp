// The mass-storage function's request control: states and the abort flag,
// the controller driver's pending-reset count, the abort command on the
// request ring, and the reset-storm reboot.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kernel/board/bspEventFlags.h"
#include "kernel/services/hostInterfaceRegistry.h"
#include "kernel/services/kernelRtpInterface.h"
#include "kernel/transport/usb3/massStorage/usbMscRequestState.h"
#include "platform/vx/edrLib.h"
#include "tests/kernel/services/KernelServicesTestSupport.h"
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

class UsbMscAbortCommand : public testing::Test {
protected:
    void SetUp() override
    {
        kstest::bootKernelChannel();
        mReady = globalRTPReady;
        mMgmtOnly = globalUseUSBAsMgmtOnlyLun;
        drain();
    }
    void TearDown() override
    {
        globalRTPReady = mReady;
        globalUseUSBAsMgmtOnlyLun = mMgmtOnly;
        drain();
    }

    // The process's side: takes every posted command and each give of
    // "/commandsem".
    static std::vector<qvCmdBlock> drain()
    {
        std::vector<qvCmdBlock> taken;
        qvCmdBlock* slot = nullptr;
        while (UsbQueueGetNextRequest(gUsbRequestQ, &slot)) {
            taken.push_back(*slot);
        }
        (void)UsbQueueGetNextRequest(gUsbRequestQ, &slot); // finishes the last one handed out
        while (vx::semTake(SharedCommandSem, NO_WAIT) == OK) {}
        return taken;
    }

    int mReady = 0;
    int mMgmtOnly = 0;
};

TEST_F(UsbMscAbortCommand, PostsTheAbortOfTheRequestAndRingsTheProcess)
{
    globalRTPReady = 1;
    globalUseUSBAsMgmtOnlyLun = 0;

    ASSERT_EQ(usbRbcSendAbortCommand(0x1234), OK);

    EXPECT_EQ(vx::semTake(SharedCommandSem, NO_WAIT), OK);
    std::vector<qvCmdBlock> posted = drain();
    ASSERT_EQ(posted.size(), 1u);
    qvCmdBlock expected{};
    expected.flags = 0x108;
    expected.reqID = 0x1234;
    EXPECT_EQ(memcmp(&posted[0], &expected, sizeof expected), 0);
}

struct RefusalCase {
    const char* name;
    int ready;
    int mgmtOnly;
    bool ringFull;
};

class UsbMscAbortRefusal : public UsbMscAbortCommand, public testing::WithParamInterface<RefusalCase> {};

TEST_P(UsbMscAbortRefusal, PostsNothing)
{
    const RefusalCase& c = GetParam();
    globalRTPReady = c.ready;
    globalUseUSBAsMgmtOnlyLun = c.mgmtOnly;
    size_t filled = 0;
    qvCmdBlock* slot = nullptr;
    while (c.ringFull && UsbQueueGetNextRequestInsertPoint(gUsbRequestQ, &slot)) {
        *slot = qvCmdBlock{};
        ASSERT_TRUE(UsbQueueFinishRequestInsert(gUsbRequestQ));
        ++filled;
    }

    EXPECT_EQ(usbRbcSendAbortCommand(7), ERROR);

    EXPECT_NE(vx::semTake(SharedCommandSem, NO_WAIT), OK);
    std::vector<qvCmdBlock> posted = drain();
    EXPECT_EQ(posted.size(), filled);
    for (const qvCmdBlock& cmd : posted) {
        EXPECT_NE(cmd.reqID, 7u);
    }
}

const RefusalCase kRefusalCases[] = {
    {"ProcessNotReady", 0, 0, false},
    {"ManagementOnlyLink", 1, 1, false},
    {"RingFull", 1, 0, true},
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
