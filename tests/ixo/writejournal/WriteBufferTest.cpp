// The process's side of the J1 data region over the kernel's own pools:
// which descriptors a release marks, that the kernel takes the buffers
// back, the releases refused, the pack load's records and the fast path's
// objects shared with the kernel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "abi/systemCallArgs.h"
#include "ixo/transport/USBTransport.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "kernel/services/customSystemCallRoutines.h"
#include "kernel/services/kernelRtpInterface.h"
#include "kernel/services/nvramAllocator.h"
#include "platform/vx/sdLib.h"
#include "tests/ixo/writejournal/J1DataRegion.h"
#include "tests/support/DeathOutput.h"

namespace {

using namespace j1region;

constexpr UINT32 kJ1Size = 0x20000000; // "/SHJ1" as the kernel makes it

// The kernel's "/allocator" record, made by the kernel's side below the test.
NvramAllocatorRegion* allocatorRecord()
{
    void* base = nullptr;
    // A failed open gives null, so a caller has to check the result before it writes through it.
    return vx::sdOpen("/allocator", 0, 0, 0, 0, vx::SD_ATTR_RW, &base) != nullptr
               ? static_cast<NvramAllocatorRegion*>(base)
               : nullptr;
}

// Records the J1 region and takes its pools as a pack load does, then lets the tests release
// buffers. The state they watch is each descriptor's releasedToAllocator: 0 while the buffer is
// handed out, 1 once it is released and waits for the kernel's scan.
class WriteBufferRegion : public J1DataRegionTest {
protected:
    void SetUp() override
    {
        J1DataRegionTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // The region is recorded first and the pools are taken after. The text of the second step
        // is kept, because one test checks the line it prints.
        testconsole::consoleOf([] { writebuffer::SetWPartitionStart(shj1(), kJ1Size, nullptr); });
        mSetupText = testconsole::consoleOf([] { writebuffer::SetupBuffer(); });
    }

    // The kernel hands the buffer out, as for a host write of that size.
    static void holdByKernel(_WriteBufferPoolInfo& pool, UINT32 index)
    {
        // Sets only the flag and allocates nothing, so the kernel's free counts do not change. The
        // store is atomic, as the descriptor is shared between the process and the kernel.
        __atomic_store_n(&descriptor(pool, index).releasedToAllocator, 0u, __ATOMIC_RELEASE);
    }

    std::string mSetupText;
};

// A release of `bytes`, the pool it must go to and the number of descriptors it must mark.
struct ReleaseCase {
    UINT32 bytes;
    bool bulk;
    unsigned long descriptors;
};

TEST_F(WriteBufferRegion, AReleaseMarksTheDescriptorsOfTheBuffersTheKernelHandedOut)
{
    // Both sides of each limit. The small pool's buffers hold 16384 bytes and serve up to two of
    // them, so 16385 needs a pair. From 32769 on the bulk pool serves, with 262144 bytes a buffer,
    // so 262145 needs two again.
    const ReleaseCase cases[] = {{16384, false, 1}, {16385, false, 2}, {32768, false, 2},
                                 {32769, true, 1},  {262144, true, 1}, {262145, true, 2}};
    for (const ReleaseCase& c : cases) {
        SCOPED_TRACE(c.bytes);
        _WriteBufferPoolInfo& pool = c.bulk ? bulk() : trans();
        auto* at = static_cast<UINT8*>(j1Allocate(c.bytes));
        ASSERT_NE(at, nullptr);
        // The index and the count have to be read before the release changes the flags.
        const UINT32 first = indexOf(pool, at);
        const UINT32 before = releasedCount(pool);

        EXPECT_EQ(writebuffer::WriteBufferMarkReleased(at, c.bytes), c.descriptors);

        // The pool's total rises by exactly the number marked, so no descriptor outside the run
        // starting at `first` was touched.
        EXPECT_EQ(releasedCount(pool), before + c.descriptors);
        for (UINT32 i = 0; i < c.descriptors; ++i) {
            EXPECT_EQ(descriptor(pool, first + i).releasedToAllocator, 1u) << i;
        }
    }
}

TEST_F(WriteBufferRegion, ReleasedBuffersAreBackInTheKernelsFreeCountsAfterItsScan)
{
    const UINT32 sizes[] = {16384, 16385, 262145};
    UINT8* held[3] = {};
    for (int i = 0; i < 3; ++i) {
        held[i] = static_cast<UINT8*>(j1Allocate(sizes[i]));
        ASSERT_NE(held[i], nullptr);
    }
    // 16384 takes one small buffer and 16385 takes two, three in all; 262145 takes two bulk
    // buffers.
    ASSERT_EQ(freeTrans(), trans().NumBuffers - 3);
    ASSERT_EQ(freeBulk(), bulk().NumBuffers - 2);

    for (int i = 0; i < 3; ++i) {
        // Marking comes first and telling the kernel second: its scan takes back only buffers
        // already marked, so in the other order this one would wait for a later scan.
        ASSERT_NE(writebuffer::WriteBufferMarkReleased(held[i], sizes[i]), 0u);
        USBTransport::GetInstance()->freeWriteBuffer(held[i], sizes[i]);
    }

    EXPECT_EQ(notices(), 3u);
    EXPECT_EQ(freeTrans(), trans().NumBuffers);
    EXPECT_EQ(freeBulk(), bulk().NumBuffers);
}

TEST_F(WriteBufferRegion, ThePoolFollowsFromTheAddressAlone)
{
    const UINT32 lastTrans = trans().NumBuffers - 1;
    holdByKernel(trans(), lastTrans);
    holdByKernel(bulk(), 0);
    UINT8* bulkStart = buffer(bulk(), 0);

    // One byte below the bulk pool is the last byte of the last small buffer. The 16384 bytes from
    // there reach into the bulk pool, yet only the small buffer is marked.
    EXPECT_EQ(writebuffer::WriteBufferMarkReleased(bulkStart - 1, 16384), 1u);
    EXPECT_EQ(descriptor(trans(), lastTrans).releasedToAllocator, 1u);
    EXPECT_EQ(descriptor(bulk(), 0).releasedToAllocator, 0u);

    // 16384 is a small pool's size, but the address lies in the bulk pool, and it is the bulk
    // descriptor that gets marked.
    EXPECT_EQ(writebuffer::WriteBufferMarkReleased(bulkStart, 16384), 1u);
    EXPECT_EQ(descriptor(bulk(), 0).releasedToAllocator, 1u);
}

struct RefusedCase {
    const char* what;
    // A function and not an address, because a case may have to alter the region first; it runs
    // only when its turn comes, so the cases before it see the region unaltered.
    UINT8* (*at)();
    UINT32 bytes;
};

UINT8* belowTheArea() { return dataStart() - 1; }
UINT8* pastTheBuffers() { return dataStart() + j1harness::j1Region().SharedPartitionBufferRegionSize; }
UINT8* badSignature()
{
    // The wrong signature stays for the rest of the test. The case that follows uses the pool's
    // last buffer and does not meet descriptor 5.
    descriptor(j1harness::j1Region().TransPoolInfo, 5).signature = kJ1DescriptorSignature + 6;
    return buffer(j1harness::j1Region().TransPoolInfo, 5);
}
// A pair would take the bulk pool's first descriptor as its second.
UINT8* pairPastThePoolsEnd()
{
    return buffer(j1harness::j1Region().TransPoolInfo, j1harness::j1Region().TransPoolInfo.NumBuffers - 1);
}

TEST_F(WriteBufferRegion, AReleaseWithoutItsDescriptorsMarksNothingAndReturnsZero)
{
    const RefusedCase cases[] = {{"below the buffer area", belowTheArea, 16384},
                                 {"past the buffers", pastTheBuffers, 16384},
                                 {"wrong signature", badSignature, 16384},
                                 {"pair past the pool's end", pairPastThePoolsEnd, 32768}};
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        UINT8* at = c.at();
        // With every small buffer and the first bulk buffer flagged as handed out, a single wrong
        // mark would show in the counts below.
        for (UINT32 i = 0; i < trans().NumBuffers; ++i) {
            holdByKernel(trans(), i);
        }
        holdByKernel(bulk(), 0);
        const UINT32 refused = writebuffer::WriteBufferRefusedReleases();
        // Starts at 1, so that the zero checked below can only come from the call.
        unsigned long count = 1;

        std::string text = testconsole::consoleOf([&] { count = writebuffer::WriteBufferMarkReleased(at, c.bytes); });

        EXPECT_EQ(count, 0u);
        EXPECT_EQ(writebuffer::WriteBufferRefusedReleases(), refused + 1);
        EXPECT_NE(text.find("WriteBufferMarkReleased: no descriptor for buffer"), std::string::npos) << text;
        EXPECT_EQ(releasedCount(trans()), 0u);
        EXPECT_EQ(descriptor(bulk(), 0).releasedToAllocator, 0u);
    }
}

using WriteBufferRegionDeathTest = WriteBufferRegion;

TEST_F(WriteBufferRegionDeathTest, ABufferReleasedTwiceIsABrokenInvariant)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto* at = static_cast<UINT8*>(j1Allocate(16384));
    ASSERT_NE(at, nullptr);
    // This release is in order and sets the flag. The second one finds it already set and stops at
    // the assertion.
    ASSERT_EQ(writebuffer::WriteBufferMarkReleased(at, 16384), 1u);
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            (void)writebuffer::WriteBufferMarkReleased(at, 16384);
        },
        "Assertion failed: releasedToAllocator");
}

TEST_F(WriteBufferRegion, ThePackLoadRecordsTheRegionAndLeavesTheKernelsAllocatorQueriesNeutral)
{
    // What a partition published there before would have left.
    ASSERT_NE(allocatorRecord(), nullptr);
    *allocatorRecord() = NvramAllocatorRegion{UINT32(uintptr_t(shj1())), kJ1Size, 0};
    nvramAllocatorInfo = UINT32(uintptr_t(allocatorRecord()));
    // The kernel reads the record filled in above and so has a partition to answer for. The check
    // that follows makes the null pointer at the end a real change.
    testconsole::consoleOf([] { enableNVRAMAllocator(); });
    ASSERT_NE(SharedPartitionInfo, nullptr);
    // Zeroed so that the size found later must have been written by the pack load.
    j1harness::j1Region().SharedPartitionSize = 0;

    testconsole::consoleOf([] { writebuffer::SetWPartitionStart(shj1(), kJ1Size, nullptr); });

    const NvramAllocatorRegion& words = *allocatorRecord();
    // All three words are cleared, so the kernel finds no partition when it next reads the record.
    EXPECT_EQ(words.partition, 0u);
    EXPECT_EQ(words.size, 0u);
    EXPECT_EQ(words.otherMapping, 0u);
    EXPECT_EQ(j1harness::j1Region().SharedPartitionSize, kJ1Size);
    EXPECT_EQ(writebuffer::SharedPartitionInfo, reinterpret_cast<_J1SharedPartitionInfoStruct*>(shj1()));
    // Follows from the null passed as the third argument above.
    EXPECT_EQ(writebuffer::SharedOtherPartitionPtr, nullptr);

    zelko::abi::enableIoScArgs ready{zelko::abi::kEnableIoRtpReady, 0};
    // The ready call makes the kernel read the record again. As it is now zero, the kernel drops
    // its pointer and reports no buffers.
    testconsole::consoleOf([&] { EXPECT_EQ(enableIoSc(&ready), 0); });
    EXPECT_EQ(SharedPartitionInfo, nullptr);
    EXPECT_EQ(TotalBuffers(), 0u);
}

TEST_F(WriteBufferRegion, SetupBufferPublishesTheBufferAreaAndTakesThePools)
{
    EXPECT_EQ(j1harness::j1Region().VxSharedPartitionDataStart, dataStart());
    EXPECT_EQ(writebuffer::gDataRegionStart, dataStart());
    EXPECT_EQ(writebuffer::gTransPool, &trans());
    EXPECT_EQ(writebuffer::gBulkPool, &bulk());
    char line[96];
    // 0x1FFFFE00 is the region's 0x20000000 less 0x200: the buffer area begins 512 bytes into the
    // region.
    snprintf(line, sizeof line, "SharedPartitionDataStart 0x%lX, SharedpartitionDataRegionSize 0x1FFFFE00\n",
             static_cast<unsigned long>(uintptr_t(dataStart())));
    EXPECT_EQ(mSetupText, line);
}

TEST(WriteBufferFastPath, TheProcessOpensTheObjectsTheKernelMade)
{
    // The kernel's side, marked by ::, has to run first, since the process's function of the same
    // name opens what this one made.
    testconsole::consoleOf([] { EXPECT_EQ(::CreateDataFastPathSemaphoresAndNativeQueues(), 1); });
    ASSERT_EQ(writebuffer::CreateDataFastPathSemaphoresAndNativeQueues(), 1);

    qvCmdBlock sent{};
    sent.reqID = 0x77;
    // Sent through the kernel's handle and received through the process's: the id can only arrive
    // if both name one queue.
    RtpKernelNativeRequestQueueSend(::SharedMultiCommandNativeQ, &sent);
    qvCmdBlock received{};
    RtpKernelNativeRequestQueueReceive(writebuffer::SharedMultiCommandNativeQ, &received);
    EXPECT_EQ(received.reqID, 0x77u);

    sent.reqID = 0x78;
    // The release queue is tried the other way round, from the process to the kernel.
    RtpKernelNativeRequestQueueSend(writebuffer::SharedMultiResourceReleaseNativeQ, &sent);
    RtpKernelNativeRequestQueueReceive(::SharedMultiResourceReleaseNativeQ, &received);
    EXPECT_EQ(received.reqID, 0x78u);

    ASSERT_EQ(vx::semGive(writebuffer::SharedMultiResponseSem), OK);
    // NO_WAIT makes the take fail at once, instead of hanging, if the two handles were different
    // semaphores.
    EXPECT_EQ(vx::semTake(::SharedMultiResponseSem, NO_WAIT), OK);
}

} // namespace
