/*
 * Exercises the DMA requests of the register device, mostly through its function table, and the
 * channel allocator beneath them. A request travels as a record that carries its arguments in and
 * its status or value out. Ownership of the four channels is kept in the shared mask
 * allocatedChannels, one bit per channel, which the tests read to see that block operations return
 * what they took. The fixture clears that mask and resets the engine before each test.
 */
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "kernel/board/ixoRegisterDevice.h"
#include "kernel/services/ixoRegisterDma.h"
#include "platform/board/idmaEngine.h"
#include "tests/support/DmaTestSupport.h"

namespace {

using namespace zelko::abi;
using dmatest::DmaMemory;

// The source increment flag is left out, so the engine keeps reading the same 16 bytes while the
// destination advances.
constexpr UINT32 kFill16 = DMA_DST_INC_MODE | DMA_SRC_BLOCK_SIZE_16 | DMA_DST_BLOCK_SIZE_128;
// An address no caller may use.
constexpr UINT32 kBadAddress = 0x10;

// Records carry 32-bit addresses. The cast drops any higher bits, so memory used in a request has
// to lie below 4 GiB.
UINT32 addressOf(const void* p) { return static_cast<UINT32>(reinterpret_cast<uintptr_t>(p)); }

class IxoRegisterDma : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Runs once, ahead of all calls to run(), which reaches the DMA requests through the
        // register device.
        ixoRegisterDriverEarlyInit();
        ixoDMAFunctionsAttach();
    }
    void SetUp() override
    {
        vx::idmaEngineReset();
        allocatedChannels = 0;
    }
    void TearDown() override { vx::idmaEngineReset(); }

    // Runs the request through the register device's table, as its
    // command does.
    static IxoDMATransferRecord run(IxoDMATransferRecord record)
    {
        // A filler that differs from the expected statuses, so a request that never writes its
        // result cannot pass as a success. The call's own OK says that the request was dispatched;
        // its outcome is in returnValue. The record is passed by value, and callers read results
        // from the returned copy.
        record.returnValue = 0xEEEEEEEE;
        EXPECT_EQ(ixoRegisterCallFunction(kIxoDMAFunctions, &record), OK);
        return record;
    }
};

TEST_F(IxoRegisterDma, BlockCopyAndFillMoveDataOnAChannelTheyGiveBack)
{
    DmaMemory mem(0x3000);
    dmatest::fillPattern(mem.bytes(), 0x1000, 5);
    auto copied =
        run({DMA_TRANSFER_BLOCK_COPY, 0, addressOf(mem.at<UINT8>(0)), addressOf(mem.at<UINT8>(0x1000)), 0x1000, 0, 0});
    EXPECT_EQ(copied.returnValue, IXO_DMA_OK);
    EXPECT_EQ(memcmp(mem.bytes(), mem.bytes() + 0x1000, 0x1000), 0);
    // The request named no grabbed channel: the copy takes one for itself and must have released
    // it by the time it answers.
    EXPECT_EQ(allocatedChannels.load(), 0u);

    auto filled = run({DMA_TRANSFER_BLOCK_FILL, 0, addressOf(mem.at<UINT8>(0)), addressOf(mem.at<UINT8>(0x2000)),
                       0x1000, kFill16, 0});
    EXPECT_EQ(filled.returnValue, IXO_DMA_OK);
    for (UINT32 i = 0; i < 0x1000; ++i) {
        // The first 16 bytes of the memory repeat across the destination, so offset 0x13 holds the
        // byte from offset 3.
        ASSERT_EQ(mem.bytes()[0x2000 + i], mem.bytes()[i % 16]) << i;
    }
    EXPECT_EQ(allocatedChannels.load(), 0u);
}

TEST_F(IxoRegisterDma, StartedTransferOnAGrabbedChannelCompletes)
{
    DmaMemory mem(0x2000);
    dmatest::fillPattern(mem.bytes(), 0x1000, 9);
    // The channel is passed in as 99, so a number below 4 afterwards must have been written by the
    // request.
    auto grabbed = run({DMA_TRANSFER_GRAB_ANY_CHANNEL, 99, 0, 0, 0, 0, 0});
    ASSERT_EQ(grabbed.returnValue, IXO_DMA_OK);
    UINT32 ch = grabbed.channel;
    ASSERT_LT(ch, 4u);
    constexpr UINT32 kCopy = DMA_SRC_INC_MODE | DMA_DST_INC_MODE | DMA_SRC_BLOCK_SIZE_128 | DMA_DST_BLOCK_SIZE_128;
    // Unlike the block operations, a transfer on a grabbed channel needs its mode set by the
    // caller, and the caller has to give the channel back.
    EXPECT_EQ(run({DMA_TRANSFER_INIT, ch, 0, 0, 0, kCopy, 0}).returnValue, IXO_DMA_OK);
    EXPECT_EQ(run({DMA_TRANSFER_START_TRANSFER_AND_WAIT, ch, addressOf(mem.at<UINT8>(0)),
                   addressOf(mem.at<UINT8>(0x1000)), 0x1000, 0, 0})
                  .returnValue,
              IXO_DMA_OK);
    EXPECT_EQ(memcmp(mem.bytes(), mem.bytes() + 0x1000, 0x1000), 0);
    EXPECT_EQ(run({DMA_TRANSFER_CHECK_IF_CHANNEL_ACTIVE, ch, 0, 0, 0, 0, 0}).returnValue, IXO_DMA_OK);
    EXPECT_EQ(run({DMA_TRANSFER_GIVE_CHANNEL, ch, 0, 0, 0, 0, 0}).returnValue, IXO_DMA_OK);
    EXPECT_EQ(allocatedChannels.load(), 0u);
    // For these two queries returnValue is the answer itself, not a status. A request number that
    // is not served, such as 14, gives IXO_DMA_FAILED.
    EXPECT_EQ(run({DMA_TRANSFER_GET_NUMBER_OF_CHANNELS, 0, 0, 0, 0, 0, 0}).returnValue, 4u);
    EXPECT_EQ(run({DMA_TRANSFER_GET_MAX_TRANSFER_SIZE, 0, 0, 0, 0, 0, 0}).returnValue, kIxoMaxTransferSize);
    EXPECT_EQ(run({14, 0, 0, 0, 0, 0, 0}).returnValue, IXO_DMA_FAILED);
}

TEST_F(IxoRegisterDma, AddressTheCallerCannotReachAnswersOutOfRangeAndMovesNothing)
{
    DmaMemory mem(0x2000);
    memset(mem.bytes(), 0x5A, 0x2000);
    // The channel is made ready first, so the refusals below come from the addresses and not from
    // a channel without set-up.
    ASSERT_EQ(ixoInitDMATransfer(1, DMA_SRC_INC_MODE | DMA_DST_INC_MODE, nullptr), IXO_DMA_OK);
    const UINT32 good = addressOf(mem.bytes());
    const UINT32 out = addressOf(mem.bytes() + 0x1000);
    // A list (of bus addresses) whose second element names a destination
    // nobody may write.
    auto* list = mem.at<SglList>(0x1F00);
    list[0] = {0x10, mem.physAt(0), mem.physAt(0x1000), mem.phys(&list[1])};
    // The first element is in order, so a check that stopped at the head of the list would let
    // this one through.
    list[1] = {0x10, mem.physAt(0), kBadAddress, 0};

    // Bad addresses appear as source, as destination, as the list itself, inside the list and as
    // the argument of the special init. In the overlong copy the destination starts at offset
    // 0x1F00 and would end at 0x2100, 0x100 past the memory.
    const IxoDMATransferRecord cases[] = {
        {DMA_TRANSFER_START_TRANSFER_AND_WAIT, 1, kBadAddress, out, 0x100, 0, 0},
        {DMA_TRANSFER_START_TRANSFER, 1, good, kBadAddress, 0x100, 0, 0},
        {DMA_TRANSFER_BLOCK_COPY, 0, kBadAddress, out, 0x100, 0, 0},
        {DMA_TRANSFER_BLOCK_COPY, 0, good, out + 0xF00, 0x200, 0, 0}, // runs past the end of the memory
        {DMA_TRANSFER_BLOCK_FILL, 0, kBadAddress, out, 0x100, kFill16, 0},
        {DMA_TRANSFER_BLOCK_FILL, 0, good, kBadAddress, 0x100, kFill16, 0},
        {DMA_TRANSFER_START_SGL_TRANSFER_AND_WAIT, 1, kBadAddress, 0, 0, 0, 0},
        {DMA_TRANSFER_START_SGL_TRANSFER, 1, addressOf(list), 0, 0, 0, 0},
        {DMA_TRANSFER_INIT_SPECIAL, 1, kBadAddress, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c).returnValue, IXO_DMA_ADDRESS_OUT_OF_RANGE) << "request " << c.request;
    }
    // The scan stops at 0x1F00 because the list is stored from there on.
    for (UINT32 i = 0x1000; i < 0x1F00; ++i) {
        ASSERT_EQ(mem.bytes()[i], 0x5A) << i;
    }
    EXPECT_EQ(allocatedChannels.load(), 0u);
}

TEST_F(IxoRegisterDma, ChannelsAreGrabbedOnceAndGivenBack)
{
    EXPECT_EQ(ixoDMAGrabChannel(4), IXO_DMA_BAD_CHANNEL_NUMBER);
    EXPECT_EQ(ixoDMAGiveChannel(4), IXO_DMA_BAD_CHANNEL_NUMBER);
    EXPECT_EQ(ixoDMAGrabChannel(2), IXO_DMA_OK);
    // A channel already taken gives the same status as a number that does not exist, so a caller
    // cannot tell the two apart.
    EXPECT_EQ(ixoDMAGrabChannel(2), IXO_DMA_BAD_CHANNEL_NUMBER);
    UINT32 ch = 99;
    // With channel 2 taken, the search hands out the lowest free number each time and skips over
    // 2.
    for (UINT32 expected : {0u, 1u, 3u}) {
        ASSERT_EQ(ixoDMAGrabAnyChannel(&ch), IXO_DMA_OK);
        EXPECT_EQ(ch, expected);
    }
    EXPECT_EQ(ixoDMAGrabAnyChannel(&ch), IXO_DMA_BAD_CHANNEL_NUMBER);
    DmaMemory mem(0x100);
    EXPECT_EQ(ixoDMABlockCopy(mem.bytes(), mem.bytes() + 0x80, 0x80), IXO_DMA_CHANNEL_NOT_AVAILABLE);
    EXPECT_EQ(ixoDMAGiveChannel(1), IXO_DMA_OK);
    // All four channels make the mask 0xF; giving back channel 1 clears bit 1 and leaves 0xD. The
    // free channel also means that the next copy is refused for its size and not for want of a
    // channel.
    EXPECT_EQ(allocatedChannels.load(), 0xDu);
    EXPECT_EQ(ixoDMABlockCopy(mem.bytes(), mem.bytes() + 0x80, kIxoMaxTransferSize + 1),
              IXO_DMA_BLOCK_SIZE_OUT_OF_RANGE);
}

TEST_F(IxoRegisterDma, FillWithoutAPatternSourceFailsAndGivesItsChannelBack)
{
    DmaMemory mem(0x100);
    // The failure happens inside an operation that takes its own channel, so the error path has to
    // release it; otherwise four such calls would use up all channels.
    EXPECT_EQ(ixoDMABlockFill(nullptr, kFill16, mem.bytes(), 0x100), IXO_DMA_INVALID_FILL_SOURCE_BUFFER);
    EXPECT_EQ(allocatedChannels.load(), 0u);
}

// Tasks on several cores grab and give channels at once: a channel is
// never held by two of them.
TEST_F(IxoRegisterDma, NoChannelIsGrabbedTwiceUnderContention)
{
    // Eight threads compete for four channels, so failed grabs are expected; such a round is
    // skipped and not repeated.
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::atomic<int> holders[4] = {};
    std::atomic<int> doubleGrabs{0};
    std::atomic<int> grabs{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                UINT32 ch = 0;
                if (ixoDMAGrabAnyChannel(&ch) != IXO_DMA_OK) {
                    continue;
                }
                grabs.fetch_add(1);
                // fetch_add returns the earlier count, so anything but 0 means another thread
                // holds the same channel at that moment.
                if (holders[ch].fetch_add(1) != 0) {
                    doubleGrabs.fetch_add(1);
                }
                // The count must drop before the channel is given back. In the other order the
                // next owner could grab it, still see 1 and report a double grab that never
                // happened.
                holders[ch].fetch_sub(1);
                ASSERT_EQ(ixoDMAGiveChannel(ch), IXO_DMA_OK);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(doubleGrabs.load(), 0);
    // Guards against an empty pass: if no grab ever succeeded, there could be no double grab
    // either.
    EXPECT_GT(grabs.load(), 0);
    EXPECT_EQ(allocatedChannels.load(), 0u);
}

TEST_F(IxoRegisterDma, StatusNamesEndWithTheUnknownName)
{
    EXPECT_STREQ(getIxoDmaStatusAsString(IXO_DMA_OK), "IXO_DMA_OK");
    EXPECT_STREQ(getIxoDmaStatusAsString(IXO_DMA_ADDRESS_OUT_OF_RANGE), "IXO_DMA_ADDRESS_OUT_OF_RANGE");
    EXPECT_STREQ(getIxoDmaStatusAsString(IXO_DMA_DISCRIPTOR_OWNERSHIP_ERROR), "IXO_DMA_DISCRIPTOR_OWNERSHIP_ERROR");
    // A value without a name gets a fixed text, not a null pointer, so the result can be printed
    // without a check.
    EXPECT_STREQ(getIxoDmaStatusAsString(19), "Unknown IXO_DMA_");
}

} // namespace
