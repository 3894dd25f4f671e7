// The PLX driver's bus events on the chip's model, as a host on the cable
// causes them: the speed retry below SuperSpeed, suspend and resume, the
// cable pulled, and the reconnect two consecutive resets ask for.
#include <gtest/gtest.h>

#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdBusEvents.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdIsr.h"
#include "platform/board/usb3382Regs.h"
#include "tests/support/Eventually.h"
#include "tests/support/usb3/PlxOnModel.h"

namespace {

using testwait::eventually;
using vx::UsbCableMessage;
using vx::UsbCableSpeed;
using vx::UsbCableType;

class PlxBusEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(plx.tcdData(), nullptr);
        usbPlxClearResetSpamReconnect(plx.ctrl());
    }
    void TearDown() override { usbPlxClearResetSpamReconnect(plx.ctrl()); }

    // A host plugged and the device soft-connected, before any bus reset.
    void attach()
    {
        ASSERT_GE(plx.plug(), 0);
        ASSERT_EQ(plx.targetTcd()->pTcdFuncs->pTcdSoftConnect(plx.targetTcd(), TRUE), OK);
        UsbCableMessage m;
        ASSERT_TRUE(plx.receiveType(UsbCableType::Attach, &m));
    }
    // Every queued interrupt record handled.
    bool idle() const
    {
        return eventually([this] {
            return vx::dllEmpty(&plx.tcdData()->irqBoxPendList) &&
                   getCurrentPlxTcdInterruptHandler() == std::string_view("none");
        });
    }
    UINT32 reg(UINT32 offset) const { return usbPlxTcdRegRead(plx.ctrl(), offset); }

    usb3test::PlxOnModel plx;
};

TEST_F(PlxBusEvents, EveryHandlerRefusesMissingRecords)
{
    usbtgt_tcd noInstance{};
    for (usbtgt_tcd* tcd : {static_cast<usbtgt_tcd*>(nullptr), &noInstance}) {
        EXPECT_EQ(usbPlxTcdResetEventHandler(tcd, TRUE), ERROR);
        EXPECT_EQ(usbPlxTcdSuspendEventHandler(tcd), ERROR);
        EXPECT_EQ(usbPlxTcdResumeEventHandler(tcd), ERROR);
        EXPECT_EQ(usbPlxTcdDisconnectEventHandler(tcd), ERROR);
    }
}

// Only an interrupt numbered past the tolerance and right after a reset
// asks; every interrupt with another cause cancels the request.
TEST_F(PlxBusEvents, ConsecutiveResetsPastTheToleranceRequestAReconnect)
{
    const struct {
        UINT64 lastReset;
        UINT64 seqno;
        bool requested;
    } cases[] = {
        {9, 10, false}, {49, 50, false}, {50, 51, true}, {59, 60, true}, {58, 60, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seqno);
        usbPlxClearResetSpamReconnect(plx.ctrl());
        UINT64 lastReset = c.lastReset;
        EXPECT_EQ(usbPlxTcdIsrResetBookkeeping(plx.ctrl(), 0, vx::kPlxIrq1BusReset, c.seqno, &lastReset), 1);
        EXPECT_EQ(lastReset, c.seqno);
        EXPECT_EQ(usbPlxResetSpamReconnectRequested != 0, c.requested);
    }
    const struct {
        const char* name;
        UINT32 uIrqStat0;
        UINT32 uIrqStat1;
    } others[] = {
        {"SETUP", vx::kPlxIrq0Setup, 0},
        {"endpoint 2", vx::plxIrq0Ep(2), 0},
        {"DMA 1", 0, vx::plxIrq1Dma(1)},
        {"reset with a resume", 0, vx::kPlxIrq1BusReset | vx::kPlxIrq1Resume},
    };
    for (const auto& o : others) {
        SCOPED_TRACE(o.name);
        usbPlxRequestResetSpamReconnect(plx.ctrl());
        UINT64 lastReset = 70;
        (void)usbPlxTcdIsrResetBookkeeping(plx.ctrl(), o.uIrqStat0, o.uIrqStat1, 80, &lastReset);
        EXPECT_EQ(usbPlxResetSpamReconnectRequested, 0);
    }
}

// Two resets from the host at sequence numbers 59 and 60: the second,
// alone in the queue, soft-disconnects and reconnects the device.
TEST_F(PlxBusEvents, TwoResetsInARowPastFiftyMakeTheHostSeeADetachAndAnAttach)
{
    attach();
    ASSERT_TRUE(idle());
    nextIrqSeqno = 59;
    lastResetSeqno = 0;
    ASSERT_TRUE(plx.send(vx::usbCableBusReset(UsbCableSpeed::Super)));
    ASSERT_TRUE(plx.send(vx::usbCableBusReset(UsbCableSpeed::Super)));
    UsbCableMessage m;
    ASSERT_TRUE(plx.receiveType(UsbCableType::Detach, &m));
    ASSERT_TRUE(plx.receiveType(UsbCableType::Attach, &m));
    ASSERT_TRUE(idle());
    EXPECT_EQ(lastResetSeqno, 60u);
    EXPECT_EQ(usbPlxResetSpamReconnectRequested, 0);
}

// A reset that comes with other interrupts queued leaves the request for
// a later lone reset.
TEST_F(PlxBusEvents, OnlyALoneResetPerformsTheRequestedReconnect)
{
    attach();
    ASSERT_TRUE(idle());
    usbPlxRequestResetSpamReconnect(plx.ctrl());
    EXPECT_EQ(usbPlxTcdResetEventHandler(plx.targetTcd(), FALSE), OK);
    EXPECT_EQ(usbPlxResetSpamReconnectRequested, 1);
    usbPlxCheckForResetSpamReconnect(plx.targetTcd(), plx.ctrl());
    EXPECT_EQ(usbPlxResetSpamReconnectRequested, 0);
    UsbCableMessage m;
    ASSERT_TRUE(plx.receiveType(UsbCableType::Detach, &m));
    ASSERT_TRUE(plx.receiveType(UsbCableType::Attach, &m));
}

// The first reset below SuperSpeed re-makes the link without telling the
// target layer; the second gives up and resets the device at high speed.
TEST_F(PlxBusEvents, AHighSpeedLinkIsRetriedOnceThenTaken)
{
    attach();
    ASSERT_TRUE(idle());
    usb_plx_tcd_data* tcd = plx.tcdData();
    usbtgt_tcd* target = plx.targetTcd();
    target->uDeviceAddress = 0x12; // a reset given to the target layer clears it

    ASSERT_TRUE(plx.send(vx::usbCableBusReset(UsbCableSpeed::High)));
    UsbCableMessage m;
    ASSERT_TRUE(plx.receiveType(UsbCableType::Detach, &m)) << "USBCTL bit 9 drops the link";
    ASSERT_TRUE(plx.receiveType(UsbCableType::Attach, &m));
    ASSERT_TRUE(idle());
    EXPECT_EQ(tcd->uSpeedRetries, 1);
    EXPECT_EQ(target->uDeviceAddress, 0x12);

    ASSERT_TRUE(plx.send(vx::usbCableBusReset(UsbCableSpeed::High)));
    ASSERT_TRUE(eventually([target] { return target->uDeviceAddress == 0; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(target->uSpeed, USB_SPEED_HIGH);
    EXPECT_EQ(tcd->uSpeedRetries, 1);
    EXPECT_EQ(tcd->isSoftConnected, 1);
    EXPECT_EQ(tcd->ep0Stage, USB_TCD_EP0_STAGE_IDLE);

    // A SuperSpeed link gives the retry back.
    ASSERT_TRUE(plx.send(vx::usbCableBusReset(UsbCableSpeed::Super)));
    ASSERT_TRUE(eventually([tcd] { return tcd->uSpeedRetries == 0; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(target->uSpeed, USB_SPEED_SUPER);
}

TEST_F(PlxBusEvents, ASuspendAndAResumeLeaveTheDeviceAwake)
{
    ASSERT_TRUE(plx.linkUp(UsbCableSpeed::Super));
    ASSERT_TRUE(idle());
    usb_plx_tcd_data* tcd = plx.tcdData();
    ASSERT_TRUE(plx.send(vx::usbCableMessage(UsbCableType::Suspend)));
    ASSERT_TRUE(eventually([tcd] { return tcd->isDeviceSuspend == 1; }));
    EXPECT_NE(reg(vx::kPlxUsbCtl) & vx::kPlxUsbCtlSuspendEnable, 0u);
    ASSERT_TRUE(plx.send(vx::usbCableMessage(UsbCableType::Resume)));
    ASSERT_TRUE(eventually([tcd] { return tcd->isDeviceSuspend == 0; }));
}

TEST_F(PlxBusEvents, PullingTheCableDisconnectsTheDevice)
{
    ASSERT_TRUE(plx.linkUp(UsbCableSpeed::Super));
    ASSERT_TRUE(idle());
    usb_plx_tcd_data* tcd = plx.tcdData();
    ASSERT_EQ(tcd->isSoftConnected, 1);
    plx.unplug();
    ASSERT_TRUE(eventually([tcd] { return tcd->isSoftConnected == 0; }));
    EXPECT_EQ(tcd->uSpeedRetries, 0);
}

} // namespace
