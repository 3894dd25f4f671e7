/*
 * Follows a drive change from the bay's presence line through the GPIO interrupt to the event
 * posted on the process's message queue. An interrupt source goes quiet after it fires and is
 * armed again when the process asks for the detected disks, so tests alternate between bay
 * changes, receives and that query. The last test leaves interrupts aside and checks how three
 * shared flags combine into the process status.
 */
#include <gtest/gtest.h>
#include <string>

#include "abi/objectNames.h"
#include "kernel/base/rtpEvent.h"
#include "kernel/board/bspEventFlags.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/bspGpioInterrupts.h"
#include "kernel/board/bspI2cSetup.h"
#include "platform/board/driveBays.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/tickLib.h"
#include "tests/kernel/board/PmuTestSupport.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/TempStateFolder.h"

namespace {

using zelko::abi::RtpEventMessage;

// The 5-slot board with every bay empty, brought up as start-up does, the
// process's event queue in place.
class BspGpioInterrupts : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        // The order is that of start-up: PMU line, pins, expanders, event queue, and only then the
        // interrupts that post to it.
        pmutest::pmuLineReady();
        vx::boardPinsReset();
        bspInitGpp();
        ASSERT_EQ(bspInitIO(), 0);
        rtpEventInit(); // once a process; later calls are refused
        // Opens the existing queue by name, so rtpEventInit must have created it at some point in
        // this process.
        mEvents = vx::msgQOpen(zelko::abi::kPnpMsgQName, 0, 0, 0, 0, nullptr);
        ASSERT_NE(mEvents, nullptr);
        // The queue outlives each test; emptying it keeps an earlier test's event from being taken
        // for a new one.
        while (receive(NO_WAIT) >= 0) {}
        EXPECT_EQ(bspSetupPanicInterrupt(), 0);
    }
    // The interrupt set-up is undone before the pins are reset, while the state folder still
    // exists.
    void TearDown() override
    {
        (void)bspGPIOInterruptSetup(0);
        vx::boardPinsReset();
        TempStateFolderTest::TearDown();
    }

    // The next event's id, or -1 when none came in time.
    int receive(int ticks)
    {
        RtpEventMessage m{};
        // Only a message of exactly the full size counts; a timeout returns an error and so also
        // ends as -1.
        ssize_t n = vx::msgQReceive(mEvents, reinterpret_cast<char*>(&m), sizeof(m), ticks);
        return n == ssize_t(sizeof(m)) ? int(m.eventID) : -1;
    }
    // Sixty seconds in ticks. A receive returns as soon as the event arrives, so only a failing
    // test waits that long.
    static int generously() { return vx::sysClkRateGet() * 60; }

    MSG_Q_ID mEvents = nullptr;
};

TEST_F(BspGpioInterrupts, AnInsertedDrivePostsEvent4OnceUntilTheProcessAsks)
{
    ASSERT_EQ(vx::driveBayInsert(2), OK);
    ASSERT_EQ(receive(generously()), int(RTP_EVENT_DISK_CHANGE_DETECTED));
    EXPECT_EQ(gDiskDetectedNotReported, 0);
    ASSERT_EQ(vx::driveBayInsert(0), OK); // the source is off now

    UINT32 detected = 0;
    UINT32 powered = 0;
    ASSERT_EQ(getDisksDetected(&detected, &powered), 0);
    // Bits 2 and 0 make 0x5: the query reads the bays afresh, so a change made while the source
    // was off is not lost.
    EXPECT_EQ(detected, 0x5u) << "both drives, the second seen though it raised nothing";
    EXPECT_EQ(powered, 0u);

    ASSERT_EQ(vx::driveBayPull(2), OK); // re-armed by the answer
    ASSERT_EQ(receive(generously()), int(RTP_EVENT_DISK_CHANGE_DETECTED));
    // Taken without waiting, right after the expected event, to show that the pull was not posted
    // twice.
    EXPECT_EQ(receive(NO_WAIT), -1) << "one change, one event";
}

TEST_F(BspGpioInterrupts, OnlyTheFiveSourcesCanBeReArmed)
{
    int result = 0;
    std::string out = testconsole::consoleOf([&result] { result = bspInterruptReArm(33); });
    EXPECT_EQ(result, -1);
    EXPECT_NE(out.find("No Effect...ISR for MPP 33 was not Re-Armed\n"), std::string::npos) << out;
    // Re-arming the disk source succeeds, in contrast to pin 33 above, which is not an interrupt
    // source.
    EXPECT_EQ(bspReArmDiskInterrupt(), 0);
}

TEST_F(BspGpioInterrupts, ProcessStatusFollowsThePmuTheProcessAndTheDrives)
{
    struct Case {
        int pmu;
        int rtpReady;
        int disk;
        int status;
    };
    // The first condition missing, in the order PMU, process, drives, decides the status: no PMU
    // gives 0 even when the other two hold.
    const Case cases[] = {{0, 1, 1, 0}, {1, 0, 1, 1}, {1, 1, 0, 2}, {1, 1, 1, 3}};
    for (const Case& c : cases) {
        flagPmuDetectedSet(c.pmu);
        globalRTPReady = c.rtpReady;
        flagDiskDetectedSet(c.disk);
        EXPECT_EQ(flagRtpStatus(), c.status) << c.pmu << c.rtpReady << c.disk;
    }
    // Leaves PMU and process ready from the last case with only the drives missing, status 2, the
    // state in which checkDiskDetected acts.
    flagDiskDetectedSet(0);
    // Drops commands recorded so far, so the count of one below belongs to checkDiskDetected
    // alone.
    vx::pmuModelCommandsClear();
    checkDiskDetected();
    EXPECT_EQ(flagDiskDetectedGet(), 1) << "ready: the drives count as detected";
    ASSERT_EQ(vx::pmuModelCommands().size(), 1u);
    EXPECT_EQ(vx::pmuModelCommands()[0].text, "K") << "the PMU is told the CPU is awake";
    flagPmuDetectedSet(0);
    flagDiskDetectedSet(0);
    // Without the PMU the same call must leave the drives flag at 0, even though the process is
    // still marked ready.
    checkDiskDetected();
    EXPECT_EQ(flagDiskDetectedGet(), 0);
    globalRTPReady = 0;
}

} // namespace
