/*
 * Tests the two buffer pools laid out in the J1 shared region, and the start-up decision to keep
 * or wipe the journal memory. Buffers move in a cycle: j1Allocate takes them from the free lists,
 * a release only marks their descriptors, and freeScanJ1 collects the marked ones back onto the
 * lists as pairs or singles. The fixture plays the storage process by setting release marks
 * itself. Region and globals outlive a test, so the pools are rebuilt before each fixture test.
 */
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "abi/sharedMemoryIds.h"
#include "kernel/services/hibernation.h"
#include "kernel/services/j1BufferPools.h"
#include "kernel/services/journalMemory.h"
#include "kernel/services/memoryIntegrityCheck.h"
#include "kernel/services/rebootReason.h"
#include "kernel/services/sharedMemoryRegions.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/shellLib.h"
#include "tests/kernel/services/KernelServicesTestSupport.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using kstest::FakeProcess;
using kstest::StoppableTask;

class J1BufferPools : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The region must exist before reset() asks for its address, and old messages must be gone
        // because some tests wait for the first command sent.
        kstest::bootKernelChannel();
        kstest::drainManagementQueues();
        reset();
    }
    void TearDown() override { kstest::drainManagementQueues(); }

    // Fresh pools, as at boot, with the process's J1 set-up done.
    void reset()
    {
        testconsole::consoleOf([&] { j1DualPoolInit(region(), smGetSize(SM_ID_J1)); });
        // No storage process runs here, so the fixture fills in the field the process would set.
        j1->VxSharedPartitionDataStart = data();
    }

    static UINT8* region() { return reinterpret_cast<UINT8*>(uintptr_t(smGetVirtAddr(SM_ID_J1))); }
    static UINT8* data() { return region() + kJ1HeaderSize; }
    static _WriteBufferPoolInfo& trans() { return j1->TransPoolInfo; }
    static _WriteBufferPoolInfo& bulk() { return j1->BulkPoolInfo; }
    static _WriteBufferDescriptor& desc(_WriteBufferPoolInfo& pool, UINT32 i)
    {
        return reinterpret_cast<_WriteBufferDescriptor*>(data() + pool.DescStartOffset)[i];
    }
    static UINT8* buffer(_WriteBufferPoolInfo& pool, UINT32 i)
    {
        // For Bulk buffer 1 this gives 0x2000000 + 1 * 0x40000 = 0x2040000 from the data start.
        return data() + pool.BufferStartOffset + i * pool.BufferSize;
    }
    // The process's release of one descriptor.
    static void release(_WriteBufferPoolInfo& pool, UINT32 i)
    {
        // Only the mark is set; the free lists stay as they are until a scan. Release order lets a
        // scanner that reads the mark with acquire order see the writes made before it.
        __atomic_store_n(&desc(pool, i).releasedToAllocator, 1u, __ATOMIC_RELEASE);
    }
    static void exhaustTrans()
    {
        // Each call takes a pair, so 1024 calls use up all 2048 buffers and leave both free lists
        // empty. A failed ASSERT leaves only this helper, not the test that called it.
        for (UINT32 i = 0; i < trans().NumBuffers / 2; ++i) {
            ASSERT_NE(j1Allocate(kJ1TransMaxBytes), nullptr) << i;
        }
    }
    static const BufferDescListLocked& singles(_WriteBufferPoolInfo& pool) { return pool.LxPrivate->FreeListSingle; }
    static const BufferDescListLocked& doubles(_WriteBufferPoolInfo& pool) { return pool.LxPrivate->FreeListDouble; }
};

// The figures follow from the layout: 2048 Trans buffers of 16 KiB fill 0x2000000 bytes, 1918 Bulk
// buffers of 256 KiB follow up to 0x1FF80000, and the descriptors start right there. At 128 bytes
// each, the Trans descriptors need 0x40000 bytes and the Bulk ones 1918 * 128 = 0x3BF00, ending at
// 0x1FFFBF00.
TEST_F(J1BufferPools, A512MiBRegionHolds2048TransAnd1918BulkBuffers)
{
    EXPECT_EQ(j1->SharedPartitionSize, 0x20000000u);
    EXPECT_EQ(j1->SharedPartitionDataRegionSize, 0x20000000u - 512);
    EXPECT_EQ(j1->SharedPartitionBufferRegionSize, 0x2000000u + 1918u * 0x40000);
    EXPECT_EQ(j1->LxSharedPartitionDataStart, data());

    EXPECT_EQ(trans().NumBuffers, 2048u);
    EXPECT_EQ(trans().BufferStartOffset, 0u);
    EXPECT_EQ(trans().BufferEndOffset, 0x1FFFFFFu);
    EXPECT_EQ(trans().DescStartOffset, 0x1FF80000u);
    EXPECT_EQ(bulk().NumBuffers, 1918u);
    EXPECT_EQ(bulk().BufferStartOffset, 0x2000000u);
    EXPECT_EQ(bulk().DescStartOffset, 0x1FF80000u + 0x40000);
    EXPECT_EQ(bulk().DescEndOffset + 1, 0x1FFFBF00u);
    // Offsets leave out the header, so it is added before comparing with the size of the whole
    // region.
    EXPECT_LE(bulk().DescEndOffset + kJ1HeaderSize, smGetSize(SM_ID_J1) - 1);

    for (_WriteBufferPoolInfo* pool : {&trans(), &bulk()}) {
        EXPECT_EQ(doubles(*pool).NumElements, pool->NumBuffers / 2);
        EXPECT_EQ(singles(*pool).NumElements, 0u);
        // The last index is odd, which makes it the second half of the last pair; checking it
        // shows that set-up reached the pool's end.
        UINT32 last = pool->NumBuffers - 1;
        EXPECT_EQ(desc(*pool, last).signature, kJ1DescriptorSignature + last);
        EXPECT_EQ(desc(*pool, last).writeBuffer, buffer(*pool, last));
        EXPECT_EQ(desc(*pool, last - 1).buddy, &desc(*pool, last));
        EXPECT_TRUE(j1CheckIfCanSkipScan(pool, false)) << "the whole pool is free";
    }
}

TEST_F(J1BufferPools, TheShellShowsBothPoolsAndOnRequestTheirDescriptors)
{
    std::string pools = testconsole::consoleOf([&] { vx::shellExecute("j1Show 0"); });
    const size_t transAt = pools.find("--------Buffer Pool: Trans\n");
    EXPECT_EQ(transAt, 0u) << pools;
    EXPECT_NE(pools.find("--------Buffer Pool: Bulk\n", transAt), std::string::npos) << pools;
    EXPECT_NE(pools.find("NumBuffers: 2048\n"), std::string::npos) << pools;
    EXPECT_EQ(pools.find("Dumping Descriptors"), std::string::npos) << pools;

    std::string descriptors = testconsole::consoleOf([&] { vx::shellExecute("j1Show 1"); });
    EXPECT_NE(descriptors.find("j1ShowDescriptors: Dumping Descriptors for trans Pool\n"), std::string::npos);
    EXPECT_NE(descriptors.find("j1ShowDescriptors: Dumping Descriptors for bulk Pool\n"), std::string::npos);
}

// The cases sit on both sides of each limit. 16385 bytes need two Trans buffers, 32769 would need
// three and so go to one Bulk buffer, and 0x40001 needs two of those. 0x80001 would need three
// Bulk buffers and is refused, as one allocation covers at most a pair.
TEST_F(J1BufferPools, TheSizeChoosesThePoolAndTheNumberOfBuffers)
{
    struct Case {
        UINT32 bytes;
        bool bulkPool;
        UINT32 buffers;
    };
    const Case cases[] = {{1, false, 1},    {16384, false, 1},  {16385, false, 2},  {32768, false, 2},
                          {32769, true, 1}, {0x40000, true, 1}, {0x40001, true, 2}, {0x80000, true, 2}};
    for (const Case& c : cases) {
        reset();
        _WriteBufferPoolInfo& pool = c.bulkPool ? bulk() : trans();
        EXPECT_EQ(j1Allocate(c.bytes), buffer(pool, 0)) << c.bytes;
        for (UINT32 i = 0; i < 2; ++i) {
            bool taken = i < c.buffers;
            EXPECT_EQ(desc(pool, i).releasedToAllocator, taken ? 0u : 1u) << c.bytes << " descriptor " << i;
            EXPECT_EQ(desc(pool, i).collectMe, taken ? 1u : 0u);
            EXPECT_EQ(desc(pool, i).allocCount, taken ? 1u : 0u);
        }
        // A single is cut from a pair as well, so the pair count drops by one for either size; the
        // unused half then shows up as the one free single.
        EXPECT_EQ(doubles(pool).NumElements, pool.NumBuffers / 2 - 1);
        EXPECT_EQ(singles(pool).NumElements, c.buffers == 1 ? 1u : 0u);
    }
    std::string text = testconsole::consoleOf([&] {
        EXPECT_EQ(j1Allocate(0x80001), nullptr);
        EXPECT_EQ(j1Allocate(0), nullptr);
    });
    EXPECT_NE(text.find("j1Allocate: ERROR: Cannot alloc 3 buffers in one alloc"), std::string::npos) << text;
    EXPECT_NE(text.find("j1Allocate: ERROR: Cannot alloc 0 buffers in one alloc"), std::string::npos);
}

// The first request splits the pair 0 and 1, the second takes the leftover half instead of
// splitting another pair, and 20000 bytes then get the whole pair 2 and 3.
TEST_F(J1BufferPools, ASplitPairsSecondHalfServesTheNextSingle)
{
    EXPECT_EQ(j1Allocate(512), buffer(trans(), 0));
    EXPECT_EQ(j1Allocate(512), buffer(trans(), 1));
    EXPECT_EQ(j1Allocate(20000), buffer(trans(), 2));
    EXPECT_EQ(desc(trans(), 3).releasedToAllocator, 0u);
}

TEST_F(J1BufferPools, TwoBuffersWaitForAPairAlthoughSinglesAreFreeAndTheProcessIsAskedToFlush)
{
    FakeProcess process;
    exhaustTrans();
    // The partners 1 and 3 stay in use, so the scan can only file 0 and 2 as singles, and two
    // singles that are not neighbours cannot serve a two-buffer request.
    release(trans(), 0);
    release(trans(), 2);
    freeScanJ1(16384);
    ASSERT_EQ(singles(trans()).NumElements, 2u);
    ASSERT_EQ(doubles(trans()).NumElements, 0u);

    std::atomic<void*> got{nullptr};
    StoppableTask writer([&] { got = j1Allocate(kJ1TransMaxBytes); });
    // The flush command shows that the writer has found no pair and is waiting, which gives the
    // check that it has not finished its meaning.
    ASSERT_TRUE(process.waitForCommands(1));
    EXPECT_EQ(process.received()[0].cmd.flags, QV_CMD_NO_PAY | QV_CMD_FLUSH_DISKS);
    EXPECT_FALSE(writer.finished());

    // Buffer 1 completes the pair with 0, which already sits on the single list; the scan must
    // take it off there, leaving 2 as the only single.
    release(trans(), 1);
    freeScanJ1(16384);
    ASSERT_TRUE(writer.waitFinished());
    EXPECT_EQ(got.load(), buffer(trans(), 0));
    EXPECT_EQ(singles(trans()).NumElements, 1u);
}

// Descriptors 4 and 5 are partners and come back as a pair. 7 comes back alone because its partner
// 6 is still in use, and 6 keeps collectMe at 1.
TEST_F(J1BufferPools, AScanPairsReleasedNeighboursAndLeavesBuffersInUse)
{
    exhaustTrans();
    release(trans(), 4);
    release(trans(), 5);
    release(trans(), 7);
    freeScanJ1(16384);
    EXPECT_EQ(doubles(trans()).NumElements, 1u);
    EXPECT_EQ(doubles(trans()).ListHead, &desc(trans(), 4));
    EXPECT_EQ(desc(trans(), 4).buddy, &desc(trans(), 5));
    EXPECT_EQ(singles(trans()).NumElements, 1u);
    EXPECT_EQ(singles(trans()).ListHead, &desc(trans(), 7));
    EXPECT_EQ(desc(trans(), 4).collectCount, 1u);
    EXPECT_EQ(desc(trans(), 5).collectMe, 0u);
    EXPECT_EQ(desc(trans(), 6).collectMe, 1u);
    EXPECT_EQ(j1Allocate(kJ1TransMaxBytes), buffer(trans(), 4));
}

// The scan goes up from descriptor 0: the pair 0 and 1 is collected before the bad signature at 5,
// while 10 and 11 lie beyond it and stay uncollected although released. A valid signature is the
// base plus the index, here 0xFEED0005.
TEST_F(J1BufferPools, ACorruptSignatureEndsTheScan)
{
    exhaustTrans();
    for (UINT32 i : {0u, 1u, 10u, 11u}) {
        release(trans(), i);
    }
    desc(trans(), 5).signature = 0x12345678;
    std::string text = testconsole::consoleOf([&] { freeScanJ1(16384); });
    EXPECT_NE(text.find("j1FreeScanPool: ERROR: Getting descriptor 0x5 in Trans pool: Invalid signature - Expected "
                        "'0xFEED0005', Got '0x12345678'"),
              std::string::npos)
        << text;
    EXPECT_EQ(doubles(trans()).NumElements, 1u);
    EXPECT_EQ(singles(trans()).NumElements, 0u);
}

TEST_F(J1BufferPools, ATransportsReleaseReturnsBothBuffersOfAPairAtTheNextScan)
{
    UINT32 freePairs = doubles(bulk()).NumElements;
    void* pair = j1Allocate(0x80000);
    ASSERT_NE(pair, nullptr);
    EXPECT_FALSE(j1CheckIfCanSkipScan(&bulk(), false));
    j1MarkReleased(pair, 0x80000);
    EXPECT_EQ(desc(bulk(), 0).releasedToAllocator, 1u);
    EXPECT_EQ(desc(bulk(), 1).releasedToAllocator, 1u);
    EXPECT_EQ(doubles(bulk()).NumElements, freePairs - 1) << "not before the scan";
    freeScanJ1(0x80000);
    EXPECT_EQ(doubles(bulk()).NumElements, freePairs);
}

TEST_F(J1BufferPools, ReleasingAFreeOrForeignBufferStopsTheUnitWithTheReason)
{
    struct Case {
        void* buffer;
        const char* reason;
    };
    // Buffer 3 is free straight after reset(). The region's start is the header, which lies before
    // the first buffer and so has no descriptor.
    const Case cases[] = {{buffer(trans(), 3), "Freeing already-freed J1 write primary buffer"},
                          {region(), "Freeing descriptor-less J1 write buffer"}};
    // In lab mode the policy keeps the unit up with the task stopped.
    vx::edrSystemDebugModeSet(TRUE);
    for (const Case& c : cases) {
        int recordsBefore = vx::edrErrorRecordCount();
        // The call is expected to stop its caller, so it runs on a task of its own.
        StoppableTask transport([&] { j1MarkReleased(c.buffer, 16384); });
        ASSERT_TRUE(transport.waitStopped()) << c.reason;
        char reason[kRebootReasonSize] = {};
        ASSERT_EQ(getRebootReason(reason), 0);
        EXPECT_STREQ(reason, c.reason);
        vx::EDR_ERROR_RECORD records[vx::EDR_LOG_CAPACITY];
        int count = vx::edrErrorLogGet(records, vx::EDR_LOG_CAPACITY);
        ASSERT_GT(count, 0);
        EXPECT_GT(vx::edrErrorRecordCount(), recordsBefore);
        EXPECT_EQ(records[count - 1].kind, vx::EDR_FACILITY_KERNEL | vx::EDR_SEVERITY_FATAL);
        EXPECT_STREQ(records[count - 1].msg, c.reason);
    }
    vx::edrSystemDebugModeSet(FALSE);
}

// The abort comes only after the flush command shows the writer waiting. The flag must be back at
// 0 afterwards, so that the abort does not carry over to a later wait.
TEST_F(J1BufferPools, AnAbortedWaitReturnsNothing)
{
    FakeProcess process;
    exhaustTrans();
    std::atomic<bool> returnedNull{false};
    StoppableTask writer([&] { returnedNull = j1Allocate(4096) == nullptr; });
    ASSERT_TRUE(process.waitForCommands(1)) << "the writer is waiting";
    j1AbortAllocation();
    ASSERT_TRUE(writer.waitFinished());
    EXPECT_TRUE(returnedNull);
    EXPECT_EQ(gAbortAllocation, 0);
}

// Showing the figures also clears them, so the second call must report 0. Each 4096-byte request
// fits one Trans buffer.
TEST_F(J1BufferPools, AllocationStatisticsAreReportedAndReset)
{
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(j1Allocate(4096), nullptr);
    }
    char text[512];
    zelkoPerfShowJ1(text, sizeof(text));
    EXPECT_NE(std::string(text).find("# of in-Vx-kernel J1 allocs: 0 bulk, 3 trans\n"), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("(Counters reset)"), std::string::npos);
    zelkoPerfShowJ1(text, sizeof(text));
    EXPECT_NE(std::string(text).find("# of in-Vx-kernel J1 allocs: 0 bulk, 0 trans\n"), std::string::npos) << text;
}

// Adds the state behind the wipe decision. amitResult and the hibernation flag outlive a test, so
// they are put back before the base class tears down.
class JournalStartUp : public J1BufferPools {
protected:
    void TearDown() override
    {
        amitResult = 'o';
        setHibernationDone(0);
        J1BufferPools::TearDown();
    }
    static UINT8* tags() { return reinterpret_cast<UINT8*>(uintptr_t(smGetVirtAddr(SM_ID_NV_DRAM_SIM))); }
};

TEST_F(JournalStartUp, TheJournalsAreKeptOnlyWhenTheyOutlivedTheResetAndTheMemoryTestTrustsThem)
{
    // This boot's journal memory is new: it did not survive.
    EXPECT_STREQ(journalWipeReason(), "the backup battery and HIB are OFF");
    // A null reason means the journals are kept. The flag stays set for the check after it, so the
    // bad memory test result has to outweigh it.
    setHibernationDone(1);
    EXPECT_EQ(journalWipeReason(), nullptr);
    amitResult = 'X';
    EXPECT_STREQ(journalWipeReason(), "AMIT detected corruption");
}

// The memory ends in part of a compared block.
TEST(JournalMemory, TheWipeCheckFindsOneWrongByteAtTheStartMiddleOrEnd)
{
    // 12388 bytes are three times 4096 and a tail of 100, so the last position, 12387, tests the
    // tail. 0x54 differs from 0x55 in a single bit.
    std::vector<UINT8> memory(3 * 4096 + 100, 0x55);
    const UINT32 size = static_cast<UINT32>(memory.size());
    EXPECT_TRUE(memoryHoldsByte(memory.data(), size, 0x55));
    for (UINT32 at : {0u, size / 2, size - 1}) {
        memory[at] = 0x54;
        EXPECT_FALSE(memoryHoldsByte(memory.data(), size, 0x55)) << at;
        memory[at] = 0x55;
    }
}

TEST_F(JournalStartUp, J1InitWipesTheTagsUnlessTheJournalsWereRestored)
{
    // 0xA7 differs from the wipe value 0x55, so a byte read later tells whether the wipe ran.
    memset(tags(), 0xA7, smGetSize(SM_ID_NV_DRAM_SIM));
    setHibernationDone(1);
    testconsole::consoleOf([&] { j1Init(); });
    EXPECT_EQ(tags()[12345], 0xA7);

    setHibernationDone(0);
    std::string text = testconsole::consoleOf([&] { j1Init(); });
    EXPECT_NE(text.find("j1Init: Wiping J1 Tags [virt 0x"), std::string::npos) << text;
    EXPECT_NE(text.find("because the backup battery and HIB are OFF"), std::string::npos);
    EXPECT_NE(text.find("j1Init: J1 and J1 Tags Wipe succeeded"), std::string::npos);
    for (UINT32 at : {0u, 12345u, smGetSize(SM_ID_NV_DRAM_SIM) - 1}) {
        EXPECT_EQ(tags()[at], 0x55) << at;
    }
    EXPECT_EQ(j1->SharedPartitionSize, 0x20000000u) << "the pools are rebuilt over the wiped region";
    EXPECT_EQ(doubles(trans()).NumElements, 1024u);
}

} // namespace
