/*
 * Checks thin board services against the simulated board: the shared memory region, the
 * microsecond clock and the USB glue's interrupt, swap and register access. The interrupt handler
 * only counts its calls, in an atomic that the test polls, since the call need not come on the
 * test's own thread.
 */
#include <atomic>
#include <gtest/gtest.h>
#include <string>

#include "kernel/services/boardAccessStubs.h"
#include "kernel/services/usbBusGlue.h"
#include "platform/vx/intLib.h"
#include "platform/vx/physMem.h"
#include "platform/vx/tickLib.h"
#include "tests/support/BoardTestSupport.h"
#include "tests/support/ConsoleOutput.h"

namespace {

TEST(BoardAccessStubs, SharedRegionsAreCarvedBelowTheTopOfMemory)
{
    // Calling twice shows that the result does not move: the second call carves nothing further.
    EXPECT_EQ(smStubFixupRegionTable(), vx::kSharedRegionsTop);
    EXPECT_EQ(smStubFixupRegionTable(), 0x80000000u - 8192u);
}

TEST(BoardAccessStubs, MicrosecondClockFollowsBoardTime)
{
    UINT64 first = getCurrentTimeInus();
    UINT64 startNs = vx::timeBaseGet();
    while (vx::timeBaseGet() - startNs < 2000000u) {}
    UINT64 later = getCurrentTimeInus();
    // The loop waits 2,000,000 ns, which is 2000 microseconds; one is allowed for rounding.
    EXPECT_GE(later - first, 1999u);
    EXPECT_LT(later - first, 10000000u);
}

std::atomic<int> gUsbCalls{0};
void usbHandler(_Vx_usr_arg_t) { ++gUsbCalls; }
VOIDFUNCPTR usbIsr() { return reinterpret_cast<VOIDFUNCPTR>(usbHandler); }

// Two drivers share a low line: it stays enabled until the last one goes.
TEST(UsbBusGlue, SharedLowLineStaysEnabledForItsLastUser)
{
    constexpr int kLine = 12;
    ASSERT_EQ(usbPciIntConnect(usbIsr(), 1, kLine), OK);
    ASSERT_EQ(usbPciIntConnect(usbIsr(), 2, kLine), OK);
    usbPciIntRestore(usbIsr(), 1, kLine);
    // Only the second driver is still connected, so a count of exactly 1 shows both that the line
    // is enabled and that the removed handler is not called.
    vx::intRaise(kLine);
    ASSERT_TRUE(boardtest::eventually([] { return gUsbCalls == 1; }));
    usbPciIntRestore(usbIsr(), 2, kLine);
    EXPECT_EQ(testconsole::consoleOf([] { EXPECT_EQ(usbPciIntConnect(usbIsr(), 1, -5), ERROR); }),
              "USB_INT_CONNECT failed\n");
}

TEST(UsbBusGlue, SwapsAndIdentityAddresses)
{
    EXPECT_EQ(usb32bitSwap(0x11223344u), 0x44332211u);
    int x = 0;
    EXPECT_EQ(usbMemToPci(&x), &x);
    EXPECT_EQ(usbPciToMem(&x), &x);
    EXPECT_EQ(usbVirtToPhysAddrMap(&x), &x);
    EXPECT_EQ(usbPciMemioOffset(), 0u);
    usbPciDwordOut(0xD000F100, 0xA1B2C3D4u);
    EXPECT_EQ(usbPciDwordIn(0xD000F100), 0xA1B2C3D4u);
    // Little-endian layout: the upper half 0xA1B2 lies two bytes further on, and the lowest byte
    // 0xD4 comes first.
    EXPECT_EQ(usbPciWordIn(0xD000F102), 0xA1B2u);
    EXPECT_EQ(usbPciByteIn(0xD000F100), 0xD4u);
}

} // namespace
