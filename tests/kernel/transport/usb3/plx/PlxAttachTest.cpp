// The PLX driver's attach on the chip's model: the chip's preparation and
// initialisation by revision, the endpoints by device id, the instance and
// its interrupt task, registration, and removal.
#include <gtest/gtest.h>

#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdAttach.h"
#include "platform/board/usb3382Regs.h"
#include "platform/vx/taskLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/usb3/PlxOnModel.h"

namespace {

using usb3test::PlxOnModel;
using usb3test::PlxOnModelOptions;

// A failed read is recorded as a test failure and yields 0. The record matters because 0 is also
// what the untuned revisions are expected to show.
UINT32 configWord(vx::VXB_DEVICE_ID dev, UINT32 offset)
{
    UINT32 value = 0;
    EXPECT_EQ(vx::vxbPciDevCfgRead(dev, offset, 4, &value), OK);
    return value;
}

TEST(PlxAttach, BringsTheControllerUpWithItsInterruptTask)
{
    std::string out;
    std::unique_ptr<PlxOnModel> fixture;
    // The fixture is built inside the capture because the attach runs, and prints, during its
    // construction. Holding it by pointer lets the test remove the instance before its end and
    // look at what is left.
    out = testconsole::consoleOf([&] { fixture = std::make_unique<PlxOnModel>(); });
    testconsole::expectInOrder(out, {"Setting 9.23 SSTX errata", "USB offset 0x00001b80", "USB offset 0x00001be0",
                                     "USB offset 0x00000718", "Rerouted core ISR"});
    usb_plx_ctrl* ctrl = fixture->ctrl();
    ASSERT_NE(ctrl, nullptr);
    EXPECT_EQ(ctrl->uMagicCode, USB_PLX_MAGIC_ENABLED);
    EXPECT_EQ(ctrl->uIrqMask0, vx::kPlxIrqMask0Initial);
    EXPECT_EQ(ctrl->uIrqMask1, vx::kPlxIrqMask1Initial);
    // The stored mask is compared without the master enable, which the register has to carry as
    // well for interrupts to be delivered.
    EXPECT_EQ(usbPlxTcdRegRead(ctrl, vx::kPlxPciIrqEnb1), vx::kPlxIrqMask1Initial | vx::kPlxIrq1MasterEnable);
    EXPECT_EQ(usbPlxTcdRegRead(ctrl, vx::kPlxUsbCtl) & vx::kPlxUsbCtlUsbDetect, 0u) << "attach does not connect";
    EXPECT_EQ(gIgnoreInterrupts, 0) << "the fixture serves interrupts";

    usb_plx_tcd_data* data = fixture->tcdData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->uDmaType, USB_PLX_DMA_TYPE_SCATTER);
    // A full free list means that no interrupt record is queued or held after the attach; one not
    // given back would make the count fall short.
    EXPECT_EQ(vx::dllCount(&data->irqBoxFreeList), USB_PLX_IRQ_BOX_COUNT);
    EXPECT_STREQ(vx::taskName(data->isrHandlerThread), "tPlxIsr0");
    EXPECT_EQ(usbPlxTcdDataByIndex(0), data);
    usbtgt_tcd* tcd = fixture->targetTcd();
    ASSERT_NE(tcd, nullptr);
    EXPECT_EQ(tcd->pTcdSpecific, data);
    EXPECT_EQ(tcd->pTcdFuncs, &gUsbPlxTcdDriver);
    EXPECT_EQ(usbTgtFindTcdByName("/usbTgt", 0), tcd);
    EXPECT_EQ(tcd->uVendorID, gUsbPlxTcdVid[0]);
    EXPECT_EQ(tcd->uBcdDevice, 0x0200);
    EXPECT_STREQ(tcd->pMfgString, "Zelko");

    // The id is copied out because the instance goes with the reset, and the check after it must
    // not read through the old data pointer.
    int task = data->isrHandlerThread;
    fixture.reset();
    EXPECT_EQ(vx::taskIdVerify(task), ERROR) << "the interrupt task goes with the instance";
    EXPECT_TRUE(vx::dllEmpty(&gUsbPlxTcdList));
    EXPECT_EQ(usbTgtFindTcdByName("/usbTgt", 0), nullptr);
}

struct RevisionCase {
    UINT8 revision;
    bool tuned; // the 0xB80 configuration bits and the 0x19800000 write
};

class PlxAttachRevision : public ::testing::TestWithParam<RevisionCase> {};

TEST_P(PlxAttachRevision, TunesOnlyRevisionAa)
{
    PlxOnModel fixture(PlxOnModelOptions{.revision = GetParam().revision});
    usb_plx_ctrl* ctrl = fixture.ctrl();
    ASSERT_NE(ctrl, nullptr);
    EXPECT_EQ(ctrl->uRevision, GetParam().revision);
    // The revision is kept twice, in the controller record and in a global, and both have to match
    // the chip.
    EXPECT_EQ(CurrentPciRevisionId, GetParam().revision);
    UINT32 tuning = configWord(fixture.device(), vx::kPlxCfgAaTuning) & vx::kPlxCfgAaTuningBits;
    EXPECT_EQ(tuning, GetParam().tuned ? vx::kPlxCfgAaTuningBits : 0u);
    UINT32 reg718 = usbPlxTcdRegRead(ctrl, vx::kPlxTuning718);
    EXPECT_EQ(reg718 & vx::kPlxTuning718Bit23, vx::kPlxTuning718Bit23) << "every revision";
    // The whole pattern is compared: 0x19800000 contains bit 23 (0x00800000), which is set on the
    // other revisions too, so a test for any common bit would take 0xAB for tuned.
    EXPECT_EQ((reg718 & vx::kPlxTuning718AaValue) == vx::kPlxTuning718AaValue, GetParam().tuned);
    // Common to every revision: memory and bus master on, 4096-byte reads,
    // the SSTX errata value.
    EXPECT_EQ(configWord(fixture.device(), 0x04) & 0x6, 0x6u);
    EXPECT_EQ(configWord(fixture.device(), vx::kPlxCfgDevCtl) & vx::kPlxCfgMaxReadReqMask, vx::kPlxCfgMaxReadReq4096);
    EXPECT_EQ(usbPlxTcdRegRead(ctrl, vx::kPlxTuning780) & vx::kPlxTuning780Mask, vx::kPlxTuning780Value);
}

INSTANTIATE_TEST_SUITE_P(Revisions, PlxAttachRevision,
                         ::testing::Values(RevisionCase{0xAA, true}, RevisionCase{0xAB, false},
                                           RevisionCase{0xAC, false}));

struct DeviceCase {
    UINT16 vendorId;
    UINT16 deviceId;
    UINT8 maxEp;
};

class PlxAttachDevice : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(PlxAttachDevice, OffersTheEndpointsOfItsDeviceId)
{
    const DeviceCase& c = GetParam();
    PlxOnModel fixture(PlxOnModelOptions{.vendorId = c.vendorId, .deviceId = c.deviceId});
    ASSERT_NE(fixture.ctrl(), nullptr);
    EXPECT_EQ(fixture.ctrl()->uMaxEpNum, c.maxEp);
    const usbtgt_device_info& info = fixture.targetTcd()->DeviceInfo;
    EXPECT_EQ(info.uDevSpeedCap, 0x0D);
    EXPECT_EQ(info.uDeviceFeature, 1);
    EXPECT_EQ(info.txEpCaps[0].uMaxPktSize, 64);
    EXPECT_EQ(info.txEpCaps[0].bUsable, TRUE);
    // Endpoint 0 is marked usable in its IN entry alone, while the numbered endpoints below are
    // offered in both directions or in neither.
    EXPECT_EQ(info.rxEpCaps[0].bUsable, FALSE);
    // The loop runs past maxEp to the end of the table, so the entries beyond the chip's endpoints
    // have to read unusable: with 4, endpoints 1 to 4 are offered and those from 5 upwards are
    // not.
    for (int n = 1; n < USBTGT_MAX_HW_EPS; ++n) {
        BOOL usable = n <= c.maxEp ? TRUE : FALSE;
        EXPECT_EQ(info.txEpCaps[n].bUsable, usable) << "IN endpoint " << n;
        EXPECT_EQ(info.rxEpCaps[n].bUsable, usable) << "OUT endpoint " << n;
        if (usable) {
            EXPECT_EQ(info.txEpCaps[n].uMaxPktSize, 1024);
            EXPECT_EQ(info.txEpCaps[n].bRxTxShared, TRUE);
            EXPECT_EQ(info.rxEpCaps[n].uXferTypeBitMap, 15);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceIds, PlxAttachDevice,
                         ::testing::Values(DeviceCase{0x10B5, 0x3382, 4}, DeviceCase{0x10B5, 0x3380, 4},
                                           DeviceCase{0x10B5, 0x2380, 4}, DeviceCase{0x17CC, 0x2282, 6}));

// The refused second registration has to leave the first untouched: the same instance record, one
// entry in the list and a controller still marked enabled.
TEST(PlxAttach, RegisteringTwiceChangesNothing)
{
    PlxOnModel fixture;
    usb_plx_tcd_data* data = fixture.tcdData();
    ASSERT_NE(data, nullptr);
    std::string out = testconsole::consoleOf([] { EXPECT_EQ(usbPlxTcdVxbRegister(), ERROR); });
    EXPECT_NE(out.find("The USB PLX TCD driver already registered"), std::string::npos) << out;
    EXPECT_EQ(fixture.tcdData(), data);
    EXPECT_EQ(vx::dllCount(&gUsbPlxTcdList), 1);
    EXPECT_EQ(fixture.ctrl()->uMagicCode, USB_PLX_MAGIC_ENABLED);
}

TEST(PlxAttach, DeregisteringAnUnregisteredDriverFails)
{
    // The model is built without registering the driver, so no device is attached and the
    // deregistration finds nothing to undo.
    PlxOnModel fixture(PlxOnModelOptions{.registerDriver = false});
    EXPECT_EQ(fixture.device(), nullptr);
    std::string out = testconsole::consoleOf([] { EXPECT_EQ(usbPlxTcdVxbDeregister(), ERROR); });
    EXPECT_NE(out.find("The USB PLX TCD driver already deregistered"), std::string::npos) << out;
}

TEST(PlxAttach, ASecondAttachReusesTheRecord)
{
    PlxOnModel fixture;
    usb_plx_ctrl* ctrl = fixture.ctrl();
    ASSERT_NE(ctrl, nullptr);
    // The comparison is by address: a new record for the same device would leave the pointer the
    // fixture already handed out on a different one.
    EXPECT_EQ(usbPlxTcdCtrlDataInit(fixture.device()), ctrl);
}

TEST(PlxAttach, TheRebootHookTakesTheDeviceOffTheBus)
{
    PlxOnModel fixture;
    // The link comes up first so that the detect bit is set; without that, the zero expected after
    // the hook would prove nothing.
    ASSERT_TRUE(fixture.linkUp(vx::UsbCableSpeed::Super));
    EXPECT_NE(usbPlxTcdRegRead(fixture.ctrl(), vx::kPlxUsbCtl) & vx::kPlxUsbCtlUsbDetect, 0u);
    EXPECT_EQ(usbPlxTcdRebootHook(0), OK);
    EXPECT_EQ(fixture.ctrl()->uMagicCode, USB_PLX_MAGIC_DISABLED);
    EXPECT_EQ(usbPlxTcdRegRead(fixture.ctrl(), vx::kPlxUsbCtl) & vx::kPlxUsbCtlUsbDetect, 0u);
    // The register shows the driver's side; the Detach message shows that the change also reached
    // the cable.
    vx::UsbCableMessage message;
    EXPECT_TRUE(fixture.receiveType(vx::UsbCableType::Detach, &message)) << "the host sees the device go";
}

} // namespace
