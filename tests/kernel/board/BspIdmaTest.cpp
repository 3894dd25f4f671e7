/*
 * Drives the IDMA channel calls against the board's engine and checks the control registers, the
 * interrupt state and the copied bytes. The fixture resets the engine around each test and clears
 * the two atomics through which the completion and error callbacks report. A test sets a channel
 * up first, then starts a transfer, and polls for the result because completion comes
 * asynchronously.
 */
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>

#include "kernel/board/bspIdma.h"
#include "platform/board/idmaEngine.h"
#include "platform/board/regBus.h"
#include "tests/support/DmaTestSupport.h"

namespace {

using dmatest::DmaMemory;

std::atomic<int> gCompleted{-1};
std::atomic<int> gErrors{0};

void completed(int channel) { gCompleted = channel; }
void failed(int) { ++gErrors; }

class BspIdma : public ::testing::Test {
protected:
    void SetUp() override
    {
        vx::idmaEngineReset();
        gCompleted = -1;
        gErrors = 0;
    }
    void TearDown() override { vx::idmaEngineReset(); }
};

TEST_F(BspIdma, ChannelSetUpThenABlockTransferCompletesThroughTheRoutine)
{
    ASSERT_EQ(bspIdmaInitChannel(2, reinterpret_cast<VOIDFUNCPTR>(completed), reinterpret_cast<VOIDFUNCPTR>(failed), 0),
              1);
    // The active bit is status, so it is masked out before the configuration is compared. A last
    // argument of 0 gives 0xAC3 in the low bits, while 1 gives 0xCC3.
    EXPECT_EQ(vx::read32(vx::idmaControlLowReg(2)) & ~vx::kIdmaChanActive, 0x80000AC3u);
    UINT32 mask = 0;
    UINT32 cause = 0;
    EXPECT_EQ(bspCheckIdmaInt(2, &mask, &cause), MV_IDLE);
    // Each channel has eight bits in the mask, so those of channel 2 start at bit 16.
    EXPECT_EQ((mask >> 16) & 0x8F, 0x8Fu) << "completion and the four error causes of channel 2";

    DmaMemory mem(0x2000);
    dmatest::fillPattern(mem.bytes(), 0x1000, 11);
    ASSERT_EQ(bspSetupSingleBufferIdmaXfer(2, mem.physAt(0), mem.physAt(0x1000), 0x1000), 0);
    // The count starts at -1, so reading 2 shows both that the routine ran and that it was given
    // the channel number.
    EXPECT_TRUE(testwait::eventually([] { return gCompleted.load() == 2; }));
    EXPECT_EQ(memcmp(mem.bytes(), mem.bytes() + 0x1000, 0x1000), 0);
    EXPECT_EQ(bspCheckIdmaXfer(2), MV_IDLE);
    EXPECT_EQ(gErrors.load(), 0);
}

TEST_F(BspIdma, MaskSetsUpEachNamedChannel)
{
    // With a last argument of 1 the first one is a bit mask: 0x5 names channels 0 and 2. With 0 it
    // is a channel number, and 4 is refused.
    ASSERT_EQ(
        bspIdmaInitChannel(0x5, reinterpret_cast<VOIDFUNCPTR>(completed), reinterpret_cast<VOIDFUNCPTR>(failed), 1), 1);
    EXPECT_EQ(vx::read32(vx::idmaControlLowReg(0)) & ~vx::kIdmaChanActive, 0x80000CC3u);
    EXPECT_EQ(vx::read32(vx::idmaControlLowReg(2)) & ~vx::kIdmaChanActive, 0x80000CC3u);
    EXPECT_EQ(bspIdmaInitChannel(4, reinterpret_cast<VOIDFUNCPTR>(completed), reinterpret_cast<VOIDFUNCPTR>(failed), 0),
              0);
}

TEST_F(BspIdma, HeldChannelStopsAndLosesItsEnable)
{
    ASSERT_EQ(bspIdmaInitChannel(1, reinterpret_cast<VOIDFUNCPTR>(completed), reinterpret_cast<VOIDFUNCPTR>(failed), 0),
              1);
    DmaMemory mem(0x2000);
    // Held before the start, so the transfer cannot finish before the active state is checked.
    vx::idmaEngineHold(1, true);
    ASSERT_EQ(bspSetupSingleBufferIdmaXfer(1, mem.physAt(0), mem.physAt(0x1000), 0x1000), 0);
    EXPECT_EQ(bspCheckIdmaXfer(1), MV_ACTIVE);
    bspClearIdmaEnable(1);
    EXPECT_EQ(vx::read32(vx::idmaControlLowReg(1)) & vx::kIdmaChanEnable, 0u);
    bspStopIdmaXfer(1);
    vx::idmaEngineHold(1, false);
    EXPECT_TRUE(testwait::eventually([] { return bspCheckIdmaXfer(1) == MV_IDLE; }));
}

} // namespace
