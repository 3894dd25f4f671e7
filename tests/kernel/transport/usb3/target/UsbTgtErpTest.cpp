// ERPs through the layer's pipes over the scripted controller: each
// completes exactly once, with the bytes the host moved, or CANCELED when
// cancelled or when its pipe goes; stalls reach the host.
#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/transport/usb3/target/usbTgtBusEvents.h"
#include "kernel/transport/usb3/target/usbTgtFuncAttach.h"
#include "kernel/transport/usb3/target/usbTgtPipe.h"
#include "platform/vx/tickLib.h"
#include "tests/kernel/transport/usb3/target/UsbTgtDeviceFixture.h"
#include "tests/support/Eventually.h"

using host::UsbResult;
using host::UsbSpeed;
using usbtgttest::UsbTgtDeviceTest;

namespace {

// An ERP with room for its data and a count of its completions.
struct CountedErp {
    usb_erp erp = {};
    std::vector<UINT8> data;
    std::atomic<int> completions{0};
    std::atomic<INT32> result{0};

    explicit CountedErp(UINT32 length, UINT16 pid) : data(length)
    {
        erp.erpLen = sizeof(usb_erp);
        erp.userPtr = this;
        erp.targCallback = usbTgtErpCallback;
        erp.userCallback = [](usb_erp* done) {
            auto* self = static_cast<CountedErp*>(done->userPtr);
            self->result = done->result;
            self->completions.fetch_add(1);
        };
        erp.bfrCount = 1;
        erp.bfrList[0] = {pid, data.data(), length, 0};
    }
    bool completedOnce() const
    {
        return testwait::eventually([&] { return completions.load() >= 1; }) && completions.load() == 1;
    }
};

class UsbTgtErps : public UsbTgtDeviceTest {
protected:
    void SetUp() override
    {
        UsbTgtDeviceTest::SetUp();
        ASSERT_EQ(mTcd->busReset(UsbSpeed::Super), UsbResult::Ok);
        out = openPipe(USB_ENDPOINT_OUT);
        in = openPipe(USB_ENDPOINT_IN);
        ASSERT_NE(out, nullptr);
        ASSERT_NE(in, nullptr);
    }
    void TearDown() override
    {
        for (usbtgt_pipe* pipe : {out, in}) {
            if (pipe != nullptr) {
                EXPECT_EQ(usbTgtDeletePipe(pipe), OK);
            }
        }
        UsbTgtDeviceTest::TearDown();
    }

    usbtgt_pipe* openPipe(UINT8 direction)
    {
        usb_endpoint_descr* desc = usbTgtFuncAsignedEpDescGet(probe->record(), USB_ATTR_BULK, direction, 1);
        usbtgt_pipe* pipe = nullptr;
        if (desc == nullptr || usbTgtCreatePipe(probe->record()->targChannel, desc, 1, 0, 0, &pipe) != OK) {
            return nullptr;
        }
        return pipe;
    }

    usbtgt_pipe* out = nullptr;
    usbtgt_pipe* in = nullptr;
};

} // namespace

TEST_F(UsbTgtErps, TransfersCompleteOnceWithWhatTheHostMoved)
{
    ASSERT_EQ(out->uEpAddr, 0x01);
    ASSERT_EQ(in->uEpAddr, 0x82);
    CountedErp received(1024, USB_PID_OUT);
    ASSERT_EQ(usbTgtSubmitErp(out, &received.erp), OK);
    std::vector<UINT8> sent(1024);
    for (size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<UINT8>(i * 7);
    }
    EXPECT_EQ(mTcd->bulkOut(0x01, sent.data(), 1024).result, UsbResult::Ok);
    ASSERT_TRUE(received.completedOnce());
    EXPECT_TRUE(usbTgtErpSucceeded(received.result));
    EXPECT_EQ(received.erp.bfrList[0].actLen, 1024u);
    EXPECT_EQ(received.data, sent);

    CountedErp answer(13, USB_PID_IN);
    memcpy(answer.data.data(), "thirteen byte", 13);
    ASSERT_EQ(usbTgtSubmitErp(in, &answer.erp), OK);
    std::vector<UINT8> got(512);
    host::UsbTransfer read = mTcd->bulkIn(0x82, got.data(), 512);
    EXPECT_EQ(read.result, UsbResult::Ok);
    EXPECT_EQ(read.actual, 13u);
    EXPECT_EQ(memcmp(got.data(), "thirteen byte", 13), 0);
    ASSERT_TRUE(answer.completedOnce());
    EXPECT_EQ(answer.erp.bfrList[0].actLen, 13u);
    ASSERT_TRUE(mTcd->settle());
    EXPECT_EQ(received.completions.load(), 1);
    EXPECT_EQ(answer.completions.load(), 1);
}

// A bulk call that gives up waiting for the controller's task, held by a
// bus event's handler, leaves the completion it caused to the task.
TEST_F(UsbTgtErps, ACompletionABulkCallGaveUpOnRunsOnceTheTaskIsFree)
{
    std::atomic<bool> held{false};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    probe->whileTold = [&](UINT16) {
        held = true;
        released.wait();
    };
    mTcd->setHostWait(1);
    std::thread event([&] { mTcd->busEvent(USBTGT_NOTIFY_SUSPEND_EVENT); });
    ASSERT_TRUE(testwait::eventually([&] { return held.load(); }));
    CountedErp received(64, USB_PID_OUT);
    ASSERT_EQ(usbTgtSubmitErp(out, &received.erp), OK);
    const std::vector<UINT8> sent(64, 0x5A);
    EXPECT_EQ(mTcd->bulkOut(0x01, sent.data(), 64).result, UsbResult::Timeout);
    EXPECT_EQ(received.completions.load(), 0);
    release.set_value();
    event.join();
    probe->whileTold = nullptr;
    mTcd->setHostWait(5 * vx::sysClkRateGet());
    ASSERT_TRUE(received.completedOnce());
    EXPECT_EQ(received.data, sent);
    EXPECT_TRUE(mTcd->settle());
}

TEST_F(UsbTgtErps, ACancelledOrOrphanedErpCompletesCanceledOnce)
{
    CountedErp cancelled(512, USB_PID_OUT);
    ASSERT_EQ(usbTgtSubmitErp(out, &cancelled.erp), OK);
    ASSERT_EQ(usbTgtCancelErp(out, &cancelled.erp), OK);
    ASSERT_TRUE(cancelled.completedOnce());
    EXPECT_EQ(cancelled.result.load(), S_usbTgtTcdLib_ERP_CANCELED);

    CountedErp orphaned(512, USB_PID_IN);
    ASSERT_EQ(usbTgtSubmitErp(in, &orphaned.erp), OK);
    ASSERT_EQ(usbTgtDeletePipe(in), OK);
    in = nullptr;
    ASSERT_TRUE(orphaned.completedOnce());
    EXPECT_EQ(orphaned.result.load(), S_usbTgtTcdLib_ERP_CANCELED);
    EXPECT_EQ(usbTgtFindPipeByEpIndex(probe->record(), 0x82), nullptr);
    ASSERT_TRUE(mTcd->settle());
    EXPECT_EQ(cancelled.completions.load(), 1);
    EXPECT_EQ(orphaned.completions.load(), 1);
}

TEST_F(UsbTgtErps, AStallIsSeenByTheHostUntilItIsCleared)
{
    ASSERT_EQ(usbTgtSetPipeStatus(in, USBTGT_PIPE_STATUS_STALL), OK);
    EXPECT_TRUE(mTcd->halted(0x82));
    EXPECT_FALSE(mTcd->halted(0x01));
    std::vector<UINT8> got(64);
    EXPECT_EQ(mTcd->bulkIn(0x82, got.data(), 64).result, UsbResult::Stall);
    UINT16 status = 0;
    ASSERT_EQ(usbTgtGetPipeStatus(in, &status), OK);
    EXPECT_TRUE(status & USBTGT_PIPE_STATUS_STALL);
    ASSERT_EQ(usbTgtSetPipeStatus(in, USBTGT_PIPE_STATUS_UNSTALL), OK);
    EXPECT_FALSE(mTcd->halted(0x82));
}
