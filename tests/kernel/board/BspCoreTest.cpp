/*
 * Exercises the board support core: busy-wait delays, board identity, memory limits, interrupt
 * masking, write-buffer draining, polled serial output and the reset path. Most tests call a
 * function and read the modelled registers back, restoring or clearing shared state they changed.
 * The reset test differs because sysToMonitor ends the process: it runs in a child process that
 * reports from an exit hook, and the parent compares the captured output.
 */
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <string>

#include "kernel/board/bspCore.h"
#include "kernel/board/sysDelay.h"
#include "platform/board/bootProtocol.h"
#include "platform/board/cpuTimer.h"
#include "platform/board/regBus.h"
#include "platform/vx/intLib.h"
#include "platform/vx/tickLib.h"
#include "platform/vx/ttyLib.h"
#include "tests/support/BoardTestSupport.h"

namespace {

constexpr UINT32 kDlbControl = 0xD0001710;
constexpr UINT32 kDlbEnable = 0xD000170C;

// Monotonic time in nanoseconds, so 1500 microseconds compares as 1500000.
UINT64 nowNs() { return vx::timeBaseGet(); }

// Timer 0 runs as the operating system's clock, reloading every tick.
class BspDelay : public ::testing::Test {
protected:
    // The delays are measured against timer 0, so it has to be running before any of them is
    // called.
    void SetUp() override { vx::sysClkTimerStart(); }
};

TEST_F(BspDelay, MicrosecondDelayLastsAtLeastItsTime)
{
    UINT64 start = nowNs();
    sysUsDelay(1500);
    UINT64 took = nowNs() - start;
    EXPECT_GE(took, 1500000u);
    // The upper limit of two seconds is loose on purpose: it catches a delay that hangs without
    // failing on a busy host.
    EXPECT_LT(took, 2000000000u);
}

// Timer 0 reloads every 16.7 ms: thirty 1 ms delays cross reloads.
TEST_F(BspDelay, MillisecondDelaysStayLongAcrossTimerReloads)
{
    UINT32 reload = vx::read32(vx::cpuTimerReload(0));
    ASSERT_GT(reload, 0u);
    // Keeps the minimum of all rounds, starting from the largest value, because a single delay cut
    // short at a reload would vanish in an average.
    UINT64 shortest = ~0ull;
    for (int i = 0; i < 30; ++i) {
        UINT64 start = nowNs();
        sysMsDelay(1);
        shortest = std::min(shortest, nowNs() - start);
    }
    EXPECT_GE(shortest, 1000000u);
}

TEST_F(BspDelay, DelayWorksWithInterruptsLocked)
{
    // With interrupts locked no tick can be handled, so the delay must get its time from the
    // timer's count and not from the tick counter.
    int key = vx::intLock();
    UINT64 start = nowNs();
    sysUsDelay(300);
    UINT64 took = nowNs() - start;
    vx::intUnlock(key);
    EXPECT_GE(took, 300000u);
}

TEST(BspCore, ModelTextNamesTheBoardAndTheStepping)
{
    // The stepping register is shared with other tests, so its value is put back after both
    // revisions were tried.
    const UINT32 saved = vx::read32(0xD0042008);
    vx::write32(0xD0042008, 2);
    EXPECT_STREQ(sysModel(), "Marvell Sheeva 88SV584x, Board= Castellandro ARMARCHV7 LE core SMP mode CPU Revision B0");
    vx::write32(0xD0042008, 0);
    EXPECT_STREQ(sysModel(), "Marvell Sheeva 88SV584x, Board= Castellandro ARMARCHV7 LE core SMP mode CPU Revision A0");
    vx::write32(0xD0042008, saved);
    EXPECT_STREQ(sysBspRev(), "2.1.1");
}

TEST(BspCore, MemoryTopsFollowTheDram)
{
    EXPECT_EQ(reinterpret_cast<uintptr_t>(sysPhysMemTop()), 0x80000000u);
    // The top available to the system lies 1638400 bytes, or 1600 KiB, below the 2 GiB end of
    // physical memory.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(sysMemTop()), 0x80000000u - 1638400u);
}

TEST(BspCore, BoardHooks)
{
    EXPECT_EQ(isBootrom(), 0);
    EXPECT_EQ(usrNetworkInit2(), 1);
    EXPECT_EQ(mvConsoleTtyGet(), 0);
    EXPECT_EQ(reinterpret_cast<intptr_t>(bspSerialChanGet(0)), ERROR);
    sysProcNumSet(3);
    EXPECT_EQ(sysProcNumGet(), 3);
    sysProcNumSet(0);
}

TEST(BspCore, MaskAllIntClearsTheEnableBitsOfEverySource)
{
    // Runs one register past the last source, so that the check below can show where maskAllInt
    // stops.
    for (UINT32 source = 0; source <= 116; ++source) {
        vx::write32(0xD0020B00 + 4 * source, 0xFFFFFFFF);
    }
    maskAllInt();
    for (UINT32 source = 0; source < 116; ++source) {
        // Bits 0-3 and 8-11 are cleared and the rest are kept, which is how 0xFFFFFFFF becomes
        // 0xFFFFF0F0.
        ASSERT_EQ(vx::read32(0xD0020B00 + 4 * source), 0xFFFFF0F0u) << source;
    }
    EXPECT_EQ(vx::read32(0xD0020B00 + 4 * 116), 0xFFFFFFFFu) << "beyond the 116 sources";
    vx::write32(0xD0020B00 + 4 * 116, 0);
}

TEST(BspCore, DlbSettingAndDrain)
{
    vx::write32(kDlbControl, 0x12345678);
    vx::write32(kDlbEnable, 0);
    drConfigDLB();
    // Only the upper half is replaced: 0x12345678 becomes 0xFFFF5678, and draining then turns it
    // into 0x00015678.
    EXPECT_EQ(vx::read32(kDlbControl), 0xFFFF5678u);
    EXPECT_EQ(vx::read32(kDlbEnable), 0x200u);
    // Cleared again so that the 0x200 seen after the drain comes from drDrainDLB and not from the
    // earlier call.
    vx::write32(kDlbEnable, 0);
    drDrainDLB();
    EXPECT_EQ(vx::read32(kDlbControl), 0x00015678u);
    EXPECT_EQ(vx::read32(kDlbEnable), 0x200u);
}

// What a serial line's far end received.
struct Received {
    // The transmit callback may be called from a thread other than the test's, so appending is
    // done under the lock.
    std::mutex mutex;
    std::string text;
    static void transmit(void* context, const char* data, size_t length)
    {
        auto* self = static_cast<Received*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->text.append(data, length);
    }
};

TEST(BspCore, PolledOutputAddsCarriageReturnsOnceEnabled)
{
    Received line;
    vx::SerialFarEnd farEnd{Received::transmit, &line};
    ASSERT_EQ(vx::serialFarEndAttach(1, &farEnd), OK);
    printf_ok = 0;
    // Sent while printf_ok is 0, so it must not show up in the received text.
    sysPrintfPoll("early\n", 6, 1);
    printf_ok = 1;
    EXPECT_EQ(sysPrintfPoll("a\nb", 3, 1), 0);
    printf_ok = 0;
    // The far end is detached before the text is read and before the local objects it points to go
    // out of scope.
    vx::serialFarEndAttach(1, nullptr);
    // The added carriage return comes after the newline, not before it.
    EXPECT_EQ(line.text, "a\n\rb");
}

TEST(BspCore, PollInitSetsTheChannelsTo115200)
{
    SIO_CHAN* chan = vx::sysSerialChanGet(1);
    // Moves the channel off its usual rate first, so the 115200 read later can only come from
    // sysPrintPollInit.
    ASSERT_EQ(vx::sioIoctl(chan, SIO_BAUD_SET, reinterpret_cast<void*>(9600)), OK);
    sysPrintPollInit();
    int baud = 0;
    ASSERT_EQ(vx::sioIoctl(chan, SIO_BAUD_GET, &baud), OK);
    EXPECT_EQ(baud, 115200);
}

UINT64 gResetAt = 0;

// Runs in the child as it exits, the last point where the drained register and the elapsed time
// can be seen. It prints 1 for waited when at least 20 ms passed since gResetAt, and flushes so
// the line reaches the file even if the exit skips stdio cleanup.
void reportAtExit(int status)
{
    printf("EXIT status=0x%x dlb=0x%08x waited=%d\n", status, vx::read32(kDlbControl),
           vx::timeBaseGet() - gResetAt >= 20000000u ? 1 : 0);
    fflush(stdout);
}

// The child's body. The exit hook has to be added before sysToMonitor, which does not come back;
// that is why no value is returned.
int resetRole()
{
    vx::sysClkTimerStart();
    vx::write32(kDlbControl, 0xABCD1234);
    vx::boardExitHookAdd(reportAtExit);
    gResetAt = vx::timeBaseGet();
    sysToMonitor(2);
}
// Registers the role during static initialisation, so the child process can find it by name before
// any test runs.
const boardtest::ChildRole reset("sysToMonitor", resetRole);

class BspReset : public teststate::TempStateFolderTest {};

TEST_F(BspReset, ToMonitorDrainsWaitsAndResetsTheBoard)
{
    std::string out = stateFolder() + "/out.txt";
    EXPECT_EQ(boardtest::runChild("sysToMonitor", {"ZELKO_STATE=" + stateFolder()}, out.c_str()),
              vx::kBootExitBoardReset);
    std::ifstream file(out);
    std::stringstream text;
    text << file.rdbuf();
    // The dlb value shows the drain: 0xABCD1234 keeps its low half and gets 0x0001 on top.
    EXPECT_EQ(text.str(), "sysToMonitor is Calling mvBoardReset() with type 2, intContext=FALSE\n"
                          "EXIT status=0x50 dlb=0x00011234 waited=1\n");
}

} // namespace
