// The scripted controller's own contract where the stack's tests do not
// reach it: how ERPs complete against what the host does, on the bulk
// endpoints and on endpoint 0.
#include "tests/support/usb3/ScriptedTcd.h"

#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <numeric>
#include <vector>

#include "kernel/transport/usb3/target/usbTgt.h"
#include "kernel/transport/usb3/target/usbTgtPipe.h"
#include "platform/vx/usbDescrLib.h"

namespace {

using host::UsbResult;
using usb3test::ScriptedTcd;

constexpr UINT8 kOut = 0x01;
constexpr UINT8 kIn = 0x82;
constexpr UINT16 kHighSpeedBulk = 512;
// Not the mass-storage function's controller, which other tests of this program bring up.
constexpr UINT8 kOwnUnit = 1;

usb3test::ScriptedTcdIdentity ownIdentity()
{
    usb3test::ScriptedTcdIdentity identity;
    identity.unit = kOwnUnit;
    return identity;
}

// What each completion of an ERP brought, and what the submitter does then.
struct Recorder {
    std::mutex m;
    std::vector<INT32> results;
    std::vector<UINT32> actual;
    usbtgt_tcd* haltTcd = nullptr; // halts haltPipe at each completion
    USBTGT_PIPE_HANDLE haltPipe = nullptr;

    // Adds up actLen over the ERP's buffers, so one of 600 and 424 bytes fully moved is recorded
    // as 1024. For a second buffer the index runs past bfrList[0] into Erp::second, which is why
    // Erp fixes its layout.
    static void callback(usb_erp* erp)
    {
        auto* self = static_cast<Recorder*>(erp->userPtr);
        UINT32 moved = 0;
        for (UINT16 i = 0; i < erp->bfrCount; ++i) {
            moved += erp->bfrList[i].actLen;
        }
        {
            // The lock covers the two vectors alone and is released before the halt below, so the
            // call back into the controller is made without holding the recorder's mutex.
            std::lock_guard<std::mutex> lock(self->m);
            self->results.push_back(erp->result);
            self->actual.push_back(moved);
        }
        if (self->haltTcd != nullptr) {
            (void)self->haltTcd->pTcdFuncs->pTcdPipeStatusSet(self->haltTcd, self->haltPipe, 1);
        }
    }
    std::vector<INT32> seen()
    {
        std::lock_guard<std::mutex> lock(m);
        return results;
    }
};

// An ERP over up to two buffers of one backing store.
struct Erp {
    usb_erp erp;
    usb_erp_bfr_list second; // follows bfrList[0]
    std::vector<UINT8> data;

    // Takes one or two lengths: lengths[0] is read unconditionally, and there is storage for a
    // single extra buffer. For {600, 424}, data holds 1024 bytes, bfrList[0] covers offsets 0 to
    // 599 and second covers 600 to 1023.
    Erp(Recorder* recorder, UINT16 pid, std::vector<UINT32> lengths, usb_erp_flags flags = USB_ERP_FLAG_NORMAL)
        : erp{}, second{}, data(std::accumulate(lengths.begin(), lengths.end(), 0u))
    {
        // The layer walks bfrList by index, so entry 1 must lie directly behind usb_erp. A member
        // put between the two, or padding, stops the build here.
        static_assert(offsetof(Erp, second) == offsetof(Erp, erp) + sizeof(usb_erp));
        erp.erpLen = sizeof(usb_erp);
        erp.userPtr = recorder;
        erp.targCallback = Recorder::callback;
        erp.erpFlags = flags;
        erp.bfrCount = UINT16(lengths.size());
        erp.bfrList[0] = {pid, data.data(), lengths[0], 0};
        if (lengths.size() > 1) {
            second = {pid, data.data() + lengths[0], lengths[1], 0};
        }
    }
};

class ScriptedTcdTest : public ::testing::Test {
protected:
    // Connects the controller softly and then opens one bulk pipe in each direction. The ASSERTs
    // end the setup at the first failure, since the later steps go through mRecord. As it runs
    // before each test, usbTgtInit has to return OK when called again in the same process.
    void SetUp() override
    {
        ASSERT_EQ(usbTgtInit(), OK);
        ASSERT_TRUE(mTcd.added());
        mRecord = mTcd.tcd();
        ASSERT_EQ(usbTgtTcdSoftConnect(mRecord, TRUE), OK);
        mOut = pipe(kOut);
        mIn = pipe(kIn);
    }

    // Opens a bulk pipe with 512-byte packets, the size the expected packet splits in the tables
    // below are built on. A failed creation is reported and gives the null handle back.
    USBTGT_PIPE_HANDLE pipe(UINT8 address)
    {
        usb_endpoint_descr descr = {7, USB_DESCR_ENDPOINT, address, USB_ATTR_BULK, kHighSpeedBulk, 0};
        USBTGT_PIPE_HANDLE handle = nullptr;
        EXPECT_EQ(mRecord->pTcdFuncs->pTcdCreatePipe(mRecord, &descr, 1, 0, 0, &handle), OK);
        return handle;
    }
    STATUS submit(USBTGT_PIPE_HANDLE pipe, Erp& erp)
    {
        return mRecord->pTcdFuncs->pTcdSubmitErp(mRecord, pipe, &erp.erp);
    }

    ScriptedTcd mTcd{ownIdentity()};
    usbtgt_tcd* mRecord = nullptr;
    USBTGT_PIPE_HANDLE mOut = nullptr;
    USBTGT_PIPE_HANDLE mIn = nullptr;
    Recorder mRecorder;
};

TEST_F(ScriptedTcdTest, AnOutErpCompletesWholeOrIsCancelledByAShortTransfer)
{
    struct Case {
        const char* name;
        UINT32 erpBytes;
        UINT32 hostBytes;
        bool haltAtCompletion;
        std::vector<INT32> results;
        UsbResult host;
        UINT32 hostActual;
    };
    // A full ERP succeeds and a packet under 512 bytes ends it early as cancelled. 1100 bytes
    // arrive as 512, 512 and 76, so the 76 cancel the 2048-byte ERP. 512 bytes for 1024 are a full
    // packet, which ends nothing: the ERP stays queued and no result is recorded. A zero-length
    // packet counts as short.
    const Case cases[] = {
        {"a CBW", 31, 31, false, {S_usbTgtTcdLib_ERP_SUCCESS}, UsbResult::Ok, 31},
        {"30 bytes for 31", 31, 30, false, {S_usbTgtTcdLib_ERP_CANCELED}, UsbResult::Ok, 30},
        {"a zero-length packet", 31, 0, false, {S_usbTgtTcdLib_ERP_CANCELED}, UsbResult::Ok, 0},
        {"two full packets", 1024, 1024, false, {S_usbTgtTcdLib_ERP_SUCCESS}, UsbResult::Ok, 1024},
        {"one full packet of two", 1024, 512, false, {}, UsbResult::Ok, 512},
        {"a short end past a packet", 2048, 1100, false, {S_usbTgtTcdLib_ERP_CANCELED}, UsbResult::Ok, 1100},
        {"more than asked, then a halt", 14, 45, true, {S_usbTgtTcdLib_ERP_SUCCESS}, UsbResult::Stall, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        // The halt is set from inside the completion, before the host's remaining bytes find
        // another ERP. Of 45 bytes, 14 fill the ERP and the host then sees a stall with 14 moved.
        if (c.haltAtCompletion) {
            recorder.haltTcd = mRecord;
            recorder.haltPipe = mOut;
        }
        Erp erp(&recorder, USB_PID_OUT, {c.erpBytes});
        ASSERT_EQ(submit(mOut, erp), OK);
        std::vector<UINT8> sent(c.hostBytes);
        std::iota(sent.begin(), sent.end(), UINT8(1));
        const host::UsbTransfer t = mTcd.bulkOut(kOut, sent.data(), c.hostBytes);
        EXPECT_EQ(t.result, c.host);
        EXPECT_EQ(t.actual, c.hostActual);
        EXPECT_EQ(recorder.seen(), c.results);
        if (c.results == std::vector<INT32>{S_usbTgtTcdLib_ERP_SUCCESS}) {
            EXPECT_EQ(recorder.actual[0], c.erpBytes);
            EXPECT_EQ(memcmp(erp.data.data(), sent.data(), c.erpBytes), 0);
        }
        // An ERP still queued has to be taken back before the loop body ends, because the
        // controller would otherwise hold pointers to a destroyed Erp and Recorder.
        if (c.results.empty()) {
            EXPECT_EQ(mRecord->pTcdFuncs->pTcdCancelErp(mRecord, mOut, &erp.erp), OK);
        }
        // Status 2 clears the halt that a case may have set, so the next case starts on a running
        // endpoint.
        ASSERT_EQ(mRecord->pTcdFuncs->pTcdPipeStatusSet(mRecord, mOut, 2), OK);
    }
}

TEST_F(ScriptedTcdTest, AnInErpGoesOutInPacketsAcrossItsBuffers)
{
    struct Case {
        const char* name;
        std::vector<UINT32> buffers;
        usb_erp_flags flags;
        UINT32 hostBytes;
        UsbResult host;
        UINT32 hostActual;
        bool completed;
    };
    // 1100 bytes leave as 512, 512 and 76. With room for 700, the second packet overruns the 188
    // bytes left and the ERP is still unfinished; with room for 1050, the last 76 overrun the 26
    // left, so the host overflows although the ERP is complete. For {600, 424} the second packet
    // joins 88 bytes of the first buffer to the 424 of the second. The zero-length packet lets a
    // host asking 1024 end at 512.
    const Case cases[] = {
        {"a CSW", {13}, USB_ERP_FLAG_NORMAL, 13, UsbResult::Ok, 13, true},
        {"two buffers", {600, 424}, USB_ERP_FLAG_NORMAL, 1024, UsbResult::Ok, 1024, true},
        {"a packet boundary with a ZLP", {512}, USB_ERP_FLAG_ZLP_NEEDED, 1024, UsbResult::Ok, 512, true},
        {"a packet boundary without", {512}, USB_ERP_FLAG_NORMAL, 512, UsbResult::Ok, 512, true},
        {"more than the host asks", {100}, USB_ERP_FLAG_NORMAL, 36, UsbResult::Overflow, 36, true},
        {"the host reads part", {1024}, USB_ERP_FLAG_NORMAL, 512, UsbResult::Ok, 512, false},
        {"full packets, then a short one", {1100}, USB_ERP_FLAG_NORMAL, 2048, UsbResult::Ok, 1100, true},
        {"a packet larger than the host's room", {1100}, USB_ERP_FLAG_NORMAL, 700, UsbResult::Overflow, 700, false},
        {"the last packet larger than the room", {1100}, USB_ERP_FLAG_NORMAL, 1050, UsbResult::Overflow, 1050, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        Erp erp(&recorder, USB_PID_IN, c.buffers, c.flags);
        // The pattern runs on through the joined storage, so the comparison below also covers the
        // seam between two buffers.
        std::iota(erp.data.begin(), erp.data.end(), UINT8(7));
        ASSERT_EQ(submit(mIn, erp), OK);
        std::vector<UINT8> got(c.hostBytes);
        const host::UsbTransfer t = mTcd.bulkIn(kIn, got.data(), c.hostBytes);
        EXPECT_EQ(t.result, c.host);
        // Asserted, not just expected, because the count is the length of the comparison that
        // follows.
        ASSERT_EQ(t.actual, c.hostActual);
        EXPECT_EQ(memcmp(got.data(), erp.data.data(), t.actual), 0);
        EXPECT_EQ(recorder.seen().size(), c.completed ? 1u : 0u);
        if (!c.completed) {
            EXPECT_EQ(mRecord->pTcdFuncs->pTcdCancelErp(mRecord, mIn, &erp.erp), OK);
        }
    }
}

// Status 1 halts and 2 clears. The ERP is submitted once, before the halt, and the same submission
// must go out after the clear, so halting may neither complete nor drop it.
TEST_F(ScriptedTcdTest, AHaltedEndpointStallsTheHostUntilItIsCleared)
{
    Erp erp(&mRecorder, USB_PID_IN, {13});
    ASSERT_EQ(submit(mIn, erp), OK);
    ASSERT_EQ(mRecord->pTcdFuncs->pTcdPipeStatusSet(mRecord, mIn, 1), OK);
    UINT16 status = 0;
    ASSERT_EQ(mRecord->pTcdFuncs->pTcdPipeStatusGet(mRecord, mIn, &status), OK);
    EXPECT_EQ(status, 1);
    UINT8 got[13];
    EXPECT_EQ(mTcd.bulkIn(kIn, got, 13).result, UsbResult::Stall);
    EXPECT_TRUE(mRecorder.seen().empty()) << "a halt keeps the ERP queued";
    ASSERT_EQ(mRecord->pTcdFuncs->pTcdPipeStatusSet(mRecord, mIn, 2), OK);
    EXPECT_EQ(mTcd.bulkIn(kIn, got, 13).result, UsbResult::Ok);
    EXPECT_EQ(mRecorder.seen(), std::vector<INT32>{S_usbTgtTcdLib_ERP_SUCCESS});
}

// The results are read straight after each call without waiting, so the callbacks must have run by
// the time cancel or delete returns. The refused second cancel adds no result: the final three are
// one from the cancel and two from the deleted pipe's queue.
TEST_F(ScriptedTcdTest, CancelAndDeletionCallBackCanceledBeforeTheyReturn)
{
    Erp cancelled(&mRecorder, USB_PID_OUT, {31});
    ASSERT_EQ(submit(mOut, cancelled), OK);
    ASSERT_EQ(mRecord->pTcdFuncs->pTcdCancelErp(mRecord, mOut, &cancelled.erp), OK);
    EXPECT_EQ(mRecorder.seen(), std::vector<INT32>{S_usbTgtTcdLib_ERP_CANCELED});
    EXPECT_EQ(mRecord->pTcdFuncs->pTcdCancelErp(mRecord, mOut, &cancelled.erp), ERROR) << "no longer queued";

    Erp first(&mRecorder, USB_PID_IN, {13});
    Erp second(&mRecorder, USB_PID_IN, {13});
    ASSERT_EQ(submit(mIn, first), OK);
    ASSERT_EQ(submit(mIn, second), OK);
    ASSERT_EQ(mRecord->pTcdFuncs->pTcdDeletePipe(mRecord, mIn), OK);
    EXPECT_EQ(mRecorder.seen(), (std::vector<INT32>{S_usbTgtTcdLib_ERP_CANCELED, S_usbTgtTcdLib_ERP_CANCELED,
                                                    S_usbTgtTcdLib_ERP_CANCELED}));
    EXPECT_EQ(submit(mIn, first), ERROR) << "the pipe is gone";
    EXPECT_FALSE(mTcd.pipeExists(kIn));
}

// Goes through a data stage towards the host, a request without data, a refused request and a data
// stage from the host. The bus reset comes first to bring the device up at high speed. The order
// of the last two matters: the refusal leaves endpoint 0 halted, and the next SETUP has to get
// through regardless.
TEST_F(ScriptedTcdTest, ControlTransfersRunTheirStagesThroughTheLayer)
{
    ASSERT_EQ(mTcd.busReset(host::UsbSpeed::High), UsbResult::Ok);
    UINT8 device[18] = {};
    const host::UsbTransfer got =
        mTcd.control({0x80, USB_REQ_GET_DESCRIPTOR, UINT16(USB_DESCR_DEVICE << 8), 0, sizeof(device)}, device);
    EXPECT_EQ(got.result, UsbResult::Ok);
    EXPECT_EQ(got.actual, 18u);
    EXPECT_EQ(device[0], 18);
    EXPECT_EQ(device[1], USB_DESCR_DEVICE);

    EXPECT_EQ(mTcd.control({0x00, USB_REQ_SET_ADDRESS, 0x12, 0, 0}, nullptr).result, UsbResult::Ok);
    EXPECT_EQ(mTcd.busAddress(), 0x12) << "applied after the status stage";

    EXPECT_EQ(mTcd.control({0x00, USB_REQ_SET_DESCRIPTOR, 0, 0, 0}, nullptr).result, UsbResult::Stall);
    EXPECT_TRUE(mTcd.halted(0));
    UINT8 sel[6] = {1, 2, 3, 0, 4, 0};
    EXPECT_EQ(mTcd.control({0x00, USB_REQ_SET_SEL, 0, 0, sizeof(sel)}, sel).result, UsbResult::Ok)
        << "a SETUP clears the halt of endpoint 0";
    EXPECT_EQ(memcmp(mRecord->dataBfr, sel, sizeof(sel)), 0) << "the OUT data stage landed in the layer's buffer";
}

// The pipes opened in SetUp have not been deleted here, so it is the soft disconnect alone that
// must make both the reset and the bulk read report NotConnected.
TEST_F(ScriptedTcdTest, TheHostSeesNoDeviceWhileItIsDisconnected)
{
    ASSERT_EQ(usbTgtTcdSoftConnect(mRecord, FALSE), OK);
    EXPECT_EQ(mTcd.busReset(host::UsbSpeed::Super), UsbResult::NotConnected);
    UINT8 byte = 0;
    EXPECT_EQ(mTcd.bulkIn(kIn, &byte, 1).result, UsbResult::NotConnected);
}

} // namespace
