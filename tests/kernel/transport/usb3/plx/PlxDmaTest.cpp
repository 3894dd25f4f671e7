// DMA steps of the PLX driver on the chip's model: what a start programs
// for each mode, what it refuses without writing a register, and the stop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdDma.h"
#include "platform/board/usb3382Regs.h"
#include "tests/support/usb3/PlxOnModel.h"

namespace {

using usb3test::PlxOnModel;

constexpr UINT8 kEp = 1;

class PlxDma : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(mFixture.tcdData(), nullptr);
        mPipe.pTCDData = mFixture.tcdData();
        mPipe.uPhyEpAddr = kEp;
        mPipe.uDmaChannel = kEp;
        mPipe.uEpAddr = kEp;
        mPipe.uEpType = USB_ATTR_BULK;
        mBuffer = static_cast<UINT8*>(aligned_alloc(32, 4096));
        mRequest.pCurrentBuffer = mBuffer;
    }
    void TearDown() override
    {
        if (mFixture.ctrl() != nullptr) {
            // The step given up: the channel off and its abort run out.
            usbPlxTcdRegWrite(ctrl(), dma(vx::kPlxDmaCtl), 0);
            usbPlxTcdRegWrite(ctrl(), dma(vx::kPlxDmaStat), vx::kPlxDmaStatAbort);
        }
        free(mBuffer);
    }

    usb_plx_ctrl* ctrl() const { return mFixture.ctrl(); }
    static UINT32 dma(UINT32 reg) { return vx::plxDmaReg(kEp, reg); }
    UINT32 read(UINT32 offset) const { return usbPlxTcdRegRead(ctrl(), offset); }

    PlxOnModel mFixture;
    usb_plx_tcd_pipe mPipe{};
    usb_plx_tcd_request mRequest{};
    UINT8* mBuffer = nullptr;
};

TEST_F(PlxDma, AnOutStepProgramsCountAddressAndOutBits)
{
    mPipe.uEpDir = USB_ENDPOINT_OUT;
    mRequest.uCurXferLength = 31;
    UINT32 ctlBefore = read(dma(vx::kPlxDmaCtl));
    ASSERT_EQ(usbPlxTcdDmaStart(mFixture.tcdData(), &mPipe, &mRequest), OK);
    EXPECT_EQ(mRequest.bDmaActive, 1);
    EXPECT_EQ(read(dma(vx::kPlxDmaCount)), 0x2000001Fu) << "no host data: the count stays";
    EXPECT_EQ(read(dma(vx::kPlxDmaCtl)), ctlBefore | vx::kPlxDmaCtlOutBits);
    EXPECT_EQ(read(dma(vx::kPlxDmaAddr)), UINT32(reinterpret_cast<uintptr_t>(mBuffer)));
    EXPECT_EQ(read(vx::plxEpReg(kEp, vx::kPlxEpIrqEnb)), vx::kPlxEpIrqEnbDma);

    ASSERT_EQ(usbPlxTcdDmaStop(mFixture.tcdData(), &mPipe), OK);
    EXPECT_EQ(read(dma(vx::kPlxDmaCtl)) & vx::kPlxDmaCtlStopEnableMask, 0u);
    EXPECT_EQ(read(dma(vx::kPlxDmaCtl)) & 0xC0u, 0xC0u) << "a stop clears only the enables";
    EXPECT_EQ(mRequest.bDmaActive, 1) << "the stop leaves the request's flag";
}

TEST_F(PlxDma, AnInStepInScatterModeUsesTheChain)
{
    mPipe.uEpDir = USB_ENDPOINT_IN;
    usb_plx_scat_dma_desc chain[2]{};
    usb_erp_bfr_list buffers[2] = {{USB_PID_IN, mBuffer, 1024, 0}, {USB_PID_IN, mBuffer + 1024, 100, 0}};
    usbPlxTcdScatChainFill(chain, buffers, 2, 1024, TRUE);
    mRequest.pCurrentBuffer = nullptr;
    mRequest.pScatDesc = chain;
    mRequest.uCurXferLength = 1124;
    UINT32 addrBefore = read(dma(vx::kPlxDmaAddr));
    UINT32 ctlBefore = read(dma(vx::kPlxDmaCtl));
    ASSERT_EQ(mFixture.tcdData()->uDmaType, USB_PLX_DMA_TYPE_SCATTER);
    ASSERT_EQ(usbPlxTcdDmaStart(mFixture.tcdData(), &mPipe, &mRequest), OK);
    EXPECT_EQ(read(dma(vx::kPlxDmaDesc)), UINT32(reinterpret_cast<uintptr_t>(chain)));
    EXPECT_EQ(read(dma(vx::kPlxDmaAddr)), addrBefore) << "DMAADDR is not written";
    UINT32 ctl = read(dma(vx::kPlxDmaCtl));
    EXPECT_EQ(ctl & (vx::kPlxDmaCtlSgBits | ctlBefore), vx::kPlxDmaCtlSgBits | ctlBefore);
    EXPECT_EQ(read(dma(vx::kPlxDmaCount)) & ~vx::kPlxDmaCountMask, 0x60000000u);
}

struct RefusedCase {
    const char* what;
    UINT8 channel;
    bool buffer;
    UINT32 length;
};

class PlxDmaRefused : public PlxDma, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(PlxDmaRefused, WritesNothing)
{
    const RefusedCase& c = GetParam();
    mPipe.uEpDir = USB_ENDPOINT_OUT;
    mPipe.uDmaChannel = c.channel;
    mRequest.pCurrentBuffer = c.buffer ? mBuffer : nullptr;
    mRequest.uCurXferLength = c.length;
    UINT32 count = read(dma(vx::kPlxDmaCount));
    UINT32 ctl = read(dma(vx::kPlxDmaCtl));
    UINT32 irqEnb = read(vx::plxEpReg(kEp, vx::kPlxEpIrqEnb));
    EXPECT_EQ(usbPlxTcdDmaStart(mFixture.tcdData(), &mPipe, &mRequest), ERROR) << c.what;
    EXPECT_EQ(mRequest.bDmaActive, 0) << c.what;
    EXPECT_EQ(read(dma(vx::kPlxDmaCount)), count) << c.what;
    EXPECT_EQ(read(dma(vx::kPlxDmaCtl)), ctl) << c.what;
    EXPECT_EQ(read(vx::plxEpReg(kEp, vx::kPlxEpIrqEnb)), irqEnb) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Starts, PlxDmaRefused,
                         ::testing::Values(RefusedCase{"a pipe without a channel", USB_PLX_NO_DMA_CHANNEL, true, 64},
                                           RefusedCase{"a request without buffer or chain", kEp, false, 64},
                                           RefusedCase{"a step of 16 MiB, beyond the count field", kEp, true,
                                                       USB_PLX_DMA_MAX_STEP + 1}));

TEST_F(PlxDma, TheLargestStepFitsTheCountField)
{
    mPipe.uEpDir = USB_ENDPOINT_OUT;
    std::vector<UINT8> large(USB_PLX_DMA_MAX_STEP);
    mRequest.pCurrentBuffer = large.data();
    mRequest.uCurXferLength = USB_PLX_DMA_MAX_STEP;
    ASSERT_EQ(usbPlxTcdDmaStart(mFixture.tcdData(), &mPipe, &mRequest), OK);
    EXPECT_EQ(read(dma(vx::kPlxDmaCount)), USB_PLX_DMA_MAX_STEP | vx::kPlxDmaCountDoneIrq);
}

TEST_F(PlxDma, AStopWithoutAChannelIsANoOp)
{
    mPipe.uDmaChannel = USB_PLX_NO_DMA_CHANNEL;
    UINT32 ctl = read(dma(vx::kPlxDmaCtl));
    EXPECT_EQ(usbPlxTcdDmaStop(mFixture.tcdData(), &mPipe), OK);
    EXPECT_EQ(read(dma(vx::kPlxDmaCtl)), ctl);
    EXPECT_EQ(usbPlxTcdDmaStop(nullptr, &mPipe), ERROR);
}

} // namespace
