// The end of a bulk transfer step on the PLX driver over the chip's
// model: the DMA interrupt of an IN step completes its ERP only at a short
// step or the whole length; an OUT ERP is taken only whole, by one DMA
// step, into a buffer on a cache line. The interrupt task is held so that
// the test hands each DMA end to the handlers itself, with the snapshot the
// interrupt routine would have taken.
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdEpData.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdIsr.h"
#include "kernel/transport/usb3/massStorage/usbMscRequestState.h"
#include "platform/board/usb3382Regs.h"
#include "platform/vx/usbDescrLib.h"
#include "tests/kernel/transport/usb3/plx/PlxTaskHold.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/usb3/PlxOnModel.h"

namespace {

using vx::UsbCableSpeed;

constexpr UINT8 kInEp = 1;
constexpr UINT8 kOutEp = 2;
constexpr UINT16 kMaxPacket = 512;
constexpr UINT64 kSeqno = 900;

// An ERP's completion as its callback saw it.
struct Completion {
    int calls = 0;
    INT32 result = 0;
    UINT32 actLen = 0;
};

void recordCompletion(usb_erp* pErp)
{
    auto* c = static_cast<Completion*>(pErp->userPtr);
    ++c->calls;
    c->result = pErp->result;
    c->actLen = pErp->bfrList[0].actLen;
}

// A buffer on a cache line, or `offset` bytes past one.
class Buffer {
public:
    Buffer(UINT32 size, UINT32 offset) : mBlock(static_cast<UINT8*>(aligned_alloc(32, size + 64))), mOffset(offset)
    {
        memset(mBlock, 0x5A, size + 64);
    }
    ~Buffer() { free(mBlock); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    UINT8* data() const { return mBlock + mOffset; }

private:
    UINT8* mBlock;
    UINT32 mOffset;
};

class PlxEpData : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(plx.linkUp(UsbCableSpeed::Super));
        tcd = plx.tcdData();
        ASSERT_TRUE(testwait::eventually([this] {
            return vx::dllEmpty(&tcd->irqBoxPendList) && usbMscNumPendingSRR() == 0 &&
                   getCurrentPlxTcdInterruptHandler() == std::string_view("none");
        })) << "the link's reset handled";
        target = plx.targetTcd();
        inPipe = createPipe(USB_ENDPOINT_IN | kInEp, &inDesc);
        outPipe = createPipe(kOutEp, &outDesc);
        ASSERT_NE(inPipe, nullptr);
        ASSERT_NE(outPipe, nullptr);
        hold = std::make_unique<plxtest::PlxTaskHold>(plx);
        ASSERT_TRUE(hold->entered());
    }
    void TearDown() override
    {
        hold.reset();
        // The records queued while the task was held name these pipes: the
        // task serves them before the pipes go, as it does on the unit,
        // where pipes are deleted on the task itself.
        EXPECT_TRUE(plx.waitIdle());
        for (USBTGT_PIPE_HANDLE handle : {inHandle, outHandle}) {
            if (handle != nullptr) {
                EXPECT_EQ(target->pTcdFuncs->pTcdDeletePipe(target, handle), OK);
            }
        }
    }

    usb_plx_tcd_pipe* createPipe(UINT8 address, usb_endpoint_descr* desc)
    {
        *desc = {7, 5, address, 2, kMaxPacket, 0};
        USBTGT_PIPE_HANDLE& handle = (address & USB_ENDPOINT_IN) != 0 ? inHandle : outHandle;
        EXPECT_EQ(target->pTcdFuncs->pTcdCreatePipe(target, desc, 1, 0, 0, &handle), OK);
        return usbPlxTcdPipeFind(tcd, address & 0x0F).get();
    }
    // One ERP of one buffer on the pipe; its request is started at once.
    void submit(USBTGT_PIPE_HANDLE handle, UINT16 pid, UINT8* data, UINT32 length, Completion* completion)
    {
        erp = usb_erp{};
        erp.erpLen = sizeof(usb_erp);
        erp.targCallback = recordCompletion;
        erp.userPtr = completion;
        erp.pPipeHandle = handle;
        erp.bfrCount = 1;
        erp.bfrList[0] = {pid, data, length, 0};
        ASSERT_EQ(target->pTcdFuncs->pTcdSubmitErp(target, handle, &erp), OK);
    }
    // The snapshot of the first DMA end of channel `c` queued from
    // interrupt `from` on, once the interrupt routine has queued it.
    usb_plx_ctrl_ep_reg queuedDmaEnd(UINT8 c, UINT64 from)
    {
        usb_plx_ctrl_ep_reg snapshot{};
        bool found = false;
        (void)testwait::eventually([&] {
            vx::spinLockIsrTake(&plx.ctrl()->spinLock);
            for (DL_NODE* n = vx::dllFirst(&tcd->irqBoxPendList); n != nullptr && !found; n = vx::dllNext(n)) {
                const usb_plx_irq_box* box = usbPlxIrqBoxOf(n);
                if (box->irqSeqno >= from && (box->uIrqStat1 & vx::plxIrq1Dma(c)) != 0) {
                    snapshot = box->epReg[c];
                    found = true;
                }
            }
            vx::spinLockIsrGive(&plx.ctrl()->spinLock);
            return found;
        });
        EXPECT_TRUE(found) << "the DMA step of channel " << int(c) << " ended";
        return snapshot;
    }
    // The DMA end of channel `c` as the interrupt task would pass it.
    void dmaEnd(UINT8 c, const usb_plx_ctrl_ep_reg& snapshot)
    {
        usb_plx_ctrl_ep_reg epReg[USB_PLX_MAX_PHY_EPS] = {};
        epReg[c] = snapshot;
        usbPlxTcdDmaIrqHandler(tcd, c, kSeqno, 0, 0, vx::plxIrq1Dma(c), epReg);
    }
    void cancelIfPending(USBTGT_PIPE_HANDLE handle, const Completion& completion)
    {
        if (completion.calls == 0) {
            EXPECT_EQ(target->pTcdFuncs->pTcdCancelErp(target, handle, &erp), OK);
        }
    }

    usb3test::PlxOnModel plx;
    usb_plx_tcd_data* tcd = nullptr;
    usbtgt_tcd* target = nullptr;
    usb_endpoint_descr inDesc{};
    usb_endpoint_descr outDesc{};
    USBTGT_PIPE_HANDLE inHandle = nullptr;
    USBTGT_PIPE_HANDLE outHandle = nullptr;
    usb_plx_tcd_pipe* inPipe = nullptr;
    usb_plx_tcd_pipe* outPipe = nullptr;
    usb_erp erp{};
    std::unique_ptr<plxtest::PlxTaskHold> hold;
};

// A full step with bytes left keeps the request; a short step or the
// last byte ends the transfer with what was moved.
TEST_F(PlxEpData, AnInStepCompletesOnlyShortOrWhole)
{
    const struct {
        const char* name;
        UINT32 step;
        bool completes;
        UINT32 actual;
        const char* line;
    } cases[] = {
        {"1024 at once", 1024, true, 1024, nullptr},
        {"100 of 1024", 100, true, 100, "completing req from irqSeqno 900 with xfersize 400, actLen 64"},
        // Last: the step it restarts may end after the cancel.
        {"512 of 1024", 512, false, 512, "didn't complete request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer buffer(1024, 0);
        Completion done;
        const UINT64 from = nextIrqSeqno;
        submit(inHandle, USB_PID_IN, buffer.data(), 1024, &done);
        usb_plx_tcd_request* request = usbPlxTcdFirstPendingReqGet(inPipe);
        ASSERT_NE(request, nullptr);
        ASSERT_TRUE(plx.send(vx::usbCableMessage(vx::UsbCableType::BulkIn, USB_ENDPOINT_IN | kInEp, 1024)));
        const usb_plx_ctrl_ep_reg snapshot = queuedDmaEnd(kInEp, from);
        request->uCurXferLength = c.step; // the step this DMA end closes
        testconsole::StdoutCapture out;
        dmaEnd(kInEp, snapshot);
        const std::string printed = out.text();
        EXPECT_EQ(done.calls, c.completes ? 1 : 0);
        if (c.completes) {
            EXPECT_EQ(done.result, S_usbTgtTcdLib_ERP_SUCCESS);
            EXPECT_EQ(done.actLen, c.actual);
        } else {
            ASSERT_EQ(usbPlxTcdFirstPendingReqGet(inPipe), request) << "the request stays first";
            EXPECT_EQ(request->uActLength, c.actual);
        }
        if (c.line != nullptr) {
            EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        }
        cancelIfPending(inHandle, done);
    }
}

TEST_F(PlxEpData, AnOutErpIsTakenOnlyWholeIntoABufferOnACacheLine)
{
    const struct {
        const char* name;
        UINT32 offset;
        UINT32 hostBytes;
        INT32 result;
        std::vector<const char*> lines;
    } cases[] = {
        {"whole, aligned", 0, 31, S_usbTgtTcdLib_ERP_SUCCESS, {}},
        {"12 bytes short",
         0,
         19,
         S_usbTgtTcdLib_ERP_CANCELED,
         {"uCount != 0; canceling request", "ERROR: DMA did not complete normally"}},
        {"buffer at 0x10 past a line",
         0x10,
         31,
         S_usbTgtTcdLib_ERP_CANCELED,
         {"pCurrentBuffer not cacheline-aligned", "ERROR: DMA did not complete normally"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer buffer(512, c.offset);
        Completion done;
        const UINT64 from = nextIrqSeqno;
        submit(outHandle, USB_PID_OUT, buffer.data(), 31, &done);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 32, c.offset);
        vx::UsbCableMessage data = vx::usbCableMessage(vx::UsbCableType::BulkOut, kOutEp);
        data.payload.assign(c.hostBytes, 0xC3);
        ASSERT_TRUE(plx.send(data));
        const usb_plx_ctrl_ep_reg snapshot = queuedDmaEnd(kOutEp, from);
        EXPECT_EQ(snapshot.uEpDmaCount & vx::kPlxDmaCountMask, 31 - c.hostBytes);
        testconsole::StdoutCapture out;
        dmaEnd(kOutEp, snapshot);
        const std::string printed = out.text();
        ASSERT_EQ(done.calls, 1);
        EXPECT_EQ(done.result, c.result);
        if (c.result == S_usbTgtTcdLib_ERP_SUCCESS) {
            EXPECT_EQ(done.actLen, 31u);
        }
        for (const char* line : c.lines) {
            EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
        }
    }
}

} // namespace
