#include "kernel/transport/usb3/massStorage/usbMscHostInterface.h"

#include <gtest/gtest.h>
#include <vector>

#include "kernel/services/hibernationBringDown.h"
#include "kernel/services/kernelRtpInterface.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcd.h"
#include "kernel/transport/usb3/target/usbTgtBusEvents.h"
#include "platform/vx/msgQLib.h"
#include "tests/kernel/services/KernelServicesTestSupport.h"
#include "tests/kernel/transport/usb3/massStorage/MscTestUnit.h"

namespace {

// The login messages the process received, as (flags, LUN) pairs.
std::vector<std::pair<UINT32, UINT8>> logins(kstest::FakeProcess& process)
{
    std::vector<std::pair<UINT32, UINT8>> got;
    for (const kstest::Received& r : process.received()) {
        EXPECT_EQ(r.cmd.dataLen, 0u);
        EXPECT_EQ(r.cmd.startBlk, 0u);
        EXPECT_EQ(r.cmd.numBlks, 0u);
        EXPECT_EQ(r.cmd.reqID, 0u);
        got.emplace_back(r.cmd.flags, r.cmd.lun);
    }
    return got;
}

std::vector<std::pair<UINT32, UINT8>> each(UINT32 flags, UINT32 lastLun)
{
    std::vector<std::pair<UINT32, UINT8>> all;
    for (UINT32 lun = 0; lun <= lastLun; ++lun) {
        all.emplace_back(flags, UINT8(lun));
    }
    return all;
}

// Every LUN record logged out, nothing waiting on the queues, and the
// published maximum put back afterwards.
class UsbMscLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        kstest::bootKernelChannel();
        mPublished = msGetMaxLUN();
        ASSERT_EQ(msSetMaxLUN(kUsbMaxLun), 0);
        usbTargZelkoLogin(0);
        kstest::drainManagementQueues();
    }
    void TearDown() override
    {
        rtpKilled = 0;
        usbTargZelkoLogin(0);
        EXPECT_EQ(msSetMaxLUN(mPublished), 0);
        usbTargZelkoLogin(1);
        kstest::drainManagementQueues();
    }

    UINT32 mPublished = 0;
};

TEST_F(UsbMscLogin, LogsInLunsToThePublishedMaximumAtMostFifteenEachOnce)
{
    struct Case {
        UINT32 published;
        UINT32 lastLun;
    };
    for (const Case c : {Case{0, 0}, Case{2, 2}, Case{15, 15}, Case{200, kUsbMaxLun}}) {
        SCOPED_TRACE(c.published);
        kstest::FakeProcess process;
        ASSERT_EQ(msSetMaxLUN(c.published), 0);
        usbTargZelkoLogin(1);
        for (UINT32 lun = 0; lun <= c.lastLun; ++lun) {
            EXPECT_EQ(usbLunInfo[lun].loggedIn, 1) << lun;
        }
        usbTargZelkoLogin(1); // already logged in: nothing sent
        usbTargZelkoLogin(0);
        usbTargZelkoLogin(0); // already logged out: nothing sent
        const size_t n = c.lastLun + 1;
        ASSERT_TRUE(process.waitForCommands(2 * n));
        std::vector<std::pair<UINT32, UINT8>> expected = each(kUsbLoginFlags, c.lastLun);
        const std::vector<std::pair<UINT32, UINT8>> out = each(kUsbLogoutFlags, c.lastLun);
        expected.insert(expected.end(), out.begin(), out.end());
        EXPECT_EQ(logins(process), expected);
        EXPECT_EQ(usbLunInfo[0].loggedIn, 0);
    }
}

TEST_F(UsbMscLogin, GoesThroughTheManagementExchangeWhichDrainsStaleAnswers)
{
    kstest::FakeProcess process;
    const _qvCmdResp stale{};
    process.respond(stale);
    ASSERT_TRUE(testwait::eventually([] { return vx::msgQNumMsgs(qvFromRtpQ) == 1; }));
    ASSERT_EQ(msSetMaxLUN(0), 0);
    usbTargZelkoLogin(1);
    EXPECT_EQ(vx::msgQNumMsgs(qvFromRtpQ), 0);
    ASSERT_TRUE(process.waitForCommands(1));
}

TEST_F(UsbMscLogin, AKilledProcessHearsNothingButTheLunsFollow)
{
    kstest::FakeProcess process;
    ASSERT_EQ(msSetMaxLUN(1), 0);
    rtpKilled = 1;
    usbTargZelkoLogin(1);
    EXPECT_EQ(usbLunInfo[0].loggedIn, 1);
    EXPECT_EQ(usbLunInfo[1].loggedIn, 1);
    rtpKilled = 0;
    usbTargZelkoLogin(0);
    ASSERT_TRUE(process.waitForCommands(2));
    EXPECT_EQ(logins(process), each(kUsbLogoutFlags, 1)) << "the first message is a logout: no login went out";
}

TEST(UsbMscHostInterface, EnableWithoutVbusLeavesTheFirstBusResetToActivateAndLogIn)
{
    msctest::Unit& unit = msctest::unit();
    const UINT32 lastLun = usbMaxLun();
    usbFirstEnable = 0; // the first enable's time switched off is not this test's
    kstest::drainManagementQueues();
    kstest::FakeProcess process;
    EXPECT_EQ(usbDisableInterface(), 1);
    EXPECT_EQ(usb_state, INTERFACE_DISABLED);
    ASSERT_TRUE(process.waitForCommands(lastLun + 1));
    EXPECT_EQ(logins(process), each(kUsbLogoutFlags, lastLun));

    gIgnoreInterrupts = 1;
    ASSERT_EQ(usbTgtTcdSoftConnect(unit.controller().tcd(), FALSE), OK);
    EXPECT_EQ(usbEnableInterface(), 1);
    EXPECT_EQ(usb_state, INTERFACE_ENABLED);
    EXPECT_EQ(gIgnoreInterrupts, 0);
    EXPECT_TRUE(unit.controller().softConnected());
    EXPECT_EQ(process.received().size(), lastLun + 1) << "no cable: no login yet";
    EXPECT_EQ(usbIsLoggedIn, 0);

    ASSERT_EQ(unit.controller().busReset(host::UsbSpeed::High), host::UsbResult::Ok);
    EXPECT_EQ(usb_state, INTERFACE_ACTIVE);
    EXPECT_EQ(usbIsLoggedIn, 1);
    ASSERT_TRUE(process.waitForCommands(2 * (lastLun + 1)));
    const std::vector<std::pair<UINT32, UINT8>> all = logins(process);
    const std::vector<std::pair<UINT32, UINT8>> after(all.begin() + lastLun + 1, all.end());
    EXPECT_EQ(after, each(kUsbLoginFlags, lastLun));
}

TEST(UsbMscHostInterface, SuspendAndDisconnectLogOutResumeAndTheNextBusResetLogIn)
{
    msctest::Unit& unit = msctest::unit();
    ASSERT_EQ(usb_state, INTERFACE_ACTIVE);
    kstest::FakeProcess process; // answers the registry's reports of the interface's state
    const UINT32 lastLun = usbMaxLun();
    const auto allLoggedIn = [lastLun](int expected) {
        for (UINT32 lun = 0; lun <= lastLun; ++lun) {
            if (usbLunInfo[lun].loggedIn != expected) {
                return false;
            }
        }
        return usbIsLoggedIn == expected;
    };
    ASSERT_TRUE(allLoggedIn(1));
    struct Step {
        const char* name;
        int event; // a bus event, or 0 for a bus reset
        int loggedIn;
    };
    const Step steps[] = {
        {"suspend", USBTGT_NOTIFY_SUSPEND_EVENT, 0},
        {"resume", USBTGT_NOTIFY_RESUME_EVENT, 1},
        {"disconnect", USBTGT_NOTIFY_DISCONNECT_EVENT, 0},
        {"bus reset", 0, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.event != 0) {
            unit.controller().busEvent(step.event);
        } else {
            ASSERT_EQ(unit.controller().busReset(host::UsbSpeed::High), host::UsbResult::Ok);
        }
        EXPECT_TRUE(allLoggedIn(step.loggedIn));
    }
    EXPECT_EQ(usb_state, INTERFACE_ACTIVE);
    kstest::drainManagementQueues();
}

} // namespace
