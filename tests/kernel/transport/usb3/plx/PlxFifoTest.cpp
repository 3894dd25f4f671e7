// The PLX driver's FIFO routines and the FIFO path of an IN request, as the
// host on the model's cable sees them.
#include <gtest/gtest.h>

#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdProcess.h"
#include "tests/kernel/transport/usb3/plx/PlxPipeTestSupport.h"

namespace plxtest {
namespace {

struct WriteCase {
    UINT32 count;
    bool shortPacket; // ended by its last word, not by a full FIFO
};

class PlxFifoWrite : public PlxPipes, public ::testing::WithParamInterface<WriteCase> {};

// 0 bytes: one word with byte count 0, a zero-length packet; 5 bytes: a
// word, then a word with byte count 1; a max packet: whole words only.
TEST_P(PlxFifoWrite, EndsThePacketTheHostReceives)
{
    ASSERT_NE(openPipe(kInEp), nullptr);
    std::vector<UINT8> bytes = pattern(GetParam().count, 9);
    usbPlxTcdFIFOWrite(ctrl(), bytes.data(), GetParam().count, kInEp & 0x7F);

    std::optional<vx::UsbCableMessage> in = hostRead(kMaxPacket);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->payload, bytes);
    EXPECT_EQ((in->header.flags & vx::kUsbCableShort) != 0, GetParam().shortPacket);
}

INSTANTIATE_TEST_SUITE_P(Counts, PlxFifoWrite,
                         ::testing::Values(WriteCase{0, true}, WriteCase{5, true}, WriteCase{kMaxPacket, false}));

TEST_F(PlxPipes, AFifoReadTakesWhatIsAvailable)
{
    ASSERT_NE(openPipe(kOutEp), nullptr);
    std::vector<UINT8> sent = pattern(6, 11);
    ASSERT_TRUE(hostWrite(sent));
    const UINT8 ep = kOutEp;
    ASSERT_TRUE(testwait::eventually([&] { return reg(vx::plxEpReg(ep, vx::kPlxEpAvail)) == sent.size(); }));

    std::vector<UINT8> received(10, 0xEE);
    EXPECT_EQ(usbPlxTcdFIFORead(ctrl(), received.data(), 10, ep), 6u);
    EXPECT_EQ(std::vector<UINT8>(received.begin(), received.begin() + 6), sent);
    EXPECT_EQ(std::vector<UINT8>(received.begin() + 6, received.end()), std::vector<UINT8>(4, 0xEE));
    EXPECT_EQ(reg(vx::plxEpReg(ep, vx::kPlxEpAvail)), 0u);
}

// A buffer DMA cannot take goes through the FIFO one packet at a time.
TEST_F(PlxPipes, AnUnalignedInBufferGoesThroughTheFifo)
{
    usb_plx_tcd_pipe* pipe = openPipe(kInEp);
    ASSERT_NE(pipe, nullptr);
    constexpr UINT32 kLength = 2 * kMaxPacket + 452;
    std::vector<UINT8> bytes = pattern(kLength, 13);
    std::vector<UINT8> shifted(1);
    shifted.insert(shifted.end(), bytes.begin(), bytes.end());
    CountedErp erp;
    erp.prepare({shifted}, USB_PID_IN);
    erp.buffer(0).pBfr += 1;
    erp.buffer(0).bfrLen = kLength;
    ASSERT_EQ(usbPlxTcdSubmitErp(tcd(), pipe, &erp.erp), OK);

    std::optional<vx::UsbCableMessage> in = hostRead(4 * kMaxPacket);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->payload, bytes);
    ASSERT_TRUE(erp.calledBack());
    EXPECT_EQ(erp.lastResult.load(), S_usbTgtTcdLib_ERP_SUCCESS);
    EXPECT_EQ(erp.buffer(0).actLen, kLength);
}

} // namespace
} // namespace plxtest
