// The single-issue transport's kernel controls answered by the kernel's own
// system-call routines, and its start.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>

#include "abi/syscallGroup.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/transport/USBTransport.h"
#include "kernel/board/bspEventFlags.h"
#include "kernel/services/customSystemCalls.h"
#include "kernel/services/hostInterfaceRegistry.h"
#include "kernel/services/hostTransports.h"
#include "platform/vx/syscallLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/KernelChannel.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/TestTask.h"

namespace {

using namespace zelko::abi;

USBTransport& transport() { return *USBTransport::GetInstance(); }

// The kernel's group in place of the stand-in's for the test; `without`
// names a slot left empty, whose calls fail.
class KernelRoutines : public ::testing::Test {
protected:
    void SetUp() override { registerKernel(-1); }
    void TearDown() override { kernelstandin::registerSystemCalls(kernelchannel::systemCalls()); }

    static void registerKernel(int without)
    {
        std::array<vx::SYSCALL_RTN_TBL_ENTRY, kIxoSyscallSlots> table = sysCallsRtnTbl;
        if (without >= 0) {
            table[without] = {};
        }
        ASSERT_EQ(
            vx::syscallGroupRegister(kIxoSyscallGroup, kIxoSyscallGroupName, kIxoSyscallSlots, table.data(), TRUE), OK);
    }
};

// Answers each command block the kernel sends on the management queue with
// success, as the management intake does for a stack notice.
class ManagementAnswers {
public:
    ManagementAnswers()
        : mTask("tMgmtAnswers", 100, [this] {
              while (!mStop) {
                  qvCmdBlock cmd{};
                  const ssize_t got =
                      vx::msgQReceive(transport().toRtpQueue(), reinterpret_cast<char*>(&cmd), sizeof cmd, 1);
                  if (got == static_cast<ssize_t>(sizeof cmd)) {
                      _qvCmdResp resp{};
                      resp.reqID = cmd.reqID;
                      (void)vx::msgQSend(transport().fromRtpQueue(), reinterpret_cast<char*>(&resp), sizeof resp,
                                         WAIT_FOREVER, vx::MSG_PRI_NORMAL);
                  }
              }
          })
    {
    }
    ~ManagementAnswers() { mStop = true; }

private:
    std::atomic<bool> mStop{false};
    test::TestTask mTask;
};

TEST_F(KernelRoutines, TransportCommandsReachTheKernelsInterfaceStates)
{
    ASSERT_EQ(transport().openChannel().value, StatusCode::Success);
    ManagementAnswers answers;
    struct Case {
        const char* name;
        StatusCode (*control)();
        const char* kernelLine;
    };
    const Case cases[] = {
        {"inactive", [] { return transport().transportInactive(); }, "Interface Inactive via syscall\n"},
        {"shutdown", [] { return transport().fakeTransportDisableForShutdown(); },
         "Interface Fake Disabled for Shutdown via syscall\n"},
        {"fake up", [] { return transport().fakeTransportEnable(true); }, "Interface Fake Enabled via syscall\n"},
        {"fake down", [] { return transport().fakeTransportEnable(false); }, "Interface Fake Disabled via syscall\n"},
        {"command 0", [] { return transport().setTransportState(kTransportEnable); },
         "Interface ENABLED via syscall\n"},
        {"command 1", [] { return transport().setTransportState(kTransportDisable); },
         "Interface DISABLED via FORCE_DOWN syscall\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusCode result;
        const std::string text = testconsole::consoleOf([&] { result = c.control(); });
        EXPECT_EQ(result.value, StatusCode::Success);
        EXPECT_NE(text.find(c.kernelLine), std::string::npos) << text;
    }
    // A command the kernel does not know is refused.
    EXPECT_EQ(transport().setTransportState(5).value, StatusCode::InternalError);
}

// Each state and serial number word reaches the kernel as given; a link up
// or down leaves the serial word 0.
TEST_F(KernelRoutines, ProcessStatesReachTheKernelWithTheirSerialWord)
{
    struct Case {
        const char* name;
        StatusCode (*control)();
        const char* kernelLine;
    };
    const Case cases[] = {
        {"rtpState", [] { return transport().rtpState(kEnableIoLogSerial, 0x1234); },
         "IoSc: state = 2, serial = 0x1234\n"},
        {"link down", [] { return transport().transportEnable(false); }, "IoSc: state = 1, serial = 0x0\n"},
        {"link up", [] { return transport().transportEnable(true); }, "IoSc: state = 0, serial = 0x0\n"},
        {"not ready", [] { return transport().mediaAccess(false); }, "IoSc: state = 4, serial = 0x0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusCode result;
        const std::string text = testconsole::consoleOf([&] { result = c.control(); });
        EXPECT_EQ(result.value, StatusCode::Success);
        EXPECT_NE(text.find(c.kernelLine), std::string::npos) << text;
        EXPECT_EQ(text.find("IoSc: state"), text.rfind("IoSc: state")) << text;
    }
    EXPECT_EQ(transport().rtpState(7, 0).value, StatusCode::InternalError) << "a state the kernel does not know";
}

TEST_F(KernelRoutines, MediaAccessWithNoLinkUpIsOneReadyCall)
{
    ASSERT_EQ(HRManager::GetInstance()->numTransportsUp(), 0u);
    StatusCode result;
    const std::string text = testconsole::consoleOf([&] { result = transport().mediaAccess(true); });
    EXPECT_EQ(result.value, StatusCode::Success);
    EXPECT_EQ(text.find("IoSc: state"), text.rfind("IoSc: state")) << text;
    testconsole::expectInOrder(text, {"IoSc: state = 3, serial = 0x0\n", "RtpReady = TRUE via syscall\n"});
    EXPECT_EQ(globalRTPReady, 1);
    (void)transport().mediaAccess(false);
    EXPECT_EQ(globalRTPReady, 0);
}

// The highest LUN and each LUN's size as the kernel keeps them; a LUN at
// the system's limit (16 here) never reaches it.
TEST_F(KernelRoutines, LunCountAndSizesReachTheKernelBelowTheLimit)
{
    constexpr UINT64 kBig = 0x1234'5678'9ABCull;
    ASSERT_EQ(transport().setMaxLun(3, kBig).value, StatusCode::Success);
    EXPECT_EQ(msGetMaxLUN(), 3u);
    EXPECT_EQ(msGetMaxLBA(3), kBig);
    ASSERT_EQ(transport().setMaxLba(15, 0xFFFF'FFFFull).value, StatusCode::Success);
    EXPECT_EQ(msGetMaxLBA(15), 0xFFFF'FFFFull);
    EXPECT_EQ(msGetMaxLUN(), 3u) << "a size alone leaves the count";

    struct Case {
        const char* name;
        StatusCode (*control)();
        int expected;
        const char* errorLine;
    };
    const Case cases[] = {
        {"setMaxLun", [] { return transport().setMaxLun(16, 1); }, StatusCode::InternalError,
         "USBTransport::setMaxLun: Error: new max > 16 at 16"},
        {"setMaxLba", [] { return transport().setMaxLba(16, 1); }, StatusCode::NoMoreLuns,
         "USBTransport::setMaxLba: lun greater than 16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusCode result;
        const std::string text = testconsole::consoleOf([&] { result = c.control(); });
        EXPECT_EQ(result.value, c.expected);
        EXPECT_NE(text.find(c.errorLine), std::string::npos) << text;
        EXPECT_EQ(msGetMaxLUN(), 3u);
        EXPECT_EQ(msGetMaxLBA(16), 0u);
    }
    EXPECT_EQ(transport().maxLun(), 3u);
    EXPECT_EQ(transport().maxLba(3), kBig);
}

// A refused count stops before the size; a refused size leaves the count
// the kernel took.
TEST_F(KernelRoutines, ARefusedLunCallIsNamedAndStopsTheRest)
{
    ASSERT_EQ(transport().setMaxLun(1, 100).value, StatusCode::Success);
    struct Case {
        int missingSlot;
        const char* errorLine;
        UINT32 kernelMaxLun;
        UINT64 kernelMaxLba;
    };
    const Case cases[] = {
        {kSetMaxLunsScSlot, "USBTransport::setMaxLun: Error: SET_MAX_LUNS_SC syscall failed", 1, 0},
        {kSetMaxLbaScSlot, "USBTransport::setMaxLun: Error: SET_MAX_LBA_SC syscall failed", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errorLine);
        msSetMaxLBA(2, 0);
        msSetMaxLUN(1);
        registerKernel(c.missingSlot);
        StatusCode result;
        const std::string text = testconsole::consoleOf([&] { result = transport().setMaxLun(2, 200); });
        EXPECT_EQ(result.value, StatusCode::InternalError);
        EXPECT_NE(text.find(c.errorLine), std::string::npos) << text;
        EXPECT_EQ(msGetMaxLUN(), c.kernelMaxLun);
        EXPECT_EQ(msGetMaxLBA(2), c.kernelMaxLba);
    }
}

TEST_F(KernelRoutines, RebootRequiredFollowsTheKernelsWord)
{
    bool required = true;
    ASSERT_EQ(transport().getRebootRequiredState(required).value, StatusCode::Success);
    EXPECT_EQ(required, hostTransportPcieLinkWidth() == 1);
    registerKernel(kGetRebootRequiredStateScSlot);
    required = true;
    EXPECT_EQ(transport().getRebootRequiredState(required).value, StatusCode::InternalError);
    EXPECT_TRUE(required) << "a refused call leaves the flag";
}

TEST(USBTransportStart, InitializeOpensTheChannelOnceAndASecondCallIsRefused)
{
    HRManager& host = *HRManager::GetInstance();
    // The intake's tests in this program may have started the transport.
    if (!transport().hasInitialised()) {
        const UINT32 before = host.mRegisteredTransports.load();
        ASSERT_EQ(transport().Initialize().value, StatusCode::Success);
        EXPECT_EQ(host.mRegisteredTransports.load(), before + 1);
    }
    ASSERT_TRUE(transport().hasInitialised());
    const UINT32 registered = host.mRegisteredTransports.load();
    EXPECT_NE(transport().toRtpQueue(), nullptr);
    EXPECT_NE(transport().fromRtpQueue(), nullptr);
    EXPECT_NE(transport().transportMutex(), nullptr);
    SEM_ID lock = transport().responseRing()->queueSem;
    ASSERT_NE(lock, nullptr);
    _qvCmdResp* slot = nullptr;
    ASSERT_TRUE(UsbQueueGetNextResponseInsertPoint(transport().responseRing(), &slot));
    EXPECT_NE(vx::semTake(lock, NO_WAIT), OK) << "the reservation holds the ring's lock";
    UsbQueueAbortResponseInsert(transport().responseRing());

    const std::string text =
        testconsole::consoleOf([&] { EXPECT_EQ(transport().Initialize().value, StatusCode::InitFailed); });
    EXPECT_NE(text.find("USBTransport::initialize: ERROR called > 1 times! "), std::string::npos) << text;
    EXPECT_EQ(host.mRegisteredTransports.load(), registered);
    EXPECT_EQ(transport().responseRing()->queueSem, lock);
}

} // namespace
