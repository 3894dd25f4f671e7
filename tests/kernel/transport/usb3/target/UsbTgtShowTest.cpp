// The USB target layer's shows and the debug switches, run as a developer
// runs them: by name at the kernel shell.
#include "kernel/transport/usb3/target/usbTgtShow.h"

#include <gtest/gtest.h>

#include "kernel/transport/usb3/target/usbTgtLog.h"
#include "platform/vx/shellLib.h"
#include "tests/kernel/transport/usb3/target/TestFunctionDriver.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using namespace usbtgttest;
using UsbTgtShow = UsbTgtOverScriptedTcd;

// Runs one shell line and returns what it printed on the console. The command's status is dropped,
// so a test judges by the text alone.
std::string shellOutput(const char* line)
{
    return testconsole::consoleOf([line] { (void)vx::shellExecute(line); }); // the shows return nothing
}

// The counts of 0x1 hold only if no other TCD or function is registered in this process, so
// records left by an earlier test would fail it here.
TEST_F(UsbTgtShow, ListsTheOneTcdAndTheOneFunctionWithItsSets)
{
    ASSERT_EQ(function(kMassStorage).add(), OK);
    // The text is checked in this order, and other lines may stand between. The magic ID is given
    // as its signature half alone, because the low half counts up with each registration in the
    // process. The descriptor lines include their newline, so each must end after the bytes given.
    testconsole::expectInOrder(shellOutput("usbTgtShow"), {
                                                              "Show the TCD list members",
                                                              "gUsbTgtTcdList has 0x1 member",
                                                              "Show the TCD member #1",
                                                              "uTCDMagicID = 0x5443",
                                                              "pTcd->configList has 0x1 member",
                                                              "pTcd->funcList has 0x1 member",
                                                              "Show the Function Driver list members",
                                                              "gUsbTgtFuncDriverList has 0x1 member",
                                                              "Show the Function Driver member #1",
                                                              "uIADDesc = 0x00 0x00 0x00 0x00 0x08 0x06 0x50 0x00",
                                                              "pSsDescBuf Data:",
                                                              " 0x07 0x05 0x01 0x02 0x00 0x04 0x00\n",
                                                              " 0x06 0x30 0x0E 0x00 0x00 0x00\n",
                                                              "pHsDescBuf Data:",
                                                              " 0x07 0x05 0x82 0x02 0x00 0x04 0x00\n",
                                                              "pFsDescBuf Data:",
                                                              "uIfNumMax = 0x1",
                                                          });
}

// Unlike the list above, which shows the buffers as stored, this show depends on the bus speed:
// after a reset at high speed both bulk endpoints report 0x200, that is 512 bytes.
TEST_F(UsbTgtShow, DevShowGivesWhatTheHostReadsAtTheBusSpeed)
{
    ASSERT_EQ(function(kMassStorage).add(), OK);
    resetAt(host::UsbSpeed::High);
    // The endpoint lines appear twice, once for 0x1 (OUT) and once for 0x82, whose top bit marks
    // IN. The order ties each packet size to its own endpoint.
    testconsole::expectInOrder(shellOutput("usbTgtDevShow"), {
                                                                 "gUsbTgtTcdList has 0x1 member",
                                                                 "Device Descriptor:",
                                                                 "bcdUSB = 0x210",
                                                                 "bMaxPacketSize0 = 0x40",
                                                                 "uSpeed = 2 (high)",
                                                                 "Configure Descriptor:",
                                                                 "bNumInterfaces = 0x1",
                                                                 "Interface Descriptor:",
                                                                 "bInterfaceClass = 0x8",
                                                                 "EndPoint Descriptor:",
                                                                 "bEndpointAddress = 0x1",
                                                                 "wMaxPacketSize = 0x200",
                                                                 "EndPoint Descriptor:",
                                                                 "bEndpointAddress = 0x82",
                                                                 "wMaxPacketSize = 0x200",
                                                             });
}

// A shell line that passes 0 as the record, with the exact text it must print.
struct NullRecordCase {
    const char* line;
    const char* printed; // the whole output
};

// Uses no fixture, so the shows run here without a TCD or function set up by the test.
TEST(UsbTgtShowNull, ANullRecordPrintsItsLineOrNothing)
{
    // Three shows name the missing record; the other four return without a word.
    const NullRecordCase cases[] = {
        {"usbTgtTcdDevDescShow 0", "pTCD is NULL\n"},
        {"usbTgtTcdConfigDescShow 0", "pConfig is NULL\n"},
        {"usbTgtFuncDescShow 0 2", "pFuncDriver is NULL\n"},
        {"usbTgtTcdShow 0", ""},
        {"usbTgtFuncShow 0", ""},
        {"usbTgtConfigShow 0", ""},
        {"usbTgtStrDescShow 0", ""},
    };
    for (const NullRecordCase& c : cases) {
        // The whole output is compared, so one extra line, or a heading printed before the null
        // check, fails the case.
        EXPECT_EQ(shellOutput(c.line), c.printed) << c.line;
    }
}

TEST(UsbDebugSwitches, SetTheThreeDriversLevelsTogether)
{
    // The plain switches choose a fixed level, and the last one takes the level from the shell
    // line.
    const std::pair<const char*, UINT32> cases[] = {
        {"usbEnableDebug", 4},
        {"usbDisableDebug", 1}, // error lines stay on
        {"usbEnableDebugLvl 3", 3},
        {"usbEnableDebugLvl 0", 0}, // the only way to silence them
    };
    for (const auto& [line, level] : cases) {
        // 77 is a level no case sets, so a switch that leaves one of the three variables alone is
        // caught even if the level had been right before.
        usbTgtDebug = usbTgtMscDebug = usbPlxDebug = 77;
        (void)shellOutput(line);
        // Each variable is checked by itself, so a failure tells which driver's level was missed.
        EXPECT_EQ(usbTgtDebug, level) << line;
        EXPECT_EQ(usbTgtMscDebug, level) << line;
        EXPECT_EQ(usbPlxDebug, level) << line;
    }
}

} // namespace
