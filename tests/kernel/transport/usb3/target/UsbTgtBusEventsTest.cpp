#include "kernel/transport/usb3/target/usbTgtBusEvents.h"

#include <gtest/gtest.h>

#include <thread>

#include "kernel/transport/usb3/target/usbTgt.h"
#include "kernel/transport/usb3/target/usbTgtPipe.h"
#include "platform/vx/semLib.h"
#include "tests/kernel/transport/usb3/target/UsbTgtDeviceFixture.h"

namespace usbtgttest {
namespace {

using host::UsbResult;
using host::UsbSpeed;

using UsbTgtBusEventsTest = UsbTgtDeviceTest;

struct EventCase {
    const char* what;
    usbtgt_notify_code event;
    UINT16 code;
    bool dropsConfiguration;
    bool controlPipeAfter;
};

class UsbTgtBusEventTest : public UsbTgtDeviceTest, public ::testing::WithParamInterface<EventCase> {
protected:
    UINT8 configurationAnswer()
    {
        UINT8 value = 0xFF;
        EXPECT_EQ(request(0x80, USB_REQ_GET_CONFIGURATION, 0, 0, 1, &value).result, UsbResult::Ok);
        return value;
    }
};

TEST_P(UsbTgtBusEventTest, ReachesTheFunction)
{
    const EventCase& c = GetParam();
    enumerate(UsbSpeed::High);
    configure();
    ASSERT_TRUE(mTcd->settle());
    probe->forget();

    mTcd->busEvent(c.event);

    std::vector<Notification> seen = probe->notifications();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].code, c.code);
    EXPECT_EQ(seen[0].context, 0u);
    usbtgt_tcd* tcd = mTcd->tcd();
    EXPECT_EQ(tcd->uCurrentConfig, c.dropsConfiguration ? 0 : 1);
    EXPECT_EQ(mTcd->pipeExists(0), c.controlPipeAfter);
    EXPECT_EQ(tcd->controlPipe != nullptr, c.controlPipeAfter);
    if (c.controlPipeAfter) {
        EXPECT_EQ(configurationAnswer(), c.dropsConfiguration ? 0 : 1);
    } else {
        // No setup stage until the next reset, which brings endpoint 0 back.
        ASSERT_EQ(mTcd->busReset(UsbSpeed::High), UsbResult::Ok);
        EXPECT_EQ(mTcd->pendingErps(0), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Events, UsbTgtBusEventTest,
    ::testing::Values(EventCase{"Disconnect", USBTGT_NOTIFY_DISCONNECT_EVENT, TARG_MNGMT_DISCONNECT, true, false},
                      EventCase{"Suspend", USBTGT_NOTIFY_SUSPEND_EVENT, TARG_MNGMT_SUSPEND, false, true},
                      EventCase{"Resume", USBTGT_NOTIFY_RESUME_EVENT, TARG_MNGMT_RESUME, false, true}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.what); });

TEST_F(UsbTgtBusEventsTest, ResetDropsTheConfigurationAndRecreatesEndpointZero)
{
    enumerate(UsbSpeed::High);
    configure();
    ASSERT_TRUE(mTcd->settle());
    probe->forget();

    ASSERT_EQ(mTcd->busReset(UsbSpeed::Super), UsbResult::Ok);

    std::vector<Notification> seen = probe->notifications();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].code, TARG_MNGMT_BUS_RESET);
    EXPECT_EQ(seen[0].context, USB_SPEED_SUPER);
    EXPECT_EQ(probe->record()->uCurrentConfig, 0);
    usbtgt_tcd* tcd = mTcd->tcd();
    EXPECT_EQ(tcd->uCurrentConfig, 0);
    EXPECT_EQ(tcd->uDeviceAddress, 5); // until the host's next SET_ADDRESS
    EXPECT_EQ(mTcd->pipeMaxPacket(0), 512);
    EXPECT_EQ(mTcd->pendingErps(0), 1u);
    UINT8 value = 0xFF;
    ASSERT_EQ(request(0x80, USB_REQ_GET_CONFIGURATION, 0, 0, 1, &value).result, UsbResult::Ok);
    EXPECT_EQ(value, 0);
}

TEST_F(UsbTgtBusEventsTest, DescriptorsFollowTheSpeedOfEachReset)
{
    enumerate(UsbSpeed::Super);
    std::vector<UINT8> device = descriptor(USB_DESCR_DEVICE, 0, 18);
    ASSERT_EQ(device.size(), 18u);
    EXPECT_EQ(le16(device, 2), 0x0300);
    EXPECT_EQ(device[7], 9);

    enumerate(UsbSpeed::High);
    device = descriptor(USB_DESCR_DEVICE, 0, 18);
    ASSERT_EQ(device.size(), 18u);
    EXPECT_EQ(le16(device, 2), 0x0210);
    EXPECT_EQ(device[7], 64);
    std::vector<UINT8> config = descriptor(USB_DESCR_CONFIGURATION, 0, 255);
    ASSERT_EQ(config.size(), 32u);
    EXPECT_EQ(le16(config, 18 + 4), 512); // the first endpoint
    EXPECT_EQ(le16(config, 25 + 4), 512);
    EXPECT_EQ(mTcd->pipeMaxPacket(0), 64);
}

TEST_F(UsbTgtBusEventsTest, ResetWithoutFunctionsStillRecreatesEndpointZero)
{
    ASSERT_EQ(probe->remove(), OK);
    ASSERT_EQ(usbTgtTcdSoftConnect(mTcd->tcd(), TRUE), OK); // the removal disconnected the device
    enumerate(UsbSpeed::Super);
    std::vector<UINT8> device = descriptor(USB_DESCR_DEVICE, 0, 18);
    ASSERT_EQ(device.size(), 18u);
    EXPECT_EQ(le16(device, 2), 0x0300);
    EXPECT_EQ(mTcd->pipeMaxPacket(0), 512);
}

TEST_F(UsbTgtBusEventsTest, OtherCodesChangeNothing)
{
    enumerate(UsbSpeed::High);
    configure();
    ASSERT_TRUE(mTcd->settle());
    USBTGT_PIPE_HANDLE pipe = mTcd->tcd()->controlPipe;
    probe->forget();
    for (usbtgt_notify_code code : {USBTGT_NOTIFY_UNKNOWN, USBTGT_NOTIFY_ATTACH_EVENT, USBTGT_NOTIFY_DETACH_EVENT,
                                    static_cast<usbtgt_notify_code>(99)}) {
        mTcd->busEvent(code);
    }
    usbTgtTcdEventNotify(nullptr, USBTGT_NOTIFY_RESET_EVENT);
    EXPECT_TRUE(probe->notifications().empty());
    EXPECT_EQ(mTcd->tcd()->uCurrentConfig, 1);
    EXPECT_EQ(mTcd->tcd()->controlPipe, pipe);
}

TEST_F(UsbTgtBusEventsTest, AFailingFunctionDoesNotKeepTheOthersFromTheirNotification)
{
    TestFunction& second = function(kMassStorage, "usbTgtProbe2");
    ASSERT_EQ(second.add(), OK);
    ASSERT_EQ(usbTgtTcdSoftConnect(mTcd->tcd(), TRUE), OK);
    probe->notificationResult = ERROR;
    ASSERT_EQ(mTcd->busReset(UsbSpeed::High), UsbResult::Ok);
    mTcd->busEvent(USBTGT_NOTIFY_SUSPEND_EVENT);
    for (TestFunction* f : {probe, &second}) {
        std::vector<Notification> seen = f->notifications();
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen[seen.size() - 2].code, TARG_MNGMT_BUS_RESET);
        EXPECT_EQ(seen.back().code, TARG_MNGMT_SUSPEND);
    }
    EXPECT_EQ(mTcd->pendingErps(0), 1u);
}

// A function reacts to a bus event through the host interface registry,
// whose lock another task holds while it waits for tcdMutex (enabling the
// interface): the function is told with tcdMutex free.
TEST_F(UsbTgtBusEventsTest, FunctionsAreToldOfBusEventsWithTheControllerLockFree)
{
    enumerate(UsbSpeed::High);
    configure();
    ASSERT_TRUE(mTcd->settle());
    std::vector<UINT16> toldLocked;
    probe->whileTold = [&](UINT16 code) {
        bool taken = false;
        std::thread other([&] {
            taken = vx::semTake(mTcd->tcd()->tcdMutex, NO_WAIT) == OK;
            if (taken) {
                vx::semGive(mTcd->tcd()->tcdMutex);
            }
        });
        other.join();
        if (!taken) {
            toldLocked.push_back(code);
        }
    };
    probe->forget();
    ASSERT_EQ(mTcd->busReset(UsbSpeed::High), UsbResult::Ok);
    for (usbtgt_notify_code event :
         {USBTGT_NOTIFY_SUSPEND_EVENT, USBTGT_NOTIFY_RESUME_EVENT, USBTGT_NOTIFY_DISCONNECT_EVENT}) {
        mTcd->busEvent(event);
    }
    probe->whileTold = nullptr;
    EXPECT_EQ(probe->told(), (std::vector<UINT16>{TARG_MNGMT_BUS_RESET, TARG_MNGMT_SUSPEND, TARG_MNGMT_RESUME,
                                                  TARG_MNGMT_DISCONNECT}));
    EXPECT_TRUE(toldLocked.empty()) << toldLocked.size() << " events told under tcdMutex";
}

} // namespace
} // namespace usbtgttest
