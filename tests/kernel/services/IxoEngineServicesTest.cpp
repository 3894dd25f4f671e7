/*
 * Checks the IDMA and XOR transfer services against simulated engines whose behaviour the tests
 * steer: a channel can be held, made to stop short or made to fail. Each test begins with both
 * engines reset and their channels set up for plain copies, and calls the init functions again
 * where it needs another mode. Transfers are started either blocking, with the final status as the
 * return value, or non-blocking, with completion polled afterwards. Most checks run the same
 * scenario on both engines, since the two share status codes but differ in some of the statuses
 * they give.
 */
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "kernel/services/ixoEngineServices.h"
#include "platform/board/idmaEngine.h"
#include "platform/board/regBus.h"
#include "platform/board/xorEngine.h"
#include "platform/vx/taskLib.h"
#include "tests/support/DmaTestSupport.h"

namespace {

using namespace zelko::abi;
using dmatest::DmaMemory;

// Both addresses advance and both sides use 128-byte bursts. The fill tests leave out
// DMA_SRC_INC_MODE, which is what keeps the source in place.
constexpr UINT32 kCopyMode = DMA_SRC_INC_MODE | DMA_DST_INC_MODE | DMA_SRC_BLOCK_SIZE_128 | DMA_DST_BLOCK_SIZE_128;
constexpr UINT32 kChainMode = kCopyMode | DMA_USE_CHAIN_MODE;
// RAM the platform never hands out in these tests.
constexpr UINT32 kNotMemory = static_cast<UINT32>(vx::kDynamicTop - 0x1000);

class IxoEngineServices : public ::testing::Test {
protected:
    // System set-up runs once for the whole suite; the per-channel set-up is repeated in SetUp.
    static void SetUpTestSuite()
    {
        ixoDMASystemInit();
        ixoXORSystemInit();
    }
    void SetUp() override
    {
        vx::idmaEngineReset();
        vx::xorEngineReset();
        // Channels are set up after the reset, not before, so that a test starts from the mode
        // written here. A test that changes the mode of a channel therefore needs no clean-up of
        // its own.
        for (UINT32 ch = 0; ch < kIxoDmaChannels; ++ch) {
            ASSERT_EQ(ixoInitDMATransfer(ch, kCopyMode, nullptr), IXO_DMA_OK);
            ASSERT_EQ(ixoInitXORTransfer(ch, kCopyMode, nullptr), IXO_DMA_OK);
        }
    }
    // Runs even when a test stops at a failed ASSERT, so the engines are reset on that path too.
    void TearDown() override
    {
        vx::idmaEngineReset();
        vx::xorEngineReset();
    }

    // A held channel that has started a transfer and shows itself busy.
    static void startHeldIdma(UINT32 ch, DmaMemory& mem)
    {
        // The hold comes before the start; in the other order the 0x100 bytes could be finished
        // before the channel is held. The memory passed in must reach at least to offset 0x900.
        vx::idmaEngineHold(ch, true);
        ASSERT_EQ(ixoDoDMATransferWithPhysicalAddresses(ch, mem.physAt(0), mem.physAt(0x800), 0x100), IXO_DMA_OK);
    }
    static void startHeldXor(UINT32 ch, DmaMemory& mem)
    {
        vx::xorEngineHold(ch, true);
        ASSERT_EQ(ixoDoXORTransferWithPhysicalAddresses(ch, mem.physAt(0), mem.physAt(0x800), 0x100), IXO_DMA_OK);
    }
};

TEST_F(IxoEngineServices, BlockingCopiesMoveTheDataOnEitherEngine)
{
    // One byte more than 128 KiB, so the length is not a multiple of the 128-byte burst and the
    // last odd byte has to be moved as well.
    constexpr UINT32 kSize = 0x20001;
    DmaMemory src(kSize);
    // Twice the size, because each engine writes its own half; the XOR result cannot pass on data
    // that the IDMA engine left behind.
    DmaMemory dst(2 * kSize);
    dmatest::fillPattern(src.bytes(), kSize, 7);

    EXPECT_EQ(ixoDoDMATransferAndBlock(1, src.bytes(), dst.bytes(), kSize), IXO_DMA_OK);
    EXPECT_EQ(memcmp(src.bytes(), dst.bytes(), kSize), 0);
    EXPECT_EQ(ixoDMACheckTransferComplete(1), IXO_DMA_OK);

    EXPECT_EQ(ixoDoXORTransferAndBlock(2, src.bytes(), dst.bytes() + kSize, kSize), IXO_DMA_OK);
    EXPECT_EQ(memcmp(src.bytes(), dst.bytes() + kSize, kSize), 0);
    EXPECT_EQ(ixoXORCheckTransferComplete(2), IXO_DMA_OK);
}

TEST_F(IxoEngineServices, TransferOfExactlySixteenMiBStartsAndOneByteMoreIsRefused)
{
    // The extra 0x1000 bytes keep a transfer of one byte over the maximum inside the buffer, so
    // its refusal comes from the size and not from the address. Source and destination are the
    // same address, which saves a second buffer of this size.
    DmaMemory mem(kIxoMaxTransferSize + 0x1000);
    UINT32 at = mem.physAt(0);
    EXPECT_EQ(ixoDoDMATransferWithPhysicalAddressesAndBlock(0, at, at, kIxoMaxTransferSize), IXO_DMA_OK);
    EXPECT_EQ(ixoDoXORTransferWithPhysicalAddressesAndBlock(0, at, at, kIxoMaxTransferSize), IXO_DMA_OK);

    // The oversized starts cover virtual and physical addresses, blocking and non-blocking, on
    // both engines; all must refuse with the same status.
    const std::function<IxoDMAStatus()> oversized[] = {
        [&] { return ixoDoDMATransfer(0, mem.bytes(), mem.bytes(), kIxoMaxTransferSize + 1); },
        [&] { return ixoDoDMATransferWithPhysicalAddresses(0, at, at, kIxoMaxTransferSize + 1); },
        [&] { return ixoDoDMATransferAndBlock(0, mem.bytes(), mem.bytes(), kIxoMaxTransferSize + 1); },
        [&] { return ixoDoXORTransfer(0, mem.bytes(), mem.bytes(), kIxoMaxTransferSize + 1); },
        [&] { return ixoDoXORTransferWithPhysicalAddressesAndBlock(0, at, at, kIxoMaxTransferSize + 1); },
    };
    for (const auto& start : oversized) {
        EXPECT_EQ(start(), IXO_DMA_BLOCK_SIZE_OUT_OF_RANGE);
    }
}

TEST_F(IxoEngineServices, ChannelFourIsABadChannelForEveryOperation)
{
    UINT32 word = 0;
    // These pointers refer to a single word, far smaller than a descriptor. The calls below must
    // refuse the channel number before they read anything through them.
    auto* idmaChain = reinterpret_cast<MV_DMA_DESC*>(&word);
    auto* xorChain = reinterpret_cast<MV_XOR_DESC*>(&word);
    auto* list = reinterpret_cast<SglList*>(&word);
    const std::function<IxoDMAStatus()> operations[] = {
        [&] { return ixoInitDMATransfer(4, kCopyMode, nullptr); },
        [&] { return ixoDoDMATransfer(4, &word, &word, 4); },
        [&] { return ixoDoDMATransferWithPhysicalAddresses(4, 0, 0, 4); },
        [&] { return ixoDoSGLDMATransfer(4, list); },
        [&] { return ixoDoDMATransferWithSGL(4, idmaChain); },
        [&] { return ixoDoDMATransferAndBlock(4, &word, &word, 4); },
        [&] { return ixoDoDMATransferWithPhysicalAddressesAndBlock(4, 0, 0, 4); },
        [&] { return ixoDoSGLDMATransferAndBlock(4, list); },
        [&] { return ixoDoDMATransferWithSGLAndBlock(4, idmaChain); },
        [&] { return ixoDMACheckTransferComplete(4); },
        [&] { return ixoInitXORTransfer(4, kCopyMode, nullptr); },
        [&] { return ixoDoXORTransfer(4, &word, &word, 4); },
        [&] { return ixoDoXORTransferWithPhysicalAddresses(4, 0, 0, 4); },
        [&] { return ixoDoSGLXORTransfer(4, MV_XOR, xorChain); },
        [&] { return ixoDoXORTransferWithSGL(4, xorChain); },
        [&] { return ixoDoXORTransferAndBlock(4, &word, &word, 4); },
        [&] { return ixoDoXORTransferWithPhysicalAddressesAndBlock(4, 0, 0, 4); },
        [&] { return ixoDoSGLXORTransferAndBlock(4, MV_XOR, xorChain); },
        [&] { return ixoDoXORTransferWithSGLAndBlock(4, xorChain); },
        [&] { return ixoDoXORTransferWithSGLAsync(4, xorChain); },
        [&] { return ixoXORWaitForCompletion(4); },
        [&] { return ixoXORCheckTransferComplete(4); },
    };
    // The index is printed because the entries are unnamed lambdas; it is the position in the
    // list, counted from 0.
    for (size_t i = 0; i < std::size(operations); ++i) {
        EXPECT_EQ(operations[i](), IXO_DMA_BAD_CHANNEL_NUMBER) << "operation " << i;
    }
    // These two have no status to return, so a bad channel shows as 0 bytes and as a null pointer.
    EXPECT_EQ(getBytesNotTransferred(4), 0u);
    EXPECT_EQ(ixoDMASetFillSource(4, &word, kCopyMode), nullptr);
}

TEST_F(IxoEngineServices, BusyAndPausedEnginesRefuseNewTransfers)
{
    DmaMemory mem(0x1000);
    startHeldIdma(3, mem);
    startHeldXor(3, mem);
    EXPECT_EQ(ixoDMACheckTransferComplete(3), IXO_DMA_CHANNEL_ACTIVE);
    EXPECT_EQ(ixoXORCheckTransferComplete(3), IXO_DMA_CHANNEL_ACTIVE);
    EXPECT_EQ(ixoDoDMATransferWithPhysicalAddresses(3, mem.physAt(0), mem.physAt(0x800), 4), IXO_DMA_CHANNEL_ACTIVE);
    // The descriptor memory was never filled in. The busy check has to come first, so its content
    // does not matter.
    EXPECT_EQ(ixoDoXORTransferWithSGL(3, mem.at<MV_XOR_DESC>(0)), IXO_DMA_CHANNEL_ACTIVE);
    // Setting up a channel is refused as well while a transfer runs on it, so a running transfer
    // cannot have its mode changed.
    EXPECT_EQ(ixoInitDMATransfer(3, kCopyMode, nullptr), IXO_DMA_CHANNEL_ACTIVE);

    ASSERT_EQ(vx::mvDmaCommandSet(3, MV_PAUSE), MV_OK);
    ASSERT_EQ(vx::mvXorCommandSet(3, MV_PAUSE), MV_OK);
    // The channel is still held with an unfinished transfer, but the pause is now what gets
    // reported, in place of CHANNEL_ACTIVE.
    EXPECT_EQ(ixoDoDMATransferWithPhysicalAddresses(3, mem.physAt(0), mem.physAt(0x800), 4), IXO_DMA_CHANNEL_PAUSED);
    EXPECT_EQ(ixoDoXORTransferWithPhysicalAddresses(3, mem.physAt(0), mem.physAt(0x800), 4), IXO_DMA_CHANNEL_PAUSED);

    // Both obstacles must go before the transfer can end: the pause is lifted first, then the
    // hold. Completion then happens on the engine's side, hence the polling.
    ASSERT_EQ(vx::mvDmaCommandSet(3, MV_RESTART), MV_OK);
    ASSERT_EQ(vx::mvXorCommandSet(3, MV_RESTART), MV_OK);
    vx::idmaEngineHold(3, false);
    vx::xorEngineHold(3, false);
    EXPECT_TRUE(boardtest::eventually([] { return ixoDMACheckTransferComplete(3) == IXO_DMA_OK; }));
    EXPECT_TRUE(boardtest::eventually([] { return ixoXORCheckTransferComplete(3) == IXO_DMA_OK; }));
}

TEST_F(IxoEngineServices, TransferEndingWithBytesLeftReportsThemAndLeavesTheChannelNotReady)
{
    DmaMemory mem(0x3000);
    // Arms the next transfer on the channel to end early: of 4096 bytes the IDMA engine leaves 100
    // and the XOR engine 64.
    vx::idmaEngineShortNext(2, 100);
    vx::xorEngineShortNext(2, 64);

    EXPECT_EQ(ixoDoDMATransferAndBlock(2, mem.bytes(), mem.bytes() + 0x1000, 0x1000),
              IXO_DMA_SOME_BYTES_NOT_TRANSFERRED);
    EXPECT_EQ(getBytesNotTransferred(2), 100u);
    EXPECT_EQ(ixoDoXORTransferAndBlock(2, mem.bytes(), mem.bytes() + 0x2000, 0x1000),
              IXO_DMA_SOME_BYTES_NOT_TRANSFERRED);
    EXPECT_EQ(getXORBytesNotTransferred(2), 64u);

    // A short transfer blocks the channel for later ones until it is set up again; the second
    // start fails without running. Code that retries after SOME_BYTES_NOT_TRANSFERRED must call
    // the init function first.
    EXPECT_EQ(ixoDoDMATransferAndBlock(2, mem.bytes(), mem.bytes() + 0x1000, 0x1000), IXO_DMA_CHANNEL_NOT_READY);
    EXPECT_EQ(ixoDoXORTransferAndBlock(2, mem.bytes(), mem.bytes() + 0x2000, 0x1000), IXO_DMA_CHANNEL_NOT_READY);
    // Setting the channel up again makes it ready.
    ASSERT_EQ(ixoInitDMATransfer(2, kCopyMode, nullptr), IXO_DMA_OK);
    EXPECT_EQ(ixoDoDMATransferAndBlock(2, mem.bytes(), mem.bytes() + 0x1000, 0x1000), IXO_DMA_OK);
    // The leftover count follows the latest transfer, so the earlier 100 is gone after a complete
    // one.
    EXPECT_EQ(getBytesNotTransferred(2), 0u);
}

TEST_F(IxoEngineServices, EngineErrorsBecomeTheirStatus)
{
    DmaMemory mem(0x2000);
    struct Case {
        int cause;
        IxoDMAStatus status;
    };
    const Case idmaCases[] = {{vx::kIdmaCauseAccessProtect, IXO_DMA_ACCESS_PROTECTED},
                              {vx::kIdmaCauseWriteProtect, IXO_DMA_WRITE_PROTECTED},
                              {vx::kIdmaCauseOwnership, IXO_DMA_DISCRIPTOR_OWNERSHIP_ERROR},
                              {vx::kIdmaCauseDataParity, IXO_DMA_DISCRIPTOR_RANGE_ERROR}};
    // The channel is not set up again between cases, so the loop also relies on it accepting a new
    // transfer after an engine error, unlike after a short transfer.
    for (const Case& c : idmaCases) {
        vx::idmaEngineFailNext(0, c.cause);
        EXPECT_EQ(ixoDoDMATransferAndBlock(0, mem.bytes(), mem.bytes() + 0x1000, 0x100), c.status) << c.cause;
    }
    // The same unreachable address gives different statuses: ADDRESS_OUT_OF_RANGE from the IDMA
    // engine and, further down, DISCRIPTOR_RANGE_ERROR from the XOR engine. Callers that handle
    // both engines must expect either.
    EXPECT_EQ(ixoDoDMATransferWithPhysicalAddressesAndBlock(0, mem.physAt(0), kNotMemory, 0x100),
              IXO_DMA_ADDRESS_OUT_OF_RANGE);

    // Parity is another difference: the IDMA engine's data parity error maps to a range error, the
    // XOR engine's parity error to the general IXO_DMA_FAILED.
    const Case xorCases[] = {{vx::kXorCauseAccessProtect, IXO_DMA_ACCESS_PROTECTED},
                             {vx::kXorCauseWriteProtect, IXO_DMA_WRITE_PROTECTED},
                             {vx::kXorCauseOwnership, IXO_DMA_DISCRIPTOR_OWNERSHIP_ERROR},
                             {vx::kXorCauseParity, IXO_DMA_FAILED},
                             {vx::kXorCauseCrossbar, IXO_DMA_FAILED}};
    for (const Case& c : xorCases) {
        vx::xorEngineFailNext(1, c.cause);
        EXPECT_EQ(ixoDoXORTransferAndBlock(1, mem.bytes(), mem.bytes() + 0x1000, 0x100), c.status) << c.cause;
    }
    EXPECT_EQ(ixoDoXORTransferWithPhysicalAddressesAndBlock(1, kNotMemory, mem.physAt(0), 0x100),
              IXO_DMA_DISCRIPTOR_RANGE_ERROR);
}

TEST_F(IxoEngineServices, FillSourceIsUsedInPlaceWhenAlignedToTheBurst)
{
    // The alignment makes pattern itself fit any burst, pattern + 16 fit a 16-byte burst but not
    // 128, and pattern + 8 fit neither. The length leaves 144 bytes after pattern + 16, more than
    // one 128-byte burst.
    alignas(128) UINT8 pattern[160];
    for (int i = 0; i < 160; ++i) {
        pattern[i] = static_cast<UINT8>(0x40 + i);
    }
    UINT32 fill16 = DMA_DST_INC_MODE | DMA_SRC_BLOCK_SIZE_16 | DMA_DST_BLOCK_SIZE_128;
    EXPECT_EQ(ixoDMASetFillSource(1, pattern, fill16), pattern);
    EXPECT_EQ(ixoDMASetFillSource(1, pattern + 16, fill16), pattern + 16);
    // Without a source burst the alignment is 128 bytes.
    EXPECT_EQ(ixoDMASetFillSource(1, pattern, DMA_DST_INC_MODE), pattern);
    EXPECT_NE(ixoDMASetFillSource(1, pattern + 16, DMA_DST_INC_MODE), pattern + 16);
    // The XOR service offers no fill source even for an aligned pattern, so a fill has to go
    // through the IDMA engine.
    EXPECT_EQ(ixoXORSetFillSource(1, pattern, fill16), nullptr);

    // A misaligned pattern is copied into the channel's own aligned buffer.
    void* copy = ixoDMASetFillSource(1, pattern + 8, fill16);
    ASSERT_NE(copy, pattern + 8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(copy) % 128, 0u);
    // One source burst, 16 bytes here, is the part of the pattern that has to be in the copy.
    EXPECT_EQ(memcmp(copy, pattern + 8, 16), 0);

    // Held at the source, the pattern fills the destination.
    DmaMemory dst(0x1000);
    // SetUp left the channel in copy mode, which would walk on past the 16 bytes; the fill mode
    // has to be set before the start.
    ASSERT_EQ(ixoInitDMATransfer(1, fill16, nullptr), IXO_DMA_OK);
    ASSERT_EQ(ixoDoDMATransferAndBlock(1, copy, dst.bytes(), 0x1000), IXO_DMA_OK);
    for (UINT32 i = 0; i < 0x1000; ++i) {
        // The destination repeats the 16 bytes beginning at pattern[8]. For i = 17 the index is 8
        // + 1 = 9, so the byte is 0x49.
        ASSERT_EQ(dst.bytes()[i], pattern[8 + i % 16]) << i;
    }
}

TEST_F(IxoEngineServices, ChannelSetUpWritesTheControlWordAndBurstLimits)
{
    struct IdmaCase {
        UINT32 mode;
        const UINT32* overrides;
        UINT32 control;
    };
    const UINT32 overrides[] = {1, 2, 3, 1};
    // Compares the whole register, so a stray bit fails too. Mode 0 keeps the burst bits of the
    // 128-byte copy and adds 0x8 and 0x20 for the two missing increment flags, giving 0x80000F2C
    // against 0x80000F04. Chain mode differs from the plain copy by clearing 0x200, giving
    // 0x80000D04. In the last case the overrides are shifted into the word as two-bit values,
    // which makes it 0x87220EC0.
    const IdmaCase idma[] = {
        {kCopyMode, nullptr, 0x80000E00 | 0x100 | 0x4},
        {0, nullptr, 0x80000E00 | 0x8 | 0x20 | 0x100 | 0x4},
        {kChainMode, nullptr, (0x80000E00 & ~0x200u) | 0x100 | 0x4},
        {DMA_SRC_INC_MODE | DMA_DST_INC_MODE | DMA_SRC_BLOCK_SIZE_16 | DMA_DST_BLOCK_SIZE_64, nullptr,
         0x80000E00 | 0x40 | 0x7},
        {DMA_SRC_INC_MODE | DMA_DST_INC_MODE | DMA_SRC_BLOCK_SIZE_32 | DMA_DST_BLOCK_SIZE_8, overrides,
         0x80000E00 | 0xC0 | (1u << 21) | (2u << 23) | (3u << 25) | (1u << 17)},
    };
    for (const IdmaCase& c : idma) {
        ASSERT_EQ(ixoInitDMATransfer(0, c.mode, c.overrides), IXO_DMA_OK);
        // Set-up alone writes the register, so it can be read back without starting a transfer.
        EXPECT_EQ(vx::read32(vx::idmaControlLowReg(0)), c.control) << std::hex << c.mode;
    }

    struct XorCase {
        UINT32 mode;
        UINT32 limit;
    };
    // The source block flag decides the limit of both the source and the destination field: 32
    // gives 2, 64 gives 3, 128 gives 4. No flag counts as 128, and with two flags the smaller size
    // wins, so 32 together with 64 gives 2.
    const XorCase xorCases[] = {{DMA_SRC_BLOCK_SIZE_64, 3},
                                {DMA_SRC_BLOCK_SIZE_128, 4},
                                {0, 4},
                                {DMA_SRC_BLOCK_SIZE_32, 2},
                                {DMA_SRC_BLOCK_SIZE_32 | DMA_SRC_BLOCK_SIZE_64, 2}};
    for (const XorCase& c : xorCases) {
        ASSERT_EQ(ixoInitXORTransfer(0, c.mode, nullptr), IXO_DMA_OK);
        UINT32 config = vx::read32(vx::xorConfigReg(0));
        EXPECT_EQ((config >> vx::kXorSrcBurstShift) & vx::kXorBurstMask, c.limit) << std::hex << c.mode;
        EXPECT_EQ((config >> vx::kXorDstBurstShift) & vx::kXorBurstMask, c.limit) << std::hex << c.mode;
    }
    const UINT32 xorOverrides[] = {1, 2, 3};
    ASSERT_EQ(ixoInitXORTransfer(0, kCopyMode, xorOverrides), IXO_DMA_OK);
    UINT32 entries = vx::read32(vx::xorOverrideReg(0));
    // An override is stored as three bits, the value with 0x4 added, so 1, 2 and 3 read back as 5,
    // 6 and 7. The three entries sit at bits 0, 24 and 27.
    EXPECT_EQ(entries & 0x7, 0x4u | 1);
    EXPECT_EQ((entries >> 24) & 0x7, 0x4u | 2);
    EXPECT_EQ((entries >> 27) & 0x7, 0x4u | 3);
}

TEST_F(IxoEngineServices, ChainsRunOnEitherEngine)
{
    DmaMemory mem(0x8000);
    dmatest::fillPattern(mem.bytes() + 0x1000, 0x2000, 3);
    auto* list = mem.at<SglList>(0);
    // List elements hold physical addresses, including the link to the next element, and a link of
    // 0 ends the list. The two destinations adjoin, from 0x4000 to 0x6000, so one comparison
    // covers both blocks.
    list[0] = {0x1000, mem.physAt(0x1000), mem.physAt(0x4000), mem.phys(&list[1])};
    list[1] = {0x1000, mem.physAt(0x2000), mem.physAt(0x5000), 0};
    // SetUp configured the channel without chain mode, so it has to be set up again before it is
    // given a list.
    ASSERT_EQ(ixoInitDMATransfer(2, kChainMode, nullptr), IXO_DMA_OK);
    EXPECT_EQ(ixoDoSGLDMATransferAndBlock(2, list), IXO_DMA_OK);
    EXPECT_EQ(memcmp(mem.bytes() + 0x1000, mem.bytes() + 0x4000, 0x2000), 0);

    auto* chain = mem.at<MV_XOR_DESC>(0x100);
    chain[0] = MV_XOR_DESC{};
    chain[0].status = 0x80000000;
    chain[0].descCommand = 0x3;
    chain[0].byteCnt = 0x1000;
    chain[0].phyDestAdd = mem.physAt(0x6000);
    chain[0].srcAdd0 = mem.physAt(0x1000);
    chain[0].srcAdd1 = mem.physAt(0x2000);
    ASSERT_EQ(ixoDoXORTransferWithSGLAsync(3, chain), IXO_DMA_OK);
    // The asynchronous start returns before the data is known to be there; the destination may be
    // compared once this wait has answered.
    EXPECT_EQ(ixoXORWaitForCompletion(3), IXO_DMA_OK);
    // Started as a copy, the chain copies its first source.
    EXPECT_EQ(memcmp(mem.bytes() + 0x1000, mem.bytes() + 0x6000, 0x1000), 0);

    // The same descriptor is run a second time, so its status word is first put back to the value
    // it had at the first start.
    chain[0].status = 0x80000000;
    EXPECT_EQ(ixoDoSGLXORTransferAndBlock(3, MV_XOR, chain), IXO_DMA_OK);
    for (UINT32 i = 0; i < 0x1000; ++i) {
        // Started with MV_XOR, the unchanged descriptor now combines both sources. The result
        // overwrites the copy from the first run at 0x6000.
        ASSERT_EQ(mem.bytes()[0x6000 + i], mem.bytes()[0x1000 + i] ^ mem.bytes()[0x2000 + i]) << i;
    }
}

// A transfer whose end was merely polled must not satisfy the wait of the next one. If its
// completion were still pending, the blocking call would return at once, before its own data had
// moved.
TEST_F(IxoEngineServices, BlockingTransferWaitsForItsOwnEndAfterOneNobodyWaitedFor)
{
    DmaMemory mem(0x3000);
    // Wraps the calls of one engine, all on channel 1, so that the same sequence runs for IDMA and
    // XOR.
    struct Engine {
        const char* name;
        std::function<IxoDMAStatus(UINT32, UINT32, UINT32)> start;
        std::function<IxoDMAStatus(UINT32, UINT32, UINT32)> startAndWait;
        std::function<IxoDMAStatus()> check;
        std::function<void(bool)> hold;
    };
    const Engine engines[] = {
        {"IDMA", [](UINT32 s, UINT32 d, UINT32 n) { return ixoDoDMATransferWithPhysicalAddresses(1, s, d, n); },
         [](UINT32 s, UINT32 d, UINT32 n) { return ixoDoDMATransferWithPhysicalAddressesAndBlock(1, s, d, n); },
         [] { return ixoDMACheckTransferComplete(1); }, [](bool held) { vx::idmaEngineHold(1, held); }},
        {"XOR", [](UINT32 s, UINT32 d, UINT32 n) { return ixoDoXORTransferWithPhysicalAddresses(1, s, d, n); },
         [](UINT32 s, UINT32 d, UINT32 n) { return ixoDoXORTransferWithPhysicalAddressesAndBlock(1, s, d, n); },
         [] { return ixoXORCheckTransferComplete(1); }, [](bool held) { vx::xorEngineHold(1, held); }},
    };
    for (const Engine& e : engines) {
        SCOPED_TRACE(e.name);
        // Clears what the previous engine copied to 0x2000; otherwise the XOR round could pass on
        // the data of the IDMA round.
        memset(mem.bytes(), 0, 0x3000);
        dmatest::fillPattern(mem.bytes(), 0x1000, 4);
        ASSERT_EQ(e.start(mem.physAt(0), mem.physAt(0x1000), 0x100), IXO_DMA_OK);
        ASSERT_TRUE(boardtest::eventually([&] { return e.check() == IXO_DMA_OK; }));

        // Held before the thread starts, so the blocking transfer cannot finish on its own and an
        // early return can be told apart from a real end.
        e.hold(true);
        std::atomic<bool> returned{false};
        std::thread waiter([&] {
            EXPECT_EQ(e.startAndWait(mem.physAt(0), mem.physAt(0x2000), 0x1000), IXO_DMA_OK);
            returned = true;
        });
        vx::taskDelay(3);
        // This is an EXPECT and not an ASSERT because leaving the function here would destroy a
        // thread that is still joinable, which ends the program.
        EXPECT_FALSE(returned) << "returned while the engine was still held";
        // The release has to come before the join: the waiter returns when its transfer ends, and
        // the transfer cannot end while the channel is held.
        e.hold(false);
        waiter.join();
        EXPECT_EQ(memcmp(mem.bytes(), mem.bytes() + 0x2000, 0x1000), 0);
    }
}

} // namespace
