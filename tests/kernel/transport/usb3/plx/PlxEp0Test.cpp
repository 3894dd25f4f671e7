// Control transfers on endpoint 0 of the PLX driver on the chip's model,
// as a host on the cable sends them over a high-speed link (64-byte
// packets): the IN data stage in packets, the status stage released, and
// SET_ADDRESS's address given to the controller.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdBusEvents.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdEp0.h"
#include "platform/board/usb3382Regs.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/usb3/PlxOnModel.h"

namespace {

using testwait::eventually;
using vx::UsbCableMessage;
using vx::UsbCableType;

struct ControlEnd {
    std::vector<UINT8> data;
    bool acked = false; // the status stage completed
    bool stalled = false;
    UINT32 ourAddrAtAck = 0;
};

class PlxEp0 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(plx.tcdData(), nullptr);
        plx.tcdData()->uSpeedRetries = maxSpeedRetries; // a high-speed link taken at once
        vx::UsbCableSpeed linked{};
        ASSERT_TRUE(plx.linkUp(vx::UsbCableSpeed::High, &linked));
        ASSERT_EQ(linked, vx::UsbCableSpeed::High);
        ASSERT_TRUE(eventually([this] { return plx.targetTcd()->uSpeed == USB_SPEED_HIGH; }));
    }

    // One control transfer without an OUT data stage, to its status stage.
    ControlEnd control(UINT8 requestType, UINT8 request, UINT16 value, UINT16 index, UINT16 length)
    {
        const UINT8 setup[vx::kUsbCableSetupBytes] = {requestType,
                                                      request,
                                                      static_cast<UINT8>(value),
                                                      static_cast<UINT8>(value >> 8),
                                                      static_cast<UINT8>(index),
                                                      static_cast<UINT8>(index >> 8),
                                                      static_cast<UINT8>(length),
                                                      static_cast<UINT8>(length >> 8)};
        ControlEnd end;
        EXPECT_TRUE(plx.send(vx::usbCableSetup(setup, nullptr, 0)));
        UsbCableMessage m;
        while (plx.receive(&m)) {
            if ((m.header.endpoint & vx::kUsbCableEndpointMask) != 0) {
                continue;
            }
            if (m.header.type == UsbCableType::Data) {
                end.data.insert(end.data.end(), m.payload.begin(), m.payload.end());
            } else if (m.header.type == UsbCableType::Ack) {
                end.acked = true;
                end.ourAddrAtAck = usbPlxTcdRegRead(plx.ctrl(), vx::kPlxOurAddr);
                break;
            } else if (m.header.type == UsbCableType::Stall) {
                end.stalled = true;
                break;
            }
        }
        // The driver's handling of a refused request goes on after its
        // stall, to a status stage that meets whatever transfer is under way
        // by then: the host's next setup waits for it, as the board's
        // interrupt routine is done long before a host reacts to a stall.
        EXPECT_TRUE(plx.waitIdle());
        return end;
    }
    bool stageIs(usb_tcd_ep0_stage stage)
    {
        return eventually([this, stage] { return plx.tcdData()->ep0Stage == stage; });
    }

    usb3test::PlxOnModel plx;
};

TEST_F(PlxEp0, TheDeviceDescriptorComesInOnePacketAndTheStatusStageEnds)
{
    ControlEnd end = control(0x80, 6, 0x0100, 0, 18);
    ASSERT_TRUE(end.acked);
    ASSERT_EQ(end.data.size(), 18u);
    EXPECT_EQ(end.data[0], 18);
    EXPECT_EQ(end.data[1], 1); // a device descriptor
    EXPECT_TRUE(stageIs(USB_TCD_EP0_STAGE_SETUP));
}

// 130 bytes go as 64, 64 and a short 2: the stage ends at the short
// packet, and not before.
TEST_F(PlxEp0, ALongerInStageGoesInFullPacketsAndAShortLast)
{
    const std::string product(64, 'Z');
    plx.targetTcd()->pProdString = const_cast<char*>(product.c_str());
    testconsole::StdoutCapture out;
    ControlEnd end = control(0x80, 6, 0x0302, 0x0409, 255);
    testconsole::expectInOrder(out.text(), {"sending next part of packet, uCurXferLength 40\n",
                                            "sending next part of packet, uCurXferLength 2\n",
                                            "sent end of packet, uCurXferLength=2, uActLength 82, uXferSize 82\n"});
    ASSERT_TRUE(end.acked);
    ASSERT_EQ(end.data.size(), 130u);
    EXPECT_EQ(end.data[0], 130);
    EXPECT_EQ(end.data[1], 3); // a string descriptor
    EXPECT_EQ(end.data[129], 0);
    EXPECT_EQ(end.data[128], 'Z');
    EXPECT_TRUE(stageIs(USB_TCD_EP0_STAGE_SETUP));
}

TEST_F(PlxEp0, OnlyAStandardSetAddressGivesTheControllerTheAddress)
{
    usbPlxTcdRegWrite(plx.ctrl(), vx::kPlxOurAddr, 0);
    ControlEnd vendor = control(0x40, 5, 0x0034, 0, 0);
    EXPECT_TRUE(vendor.acked || vendor.stalled);
    EXPECT_EQ(usbPlxTcdRegRead(plx.ctrl(), vx::kPlxOurAddr), 0u);

    ControlEnd address = control(0x00, 5, 0x0012, 0, 0);
    ASSERT_TRUE(address.acked);
    EXPECT_EQ(address.ourAddrAtAck, 0x12u) << "the address is in place when the status stage ends";
    EXPECT_TRUE(stageIs(USB_TCD_EP0_STAGE_SETUP));

    ControlEnd configuration = control(0x00, 9, 1, 0, 0);
    EXPECT_TRUE(configuration.acked || configuration.stalled);
    EXPECT_EQ(usbPlxTcdRegRead(plx.ctrl(), vx::kPlxOurAddr), 0x12u);
}

TEST_F(PlxEp0, EveryHandlerRefusesMissingRecords)
{
    usb_plx_tcd_data noController{};
    for (usb_plx_tcd_data* tcd : {static_cast<usb_plx_tcd_data*>(nullptr), &noController}) {
        usbPlxTcdEp0InterruptHandler(tcd, vx::kPlxIrq0Setup, 1);
        usbPlxTcdEp0SetupIrqHandler(tcd, 1);
        usbPlxTcdEp0TxIrqHandler(tcd, 1);
        usbPlxTcdEp0RxIrqHandler(tcd, 1);
    }
    // Nothing was served: the device still answers.
    EXPECT_TRUE(control(0x80, 6, 0x0100, 0, 18).acked);
}

} // namespace
