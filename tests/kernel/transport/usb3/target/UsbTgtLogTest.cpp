#include <string>

#include <gtest/gtest.h>

#include "kernel/transport/usb3/target/usbTgtLog.h"
#include "platform/vx/consoleLib.h"
#include "platform/vx/logLib.h"
#include "platform/vx/ttyLib.h"
#include "tests/support/IoTestSupport.h"

// Each driver's lines are gated by its own level and reach the deferred
// log with their prefix; error lines name the source file and line.
TEST(UsbTgtLog, LinesAreGatedByTheirDriversLevelAndCarryTheirPrefix)
{
    iotest::RecordingFarEnd recorder;
    vx::SerialFarEnd farEnd = recorder.farEnd();
    ASSERT_EQ(vx::serialFarEndAttach(0, &farEnd), OK);
    struct Case {
        UINT32 level;
        const char* present;
        const char* absent;
    };
    const Case cases[] = {
        {0, nullptr, "error at 0"},
        {1, "ERRR: usbTgt - [UsbTgtLogTest.cpp:", "WARN: usbTgt - warn at 1"},
        {2, "WARN: usbTgt - warn at 2\n", "usbTgt - trace at 2"},
        {3, "usbTgt - trace at 3\n", "usbTgt - verbose at 3"},
        {4, "usbTgt - verbose at 4\n", nullptr},
    };
    UINT32 saved = usbTgtDebug;
    for (const Case& c : cases) {
        usbTgtDebug = c.level;
        USBTGT_ERR("error at %u", c.level);
        USBTGT_WARN("warn at %u", c.level);
        USBTGT_DBG("trace at %u\n", c.level); // a newline of its own is not doubled
        USBTGT_VDBG("verbose at %u", c.level);
    }
    usbTgtDebug = saved;
    // Another driver's level gates its lines alone.
    UINT32 savedPlx = usbPlxDebug;
    usbPlxDebug = 1;
    usbLogLine(usbPlxDebug, kUsbLogError, "usbPlx", "/a/b/plx.cpp", 12, "plx %d", 5);
    usbPlxDebug = savedPlx;

    ASSERT_TRUE(recorder.waitForText("ERRR: usbPlx - [plx.cpp:12] plx 5\n"));
    std::string text = recorder.text();
    vx::serialFarEndAttach(0, vx::consoleTerminal());
    for (const Case& c : cases) {
        if (c.present != nullptr) {
            EXPECT_NE(text.find(c.present), std::string::npos) << c.present << "\n" << text;
        }
        if (c.absent != nullptr) {
            EXPECT_EQ(text.find(c.absent), std::string::npos) << c.absent << "\n" << text;
        }
    }
    EXPECT_NE(text.find("] error at 4\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n\n"), std::string::npos) << text;
}
