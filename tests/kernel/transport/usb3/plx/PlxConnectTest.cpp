// Device features, test mode and VBUS of the PLX driver on the model.
#include <gtest/gtest.h>

#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdConnect.h"
#include "tests/kernel/transport/usb3/plx/PlxPipeTestSupport.h"

namespace plxtest {
namespace {

constexpr int kClearFeature = 1;
constexpr int kSetFeature = 3;
constexpr UINT8 kDevice = 0;

struct FeatureCase {
    const char* name;
    UINT16 feature;
    int usb_plx_tcd_data::*flag;
    UINT32 reg;
    UINT32 bit;
    UINT32 untouchedReg; // the other feature register, which stays as it was
};

class PlxFeature : public PlxPipes, public ::testing::WithParamInterface<FeatureCase> {};

TEST_P(PlxFeature, SetAndClearFollowTheirBitAndFlag)
{
    const FeatureCase& c = GetParam();
    usbtgt_feature_param param{0, c.feature, kDevice};
    UINT32 untouched = reg(c.untouchedReg);

    ASSERT_EQ(usbPlxTcdIoctl(tcd(), kSetFeature, &param), OK);
    EXPECT_EQ(reg(c.reg) & c.bit, c.bit);
    EXPECT_EQ(data()->*c.flag, 1);
    EXPECT_EQ(reg(c.untouchedReg), untouched);

    ASSERT_EQ(usbPlxTcdIoctl(tcd(), kClearFeature, &param), OK);
    EXPECT_EQ(reg(c.reg) & c.bit, 0u);
    EXPECT_EQ(data()->*c.flag, 0);
    EXPECT_EQ(reg(c.untouchedReg), untouched);
}

INSTANTIATE_TEST_SUITE_P(Features, PlxFeature,
                         ::testing::Values(FeatureCase{"U1", 48, &usb_plx_tcd_data::isU1Enabled, vx::kPlxUsbCtl2,
                                                       vx::kPlxUsbCtl2U1Enable, vx::kPlxUsbCtl},
                                           FeatureCase{"U2", 49, &usb_plx_tcd_data::isU2Enabled, vx::kPlxUsbCtl2,
                                                       vx::kPlxUsbCtl2U2Enable, vx::kPlxUsbCtl},
                                           FeatureCase{"Ltm", 50, &usb_plx_tcd_data::isLTMEnabled, vx::kPlxUsbCtl2,
                                                       vx::kPlxUsbCtl2LtmEnable, vx::kPlxUsbCtl},
                                           FeatureCase{"RemoteWakeup", 1, &usb_plx_tcd_data::isRemoteWakeup,
                                                       vx::kPlxUsbCtl, vx::kPlxUsbCtlRemoteWakeup, vx::kPlxUsbCtl2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The USB 2.0 test modes exist on a high-speed link only: elsewhere the
// request changes nothing, interrupts stay on. A late interrupt of the
// link's set-up may come meanwhile, and its routine clears the master
// enable while it runs: the registers are compared once none runs.
TEST_F(PlxPipes, TestModeOffAHighSpeedLinkDoesNothing)
{
    ASSERT_EQ(usbPlxTcdEnable(tcd(), 1), OK);
    auto interruptsOn = [this] { return (reg(vx::kPlxPciIrqEnb1) & vx::kPlxIrq1MasterEnable) != 0; };
    for (UINT8 speed : {USB_SPEED_SUPER, USB_SPEED_FULL}) {
        ASSERT_TRUE(unit.waitIdle() && testwait::eventually(interruptsOn));
        tcd()->uSpeed = speed;
        const UINT32 irqEnb0 = reg(vx::kPlxPciIrqEnb0);
        // Interrupts on, as the request must leave them.
        const UINT32 irqEnb1 = reg(vx::kPlxPciIrqEnb1) | vx::kPlxIrq1MasterEnable;
        const UINT32 xcvrDiag = reg(vx::kPlxXcvrDiag);
        usbtgt_feature_param param{UINT16(4 << 8), 2, kDevice}; // Test_Packet
        ASSERT_EQ(usbPlxTcdIoctl(tcd(), kSetFeature, &param), OK);
        EXPECT_TRUE(testwait::eventually([&] {
            return reg(vx::kPlxPciIrqEnb0) == irqEnb0 && reg(vx::kPlxPciIrqEnb1) == irqEnb1 &&
                   reg(vx::kPlxXcvrDiag) == xcvrDiag;
        })) << "speed "
            << int(speed);
    }
}

TEST_F(PlxPipes, SetSelAndTheIsochronousDelayReachTheirRegisters)
{
    UINT8 sel[6] = {0x11, 0x22, 0x34, 0x01, 0x78, 0x02};
    ASSERT_EQ(usbPlxTcdIoctl(tcd(), 48, sel), OK);
    EXPECT_EQ(reg(vx::kPlxSelU1U2), 0x13411u);
    EXPECT_EQ(reg(vx::kPlxPelU1U2), 0x27822u);
    UINT16 delay = 0x1234;
    ASSERT_EQ(usbPlxTcdIoctl(tcd(), 49, &delay), OK);
    EXPECT_EQ(reg(vx::kPlxIsochDelay), 0x1234u);
    EXPECT_EQ(usbPlxTcdIoctl(tcd(), 48, nullptr), ERROR) << "no data to take";
}

// The host interface tests the answer for 1: ERROR (-1) for a missing or
// foreign record must not read as present.
TEST_F(PlxPipes, VbusIsOneOnlyForThePluggedController)
{
    ASSERT_EQ(usbPlxTcdEnable(tcd(), 1), OK);
    ASSERT_TRUE(unit.waitIdle()) << "the interrupt routine clears the master enable while it runs";
    EXPECT_EQ(usbPlxTcdVbusPresent(tcd()), 1);
    EXPECT_EQ(usbPlxTcdVbusPresent(nullptr), ERROR);
    usbtgt_tcd foreign = *tcd();
    usbtgt_tcd_funcs otherTable{};
    foreign.pTcdFuncs = &otherTable;
    EXPECT_EQ(usbPlxTcdVbusPresent(&foreign), ERROR);
    EXPECT_EQ(usbPlxTcdEnable(&foreign, 0), ERROR);
    EXPECT_NE(reg(vx::kPlxPciIrqEnb1) & vx::kPlxIrq1MasterEnable, 0u) << "the foreign record's disable reached nothing";
}

struct LgoUxCase {
    const char* name;
    UINT8 revision;
    UINT8 requestType; // of the SETUP that runs the workaround
    UINT32 stateAfter; // SCRATCH's top four bits
};

class PlxLgoUx : public ::testing::TestWithParam<LgoUxCase> {};

// Every SETUP runs the workaround: only on revision 0xAB silicon asked for
// it, and for a device-to-host request, it turns the data endpoints off
// and marks SCRATCH done on a SuperSpeed link.
TEST_P(PlxLgoUx, RunsOnlyWhenAskedOnRevisionAb)
{
    const LgoUxCase& c = GetParam();
    usb3test::PlxOnModel unit(usb3test::PlxOnModelOptions{.revision = c.revision});
    ASSERT_TRUE(unit.linkUp(vx::UsbCableSpeed::Super));
    usb_endpoint_descr descriptor = bulkEndpoint(kInEp);
    USBTGT_PIPE_HANDLE pipe = nullptr;
    ASSERT_EQ(usbPlxTcdCreatePipe(unit.targetTcd(), &descriptor, 1, 0, 0, &pipe), OK);
    constexpr UINT32 kLowBits = 0x0ABCDEF;
    usbPlxTcdIdxWrite(unit.ctrl(), vx::kPlxIdxScratch, vx::kPlxScratchWanted << vx::kPlxScratchStateShift | kLowBits);

    const UINT8 setup[vx::kUsbCableSetupBytes] = {c.requestType,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  UINT8(c.requestType & 0x80 ? 2 : 0),
                                                  0}; // GET_STATUS, or a vendor request without data
    ASSERT_TRUE(unit.send(vx::usbCableSetup(setup, nullptr, 0)));
    vx::UsbCableMessage end;
    do {
        ASSERT_TRUE(unit.receive(&end, kHostWaitMs));
    } while (end.header.type != vx::UsbCableType::Ack && end.header.type != vx::UsbCableType::Stall);
    ASSERT_TRUE(unit.waitIdle());

    UINT32 scratch = usbPlxTcdIdxRead(unit.ctrl(), vx::kPlxIdxScratch);
    EXPECT_EQ(scratch >> vx::kPlxScratchStateShift, c.stateAfter);
    EXPECT_EQ(scratch & ~vx::kPlxScratchStateMask, kLowBits);
    UINT32 epCfg = usbPlxTcdRegRead(unit.ctrl(), vx::plxEpReg(kInEp & 0x7F, vx::kPlxEpCfg));
    EXPECT_EQ(epCfg == 0, c.stateAfter != vx::kPlxScratchWanted) << "the data endpoints are off after the workaround";
    EXPECT_EQ(usbPlxTcdDeletePipe(unit.targetTcd(), pipe), OK);
}

INSTANTIATE_TEST_SUITE_P(Setups, PlxLgoUx,
                         ::testing::Values(LgoUxCase{"DeviceToHostOnAb", 0xAB, 0x80, vx::kPlxScratchIncluded},
                                           LgoUxCase{"HostToDeviceOnAb", 0xAB, 0x40, vx::kPlxScratchWanted},
                                           LgoUxCase{"DeviceToHostOnAa", 0xAA, 0x80, vx::kPlxScratchWanted}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace plxtest
