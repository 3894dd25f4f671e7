// The PLX driver's interrupt side on the chip's model: what the interrupt
// routine queues, the order the interrupt task serves a record in, and a
// burst of interrupts that finds no free record.
#include <gtest/gtest.h>

#include <string>

#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdIsr.h"
#include "kernel/transport/usb3/massStorage/usbMscRequestState.h"
#include "platform/board/usb3382Regs.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/usb3/PlxOnModel.h"

namespace {

using testwait::eventually;
using usb3test::PlxOnModel;

// A record queued as the routine queues one, for the held task to find.
void queueRecord(usb_plx_tcd_data* data, UINT32 stat0, UINT32 stat1)
{
    vx::spinLockIsrTake(&data->pPlxCtrl->spinLock);
    DL_NODE* node = vx::dllGet(&data->irqBoxFreeList);
    ASSERT_NE(node, nullptr);
    usb_plx_irq_box* box = usbPlxIrqBoxOf(node);
    box->uIrqStat0 = stat0;
    box->uIrqStat1 = stat1;
    box->irqSeqno = nextIrqSeqno++;
    vx::dllAdd(&data->irqBoxPendList, node);
    vx::spinLockIsrGive(&data->pPlxCtrl->spinLock);
    ASSERT_EQ(vx::semGive(data->isrEventId), OK);
}

const UINT8 kGetDeviceDescriptor[8] = {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00};

TEST(PlxIsr, ASetupIsQueuedWithEndpointZerosValuesOutsideTheSnapshots)
{
    PlxOnModel fixture;
    ASSERT_TRUE(fixture.linkUp(vx::UsbCableSpeed::Super));
    ASSERT_TRUE(fixture.waitIdle());
    fixture.holdInterruptTask();
    UINT64 before = nextIrqSeqno;
    ASSERT_TRUE(fixture.send(vx::usbCableSetup(kGetDeviceDescriptor, nullptr, 0)));
    ASSERT_TRUE(eventually([&] { return fixture.pendingRecords() == 1; }));
    EXPECT_EQ(nextIrqSeqno, before + 1);

    const usb_plx_irq_box* box = usbPlxIrqBoxOf(vx::dllFirst(&fixture.tcdData()->irqBoxPendList));
    EXPECT_EQ(box->irqSeqno, before);
    EXPECT_NE(box->uIrqStat0 & vx::kPlxIrq0Setup, 0u);
    EXPECT_EQ(box->includesReset, 0);
    const usb_plx_ctrl_ep_reg zero{};
    EXPECT_EQ(memcmp(&box->epReg[0], &zero, sizeof zero), 0) << "endpoint 0 travels outside the snapshots";
    EXPECT_EQ(box->uEp0Stat, fixture.ctrl()->epReg[0].uEpStat);
    EXPECT_EQ(usbPlxTcdRegRead(fixture.ctrl(), vx::kPlxIrqStat0) & vx::kPlxIrq0Setup, 0u) << "acknowledged";
    // The routine enables the controller's interrupt again as its last step.
    EXPECT_TRUE(eventually(
        [&] { return (usbPlxTcdRegRead(fixture.ctrl(), vx::kPlxPciIrqEnb1) & vx::kPlxIrq1MasterEnable) != 0; }));
    fixture.releaseInterruptTask();
    EXPECT_TRUE(eventually([&] { return getCurrentPlxTcdInterruptSeqno() >= before; }));
}

TEST(PlxIsr, AnInterruptWithNothingEnabledQueuesNothing)
{
    PlxOnModel fixture;
    ASSERT_TRUE(fixture.waitIdle());
    fixture.holdInterruptTask();
    UINT64 before = nextIrqSeqno;
    usbPlxTcdIsr(fixture.ctrl()); // a shared line's call with nothing of ours pending
    EXPECT_EQ(nextIrqSeqno, before);
    EXPECT_EQ(fixture.pendingRecords(), 0);
    EXPECT_NE(usbPlxTcdRegRead(fixture.ctrl(), vx::kPlxPciIrqEnb1) & vx::kPlxIrq1MasterEnable, 0u);
    fixture.releaseInterruptTask();
}

TEST(PlxIsr, ARecordIsServedEndpointZeroThenDataEndpointThenDma)
{
    PlxOnModel fixture;
    ASSERT_TRUE(fixture.waitIdle());
    testconsole::StdoutCapture out;
    fixture.holdInterruptTask();
    queueRecord(fixture.tcdData(), vx::kPlxIrq0Ep0 | vx::plxIrq0Ep(2), vx::plxIrq1Dma(2));
    fixture.releaseInterruptTask();
    ASSERT_TRUE(eventually([&] { return out.text().find("usbPlxTcdDmaIrqHandler: ") != std::string::npos; }));
    testconsole::expectInOrder(
        out.text(), {"calling usbPlxTcdEp0InterruptHandler", "usbPlxTcdEpIrqHandler: ", "usbPlxTcdDmaIrqHandler: "});
    EXPECT_TRUE(
        eventually([] { return std::string(getPreviousPlxTcdInterruptHandler()) == "usbPlxTcdDmaIrqHandler"; }));
    EXPECT_STREQ(getCurrentPlxTcdInterruptHandler(), "none");
}

TEST(PlxIsr, RecordsAreDiscardedWhileInterruptsAreIgnored)
{
    PlxOnModel fixture;
    ASSERT_TRUE(fixture.waitIdle());
    gIgnoreInterrupts = 1;
    testconsole::StdoutCapture out;
    UINT64 seqno = nextIrqSeqno;
    queueRecord(fixture.tcdData(), vx::kPlxIrq0Ep0, 0);
    ASSERT_TRUE(eventually([&] { return getCurrentPlxTcdInterruptSeqno() == seqno && fixture.pendingRecords() == 0; }));
    EXPECT_EQ(out.text().find("calling usbPlxTcdEp0InterruptHandler"), std::string::npos) << out.text();
    gIgnoreInterrupts = 0;
}

// The 17th interrupt of a burst the held task does not take finds no free
// record: it is not queued, gets no sequence number, and is taken as a
// reset storm. The task's figures count the 16 it served once released,
// the first having waited at least as long as the task was held.
TEST(PlxIsr, SeventeenInterruptsWhileTheTaskIsHeldExhaustTheRecords)
{
    PlxOnModel fixture;
    ASSERT_TRUE(fixture.linkUp(vx::UsbCableSpeed::Super));
    ASSERT_TRUE(fixture.waitIdle());
    usbMscClearResetSpamReboot();
    fixture.holdInterruptTask();
    usbPlxTcdIrqStatsClear();
    UINT64 first = nextIrqSeqno;
    UINT64 firstQueuedBy = 0;
    for (int i = 0; i < USB_PLX_IRQ_BOX_COUNT; ++i) {
        ASSERT_TRUE(
            fixture.send(vx::usbCableMessage(i % 2 == 0 ? vx::UsbCableType::Suspend : vx::UsbCableType::Resume)));
        ASSERT_TRUE(eventually([&] { return nextIrqSeqno == first + UINT64(i) + 1; })) << "interrupt " << i;
        firstQueuedBy = i == 0 ? vx::timeBaseGet() : firstQueuedBy;
    }
    EXPECT_EQ(fixture.pendingRecords(), USB_PLX_IRQ_BOX_COUNT);
    EXPECT_FALSE(usbMscRequestResetSpamRebootRequested());
    ASSERT_TRUE(fixture.send(vx::usbCableMessage(vx::UsbCableType::Suspend)));
    EXPECT_TRUE(eventually([] { return usbMscRequestResetSpamRebootRequested() == TRUE; }));
    EXPECT_EQ(nextIrqSeqno, first + USB_PLX_IRQ_BOX_COUNT) << "the 17th has no sequence number";
    UINT64 expected = first;
    for (DL_NODE* node = vx::dllFirst(&fixture.tcdData()->irqBoxPendList); node != nullptr; node = vx::dllNext(node)) {
        EXPECT_EQ(usbPlxIrqBoxOf(node)->irqSeqno, expected++) << "queued in order, numbered without a gap";
    }
    const UINT64 releasedAt = vx::timeBaseGet();
    fixture.releaseInterruptTask();
    EXPECT_TRUE(eventually([&] { return fixture.pendingRecords() == 0; }));
    const UsbPlxTcdIrqStats stats = usbPlxTcdIrqStats();
    EXPECT_EQ(stats.served, UINT64(USB_PLX_IRQ_BOX_COUNT));
    EXPECT_GE(stats.longestNs, releasedAt - firstQueuedBy);
    EXPECT_LE(stats.waitedNs / stats.served, stats.longestNs);
    usbMscClearResetSpamReboot();
}

} // namespace
