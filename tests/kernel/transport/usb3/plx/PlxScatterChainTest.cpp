// The scatter-gather chain an IN ERP is queued as: one descriptor per
// buffer, in order, linked, the last flagged, and flagged short only when
// the whole transfer does not end on a packet boundary.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdDma.h"

namespace {

struct ChainCase {
    std::vector<UINT32> lengths;
    UINT16 maxPacket;
    bool shortLast;
};

class PlxScatterChain : public ::testing::TestWithParam<ChainCase> {};

UINT32 addressOf(const void* p) { return static_cast<UINT32>(reinterpret_cast<uintptr_t>(p)); }

TEST_P(PlxScatterChain, LinksBuffersAndFlagsOnlyTheLast)
{
    const ChainCase& c = GetParam();
    std::vector<std::vector<UINT8>> buffers;
    std::vector<usb_erp_bfr_list> list;
    for (UINT32 length : c.lengths) {
        buffers.emplace_back(length == 0 ? 1 : length);
        list.push_back({USB_PID_IN, buffers.back().data(), length, 0});
    }
    std::vector<usb_plx_scat_dma_desc> chain(list.size(), usb_plx_scat_dma_desc{0xFFFFFFFF, 0, 0xFFFFFFFF, 7});
    usbPlxTcdScatChainFill(chain.data(), list.data(), UINT16(list.size()), c.maxPacket, TRUE);

    for (size_t i = 0; i < chain.size(); ++i) {
        bool last = i + 1 == chain.size();
        UINT32 expected = c.lengths[i] | vx::kPlxDescValid | vx::kPlxDescIn;
        if (last) {
            expected |= vx::kPlxDescLast | (c.shortLast ? vx::kPlxDescShortLast : 0);
        }
        EXPECT_EQ(chain[i].uDmaConfig, expected) << "descriptor " << i;
        EXPECT_EQ(chain[i].uStartAddr, addressOf(buffers[i].data())) << "descriptor " << i;
        EXPECT_EQ(chain[i].uNextDesc, last ? 0u : addressOf(&chain[i + 1])) << "descriptor " << i;
        EXPECT_EQ(chain[i].uSpecificData, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Totals, PlxScatterChain,
                         ::testing::Values(ChainCase{{1024}, 1024, false},           // one buffer, whole packets
                                           ChainCase{{13}, 512, true},               // one short buffer
                                           ChainCase{{512, 512, 1024}, 1024, false}, // total 2048: no short bit
                                           ChainCase{{31, 512, 481}, 1024, false},   // short parts, whole total
                                           ChainCase{{1024, 1024, 13}, 1024, true},  // short total
                                           ChainCase{{4096, 100}, 512, true}));

TEST(PlxScatterChainOut, CarriesNoInBit)
{
    std::vector<UINT8> buffer(64);
    usb_erp_bfr_list list{USB_PID_OUT, buffer.data(), 64, 0};
    usb_plx_scat_dma_desc desc{};
    usbPlxTcdScatChainFill(&desc, &list, 1, 64, FALSE);
    EXPECT_EQ(desc.uDmaConfig, 64u | vx::kPlxDescValid | vx::kPlxDescLast);
}

} // namespace
