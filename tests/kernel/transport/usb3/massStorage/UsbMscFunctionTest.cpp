// The mass-storage function as a function driver of the target layer: its
// records after start-up, the bulk pipes as the host configures the device,
// the class requests, endpoint halts and bus resets, over the scripted
// controller.
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "kernel/board/serialNumber.h"
#include "kernel/services/hostInterfaceRegistry.h"
#include "kernel/transport/usb3/massStorage/usbMscFunction.h"
#include "kernel/transport/usb3/massStorage/usbMscRequestState.h"
#include "kernel/transport/usb3/target/usbTgtBusEvents.h"
#include "platform/host/BotInitiator.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/usbDescrLib.h"
#include "tests/kernel/services/KernelServicesTestSupport.h"
#include "tests/kernel/transport/usb3/massStorage/MscTestUnit.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempStateFolder.h"

namespace {

using msctest::unit;

constexpr UINT8 kBulkOut = 0x01;
constexpr UINT8 kBulkIn = 0x82;
constexpr UINT8 kToDevice = USB_RT_STANDARD | USB_RT_DEVICE;
constexpr UINT8 kToEndpoint = USB_RT_STANDARD | USB_RT_ENDPOINT;
constexpr UINT8 kClassOut = USB_RT_CLASS | USB_RT_INTERFACE;
constexpr UINT8 kClassIn = USB_RT_DEV_TO_HOST | USB_RT_CLASS | USB_RT_INTERFACE;

usb_tgt_msc_dev* device() { return usbTgtMscDevFind("/usbTgt", 0); }

host::UsbTransfer hostControl(usb3test::ScriptedTcd& tcd, UINT8 requestType, UINT8 request, UINT16 value, UINT16 index,
                              UINT16 length, UINT8* data = nullptr)
{
    host::UsbSetup setup{requestType, request, value, index, length};
    return tcd.control(setup, data);
}

TEST(UsbMscFunction, StartUpMakesSixteenAttachedLunsBoundToTheController)
{
    (void)unit();
    usb_tgt_msc_dev* dev = device();
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->pFuncDriver, usbTgtFindFuncByName("usbTgtMsc", 0));
    EXPECT_STREQ(dev->tcdName, "/usbTgt");
    EXPECT_STREQ(dev->protocolType, "RBC");
    ASSERT_EQ(dev->nLuns, kUsbMscLunCount);
    for (UINT32 i = 0; i < kUsbMscLunCount; ++i) {
        usb_tgt_msc_lun* lun = dev->lunList[i];
        ASSERT_NE(lun, nullptr) << i;
        EXPECT_EQ(lun->lunIndex, i);
        EXPECT_EQ(lun->pUsbTgtMscDev, dev);
        EXPECT_EQ(lun->lunState, USB_MSC_LUN_ATTACH);
        EXPECT_EQ(lun->perBlockSize, kUsbMscBlockSize);
        EXPECT_EQ(lun->mediaReady, 1);
        EXPECT_EQ(lun->pSenseData->responseCode, 0x70);
        EXPECT_EQ(lun->pSenseData->additionalSenseLgth, 10);
    }
    EXPECT_NE(dev->pBuf, nullptr);
    EXPECT_NE(dev->pCBW, nullptr);
    EXPECT_NE(dev->pCSW, nullptr);
}

TEST(UsbMscFunction, TheSerialStringCarriesZeroAsItsSecondCharacter)
{
    (void)unit();
    char serial[kUsbZelkoSerialStringSize] = {};
    ASSERT_EQ(ixoReadSerial(serial, sizeof serial), 0);
    ASSERT_GE(strlen(serial), 2u);
    serial[1] = '0';
    EXPECT_STREQ(gUsbZelkoSerialString, serial);
}

TEST(UsbMscFunction, ASecondStartIsRefusedAndLeavesTheFirst)
{
    (void)unit();
    usb_tgt_msc_dev* dev = device();
    testconsole::StdoutCapture out;
    EXPECT_EQ(usbTgtMscInit(2), ERROR);
    EXPECT_EQ(usbTgtMscInit(1), ERROR);
    EXPECT_NE(out.text().find("!! devCount = 2 NOT SUPPORTED! ABORTING INIT"), std::string::npos) << out.text();
    EXPECT_EQ(usbTgtMscDevFind("/usbTgt", 0), dev);
    EXPECT_EQ(vx::dllCount(&g_usbTgtMscDevList), 1);
}

// --- Configuration and pipes ---

TEST(UsbMscFunction, ConfigurationMakesBothBulkPipesAndArmsOneCbw)
{
    (void)unit();
    UINT32 counted = device()->uConfigCount;
    usb3test::ScriptedTcd& tcd = unit().controller(); // configured once more
    usb_tgt_msc_dev* dev = device();

    EXPECT_EQ(dev->uCurConfig, 1u);
    EXPECT_EQ(dev->uConfigCount, counted + 1);
    EXPECT_TRUE(tcd.pipeExists(kBulkOut));
    EXPECT_TRUE(tcd.pipeExists(kBulkIn));
    EXPECT_EQ(tcd.pendingErps(kBulkOut), 1u);
    EXPECT_EQ(tcd.pendingErps(kBulkIn), 0u);
    EXPECT_EQ(dev->bulkOutErpState, 1);
    EXPECT_EQ(dev->bulkOutErpStartCounter, dev->uConfigCount);
}

TEST(UsbMscFunction, ConfiguringTwiceCountsTwiceAndLeavesOneCbwArmed)
{
    usb3test::ScriptedTcd& tcd = unit().controller();
    usb_tgt_msc_dev* dev = device();
    UINT32 counted = dev->uConfigCount;
    testconsole::StdoutCapture out;

    ASSERT_EQ(hostControl(tcd, kToDevice, USB_REQ_SET_CONFIGURATION, 1, 0, 0).result, host::UsbResult::Ok);
    ASSERT_TRUE(tcd.settle());

    EXPECT_NE(out.text().find("error -- setting uCurConfig directly from non-zero 1 to non-zero 1"), std::string::npos)
        << out.text();
    EXPECT_EQ(dev->uConfigCount, counted + 1);
    EXPECT_EQ(tcd.pendingErps(kBulkOut), 1u);
    EXPECT_EQ(dev->bulkOutErpState, 1);
    host::BotInitiator bot(tcd);
    EXPECT_TRUE(bot.testUnitReady(0).good());
}

TEST(UsbMscFunction, ConfigurationZeroDeletesThePipes)
{
    usb3test::ScriptedTcd& tcd = unit().controller();
    usb_tgt_msc_dev* dev = device();

    ASSERT_EQ(hostControl(tcd, kToDevice, USB_REQ_SET_CONFIGURATION, 0, 0, 0).result, host::UsbResult::Ok);
    ASSERT_TRUE(tcd.settle());

    EXPECT_EQ(dev->uCurConfig, 0u);
    EXPECT_FALSE(tcd.pipeExists(kBulkOut));
    EXPECT_FALSE(tcd.pipeExists(kBulkIn));
    EXPECT_EQ(dev->bulkOutPipe, nullptr);
    EXPECT_EQ(dev->bulkOutErpState, 0);
}

TEST(UsbMscFunction, ABusResetUnconfiguresAndIdlesTheRequest)
{
    usb3test::ScriptedTcd& tcd = unit().controller();
    usb_tgt_msc_dev* dev = device();
    usbMscSetReqState(kUsbMscReqReadPosted);

    ASSERT_EQ(tcd.busReset(host::UsbSpeed::High), host::UsbResult::Ok);
    ASSERT_TRUE(tcd.settle());

    EXPECT_EQ(dev->uCurConfig, 0u);
    EXPECT_FALSE(tcd.pipeExists(kBulkOut));
    EXPECT_FALSE(tcd.pipeExists(kBulkIn));
    EXPECT_EQ(usbMscGetReqState(), kUsbMscReqIdle);
}

// --- Class requests ---

struct ClassCase {
    const char* name;
    UINT8 requestType;
    UINT8 request;
    UINT16 value;
    UINT16 length;
    UINT32 published; // the process's maximum LUN
    bool accepted;
    int answer; // Get Max LUN's byte; -1 none
};

class UsbMscClassRequest : public testing::TestWithParam<ClassCase> {};

TEST_P(UsbMscClassRequest, IsAnsweredOrStalled)
{
    const ClassCase& c = GetParam();
    usb3test::ScriptedTcd& tcd = unit().controller();
    UINT32 saved = msGetMaxLUN();
    ASSERT_EQ(msSetMaxLUN(c.published), 0);
    UINT8 data[2] = {0xEE, 0xEE};

    host::UsbTransfer answer = hostControl(tcd, c.requestType, c.request, c.value, 0, c.length, data);
    ASSERT_TRUE(tcd.settle());
    ASSERT_EQ(msSetMaxLUN(saved), 0);

    EXPECT_EQ(answer.result, c.accepted ? host::UsbResult::Ok : host::UsbResult::Stall);
    if (c.answer >= 0) {
        EXPECT_EQ(answer.actual, 1u);
        EXPECT_EQ(data[0], c.answer);
    }
    // Accepted or not, the transport still takes the next command.
    EXPECT_EQ(tcd.pendingErps(kBulkOut), 1u);
    host::BotInitiator bot(tcd);
    EXPECT_TRUE(bot.testUnitReady(0).good());
}

const ClassCase kClassCases[] = {
    {"MaxLunNone", kClassIn, kUsbMscGetMaxLunRequest, 0, 1, 0, true, 0},
    {"MaxLunThree", kClassIn, kUsbMscGetMaxLunRequest, 0, 1, 3, true, 3},
    {"MaxLunFifteen", kClassIn, kUsbMscGetMaxLunRequest, 0, 1, 15, true, 15},
    {"MaxLunCappedAtTheRecords", kClassIn, kUsbMscGetMaxLunRequest, 0, 1, 200, true, 15},
    {"MaxLunLengthTwo", kClassIn, kUsbMscGetMaxLunRequest, 0, 2, 3, false, -1},
    {"MaxLunValueOne", kClassIn, kUsbMscGetMaxLunRequest, 1, 1, 3, false, -1},
    {"ResetLengthOne", kClassOut, kUsbMscResetRequest, 0, 1, 0, false, -1},
    {"ResetValueOne", kClassOut, kUsbMscResetRequest, 1, 0, 0, false, -1},
    {"Reset", kClassOut, kUsbMscResetRequest, 0, 0, 0, true, -1},
    {"OutOtherRequest", kClassOut, kUsbMscGetMaxLunRequest, 0, 0, 0, false, -1},
    {"InOtherRequest", kClassIn, kUsbMscResetRequest, 0, 1, 0, false, -1},
};

INSTANTIATE_TEST_SUITE_P(Cases, UsbMscClassRequest, testing::ValuesIn(kClassCases),
                         [](const testing::TestParamInfo<ClassCase>& info) { return info.param.name; });

// A mass-storage reset in the middle of a command: the data the device
// wanted to send is dropped and the transport starts again at a CBW.
TEST(UsbMscFunction, AResetCancelsTheOutstandingTransfersAndRearmsTheCbw)
{
    usb3test::ScriptedTcd& tcd = unit().controller();
    usb_tgt_msc_dev* dev = device();
    host::BotInitiator bot(tcd);
    // INQUIRY's CBW whose data the host never reads.
    host::BotCommand inquiry;
    inquiry.cdb[0] = 0x12;
    inquiry.cdb[4] = 36;
    inquiry.cdbLength = 6;
    inquiry.direction = host::BotDirection::In;
    inquiry.length = 36;
    UINT8 cbw[host::kCbwBytes] = {};
    usbMscCbw raw{kUsbMscCbwSignature, 77, 36, kUsbMscCbwFlagIn, 0, 6, {0x12, 0, 0, 0, 36}};
    memcpy(cbw, &raw, sizeof cbw);
    ASSERT_EQ(tcd.bulkOut(kBulkOut, cbw, sizeof cbw).result, host::UsbResult::Ok);
    ASSERT_TRUE(tcd.settle());
    ASSERT_EQ(tcd.pendingErps(kBulkIn), 1u);

    ASSERT_EQ(hostControl(tcd, kClassOut, kUsbMscResetRequest, 0, 0, 0).result, host::UsbResult::Ok);
    ASSERT_TRUE(tcd.settle());

    EXPECT_EQ(tcd.pendingErps(kBulkIn), 0u);
    EXPECT_EQ(dev->bulkInErpState, 0);
    EXPECT_EQ(tcd.pendingErps(kBulkOut), 1u);
    EXPECT_EQ(dev->bulkOutErpState, 1);
    UINT8 data[36] = {};
    inquiry.data = data;
    host::BotStatus status = bot.command(inquiry);
    EXPECT_TRUE(status.good()) << static_cast<int>(status.fault);
    EXPECT_EQ(status.actual, 36u);
}

// --- Endpoint halts and interface requests ---

struct HaltCase {
    const char* name;
    UINT8 endpoint;
    const char* unstallLine;
};

class UsbMscEndpointHalt : public testing::TestWithParam<HaltCase> {};

TEST_P(UsbMscEndpointHalt, IsRecordedWhenSetAndForgottenWhenCleared)
{
    const HaltCase& c = GetParam();
    usb3test::ScriptedTcd& tcd = unit().controller();
    usb_tgt_msc_dev* dev = device();
    const UINT8& recorded = c.endpoint == kBulkIn ? dev->bulkInPipeState : dev->bulkOutPipeState;

    ASSERT_EQ(hostControl(tcd, kToEndpoint, USB_REQ_SET_FEATURE, USB_FSEL_ENDPOINT_HALT, c.endpoint, 0).result,
              host::UsbResult::Ok);
    EXPECT_EQ(recorded, 1);
    EXPECT_TRUE(tcd.halted(c.endpoint));

    testconsole::StdoutCapture out;
    ASSERT_EQ(hostControl(tcd, kToEndpoint, USB_REQ_CLEAR_FEATURE, USB_FSEL_ENDPOINT_HALT, c.endpoint, 0).result,
              host::UsbResult::Ok);
    EXPECT_EQ(recorded, 0);
    EXPECT_FALSE(tcd.halted(c.endpoint));
    EXPECT_NE(out.text().find(c.unstallLine), std::string::npos) << out.text();
}

const HaltCase kHaltCases[] = {
    {"BulkIn", kBulkIn, "unstalling bulk-in pipe"},
    {"BulkOut", kBulkOut, "unstalling bulk-out pipe"},
};

INSTANTIATE_TEST_SUITE_P(Endpoints, UsbMscEndpointHalt, testing::ValuesIn(kHaltCases),
                         [](const testing::TestParamInfo<HaltCase>& info) { return info.param.name; });

struct InterfaceCase {
    const char* name;
    bool configured;
    UINT8 request;
    UINT16 alternate;
    bool accepted;
};

class UsbMscInterfaceRequest : public testing::TestWithParam<InterfaceCase> {};

TEST_P(UsbMscInterfaceRequest, OnlyAlternateZeroOfAConfiguredDevice)
{
    const InterfaceCase& c = GetParam();
    usb3test::ScriptedTcd& tcd = unit().controller();
    usb_tgt_msc_dev* dev = device();
    if (!c.configured) {
        ASSERT_EQ(hostControl(tcd, kToDevice, USB_REQ_SET_CONFIGURATION, 0, 0, 0).result, host::UsbResult::Ok);
    }
    UINT8 alternate = 0xEE;
    UINT8 type = c.request == USB_REQ_GET_INTERFACE ? USB_RT_DEV_TO_HOST | USB_RT_INTERFACE : USB_RT_INTERFACE;
    UINT16 length = c.request == USB_REQ_GET_INTERFACE ? 1 : 0;

    host::UsbTransfer answer = hostControl(tcd, type, c.request, c.alternate, 0, length, &alternate);

    EXPECT_EQ(answer.result, c.accepted ? host::UsbResult::Ok : host::UsbResult::Stall);
    if (c.accepted && c.request == USB_REQ_GET_INTERFACE) {
        EXPECT_EQ(alternate, 0);
    }
    EXPECT_EQ(dev->uAltSetting, 0u);
}

const InterfaceCase kInterfaceCases[] = {
    {"GetConfigured", true, USB_REQ_GET_INTERFACE, 0, true},
    {"GetUnconfigured", false, USB_REQ_GET_INTERFACE, 0, false},
    {"SetZero", true, USB_REQ_SET_INTERFACE, 0, true},
    {"SetOne", true, USB_REQ_SET_INTERFACE, 1, false},
    {"SetUnconfigured", false, USB_REQ_SET_INTERFACE, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, UsbMscInterfaceRequest, testing::ValuesIn(kInterfaceCases),
                         [](const testing::TestParamInfo<InterfaceCase>& info) { return info.param.name; });

// --- Bus events other than a reset ---

struct EventCase {
    const char* name;
    int event;
    bool configuredAfter;
    UINT16 requestStateAfter;
};

class UsbMscBusEvent : public testing::TestWithParam<EventCase> {};

TEST_P(UsbMscBusEvent, LeavesTheConfigurationAndTheRequestAsTheEventAsks)
{
    const EventCase& c = GetParam();
    usb3test::ScriptedTcd& tcd = unit().controller();
    usb_tgt_msc_dev* dev = device();
    kstest::FakeProcess process; // answers the state changes the host interface reports
    usbMscSetReqState(kUsbMscReqCswSent);

    tcd.busEvent(c.event);
    ASSERT_TRUE(tcd.settle());

    EXPECT_EQ(dev->uCurConfig != 0, c.configuredAfter);
    EXPECT_EQ(tcd.pipeExists(kBulkOut), c.configuredAfter);
    EXPECT_EQ(tcd.pipeExists(kBulkIn), c.configuredAfter);
    EXPECT_EQ(usbMscGetReqState(), c.requestStateAfter);
}

const EventCase kEventCases[] = {
    {"Disconnect", USBTGT_NOTIFY_DISCONNECT_EVENT, false, kUsbMscReqCswSent},
    {"Suspend", USBTGT_NOTIFY_SUSPEND_EVENT, true, kUsbMscReqCswSent},
    {"Resume", USBTGT_NOTIFY_RESUME_EVENT, true, kUsbMscReqIdle},
};

INSTANTIATE_TEST_SUITE_P(Events, UsbMscBusEvent, testing::ValuesIn(kEventCases),
                         [](const testing::TestParamInfo<EventCase>& info) { return info.param.name; });

TEST(UsbMscFunction, AnUnknownManagementCodeIsRefused)
{
    (void)unit();
    usb_tgt_msc_dev* dev = device();
    EXPECT_EQ(usbTgtMscMngmtFunc(dev, dev->targChannel, 6, nullptr), ERROR);
}

// --- The reset-storm reboot at a bus reset ---

TEST(UsbMscFunction, ABusResetAfterAResetStormRebootRequestRebootsWithTheReason)
{
    childtest::Outcome outcome = childtest::inChild([] {
        usb3test::ScriptedTcd& tcd = unit().controller();
        vx::edrSystemDebugModeSet(TRUE); // lab mode: the task stops, the unit stays up
        std::string bd0 = kstest::stateFolder() + "/state/bd0";
        std::filesystem::create_directories(bd0);
        usbMscRequestResetSpamReboot();
        tcd.setHostWait(1);
        (void)tcd.busReset(host::UsbSpeed::High); // the controller's task stops inside the handling
        TASK_ID controller = vx::taskNameToId("tScriptedTcd");
        if (!testwait::eventually([&] { return vx::taskIsSuspended(controller) == TRUE; })) {
            return 2;
        }
        printf("stored reason: %s\n", teststate::hostRead(bd0 + "/RebootReason").c_str());
        return 0;
    });
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    testconsole::expectInOrder(outcome.output,
                               {"usbTgtMscMngmtFunc - TARG_MNGMT_BUS_RESET", "Kernel requested reboot\n",
                                "stored reason: USB reset spam reboot (KTW-12697)\n"});
}

} // namespace
