#include "kernel/transport/usb3/target/usbTgtControl.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>

#include "kernel/transport/usb3/massStorage/usbMscFunction.h"
#include "kernel/transport/usb3/massStorage/usbMscHostInterface.h"
#include "kernel/transport/usb3/target/usbTgt.h"
#include "kernel/transport/usb3/target/usbTgtFuncAttach.h"
#include "tests/kernel/transport/usb3/target/UsbTgtDeviceFixture.h"
#include "tests/support/ChildProcess.h"

namespace usbtgttest {
namespace {

using host::UsbResult;
using host::UsbSpeed;

constexpr UINT8 kGetDeviceStatus = 0x80;
constexpr UINT8 kGetInterfaceStatus = 0x81;
constexpr UINT8 kToDevice = 0x00;
constexpr UINT8 kToInterface = 0x01;

using UsbTgtControlTest = UsbTgtDeviceTest;

// The endpoint descriptors of a configuration answer: address, packet size.
std::vector<std::pair<UINT8, UINT16>> endpointsOf(const std::vector<UINT8>& config)
{
    std::vector<std::pair<UINT8, UINT16>> endpoints;
    for (const Bytes& d : descriptorsOf(config.data(), UINT16(config.size()))) {
        if (d[1] == USB_DESCR_ENDPOINT) {
            endpoints.emplace_back(d[2], le16(d, 4));
        }
    }
    return endpoints;
}

TEST_F(UsbTgtControlTest, EnumeratesAtHighSpeed)
{
    enumerate(UsbSpeed::High);

    std::vector<UINT8> device = descriptor(USB_DESCR_DEVICE, 0, 64);
    ASSERT_EQ(device.size(), 18u);
    EXPECT_EQ(le16(device, 2), 0x0210);
    EXPECT_EQ(device[7], 64);
    EXPECT_EQ(descriptor(USB_DESCR_DEVICE, 0, 8).size(), 8u);

    std::vector<UINT8> config = descriptor(USB_DESCR_CONFIGURATION, 0, 255);
    ASSERT_EQ(config.size(), 32u);
    EXPECT_EQ(le16(config, 2), 32);
    EXPECT_EQ(config[4], 1); // one interface
    EXPECT_EQ(endpointsOf(config), (std::vector<std::pair<UINT8, UINT16>>{{0x01, 512}, {0x82, 512}}));
    std::vector<UINT8> head = descriptor(USB_DESCR_CONFIGURATION, 0, 9);
    ASSERT_EQ(head.size(), 9u);
    EXPECT_EQ(le16(head, 2), 32);

    std::vector<UINT8> bos = descriptor(USB_DESCR_BOS, 0, 255);
    ASSERT_EQ(bos.size(), 22u);
    EXPECT_EQ(le16(bos, 2), 22);
    EXPECT_EQ(descriptor(USB_DESCR_STRING, 0, 255), (std::vector<UINT8>{4, 3, 0x09, 0x04}));
    EXPECT_EQ(mTcd->pipeMaxPacket(0), 64);
}

TEST_F(UsbTgtControlTest, EnumeratesAtSuperSpeed)
{
    enumerate(UsbSpeed::Super);

    std::vector<UINT8> device = descriptor(USB_DESCR_DEVICE, 0, 18);
    ASSERT_EQ(device.size(), 18u);
    EXPECT_EQ(le16(device, 2), 0x0300);
    EXPECT_EQ(device[7], 9);
    EXPECT_EQ(mTcd->pipeMaxPacket(0), 512);

    std::vector<UINT8> config = descriptor(USB_DESCR_CONFIGURATION, 0, 255);
    ASSERT_EQ(config.size(), 44u);
    EXPECT_EQ(le16(config, 2), 44);
    EXPECT_EQ(endpointsOf(config), (std::vector<std::pair<UINT8, UINT16>>{{0x01, 1024}, {0x82, 1024}}));
    int companions = 0;
    for (const Bytes& d : descriptorsOf(config.data(), UINT16(config.size()))) {
        if (d[1] == USB_DESCR_SS_ENDPOINT_COMPANION) {
            EXPECT_EQ(d[2], 14) << "burst";
            ++companions;
        }
    }
    EXPECT_EQ(companions, 2);
}

TEST_F(UsbTgtControlTest, BosOnlyFromAControllerThatCanRunSuperSpeed)
{
    tcd()->DeviceInfo.uDevSpeedCap &= static_cast<UINT8>(~USBTGT_SPEED_CAP_SUPER);
    enumerate(UsbSpeed::High);
    std::vector<UINT8> device = descriptor(USB_DESCR_DEVICE, 0, 18);
    ASSERT_EQ(device.size(), 18u);
    EXPECT_EQ(le16(device, 2), 0x0200);
    EXPECT_EQ(request(0x80, USB_REQ_GET_DESCRIPTOR, USB_DESCR_BOS << 8, 0, 255).result, UsbResult::Stall);
}

TEST_F(UsbTgtControlTest, OtherSpeedConfigurationAnswersTheOtherSet)
{
    enumerate(UsbSpeed::High);
    std::vector<UINT8> other = descriptor(USB_DESCR_OTHER_SPEED_CONFIGURATION, 0, 255);
    ASSERT_EQ(other.size(), 32u);
    EXPECT_EQ(other[1], USB_DESCR_OTHER_SPEED_CONFIGURATION);
    EXPECT_EQ(endpointsOf(other), (std::vector<std::pair<UINT8, UINT16>>{{0x01, 64}, {0x82, 64}}));
}

// Each refused request stalls endpoint 0 for its transfer only: the next
// request is answered.
struct StallCase {
    const char* what;
    UsbSpeed speed;
    bool addressed;
    UINT8 requestType;
    UINT8 request;
    UINT16 value;
    UINT16 index;
    UINT16 length;
};

class UsbTgtControlStallTest : public UsbTgtDeviceTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(UsbTgtControlStallTest, StallsAndAnswersTheNextRequest)
{
    const StallCase& c = GetParam();
    if (c.addressed) {
        enumerate(c.speed);
    } else {
        ASSERT_EQ(mTcd->busReset(c.speed), UsbResult::Ok);
    }
    EXPECT_EQ(request(c.requestType, c.request, c.value, c.index, c.length).result, UsbResult::Stall);
    EXPECT_TRUE(mTcd->halted(0));
    for (int code : {USB_REQ_CLEAR_FEATURE, USB_REQ_SET_FEATURE, USB_REQ_SET_SEL}) {
        EXPECT_TRUE(ioctlsOf(code).empty()) << "a refused request reached the controller: " << code;
    }
    EXPECT_EQ(descriptor(USB_DESCR_DEVICE, 0, 18).size(), 18u);
    EXPECT_FALSE(mTcd->halted(0));
}

INSTANTIATE_TEST_SUITE_P(
    Refused, UsbTgtControlStallTest,
    ::testing::Values(
        StallCase{"StringWithoutFunctionStrings", UsbSpeed::High, true, 0x80, USB_REQ_GET_DESCRIPTOR, 0x0304, 0x0409,
                  255},
        StallCase{"InterfacePowerDescriptor", UsbSpeed::High, true, 0x80, USB_REQ_GET_DESCRIPTOR, 0x0800, 0, 255},
        StallCase{"DescriptorToTheHostAsOut", UsbSpeed::High, true, 0x00, USB_REQ_GET_DESCRIPTOR, 0x0100, 0, 18},
        StallCase{"SecondConfiguration", UsbSpeed::High, true, kToDevice, USB_REQ_SET_CONFIGURATION, 2, 0, 0},
        StallCase{"ConfigurationInDefaultState", UsbSpeed::High, false, kToDevice, USB_REQ_SET_CONFIGURATION, 1, 0, 0},
        StallCase{"GetConfigurationInDefaultState", UsbSpeed::High, false, 0x80, USB_REQ_GET_CONFIGURATION, 0, 0, 1},
        StallCase{"StatusInDefaultState", UsbSpeed::High, false, kGetDeviceStatus, USB_REQ_GET_STATUS, 0, 0, 2},
        StallCase{"InterfaceStatusBelowSuperSpeed", UsbSpeed::High, true, kGetInterfaceStatus, USB_REQ_GET_STATUS, 0, 0,
                  2},
        StallCase{"TestModeAtSuperSpeed", UsbSpeed::Super, true, kToDevice, USB_REQ_SET_FEATURE, USB_FSEL_DEV_TEST_MODE,
                  0x0400, 0},
        StallCase{"OtgFeature", UsbSpeed::High, true, kToDevice, USB_REQ_SET_FEATURE, 3, 0, 0},
        StallCase{"LinkFeatureUnconfigured", UsbSpeed::Super, true, kToDevice, USB_REQ_SET_FEATURE,
                  USB_FSEL_DEV_U1_ENABLE, 0, 0},
        StallCase{"HaltOfEndpointZero", UsbSpeed::High, true, 0x02, USB_REQ_SET_FEATURE, USB_FSEL_ENDPOINT_HALT, 0x80,
                  0},
        StallCase{"GetInterfaceUnconfigured", UsbSpeed::High, true, 0x81, USB_REQ_GET_INTERFACE, 0, 0, 1},
        StallCase{"SetDescriptor", UsbSpeed::High, true, kToDevice, USB_REQ_SET_DESCRIPTOR, 0x0100, 0, 0},
        StallCase{"UnknownRequest", UsbSpeed::High, true, kToDevice, 0x77, 0, 0, 0},
        StallCase{"SetSelOfSevenBytes", UsbSpeed::Super, true, kToDevice, USB_REQ_SET_SEL, 0, 0, 7},
        StallCase{"SetSelOverDataBuffer", UsbSpeed::Super, true, kToDevice, USB_REQ_SET_SEL, 0, 0, 300},
        StallCase{"SetSelToTheHost", UsbSpeed::Super, true, 0x80, USB_REQ_SET_SEL, 0, 0, 6},
        StallCase{"GetConfigurationFromTheHost", UsbSpeed::High, true, kToDevice, USB_REQ_GET_CONFIGURATION, 0, 0, 1},
        StallCase{"GetConfigurationWithoutRoom", UsbSpeed::High, true, 0x80, USB_REQ_GET_CONFIGURATION, 0, 0, 0},
        StallCase{"ClassRequestToInterfaceNobodyOwns", UsbSpeed::High, true, 0x21, 0xFF, 0, 3, 0}),
    [](const ::testing::TestParamInfo<StallCase>& info) { return std::string(info.param.what); });

TEST_F(UsbTgtControlTest, ConfigurationFollowsSetConfiguration)
{
    enumerate(UsbSpeed::High);
    UINT8 value = 0xFF;
    ASSERT_EQ(request(0x80, USB_REQ_GET_CONFIGURATION, 0, 0, 1, &value).result, UsbResult::Ok);
    EXPECT_EQ(value, 0);

    configure();
    ASSERT_EQ(request(0x80, USB_REQ_GET_CONFIGURATION, 0, 0, 1, &value).result, UsbResult::Ok);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(probe->record()->uCurrentConfig, 1);
    std::vector<HandedRequest> seen = probe->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].callback, "configurationSet");
    EXPECT_EQ(seen[0].value, 1);
    EXPECT_EQ(mTcd->busAddress(), 5);
}

TEST_F(UsbTgtControlTest, SetIsochDelayChangesNothing)
{
    enumerate(UsbSpeed::Super);
    usbtgt_tcd before = *mTcd->tcd();
    size_t ioctlsBefore = mTcd->ioctls().size();
    EXPECT_EQ(request(kToDevice, USB_REQ_SET_ISOCH_DELAY, 40, 0, 0).result, UsbResult::Ok);
    EXPECT_EQ(mTcd->tcd()->uCurrentConfig, before.uCurrentConfig);
    EXPECT_EQ(mTcd->tcd()->uDeviceAddress, before.uDeviceAddress);
    EXPECT_EQ(mTcd->tcd()->DeviceInfo.uDeviceFeature, before.DeviceInfo.uDeviceFeature);
    EXPECT_EQ(mTcd->ioctls().size(), ioctlsBefore);
}

TEST_F(UsbTgtControlTest, SetSelHandsTheSixBytesToTheController)
{
    enumerate(UsbSpeed::Super);
    UINT8 sel[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    ASSERT_EQ(request(kToDevice, USB_REQ_SET_SEL, 0, 0, sizeof sel, sel).result, UsbResult::Ok);
    std::vector<usb3test::ScriptedIoctl> ioctls = ioctlsOf(USB_REQ_SET_SEL);
    ASSERT_EQ(ioctls.size(), 1u);
    EXPECT_TRUE(std::equal(sel, sel + 6, ioctls[0].selData));
}

TEST_F(UsbTgtControlTest, StatusAnswersByRecipient)
{
    enumerate(UsbSpeed::Super);
    probe->record()->uFuncStauts = 0x0001;
    UINT8 status[2] = {};
    ASSERT_EQ(request(kGetDeviceStatus, USB_REQ_GET_STATUS, 0, 0, 2, status).result, UsbResult::Ok);
    EXPECT_EQ(status[0], 0x01); // self-powered, from the controller
    ASSERT_EQ(request(kGetInterfaceStatus, USB_REQ_GET_STATUS, 0, 0, 2, status).result, UsbResult::Ok);
    EXPECT_EQ(status[0], 0x01);

    EXPECT_EQ(request(kToDevice, USB_REQ_SET_FEATURE, USB_FSEL_DEV_REMOTE_WAKEUP, 0, 0).result, UsbResult::Ok);
    ASSERT_EQ(request(kGetDeviceStatus, USB_REQ_GET_STATUS, 0, 0, 2, status).result, UsbResult::Ok);
    EXPECT_EQ(status[0], 0x03);
    EXPECT_EQ(request(kToDevice, USB_REQ_CLEAR_FEATURE, USB_FSEL_DEV_REMOTE_WAKEUP, 0, 0).result, UsbResult::Ok);
    ASSERT_EQ(request(kGetDeviceStatus, USB_REQ_GET_STATUS, 0, 0, 2, status).result, UsbResult::Ok);
    EXPECT_EQ(status[0], 0x01);
}

TEST_F(UsbTgtControlTest, TestModeAtHighSpeedReachesTheController)
{
    enumerate(UsbSpeed::High);
    EXPECT_EQ(request(kToDevice, USB_REQ_SET_FEATURE, USB_FSEL_DEV_TEST_MODE, 0x0400, 0).result, UsbResult::Ok);
    std::vector<usb3test::ScriptedIoctl> ioctls = ioctlsOf(USB_REQ_SET_FEATURE);
    ASSERT_EQ(ioctls.size(), 1u);
    EXPECT_EQ(ioctls[0].feature, USB_FSEL_DEV_TEST_MODE);
    EXPECT_EQ(ioctls[0].index, 0x0400);
    EXPECT_EQ(ioctls[0].requestType, USB_RT_DEVICE);
}

TEST_F(UsbTgtControlTest, EndpointHaltGoesToTheControllerAndTheOwner)
{
    enumerate(UsbSpeed::High);
    configure();
    ASSERT_TRUE(mTcd->settle());
    probe->forget();
    // The probe opens no pipe of its own: the endpoint has no owner.
    EXPECT_EQ(request(0x02, USB_REQ_SET_FEATURE, USB_FSEL_ENDPOINT_HALT, 0x82, 0).result, UsbResult::Stall);
    usbtgt_pipe* pipe = nullptr;
    usb_endpoint_descr* in = usbTgtFuncAsignedEpDescGet(probe->record(), USB_ATTR_BULK, USB_ENDPOINT_IN, 1);
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(usbTgtCreatePipe(probe->record()->targChannel, in, 1, 0, 0, &pipe), OK);

    EXPECT_EQ(request(0x02, USB_REQ_SET_FEATURE, USB_FSEL_ENDPOINT_HALT, 0x82, 0).result, UsbResult::Ok);
    EXPECT_TRUE(mTcd->halted(0x82));
    UINT8 status[2] = {};
    ASSERT_EQ(request(0x82, USB_REQ_GET_STATUS, 0, 0x82, 2, status).result, UsbResult::Ok);
    EXPECT_EQ(status[0], 1);
    EXPECT_EQ(request(0x02, USB_REQ_CLEAR_FEATURE, USB_FSEL_ENDPOINT_HALT, 0x82, 0).result, UsbResult::Ok);
    EXPECT_FALSE(mTcd->halted(0x82));
    std::vector<HandedRequest> seen = probe->requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].callback, "featureSet");
    EXPECT_EQ(seen[1].callback, "featureClear");
    EXPECT_EQ(seen[1].index, 0x82);
    EXPECT_EQ(usbTgtDeletePipe(pipe), OK);
}

TEST_F(UsbTgtControlTest, InterfaceRequestsReachTheOwner)
{
    enumerate(UsbSpeed::High);
    configure();
    probe->forget();
    UINT8 alt = 0xFF;
    ASSERT_EQ(request(0x81, USB_REQ_GET_INTERFACE, 0, 0, 1, &alt).result, UsbResult::Ok);
    EXPECT_EQ(alt, 0);
    EXPECT_EQ(request(0x01, USB_REQ_SET_INTERFACE, 0, 0, 0).result, UsbResult::Ok);
    EXPECT_EQ(request(0x01, USB_REQ_SET_INTERFACE, 1, 0, 0).result, UsbResult::Stall);
    EXPECT_EQ(request(0x81, USB_REQ_GET_INTERFACE, 0, 1, 1, &alt).result, UsbResult::Stall); // no interface 1
    EXPECT_EQ(probe->requests().size(), 3u);
}

// Class requests go to the interface's function, which answers their data
// stage itself.
struct ClassCase {
    const char* what;
    UINT8 requestType;
    UINT8 request;
    UINT16 length;
    std::vector<UINT8> answer;
    bool answerNothing;
    UsbResult result;
    UINT32 actual;
};

class UsbTgtClassRequestTest : public UsbTgtDeviceTest, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(UsbTgtClassRequestTest, ReachesTheFunction)
{
    const ClassCase& c = GetParam();
    enumerate(UsbSpeed::High);
    configure();
    probe->forget();
    probe->answer = c.answer;
    probe->answerNothing = c.answerNothing;
    std::vector<UINT8> data(c.length, 0xEE);
    host::UsbTransfer t = request(c.requestType, c.request, 0, 0, c.length, data.data());
    EXPECT_EQ(t.result, c.result);
    EXPECT_EQ(t.actual, c.actual);
    if (c.result == UsbResult::Ok && c.actual != 0) {
        EXPECT_TRUE(std::equal(c.answer.begin(), c.answer.end(), data.begin()));
    }
    std::vector<HandedRequest> seen = probe->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].requestType, c.requestType);
    EXPECT_EQ(seen[0].request, c.request);
    EXPECT_EQ(seen[0].length, c.length);
    // Endpoint 0 is ready for the next transfer whatever happened.
    EXPECT_EQ(descriptor(USB_DESCR_DEVICE, 0, 18).size(), 18u);
}

INSTANTIATE_TEST_SUITE_P(
    Interface, UsbTgtClassRequestTest,
    ::testing::Values(ClassCase{"NoDataStage", 0x21, 0xFF, 0, {}, false, UsbResult::Ok, 0},
                      ClassCase{"OneByteAnswer", 0xA1, 0xFE, 1, {3}, false, UsbResult::Ok, 1},
                      ClassCase{"AnswerShorterThanAsked", 0xA1, 0x01, 64, {1, 2, 3}, false, UsbResult::Ok, 3},
                      ClassCase{"AnswerOverDataBuffer", 0xA1, 0x01, 300, std::vector<UINT8>(257, 7), false,
                                UsbResult::Stall, 0},
                      ClassCase{"AcceptedWithoutDataStage", 0xA1, 0x01, 8, {}, true, UsbResult::Stall, 0}),
    [](const ::testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.what); });

TEST_F(UsbTgtControlTest, VendorRequestToTheDeviceIsOfferedToTheFunctions)
{
    enumerate(UsbSpeed::High);
    probe->vendorResult = ERROR;
    EXPECT_EQ(request(0x40, 0x10, 1, 2, 0).result, UsbResult::Stall);
    probe->vendorResult = OK;
    EXPECT_EQ(request(0x40, 0x10, 1, 2, 0).result, UsbResult::Ok);
    std::vector<HandedRequest> seen = probe->requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].value, 1);
    EXPECT_EQ(seen[1].index, 2);
}

TEST_F(UsbTgtControlTest, FunctionCallsNeedAnAttachedChannel)
{
    UINT8 byte = 1;
    UINT32 channel = probe->record()->targChannel;
    EXPECT_EQ(usbTgtControlResponseSend(channel, 1, nullptr, USB_ERP_FLAG_NORMAL), ERROR);
    ASSERT_EQ(probe->remove(), OK);
    EXPECT_EQ(usbTgtControlResponseSend(channel, 1, &byte, USB_ERP_FLAG_NORMAL), ERROR);
    EXPECT_EQ(usbTgtControlStatusSend(channel, TRUE), ERROR);
    EXPECT_EQ(usbTgtFuncControlPipeStall(nullptr), ERROR);
}

// A stage that wants the control ERP while another owns it is not started.
TEST_F(UsbTgtControlTest, ControlErpHasOneOwner)
{
    enumerate(UsbSpeed::High);
    ASSERT_TRUE(mTcd->settle());
    ASSERT_EQ(mTcd->tcd()->controlErpUsed, 1); // the setup stage is armed
    UINT8 byte = 1;
    EXPECT_EQ(usbTgtControlResponseSend(probe->record()->targChannel, 1, &byte, USB_ERP_FLAG_NORMAL), ERROR);
    EXPECT_EQ(usbTgtFuncControlSetupErpSubmit(probe->record()->targChannel), ERROR);
    EXPECT_EQ(mTcd->pendingErps(0), 1u);
    EXPECT_EQ(descriptor(USB_DESCR_DEVICE, 0, 18).size(), 18u);
}

// A function's interface strings are answered under the TCD's indexes as
// string descriptors, a string that fills the record's buffer whole.
using UsbTgtFunctionStringTest = UsbTgtOverScriptedTcd;

TEST_F(UsbTgtFunctionStringTest, AnswersUnderTheIndexTheLayerGave)
{
    const std::string longest(USBTGT_STRING_BUF_SIZE - 1, 'x');
    TestFunction& named = function({{0x09, 0x04, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x01},
                                    {0x09, 0x04, 0x01, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x02}});
    named.strings = {{1, "Zelko Disk"}, {2, longest}};
    ASSERT_EQ(named.add(), OK);
    resetAt(UsbSpeed::High);
    ASSERT_EQ(mTcd->control({0x00, USB_REQ_SET_ADDRESS, 3, 0, 0}, nullptr).result, UsbResult::Ok);

    for (auto [index, text] : {std::pair<UINT8, std::string>{4, "Zelko Disk"}, {5, longest}}) {
        std::vector<UINT8> answer(255);
        host::UsbTransfer t =
            mTcd->control({0x80, USB_REQ_GET_DESCRIPTOR, UINT16(0x0300 | index), 0x0409, 255}, answer.data());
        ASSERT_EQ(t.result, UsbResult::Ok) << int(index);
        ASSERT_EQ(t.actual, 2 + 2 * text.size()) << int(index);
        EXPECT_EQ(answer[0], t.actual);
        EXPECT_EQ(answer[1], USB_DESCR_STRING);
        for (size_t i = 0; i < text.size(); ++i) {
            EXPECT_EQ(answer[2 + 2 * i], UINT8(text[i]));
            EXPECT_EQ(answer[3 + 2 * i], 0);
        }
    }
    std::vector<UINT8> other(255);
    EXPECT_EQ(mTcd->control({0x80, USB_REQ_GET_DESCRIPTOR, 0x0306, 0x0409, 255}, other.data()).result,
              UsbResult::Stall);
    EXPECT_EQ(mTcd->control({0x80, USB_REQ_GET_DESCRIPTOR, 0x0304, 0x0407, 255}, other.data()).result,
              UsbResult::Stall); // no string in that language
}

// A setup completion whose stage lost the control ERP: the transfer is
// stalled, tcdMutex left free and a setup stage armed for the next one.
TEST_F(UsbTgtControlTest, SetupCompletionWithoutOwnershipStallsAndRearms)
{
    enumerate(UsbSpeed::High);
    ASSERT_TRUE(mTcd->settle());
    std::atomic_ref<INT32>(mTcd->tcd()->controlErpUsed).store(0);
    EXPECT_EQ(request(kToDevice, USB_REQ_SET_ISOCH_DELAY, 0, 0, 0).result, UsbResult::Stall);
    ASSERT_EQ(vx::semTake(mTcd->tcd()->tcdMutex, NO_WAIT), OK);
    vx::semGive(mTcd->tcd()->tcdMutex);
    EXPECT_EQ(mTcd->pendingErps(0), 1u);
    EXPECT_EQ(descriptor(USB_DESCR_DEVICE, 0, 18).size(), 18u);
}

// With the mass-storage function itself, started once for good: in a
// child. The controller carries the serial the function read, as the
// PLX driver does.
TEST(UsbTgtMassStorageEnumeration, AnswersTheSerialAndTheMaximumLun)
{
    childtest::Outcome outcome = childtest::inChild([] {
        if (usbTgtInit() != OK || usbTgtMscInit(1) != OK) {
            return 2;
        }
        usb3test::ScriptedTcdIdentity identity;
        identity.serial = gUsbZelkoSerialString;
        usb3test::ScriptedTcd controller(identity);
        EXPECT_TRUE(controller.added());
        EXPECT_EQ(usbTgtTcdSoftConnect(controller.tcd(), TRUE), OK);
        EXPECT_EQ(controller.busReset(UsbSpeed::High), UsbResult::Ok);
        EXPECT_EQ(controller.control({0x00, USB_REQ_SET_ADDRESS, 7, 0, 0}, nullptr).result, UsbResult::Ok);

        std::vector<UINT8> serial(255);
        host::UsbTransfer t = controller.control({0x80, USB_REQ_GET_DESCRIPTOR, 0x0303, 0x0409, 255}, serial.data());
        EXPECT_EQ(t.result, UsbResult::Ok);
        std::string text = gUsbZelkoSerialString;
        EXPECT_GE(text.size(), 2u);
        EXPECT_EQ(text[1], '0');
        EXPECT_EQ(t.actual, 2 + 2 * text.size());
        EXPECT_EQ(serial[0], t.actual);
        EXPECT_EQ(serial[1], USB_DESCR_STRING);
        for (size_t i = 0; i < text.size() && 2 + 2 * i + 1 < serial.size(); ++i) {
            EXPECT_EQ(serial[2 + 2 * i], static_cast<UINT8>(text[i])) << i;
            EXPECT_EQ(serial[3 + 2 * i], 0) << i;
        }

        std::vector<UINT8> config(255);
        t = controller.control({0x80, USB_REQ_GET_DESCRIPTOR, 0x0200, 0, 255}, config.data());
        EXPECT_EQ(t.actual, 32u);
        EXPECT_EQ(controller.control({0x00, USB_REQ_SET_CONFIGURATION, 1, 0, 0}, nullptr).result, UsbResult::Ok);
        UINT8 maxLun = 0xFF;
        t = controller.control({0xA1, kUsbMscGetMaxLunRequest, 0, 0, 1}, &maxLun);
        EXPECT_EQ(t.result, UsbResult::Ok);
        EXPECT_EQ(t.actual, 1u);
        EXPECT_EQ(maxLun, usbMaxLun());
        UINT8 two[2] = {};
        EXPECT_EQ(controller.control({0xA1, kUsbMscGetMaxLunRequest, 0, 0, 2}, two).result, UsbResult::Stall);
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

} // namespace
} // namespace usbtgttest
