// The PLX driver's lookups on the chip's model: endpoint register
// snapshots and the pipe of a physical endpoint.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdRequest.h"
#include "platform/board/usb3382Regs.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/usb3/PlxOnModel.h"

namespace {

using usb3test::PlxOnModel;

TEST(PlxDataModel, ASnapshotReadsTheEndpointAndItsChannelButNotThePacketSize)
{
    PlxOnModel fixture;
    usb_plx_ctrl* ctrl = fixture.ctrl();
    ASSERT_NE(ctrl, nullptr);
    usb_plx_ctrl_ep_reg snap[USB_PLX_MAX_PHY_EPS];
    memset(snap, 0xA5, sizeof snap);
    ASSERT_EQ(usbPlxTcdEpRegReadStruct(ctrl, 1, snap), OK);
    EXPECT_EQ(snap[1].uEpCfg, usbPlxTcdRegRead(ctrl, vx::plxEpReg(1, vx::kPlxEpCfg)));
    EXPECT_EQ(snap[1].uEpIrqEnb, usbPlxTcdRegRead(ctrl, vx::plxEpReg(1, vx::kPlxEpIrqEnb)));
    EXPECT_EQ(snap[1].uEpDmaCtl, usbPlxTcdRegRead(ctrl, vx::plxDmaReg(1, vx::kPlxDmaCtl)));
    EXPECT_EQ(snap[1].uSetup0123, usbPlxTcdRegRead(ctrl, vx::kPlxSetup0123));
    EXPECT_EQ(snap[1].uEpMaxPktSize, 0xA5A5A5A5u) << "the driver's own field is kept";
    EXPECT_EQ(snap[0].uEpCfg, 0xA5A5A5A5u) << "only the entry asked for";
}

TEST(PlxDataModel, ASnapshotBeyondTheChipsEndpointsReadsNothing)
{
    PlxOnModel fixture;
    usb_plx_ctrl* ctrl = fixture.ctrl();
    ASSERT_NE(ctrl, nullptr);
    ASSERT_EQ(ctrl->uMaxEpNum, 4);
    usb_plx_ctrl_ep_reg snap[USB_PLX_MAX_PHY_EPS];
    memset(snap, 0xA5, sizeof snap);
    std::string out = testconsole::consoleOf([&] { EXPECT_EQ(usbPlxTcdEpRegReadStruct(ctrl, 5, snap), ERROR); });
    EXPECT_NE(out.find("usbPlxTcdEpRegReadStruct: Invalid parameter pPlxCtrl is NULL"), std::string::npos) << out;
    for (const usb_plx_ctrl_ep_reg& entry : snap) {
        EXPECT_EQ(entry.uEpCfg, 0xA5A5A5A5u);
    }
    EXPECT_EQ(usbPlxTcdEpRegRead(nullptr, 0), ERROR);
}

TEST(PlxDataModel, APipeIsFoundOnItsEndpointUntilReleased)
{
    PlxOnModel fixture;
    usbtgt_tcd* tcd = fixture.targetTcd();
    ASSERT_NE(tcd, nullptr);
    usb_endpoint_descr desc{7, USB_DESCR_ENDPOINT, 0x81, USB_ATTR_BULK, 1024, 0};
    USBTGT_PIPE_HANDLE handle = fixture.createPipe(desc);
    ASSERT_NE(handle, nullptr);
    auto* pipe = static_cast<usb_plx_tcd_pipe*>(handle);
    usb_plx_tcd_data* data = fixture.tcdData();
    ASSERT_NE(pipe->uPhyEpAddr, USB_PLX_PHY_EP_RELEASED);
    EXPECT_EQ(usbPlxTcdPipeFind(data, pipe->uPhyEpAddr).get(), pipe);
    EXPECT_EQ(usbPlxTcdFirstPendingReqGet(pipe), nullptr) << "nothing submitted";

    UINT8 endpoint = pipe->uPhyEpAddr;
    ASSERT_EQ(usbPlxTcdPipePhyEpRelease(data, pipe), OK);
    EXPECT_EQ(pipe->uPhyEpAddr, USB_PLX_PHY_EP_RELEASED);
    for (UINT8 n = 1; n < USB_PLX_MAX_PHY_EPS; ++n) {
        EXPECT_EQ(usbPlxTcdPipeFind(data, n).get(), nullptr)
            << "endpoint " << int(n) << " after releasing " << int(endpoint);
    }
    EXPECT_EQ(tcd->pTcdFuncs->pTcdDeletePipe(tcd, handle), OK);
    EXPECT_EQ(usbPlxTcdPipeFind(nullptr, 0).get(), nullptr);
    EXPECT_EQ(usbPlxTcdFirstPendingReqGet(nullptr), nullptr);
}

// The interrupt task's handler may hold a pipe that another task deletes:
// the pipe leaves the list at once, its memory and mutex stay until the
// hold ends.
TEST(PlxDataModel, ADeletedPipeStaysUntilTheHandlerHoldingItLetsGo)
{
    PlxOnModel fixture;
    usbtgt_tcd* tcd = fixture.targetTcd();
    ASSERT_NE(tcd, nullptr);
    usb_endpoint_descr desc{7, USB_DESCR_ENDPOINT, 0x02, USB_ATTR_BULK, 1024, 0};
    USBTGT_PIPE_HANDLE handle = fixture.createPipe(desc);
    ASSERT_NE(handle, nullptr);
    usb_plx_tcd_data* data = fixture.tcdData();
    const UINT8 endpoint = static_cast<usb_plx_tcd_pipe*>(handle)->uPhyEpAddr;
    {
        const UsbPlxPipeHold held = usbPlxTcdPipeFind(data, endpoint);
        ASSERT_EQ(held.get(), handle);
        EXPECT_EQ(tcd->pTcdFuncs->pTcdDeletePipe(tcd, handle), OK);
        EXPECT_EQ(usbPlxTcdPipeFind(data, endpoint).get(), nullptr);
        EXPECT_TRUE(held->bUnlinked);
        EXPECT_EQ(usbPlxTcdFirstPendingReqGet(held.get()), nullptr) << "its mutex still taken and given";
    }
    EXPECT_EQ(usbPlxTcdPipeFind(data, endpoint).get(), nullptr);
}

} // namespace
