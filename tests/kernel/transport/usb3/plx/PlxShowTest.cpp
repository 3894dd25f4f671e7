// The PLX driver's shell views on the chip's model.
#include <gtest/gtest.h>

#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdShow.h"
#include "platform/board/usb3382Regs.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/usb3/PlxOnModel.h"

namespace {

using usb3test::PlxOnModel;

TEST(PlxShow, TheRegisterDumpPrintsEveryGroup)
{
    PlxOnModel fixture;
    ASSERT_NE(fixture.ctrl(), nullptr);
    std::string out = testconsole::consoleOf([] { EXPECT_EQ(usbPlxTcdRegShow(0), OK); });
    testconsole::expectInOrder(out, {"pPlxCtrl = 0x",
                                     "PHY Registers of interest:",
                                     "LINK STATUS         (0x1078)        = 0x",
                                     "PHY_THRESHOLD       (0x1BE0)",
                                     "IRQSTAT1                            = 0x",
                                     "PCI Configure Registers:",
                                     "PCI Reg 00    = 0x338210B5",
                                     "PCI Reg 44    = 0x",
                                     "Main Control Registers:",
                                     "Register base = 0x53000000",
                                     "DEVINIT    = 0x",
                                     "GPIOSTAT   = 0x",
                                     "USB Control Registers:",
                                     "STDRSP     = 0x00000000",
                                     "OURCONFIG  = 0x",
                                     "PCI Control Registers:",
                                     "PCIMSTSTAT = 0x",
                                     "DMA Control Registers:",
                                     "DMACTL   [A] = 0x",
                                     "DMADESC  [D] = 0x",
                                     "Dedicated Endpoint Registers:",
                                     "STATIN_DEP_RSP = 0x",
                                     "Configurable Endpoint / FIFO Registers:",
                                     "EP_CFG    [0] = 0x",
                                     "EP_AVAIL  [F] = 0x",
                                     "Indexed Registers:",
                                     "DIAG           = 0x",
                                     "SCRATCH        = 0x",
                                     "EP_A_HS_MAXPKT = 0x",
                                     "EP_D_FS_MAXPKT = 0x",
                                     "0x700        = 0x",
                                     "0x79C        = 0x",
                                     "0x1000        = 0x",
                                     "0x1FFC        = 0x"});
    EXPECT_EQ(usbPlxTcdRegRead(fixture.ctrl(), vx::kPlxIdxAddr), vx::plxIdxEpFsMaxPkt(4))
        << "IDXADDR keeps the last index";
}

TEST(PlxShow, ARawRegisterIsReadAndWritten)
{
    PlxOnModel fixture;
    ASSERT_NE(fixture.ctrl(), nullptr);
    std::string out = testconsole::consoleOf([] {
        EXPECT_EQ(usbPlxSetReg(0, vx::kPlxOurAddr, 0x12), OK);
        EXPECT_EQ(usbPlxGetReg(0, vx::kPlxOurAddr, 0), OK);
    });
    testconsole::expectInOrder(out,
                               {"0x000000A4    was 0x", "0x000000A4    now 0x00000012", "0x000000A4    = 0x00000012"});
}

TEST(PlxShow, AnUnknownInstanceIsReported)
{
    PlxOnModel fixture;
    std::string out = testconsole::consoleOf([] {
        EXPECT_EQ(usbPlxGetReg(1, 0, 0), ERROR);
        EXPECT_EQ(usbPlxTcdRegShow(7), ERROR);
        EXPECT_EQ(usbPlxTcdDataShow(1), ERROR);
        EXPECT_EQ(usbPlxTcdPipeShow(nullptr), ERROR);
        EXPECT_EQ(usbPlxTcdRequestShow(nullptr), ERROR);
    });
    testconsole::expectInOrder(out,
                               {"No find the PLX TCD instance by index 1", "No find the PLX TCD instance by index 7",
                                "No find the PLX TCD instance by index 1"});
}

TEST(PlxShow, TheInstanceDumpListsItsPipes)
{
    PlxOnModel fixture;
    usbtgt_tcd* tcd = fixture.targetTcd();
    ASSERT_NE(tcd, nullptr);
    usb_endpoint_descr desc{7, USB_DESCR_ENDPOINT, 0x02, USB_ATTR_BULK, 512, 0};
    USBTGT_PIPE_HANDLE handle = fixture.createPipe(desc);
    ASSERT_NE(handle, nullptr);
    std::string out = testconsole::consoleOf([] { EXPECT_EQ(usbPlxTcdDataShow(0), OK); });
    testconsole::expectInOrder(out,
                               {"pTcd             = ", "ep0Stage         = 0x00000000", "isSoftConnected  = 0x",
                                "tcdPipeList      = ", " pipeNode            = ", " uMaxPacketSize      = 0x00000200",
                                " uEpAddr             = 0x00000002", " pendingReqList      = "});
    EXPECT_EQ(tcd->pTcdFuncs->pTcdDeletePipe(tcd, handle), OK);
}

} // namespace
