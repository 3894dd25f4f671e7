#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "abi/objectNames.h"
#include "kernel/base/rtpEvent.h"
#include "kernel/board/bspEventFlags.h"
#include "kernel/board/bspGpioInterrupts.h"
#include "kernel/board/powerDown.h"
#include "kernel/services/hibernation.h"
#include "platform/board/gpioPins.h"
#include "platform/board/pmuModel.h"
#include "platform/board/socHal.h"
#include "platform/board/socIntConnect.h"
#include "platform/vx/intLib.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/objLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"

namespace {

// The PMU's lines as they are asserted: panic (GPIO 32, active low),
// power-down request (40) and over-temperature (57).
constexpr UINT32 kPanicLine = 1u << 0;
constexpr UINT32 kPowerDownLine = 1u << 1;
constexpr UINT32 kOverTempLine = 1u << 2;
constexpr int kUnset = -5;

class PowerDown : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(hibTaskMsgQCreate(), 0);
        drainRequests();
        bringDownReason = kUnset;
        gPanicReported = 0;
        AClossHib = 0;
        flagPmuDetectedSet(0);
        globalRTPReady = 0;
    }

    void TearDown() override
    {
        lines(0);
        (void)vx::mvGppPolaritySet(1, kPanicLine, 0);
    }

    static void lines(UINT32 asserted)
    {
        vx::gpioInputSet(32, (asserted & kPanicLine) == 0);
        vx::gpioInputSet(40, (asserted & kPowerDownLine) != 0);
        vx::gpioInputSet(57, (asserted & kOverTempLine) != 0);
    }
    static void drainRequests()
    {
        while (hibTaskMsgQWait(NO_WAIT) >= 0) {}
    }
    // The request the hibernation task was handed, or -1.
    static int request() { return hibTaskMsgQWait(NO_WAIT); }
    // The request an interrupt routine hands the hibernation task, once it
    // has: the routine sets the bring-down reason first.
    static int awaitedRequest()
    {
        int got = -1;
        (void)testwait::eventually([&] { return (got = request()) >= 0; });
        return got;
    }
};

TEST_F(PowerDown, PowerDownRequestPaths)
{
    struct Case {
        const char* name;
        UINT32 lines;
        int panicked;
        int reason;  // bringDownReason afterwards
        int request; // what the hibernation task got
    };
    const Case cases[] = {
        {"before the process is ready", kPowerDownLine, 0, kBringDownReasonForceDown, int(kHibRequestRunTime)},
        {"over temperature as well", kPowerDownLine | kOverTempLine, 0, kBringDownReasonOverTemp,
         int(kHibRequestRunTime)},
        {"after a panic", kPowerDownLine, 1, kUnset, -1},
        {"the line not set", 0, 0, kUnset, -1},
    };
    for (const Case& c : cases) {
        bringDownReason = kUnset;
        gPanicReported = c.panicked;
        lines(c.lines);
        isrPowerDownBit();
        EXPECT_EQ(bringDownReason, c.reason) << c.name;
        EXPECT_EQ(request(), c.request) << c.name;
    }
}

// The process's queue is made once a process, and the test starts before
// it: in a child of its own.
TEST_F(PowerDown, AReadyProcessIsToldAndShutsDownItself)
{
    childtest::passesInChild([] {
        flagPmuDetectedSet(1);
        flagDiskDetectedSet(1);
        globalRTPReady = 1;
        lines(kPowerDownLine);
        isrPowerDownBit(); // no queue to the process yet
        EXPECT_EQ(gPowerDownNotReported, 1);

        rtpEventInit();
        MSG_Q_ID events = vx::msgQOpen(zelko::abi::kPnpMsgQName, 0, 0, 0, 0, nullptr);
        ASSERT_NE(events, nullptr);
        isrPowerDownBit();
        EXPECT_EQ(gPowerDownNotReported, 0);
        zelko::abi::RtpEventMessage message{};
        ASSERT_EQ(vx::msgQReceive(events, reinterpret_cast<char*>(&message), sizeof(message), NO_WAIT),
                  ssize_t(sizeof(message)));
        EXPECT_EQ(message.eventID, UINT32(zelko::abi::RTP_EVENT_POWER_DOWN_REQUEST));
        EXPECT_EQ(bringDownReason, kUnset);
        EXPECT_EQ(request(), -1);
    });
}

TEST_F(PowerDown, APanicHibernatesAsAnAcLossAndSilencesLaterRequests)
{
    // The panic line's polarity as start-up arms it.
    ASSERT_EQ(vx::mvGppPolaritySet(1, kPanicLine, kPanicLine), MV_OK);
    lines(0);
    isrPanicBit(); // the line is not asserted
    EXPECT_EQ(gPanicReported, 0);
    EXPECT_EQ(request(), -1);

    lines(kPanicLine);
    isrPanicBit();
    EXPECT_EQ(gPanicReported, 1);
    EXPECT_EQ(AClossHib, 1);
    EXPECT_EQ(request(), int(kHibRequestRunTime));

    lines(kPowerDownLine);
    isrPowerDownBit();
    EXPECT_EQ(request(), -1);
}

TEST_F(PowerDown, EveryOtherBringDownNamesItsReason)
{
    struct Case {
        const char* name;
        int (*bringDown)();
        int reason;
    };
    const Case cases[] = {
        {"power-down", bspPowerDown, kBringDownReasonNone},
        {"forced shutdown", bspForceSystemShutdown, kBringDownReasonForceDown},
        {"over temperature", [] { return bspSetOverTempComplete(0); }, kBringDownReasonOverTemp},
    };
    for (const Case& c : cases) {
        bringDownReason = kUnset;
        EXPECT_EQ(c.bringDown(), 0) << c.name;
        EXPECT_EQ(bringDownReason, c.reason) << c.name;
        EXPECT_EQ(request(), int(kHibRequestRunTime)) << c.name;
    }
    lines(kOverTempLine);
    isrStatusBit();
    EXPECT_EQ(bringDownReason, kBringDownReasonOverTemp);
    EXPECT_EQ(request(), int(kHibRequestRunTime));
}

std::atomic<int> gRoutineRuns{0};

void countedPowerDownRoutine(_Vx_usr_arg_t, int)
{
    ++gRoutineRuns;
    isrPowerDownBit();
}

// The request line stays asserted: the routine runs once, having disabled
// its own cause.
TEST_F(PowerDown, TheRequestInterruptIsOneShot)
{
    ASSERT_EQ(vx::vxGppIntConnect(kPowerDownRequestCause, reinterpret_cast<VOIDFUNCPTR>(countedPowerDownRoutine), 0),
              OK);
    ASSERT_EQ(vx::vxGppIntEnable(kPowerDownRequestCause), OK);
    lines(kPowerDownLine);
    EXPECT_EQ(awaitedRequest(), int(kHibRequestRunTime));
    EXPECT_EQ(request(), -1);
    EXPECT_EQ(gRoutineRuns.load(), 1);
}

// Runs of a stand-in routine by GPIO cause; like the board's own, it
// disarms its cause.
std::atomic<int> gCauseRuns[vx::kGppPins];

void countedCauseRoutine(_Vx_usr_arg_t, int cause)
{
    ++gCauseRuns[cause];
    vx::vxGppIntDisable(cause);
}

void armCounted(int cause)
{
    gCauseRuns[cause] = 0;
    ASSERT_EQ(vx::vxGppIntConnect(cause, reinterpret_cast<VOIDFUNCPTR>(countedCauseRoutine), 0), OK);
    ASSERT_EQ(vx::vxGppIntEnable(cause), OK);
}

// Both lines held, the request's routine armed before a stand-in for the
// over-temperature one: it takes the over-temperature path, reports it and
// disarms that cause. Causes are delivered lowest first, so once a higher
// one (the clear-disk button's) has been delivered, so has every armed
// lower one.
TEST_F(PowerDown, ARequestOverTemperatureReportsItAndDisarmsTheOverTemperatureCause)
{
    lines(kPowerDownLine | kOverTempLine);
    std::string out = testconsole::consoleOf([] {
        int key = vx::intLock();
        EXPECT_EQ(bspGPIOInterruptSetup(kGpioIntPowerDown), 0);
        armCounted(kOverTempCause);
        vx::intUnlock(key);
        EXPECT_EQ(hibTaskMsgQWait(10 * vx::sysClkRateGet()), int(kHibRequestRunTime));
        const bool buttonRest = vx::gpioInputGet(kClearDiskCause);
        vx::gpioInputSet(kClearDiskCause, true);
        armCounted(kClearDiskCause);
        EXPECT_TRUE(testwait::eventually([] { return gCauseRuns[kClearDiskCause].load() > 0; }));
        vx::gpioInputSet(kClearDiskCause, buttonRest);
    });
    EXPECT_EQ(bringDownReason, kBringDownReasonOverTemp);
    EXPECT_EQ(gCauseRuns[kOverTempCause].load(), 0) << "the over-temperature cause stayed armed";
    EXPECT_NE(out.find("ISR: PMU PowerDownReq\nISR: PMU Over-Temp\n"), std::string::npos) << out;
}

// The PMU's button holds its line: a press made before the kernel arms the
// interrupt is acted on once it is.
TEST_F(PowerDown, AButtonPressBeforeTheInterruptIsArmedIsNotLost)
{
    gRoutineRuns = 0;
    vx::pmuModelPowerButtonPress();
    ASSERT_EQ(vx::vxGppIntConnect(kPowerDownRequestCause, reinterpret_cast<VOIDFUNCPTR>(countedPowerDownRoutine), 0),
              OK);
    ASSERT_EQ(vx::vxGppIntEnable(kPowerDownRequestCause), OK);
    EXPECT_EQ(awaitedRequest(), int(kHibRequestRunTime));
    EXPECT_EQ(bringDownReason, kBringDownReasonForceDown);
}

} // namespace
