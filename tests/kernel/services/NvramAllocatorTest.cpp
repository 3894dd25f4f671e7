/*
 * Checks a block allocator that keeps its free runs in a list inside the partition, at two levels.
 * The NvramPartition tests lay a partition out in their own memory, call the list functions on it
 * and then look at block headers, free runs and counters. The KernelAllocator tests that need a
 * partition publish one first, which makes SharedPartitionInfo point to it; the kernel calls they
 * make afterwards take no partition argument. The tests of waiting run the call beside other tasks
 * that free space or force a wake-up, and measure time in ticks.
 */
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "abi/nvramPartition.h"
#include "abi/sharedMemoryIds.h"
#include "kernel/board/bspGpio.h"
#include "kernel/services/j1BufferPools.h"
#include "kernel/services/journalMemory.h"
#include "kernel/services/nvramAllocator.h"
#include "kernel/services/sharedMemoryRegions.h"
#include "platform/vx/nvram.h"
#include "platform/vx/sdLib.h"
#include "platform/vx/tickLib.h"
#include "tests/kernel/services/KernelServicesTestSupport.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using kstest::StoppableTask;

// A partition of `blocks` data blocks in the test's memory.
class Partition {
public:
    explicit Partition(UINT32 blocks)
        : mSize(kNvramPartitionHeaderSize + blocks * kNvramBlockSize),
          mMemory(static_cast<UINT8*>(aligned_alloc(kNvramBlockSize, mSize)))
    {
        memset(mMemory.get(), 0, mSize);
        // Has to be stored before the setup, which is given only the info pointer and no size.
        info()->SharedPartitionSize = mSize;
        nvramPartitionSetup(info());
    }

    _SharedPartitionInfoStruct* info() { return reinterpret_cast<_SharedPartitionInfoStruct*>(mMemory.get()); }
    UINT32 size() const { return mSize; }
    // Only computes an address and checks no range; one test uses block(60) of a 50-block
    // partition on purpose to get a pointer outside the data area.
    _SharedPartitionHeader* block(UINT32 i)
    {
        return reinterpret_cast<_SharedPartitionHeader*>(mMemory.get() + kNvramPartitionHeaderSize +
                                                         i * kNvramBlockSize);
    }
    // An allocation taking exactly `blocks` blocks, header included.
    void* take(UINT32 blocks) { return nvramPartitionAllocate(info(), bytesFor(blocks)); }
    // One block goes to the header, so three blocks carry 1024 bytes. One block gives a request
    // for 0 bytes, and `blocks` must not be 0, as the subtraction would wrap.
    static UINT32 bytesFor(UINT32 blocks) { return (blocks - 1) * kNvramBlockSize; }
    NvramFreeSummary summary() { return nvramPartitionFreeSummary(info()); }

private:
    // The memory comes from aligned_alloc and must go back through free, not delete.
    struct Free {
        void operator()(UINT8* p) const { free(p); }
    };
    // Stays declared before mMemory, whose initialiser reads it: members are initialised in the
    // order of their declaration.
    UINT32 mSize;
    std::unique_ptr<UINT8, Free> mMemory;
};

TEST(NvramPartition, AnAllocationTakesItsBlocksAndAHeaderFromTheEndOfTheFirstRunThatFits)
{
    struct Case {
        UINT32 bytes;
        UINT32 blocks;
    };
    // Blocks are 512 bytes and the header takes a whole one: 513 bytes need two for data and one
    // more, 0x10000 bytes need 128 and one more.
    for (const Case& c : {Case{1, 2}, Case{512, 2}, Case{513, 3}, Case{0x10000, 129}}) {
        Partition p(200);
        auto* data = static_cast<UINT8*>(nvramPartitionAllocate(p.info(), c.bytes));
        ASSERT_NE(data, nullptr) << c.bytes;
        EXPECT_EQ(p.info()->SharedPartitionBlocksUsed, c.blocks) << c.bytes;
        auto* header = reinterpret_cast<_SharedPartitionHeader*>(data - kNvramBlockSize);
        // With three blocks the header sits at block 197 and the data starts at 198. Cutting from
        // the end lets the free run keep its own header at block 0, with only its length lowered
        // to 197.
        EXPECT_EQ(header, p.block(200 - c.blocks));
        EXPECT_EQ(header->alloc_size, c.bytes);
        EXPECT_EQ(header->num_blocks_in_list, c.blocks);
        EXPECT_EQ(header->allocated, 1u);
        EXPECT_EQ(p.block(0)->num_blocks_in_list, 200 - c.blocks);
    }
    Partition small(2);
    EXPECT_NE(small.take(2), nullptr) << "a run of exactly the size leaves the list";
    EXPECT_EQ(small.info()->SharedPartitionFreeList, nullptr);
    EXPECT_EQ(small.take(1), nullptr);
}

TEST(NvramPartition, FreedNeighboursMergeIntoOneRunInEitherOrder)
{
    // The takes come from the top: upper is 90 to 99, middle 85 to 89, lower 65 to 84, and 0 to 64
    // stays free.
    for (bool lowerFirst : {true, false}) {
        Partition p(100);
        void* upper = p.take(10);
        void* middle = p.take(5);
        void* lower = p.take(20);
        ASSERT_NE(lower, nullptr);
        EXPECT_EQ(p.info()->SharedPartitionBlocksUsed, 35u);
        ASSERT_TRUE(
            nvramPartitionFree(p.info(), lowerFirst ? lower : upper, Partition::bytesFor(lowerFirst ? 20 : 10)));
        ASSERT_TRUE(
            nvramPartitionFree(p.info(), lowerFirst ? upper : lower, Partition::bytesFor(lowerFirst ? 10 : 20)));
        // Lower joins the free run beneath it at once, giving 0 to 84 without the middle, while
        // upper stands alone. That makes two runs in either order, and freeing the middle has to
        // join on both sides.
        EXPECT_EQ(p.summary().runs, 2u);
        ASSERT_TRUE(nvramPartitionFree(p.info(), middle, Partition::bytesFor(5)));
        NvramFreeSummary s = p.summary();
        EXPECT_EQ(s.runs, 1u) << lowerFirst;
        EXPECT_EQ(s.totalBytes, 100 * kNvramBlockSize);
        EXPECT_EQ(p.info()->SharedPartitionBlocksUsed, 0u);
    }
}

TEST(NvramPartition, AFreeThatDoesNotMatchItsHeaderChangesNothing)
{
    Partition p(50);
    void* data = p.take(4);
    UINT32 used = p.info()->SharedPartitionBlocksUsed;
    // One byte more than was asked for is refused although the header's other values fit, so a
    // caller has to keep the exact size.
    EXPECT_FALSE(nvramPartitionFree(p.info(), data, Partition::bytesFor(4) + 1));
    EXPECT_FALSE(nvramPartitionFree(p.info(), p.block(60), 512)) << "outside the data area";
    EXPECT_TRUE(nvramPartitionFree(p.info(), data, Partition::bytesFor(4)));
    EXPECT_FALSE(nvramPartitionFree(p.info(), data, Partition::bytesFor(4))) << "freed twice";
    EXPECT_EQ(p.summary().runs, 1u);
    EXPECT_EQ(p.info()->SharedPartitionBlocksUsed, used - 4);
}

TEST(NvramPartition, RoomCountsOneBufferPerRunLargerThanItAndTwoPerRunLargerThanTwice)
{
    struct Case {
        UINT32 runBlocks;
        UINT32 count;
        bool room;
    };
    // A 64 KiB buffer takes 129 blocks with its header. A run of exactly 129 counts for none and
    // one of exactly 258 for a single buffer, which is stricter than the allocation itself, where
    // an exact fit succeeds.
    const Case cases[] = {{258, 2, false}, {259, 2, true}, {129, 1, false}, {130, 1, true}, {259, 3, false}};
    for (const Case& c : cases) {
        Partition p(c.runBlocks);
        EXPECT_EQ(nvramPartitionCanAllocate(p.info(), c.count, 0x10000), c.room) << c.runBlocks << " x" << c.count;
    }
}

TEST(NvramPartition, TheLargestRunsAreListedLargestFirst)
{
    Partition p(60);
    void* a = p.take(10);
    // The three-block pieces stay allocated to keep the freed runs apart. The free runs are then
    // 24, 20 and 10 blocks, each listed without its header block: 23, 19 and 9.
    p.take(3);
    void* c = p.take(20);
    p.take(3);
    nvramPartitionFree(p.info(), a, Partition::bytesFor(10));
    nvramPartitionFree(p.info(), c, Partition::bytesFor(20));
    // Filled with ones, so that the 0 in the last entry shows that entries without a run are
    // cleared.
    UINT32 sizes[4] = {1, 1, 1, 1};
    nvramPartitionLargestN(p.info(), sizes, 4);
    EXPECT_EQ(sizes[0], 23 * kNvramBlockSize);
    EXPECT_EQ(sizes[1], 19 * kNvramBlockSize);
    EXPECT_EQ(sizes[2], 9 * kNvramBlockSize);
    EXPECT_EQ(sizes[3], 0u);
}

// The kernel reads the list while the process may be changing it: a list
// that loops, runs backwards or leaves the data area ends the walk.
TEST(NvramPartition, WalksOfAListBeingChangedStayBounded)
{
    struct Case {
        const char* what;
        void (*corrupt)(Partition&);
    };
    // Each case damages block 30, the second and last free run. The misaligned link stays within
    // the data area but points 4 bytes past the start of a block.
    const Case cases[] = {
        {"loop", [](Partition& p) { p.block(30)->next = p.block(30); }},
        {"backwards", [](Partition& p) { p.block(30)->next = p.block(0); }},
        {"outside", [](Partition& p) { p.block(30)->next = p.block(0) - 50; }},
        {"misaligned",
         [](Partition& p) {
             p.block(30)->next = reinterpret_cast<_SharedPartitionHeader*>(reinterpret_cast<UINT8*>(p.block(35)) + 4);
         }},
        {"too long", [](Partition& p) { p.block(30)->num_blocks_in_list = 1000; }},
    };
    for (const Case& c : cases) {
        Partition p(40);
        // Leaves blocks 0 to 19 and 30 to 39 free with 20 to 29 taken between them, so the list
        // goes from block 0 to block 30.
        void* a = p.take(10);
        p.take(10);
        nvramPartitionFree(p.info(), a, Partition::bytesFor(10));
        ASSERT_EQ(p.summary().runs, 2u);
        ASSERT_EQ(p.block(0)->next, p.block(30));
        c.corrupt(p);
        EXPECT_FALSE(p.summary().complete) << c.what;
        // A thousand buffers are more than two runs can count for, so the walk has to reach the
        // damaged link, and still return.
        EXPECT_FALSE(nvramPartitionCanAllocate(p.info(), 1000, 512)) << c.what;
        UINT32 sizes[8];
        nvramPartitionLargestN(p.info(), sizes, 8);
        EXPECT_EQ(sizes[2], 0u) << c.what << ": no run is counted twice";
    }
}

// The kernel's view: the process publishes its partition in "/allocator"
// and the kernel picks it up when the process is ready.
class KernelAllocator : public ::testing::Test {
protected:
    void SetUp() override
    {
        kstest::bootKernelChannel();
        // Zeroes the wait counters, so that a test can expect an exact count.
        WriteJournalClearWaitTimes();
    }
    void TearDown() override
    {
        vx::clockScaleSet(1);
        forceWakeup = 0;
    }

    void publish(Partition& p)
    {
        ASSERT_EQ(SetWPartitionStart(p.info(), p.size(), nullptr), 0);
        SetupBuffer();
        // Cleared first, so that a pointer left by an earlier test cannot pass for this pick-up.
        SharedPartitionInfo = nullptr;
        testconsole::consoleOf([&] { enableNVRAMAllocator(); });
        ASSERT_EQ(SharedPartitionInfo, p.info());
    }

    static UINT32 ticksOf(const std::function<void()>& call)
    {
        UINT32 start = vx::tickGet();
        call();
        // Unsigned subtraction gives the right distance even when the tick counter wraps during
        // the call.
        return vx::tickGet() - start;
    }
};

TEST_F(KernelAllocator, TheKernelReadsThePartitionThatTheProcessPublished)
{
    Partition p(500);
    publish(p);
    void* words = nullptr;
    ASSERT_NE(vx::sdOpen("/allocator", 0, 0, 0, 0, vx::SD_ATTR_RW, &words), nullptr);
    EXPECT_EQ(static_cast<UINT32*>(words)[0], UINT32(uintptr_t(p.info())));
    EXPECT_EQ(static_cast<UINT32*>(words)[1], p.size());
    EXPECT_EQ(static_cast<UINT32*>(words)[2], 0u);

    p.take(100);
    // The total counts all 400 free blocks, the largest buffer leaves one of them to the header.
    EXPECT_EQ(TotalBuffers(), 400 * kNvramBlockSize);
    EXPECT_EQ(LargestBuffer(), 399 * kNvramBlockSize);
    EXPECT_TRUE(canAllocate(2, 0x10000));
    EXPECT_FALSE(canAllocate(3, 0x10000)) << "one run counts at most twice";
    EXPECT_FALSE(WriteJournalIsAlmostFull());
    // Walks up to the threshold: 387 free blocks are three transfers of 129 and not yet almost
    // full, 386 are.
    p.take(13);
    EXPECT_FALSE(WriteJournalIsAlmostFull()) << "387 blocks are left";
    p.take(1);
    EXPECT_TRUE(WriteJournalIsAlmostFull());
    EXPECT_TRUE(IsPointerInWriteJournal(p.block(5)));
    EXPECT_FALSE(IsPointerInWriteJournal(p.info()));

    std::string text = testconsole::consoleOf([&] { WriteJournalPrintInfo(); });
    EXPECT_NE(text.find("Write Journal: Current Number of Free Buffers in J1 = 1:\n"), std::string::npos) << text;
    // 386 blocks of 512 bytes.
    EXPECT_NE(text.find("Write Journal: Current Sum of all Buffers in Bytes available in J1 = 197632\n"),
              std::string::npos);
}

TEST_F(KernelAllocator, AFreeWithTheWrongSizeIsReportedAndIgnored)
{
    Partition p(50);
    publish(p);
    void* data = AllocateBuffer(1000);
    ASSERT_NE(data, nullptr);
    std::string text = testconsole::consoleOf([&] { FreeBuffer(data, 999); });
    EXPECT_NE(text.find("WriteBuffer::FreeBuffer() - Error Freeing buffer\n----\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Bytes: 0x3E7, HeaderPtr: 0x"), std::string::npos) << text;
    EXPECT_EQ(p.summary().runs, 1u);
    // The 1000 bytes hold three of the 50 blocks, and still do after the refused free.
    EXPECT_EQ(TotalBuffers(), 47 * kNvramBlockSize);
    FreeBuffer(data, 1000);
    EXPECT_EQ(TotalBuffers(), 50 * kNvramBlockSize);
}

TEST_F(KernelAllocator, WithoutRoomTheWaitForSpaceGoesAheadAfterNineSeconds)
{
    Partition p(100); // no run beyond the 129 blocks of a 64 KiB transfer
    publish(p);
    vx::clockScaleSet(40);
    int result = -1;
    UINT32 ticks = ticksOf([&] { result = WriteJournalWaitForSpace(); });
    // 1 tells the writer to go ahead, although no space was found; only the tick count and the
    // wait counter tell this from success.
    EXPECT_EQ(result, 1);
    EXPECT_GE(ticks, UINT32(9 * vx::sysClkRateGet()));
    EXPECT_EQ(numWaitTimes[0], 1u);
}

TEST_F(KernelAllocator, SpaceFreedDuringTheWaitEndsItEarly)
{
    Partition p(300);
    publish(p);
    UINT32 bytes = Partition::bytesFor(200);
    void* big = p.take(200);
    // The 100 blocks left are too few for 129; once the 200 come back, the merged run of 300 is
    // enough.
    ASSERT_FALSE(canAllocate(1, 0x10000));
    vx::clockScaleSet(40);
    StoppableTask process([&] {
        // Delays the free, so that the wait can begin before space appears.
        vx::taskDelay(60);
        WriteJournalFreeBufferAndSignalSpace(big, bytes);
    });
    int result = -1;
    UINT32 ticks = ticksOf([&] { result = WriteJournalWaitForSpace(); });
    EXPECT_EQ(result, 1);
    EXPECT_LT(ticks, UINT32(9 * vx::sysClkRateGet()));
    // The task uses this test's locals by reference, so it has to end before they do.
    EXPECT_TRUE(process.waitFinished());
}

TEST_F(KernelAllocator, AForcedWakeUpEndsBothWaits)
{
    Partition p(100);
    publish(p);
    std::atomic<int> waitResult{-1};
    StoppableTask writer([&] { waitResult = WriteJournalWaitForSpace(); });
    std::atomic<bool> allocatedNothing{false};
    StoppableTask allocator([&] { allocatedNothing = AllocateBuffer(0x20000) == nullptr; });
    // A counted failure shows that the allocator has found no room: 0x20000 bytes need 257 blocks
    // of the 100.
    ASSERT_TRUE(kstest::eventually([&] { return p.info()->allocFailedCount >= 1; }));
    // Nothing shows when the writer has begun to wait, and a single wake-up could come too early,
    // so it is repeated until both tasks end.
    ASSERT_TRUE(kstest::eventually([&] {
        WriteJournalForceWakeupFromSpaceWait();
        return writer.finished() && allocator.finished();
    }));
    EXPECT_EQ(waitResult, 0);
    EXPECT_TRUE(allocatedNothing);
}

TEST_F(KernelAllocator, J2IsWipedWhenItsContentsCannotBeTrusted)
{
    bspPsramBattery(0);
    auto* j2 = reinterpret_cast<UINT32*>(uintptr_t(smGetVirtAddr(SM_ID_J2)));
    UINT32 words = smGetSize(SM_ID_J2) / 4;
    // A value that the wipe must replace; the first, middle and last words then stand for the
    // whole region.
    j2[0] = 0x12345678;
    std::string text = testconsole::consoleOf([&] { EXPECT_EQ(j2Init(), 1); });
    EXPECT_NE(text.find("j2Init: Wiping J2 [virt 0x"), std::string::npos) << text;
    EXPECT_NE(text.find("j2Init: J2 Wipe succeeded"), std::string::npos);
    for (UINT32 at : {0u, words / 2, words - 1}) {
        EXPECT_EQ(j2[at], 0x55555555u) << at;
    }
    EXPECT_EQ(journalValid(0), kJournalValidJ1 | kJournalValidJ2);
    EXPECT_NE(text.find("journalValid: J1 & J2 are now protectable"), std::string::npos);
    EXPECT_TRUE(vx::nvramBatteryGet());
}

} // namespace
