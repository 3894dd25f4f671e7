// Pipes, ERP submission, cancellation and completion of the PLX driver, on
// the model with the host moving the data.
#include <gtest/gtest.h>

#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdRequest.h"
#include "tests/kernel/transport/usb3/plx/PlxPipeTestSupport.h"
#include "tests/support/ConsoleOutput.h"

namespace plxtest {
namespace {

// These tests call the driver's pipe entries directly (create, submit, cancel, delete) while the
// test also plays the host at the other end of the modelled cable. A submitted ERP becomes one or
// more requests on the pipe's pending list, and a finished request is looked for on its free list,
// so list counts show how an ERP was split and whether a request was reused. Where a test picks
// the DMA type, it does so before opening the pipe. Results are read back from the ERP's buffers,
// the callback count, the request's descriptor array and the controller's registers.
int idle(usb_plx_tcd_pipe* pipe) { return vx::dllCount(&pipe->freeReqList); }
usb_plx_tcd_request* firstIdle(usb_plx_tcd_pipe* pipe) { return usbPlxTcdRequestOf(vx::dllFirst(&pipe->freeReqList)); }

TEST_F(PlxPipes, ABulkInErpOfThreeBuffersGoesAsOneChain)
{
    // Scatter mode together with an IN endpoint is what puts the buffers into one request;
    // PlxPerBuffer shows that an OUT endpoint, or an IN endpoint with type 0, gets one request per
    // buffer.
    data()->uDmaType = USB_PLX_DMA_TYPE_SCATTER;
    usb_plx_tcd_pipe* pipe = openPipe(kInEp);
    ASSERT_NE(pipe, nullptr);
    std::vector<std::vector<UINT8>> parts{pattern(kMaxPacket, 1), pattern(kMaxPacket, 2), pattern(100, 3)};
    CountedErp erp;
    erp.prepare(parts, USB_PID_IN);
    ASSERT_EQ(usbPlxTcdSubmitErp(tcd(), pipe, &erp.erp), OK);

    // The host asks for 4 * 1024 = 4096 bytes but the ERP holds 1024 + 1024 + 100 = 2148, so the
    // transfer ends on the 100-byte packet and is flagged short.
    std::optional<vx::UsbCableMessage> in = hostRead(4 * kMaxPacket);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->payload, joined(parts));
    EXPECT_NE(in->header.flags & vx::kUsbCableShort, 0);
    ASSERT_TRUE(erp.calledBack());
    EXPECT_EQ(erp.lastResult.load(), S_usbTgtTcdLib_ERP_SUCCESS);
    for (UINT16 i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(erp.buffer(i).actLen, parts[i].size()) << "buffer " << i;
    }
    ASSERT_EQ(idle(pipe), 1) << "one request carried the whole ERP";
    const usb_plx_scat_dma_desc* chain = firstIdle(pipe)->pScatDesc;
    ASSERT_NE(chain, nullptr);
    // Descriptors 0 and 1 must hold length 1024, neither end flag and a link to the next one;
    // descriptor 2 must hold length 100, both end flags and a zero link.
    for (size_t i = 0; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        EXPECT_EQ(chain[i].uDmaConfig & vx::kPlxDescLengthMask, parts[i].size()) << "descriptor " << i;
        EXPECT_EQ(chain[i].uDmaConfig & (vx::kPlxDescLast | vx::kPlxDescShortLast),
                  last ? vx::kPlxDescLast | vx::kPlxDescShortLast : 0)
            << "descriptor " << i;
        EXPECT_EQ(chain[i].uNextDesc == 0, last) << "descriptor " << i;
    }
}

// The cases reach one request per buffer by different routes: an OUT endpoint although scatter is
// on, and an IN endpoint with scatter off.
struct PerBufferCase {
    const char* name;
    UINT8 endpoint;
    UINT8 dmaType;
};

class PlxPerBuffer : public PlxPipes, public ::testing::WithParamInterface<PerBufferCase> {};

// Each buffer its own request; only the last one's completion calls the
// ERP back, each filling its own buffer's length.
TEST_P(PlxPerBuffer, ThreeRequestsAndOnlyTheLastCallsBack)
{
    data()->uDmaType = GetParam().dmaType;
    usb_plx_tcd_pipe* pipe = openPipe(GetParam().endpoint);
    ASSERT_NE(pipe, nullptr);
    std::vector<std::vector<UINT8>> sent{pattern(kMaxPacket, 4), pattern(kMaxPacket, 5), pattern(kMaxPacket, 6)};
    bool in = GetParam().endpoint == kInEp;
    CountedErp erp;
    // For OUT the buffers start zeroed, so the patterns compared later can only have come from the
    // host.
    erp.prepare(in ? sent : std::vector<std::vector<UINT8>>(3, std::vector<UINT8>(kMaxPacket)), 0);
    ASSERT_EQ(usbPlxTcdSubmitErp(tcd(), pipe, &erp.erp), OK);
    // Counting both lists keeps the check independent of whether a request has already finished
    // and moved to the free list.
    EXPECT_EQ(pending(pipe) + idle(pipe), 3);

    if (in) {
        std::optional<vx::UsbCableMessage> data = hostRead(3 * kMaxPacket);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->payload, joined(sent));
    } else {
        // Each packet goes out only after the previous buffer's length is filled in. The callback
        // count must then still be 0 after buffers 0 and 1; after buffer 2 it is not checked here,
        // since the callback may come at any moment.
        for (size_t i = 0; i < sent.size(); ++i) {
            ASSERT_TRUE(hostWrite(sent[i]));
            ASSERT_TRUE(hostAwait(vx::UsbCableType::Ack)) << "packet " << i;
            ASSERT_TRUE(testwait::eventually([&] { return erp.buffer(UINT16(i)).actLen == kMaxPacket; }))
                << "buffer " << i;
            if (i + 1 < sent.size()) {
                EXPECT_EQ(erp.calls.load(), 0) << "after buffer " << i;
            }
        }
        for (UINT16 i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(erp.bytes(i), sent[i]) << "buffer " << i;
        }
    }
    ASSERT_TRUE(erp.calledBack());
    EXPECT_EQ(erp.calls.load(), 1) << "the first two completions are already behind the third";
    EXPECT_EQ(erp.lastResult.load(), S_usbTgtTcdLib_ERP_SUCCESS);
    for (UINT16 i = 0; i < 3; ++i) {
        EXPECT_EQ(erp.buffer(i).actLen, kMaxPacket) << "buffer " << i;
    }
    EXPECT_EQ(idle(pipe), 3);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlxPerBuffer,
                         ::testing::Values(PerBufferCase{"OutWithScatterGather", kOutEp, USB_PLX_DMA_TYPE_SCATTER},
                                           PerBufferCase{"InWithoutScatterGather", kInEp, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The request the pipe reuses keeps its descriptor array unless an ERP
// needs a larger one.
TEST_F(PlxPipes, AReusedRequestGrowsItsChainButNeverShrinksIt)
{
    data()->uDmaType = USB_PLX_DMA_TYPE_SCATTER;
    usb_plx_tcd_pipe* pipe = openPipe(kInEp);
    ASSERT_NE(pipe, nullptr);
    const usb_plx_scat_dma_desc* grown = nullptr;
    // The order matters: 1 sets a small array, 3 forces a larger one, and 2 would fit in a smaller
    // one. uErpBufCount is therefore the array's capacity, not the current ERP's count, and reads
    // 1, 3, 3.
    for (UINT16 count : {1, 3, 2}) {
        std::vector<std::vector<UINT8>> parts(count, pattern(kMaxPacket, UINT8(count)));
        CountedErp erp;
        erp.prepare(parts, USB_PID_IN);
        ASSERT_EQ(usbPlxTcdSubmitErp(tcd(), pipe, &erp.erp), OK);
        std::optional<vx::UsbCableMessage> in = hostRead(count * kMaxPacket);
        ASSERT_TRUE(in);
        EXPECT_EQ(in->payload, joined(parts));
        ASSERT_TRUE(erp.calledBack());
        // A count of 1 after every round shows that the next ERP took the idle request instead of
        // adding a second one.
        ASSERT_EQ(idle(pipe), 1) << count << " buffers";
        usb_plx_tcd_request* request = firstIdle(pipe);
        EXPECT_EQ(request->uErpBufCount, count == 1 ? 1 : 3) << count << " buffers";
        if (count == 3) {
            grown = request->pScatDesc;
        } else if (count == 2) {
            EXPECT_EQ(request->pScatDesc, grown) << "fewer buffers keep the array";
        }
    }
}

struct MaxPacketCase {
    UINT8 attributes;
    UINT16 wMaxPacketSize;
    UINT16 expected;
};

class PlxMaxPacket : public PlxPipes, public ::testing::WithParamInterface<MaxPacketCase> {};

// A SuperSpeed control endpoint gives its size as the exponent 9.
TEST_P(PlxMaxPacket, IsTheDescriptorsSize)
{
    // The pipe keeps a pointer to this local descriptor, so the pipe has to be deleted before the
    // test returns.
    usb_endpoint_descr descriptor{7, 5, kOutEp, GetParam().attributes, GetParam().wMaxPacketSize, 0};
    USBTGT_PIPE_HANDLE handle = nullptr;
    ASSERT_EQ(usbPlxTcdCreatePipe(tcd(), &descriptor, 1, 0, 0, &handle), OK);
    auto* pipe = static_cast<usb_plx_tcd_pipe*>(handle);
    EXPECT_EQ(pipe->uMaxPacketSize, GetParam().expected);
    EXPECT_EQ(pipe->uDmaChannel, pipe->uPhyEpAddr);
    EXPECT_EQ(ctrl()->epReg[pipe->uPhyEpAddr].uEpMaxPktSize, GetParam().expected);
    EXPECT_EQ(usbPlxTcdDeletePipe(tcd(), pipe), OK);
}

// For a control endpoint 9 is an exponent, 2^9 = 512, while a bulk endpoint's 9 is taken
// literally. In the last case 0x800 is bit 11, above the size field in bits 0 to 10, and must be
// dropped to leave 512.
INSTANTIATE_TEST_SUITE_P(Descriptors, PlxMaxPacket,
                         ::testing::Values(MaxPacketCase{0, 9, 512}, MaxPacketCase{2, 9, 9},
                                           MaxPacketCase{2, 512 | 0x800, 512}));

TEST_F(PlxPipes, CancellingAnErpNeverQueuedIsRefused)
{
    usb_plx_tcd_pipe* pipe = openPipe(kOutEp);
    ASSERT_NE(pipe, nullptr);
    std::vector<std::vector<UINT8>> parts{std::vector<UINT8>(64)};
    CountedErp erp;
    erp.prepare(parts, 0);
    testconsole::StdoutCapture console;
    EXPECT_EQ(usbPlxTcdCancelErp(tcd(), pipe, &erp.erp), ERROR);
    EXPECT_NE(console.text().find("Erp doesn't have a corresponding request"), std::string::npos);
    EXPECT_EQ(erp.calls.load(), 0);
}

// A DMA step under way is aborted, and the ERP called back once the
// channel has ended the abort.
TEST_F(PlxPipes, CancellingDuringDmaCallsBackAfterTheAbortEnded)
{
    usb_plx_tcd_pipe* pipe = openPipe(kInEp);
    ASSERT_NE(pipe, nullptr);
    // With 65536 bytes queued and no host read, the DMA step cannot finish by itself, so it is
    // still running when the cancel arrives.
    std::vector<std::vector<UINT8>> parts{pattern(64 * kMaxPacket, 7)}; // more than the FIFO holds
    CountedErp erp;
    erp.prepare(parts, USB_PID_IN);
    // Static because a lambda without captures, as the callback pointer requires, can still reach
    // it. It starts with the abort bit set, so the later check passes only if the callback ran and
    // read the bit as clear.
    static UINT32 dmaStatAtCallback;
    dmaStatAtCallback = vx::kPlxDmaStatAbort;
    erp.context = ctrl();
    erp.inCallback = [](CountedErp* self) {
        auto* controller = static_cast<usb_plx_ctrl*>(self->context);
        dmaStatAtCallback = usbPlxTcdRegRead(controller, vx::plxDmaReg(3, vx::kPlxDmaStat));
    };
    ASSERT_EQ(usbPlxTcdSubmitErp(tcd(), pipe, &erp.erp), OK);
    // The count is tested first, so the head of the list is looked at only when there is one.
    ASSERT_TRUE(testwait::eventually([&] { return pending(pipe) == 1 && firstPending(pipe)->bDmaActive == 1; }));

    EXPECT_EQ(usbPlxTcdCancelErp(tcd(), pipe, &erp.erp), OK);
    ASSERT_EQ(erp.calls.load(), 1) << "called back before the cancel returns";
    EXPECT_EQ(erp.lastResult.load(), S_usbTgtTcdLib_ERP_CANCELED);
    EXPECT_EQ(dmaStatAtCallback & vx::kPlxDmaStatAbort, 0u);
    EXPECT_EQ(pending(pipe), 0);
    EXPECT_EQ(pipe->status & USBTGT_PIPE_STATUS_PROCESSING, 0u);
}

// A callback of the flush that deletes the pipe again, and submits to it.
TEST_F(PlxPipes, ADeletionWhileTheFirstRunsIsAnsweredOkAndSubmissionsRefused)
{
    usb_plx_tcd_pipe* pipe = openPipe(kOutEp);
    ASSERT_NE(pipe, nullptr);
    // The test deletes this pipe itself; left in the fixture's list, it would be deleted a second
    // time in TearDown.
    forget(pipe);
    std::vector<std::vector<UINT8>> parts{std::vector<UINT8>(kMaxPacket)};
    CountedErp erp;
    erp.prepare(parts, 0);
    // Both results start as the opposite of what is expected, so a callback that never ran would
    // fail the checks. The second ERP is separate because the first is still inside its own
    // callback.
    struct Inside {
        usbtgt_tcd* tcd = nullptr;
        usb_plx_tcd_pipe* pipe = nullptr;
        STATUS deleted = ERROR;
        STATUS submitted = OK;
        CountedErp next;
    } inside;
    inside.tcd = tcd();
    inside.pipe = pipe;
    inside.next.prepare(parts, 0);
    erp.context = &inside;
    erp.inCallback = [](CountedErp* self) {
        auto* in = static_cast<Inside*>(self->context);
        in->deleted = usbPlxTcdDeletePipe(in->tcd, in->pipe);
        in->submitted = usbPlxTcdSubmitErp(in->tcd, in->pipe, &in->next.erp);
    };
    ASSERT_EQ(usbPlxTcdSubmitErp(tcd(), pipe, &erp.erp), OK);

    testconsole::StdoutCapture console;
    // The flush inside this call runs the callback above, so the nested delete and submit happen
    // before it returns and their results can be read without waiting.
    EXPECT_EQ(usbPlxTcdDeletePipe(tcd(), pipe), OK);
    EXPECT_EQ(erp.calls.load(), 1);
    EXPECT_EQ(erp.lastResult.load(), S_usbTgtTcdLib_ERP_CANCELED);
    EXPECT_EQ(inside.deleted, OK);
    EXPECT_EQ(inside.submitted, ERROR);
    EXPECT_EQ(inside.next.calls.load(), 0);
    EXPECT_NE(console.text().find("This pipe already in process of delete"), std::string::npos);
    EXPECT_EQ(usbPlxTcdPipeFind(data(), 4).get(), nullptr);
}

struct LongCase {
    const char* name;
    UINT8 endpoint;
    std::vector<UINT32> lengths;
};

class PlxLongErp : public PlxPipes, public ::testing::WithParamInterface<LongCase> {};

// A step's count has 24 bits: a longer buffer, or a longer chain, is
// refused before anything is queued.
TEST_P(PlxLongErp, IsRefusedWithNothingQueued)
{
    // Scatter mode matters for the IN case: as separate requests, its two buffers would each stay
    // within the limit.
    data()->uDmaType = USB_PLX_DMA_TYPE_SCATTER;
    usb_plx_tcd_pipe* pipe = openPipe(GetParam().endpoint);
    ASSERT_NE(pipe, nullptr);
    std::vector<std::vector<UINT8>> parts;
    for (UINT32 length : GetParam().lengths) {
        parts.emplace_back(length);
    }
    CountedErp erp;
    erp.prepare(parts, 0);
    EXPECT_EQ(usbPlxTcdSubmitErp(tcd(), pipe, &erp.erp), ERROR);
    EXPECT_EQ(pending(pipe), 0);
    // The refused ERP keeps no link to a request, and cancelling it is answered like one that was
    // never submitted, without a callback.
    EXPECT_EQ(erp.erp.tcdPtr, nullptr);
    EXPECT_EQ(usbPlxTcdCancelErp(tcd(), pipe, &erp.erp), ERROR) << "nothing to cancel";
    EXPECT_EQ(erp.calls.load(), 0);
}

constexpr UINT32 kStepLimit = 0x00FFFFFF;

// The limit is 16777215 bytes. The OUT buffer is 16777216, one too many by itself; the IN buffers
// are 8388608 each, which fits, but their chain adds up to 16777216 and is refused for its total.
INSTANTIATE_TEST_SUITE_P(Lengths, PlxLongErp,
                         ::testing::Values(LongCase{"OutBuffer", kOutEp, {kStepLimit + 1}},
                                           LongCase{"InChain", kInEp, {kStepLimit / 2 + 1, kStepLimit / 2 + 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace plxtest
