/*
 * Exercises the flash driver from the registered function pointers, through the MirrorBit erase
 * and program routines, down to the lock built on a hardware semaphore. The fixture attaches a NOR
 * part and registers the driver before each test, then detaches the part. Many checks end with
 * lock_count at 0, because an operation that kept its lock would shut other tasks out. One test
 * replaces the semaphore register with its own callbacks and must put the usual one back.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <vector>

#include "kernel/board/flashLock.h"
#include "kernel/board/flashParts.h"
#include "platform/board/cpuTimer.h"
#include "platform/board/hwSemaphore.h"
#include "platform/board/norFlash.h"
#include "platform/board/regBus.h"
#include "platform/vx/taskLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/TestTask.h"

namespace {

constexpr UINT32 kSector = vx::kNorFlashBase + 3 * vx::kNorFlashSectorBytes;

std::vector<UINT16> wordsFrom(UINT16 seed, size_t count)
{
    std::vector<UINT16> words(count);
    for (size_t i = 0; i < count; ++i) {
        // The step of 0x0101 changes both bytes of each word, so swapped bytes or shifted words
        // show up: 0x1234, 0x1335, 0x1436. The cast wraps the value at 16 bits.
        words[i] = static_cast<UINT16>(seed + i * 0x0101);
    }
    return words;
}

std::vector<UINT16> readWords(UINT32 address, size_t count)
{
    std::vector<UINT16> words(count);
    // flashRead counts in bytes, two for each word.
    flashRead(address, words.data(), static_cast<UINT32>(2 * count));
    return words;
}

// The MirrorBit driver on a NOR part of the kind the NOR boards carry.
class FlashParts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vx::sysClkTimerStart(); }
    void SetUp() override
    {
        ASSERT_EQ(vx::norFlashAttach(), OK);
        initialiseSpanMirrorBitFlashParts(3, 1);
    }
    void TearDown() override { vx::norFlashDetach(); }
};

TEST(FlashPrimitives, FailUntilAnAlgorithmIsRegistered)
{
    // The stubs are put in explicitly because the pointers are global and another test may already
    // have registered the real driver. No NOR part is needed, as the stubs just return 1.
    registerFlashAlgorithm(dummyFlashFunction<UINT32, int>, dummyFlashFunction<UINT32>,
                           dummyFlashFunction<UINT32, const UINT16*, UINT32>,
                           dummyFlashFunction<UINT32, UINT32*, UINT32*>);
    UINT16 word = 0;
    EXPECT_EQ(flashEraseSector(kSector), 1);
    EXPECT_EQ(flashBypassProgramSector(kSector, &word, 1), 1);
    initialiseSpanMirrorBitFlashParts(3, 1);
    EXPECT_EQ(flashBypassProgramSector, spanMirrorBitFlashBypassProgramSectorBuffered);
    EXPECT_EQ(flashEraseSector, spanMirrorBitFlashEraseSector);
    OXAFlashLockRoutine lock = nullptr;
    OXAFlashUnlockRoutine unlock = nullptr;
    getFlashLockRoutines(&lock, &unlock);
    EXPECT_EQ(lock, oxa_lock_flash_till_timeout);
    EXPECT_EQ(unlock, oxa_unlock_flash);
    // The first argument of the initialise call becomes the number of erase attempts.
    EXPECT_EQ(maxEraseRetries, 3);
}

TEST_F(FlashParts, ProgrammedWordsReadBackAndEraseClearsTheSector)
{
    auto words = wordsFrom(0x1234, 7);
    EXPECT_EQ(spanMirrorBitFlashBypassProgramSector(kSector + 0x10, words.data(), 7), 0);
    EXPECT_EQ(readWords(kSector + 0x10, 7), words);
    EXPECT_EQ(spanMirrorBitFlashEraseSector(kSector), 0);
    // Erased NOR flash reads as all ones, and programming can only turn ones into zeros.
    EXPECT_EQ(readWords(kSector + 0x10, 7), std::vector<UINT16>(7, 0xFFFF));
    EXPECT_EQ(lock_count.load(), 0) << "every operation gives its lock back";
}

TEST_F(FlashParts, BufferedProgrammingAlignsItsStartThenFillsWholeBuffers)
{
    // From 6 bytes before a buffer boundary across three buffers and a bit.
    auto words = wordsFrom(0xA001, 3 + 32 * 3 + 5);
    // A buffer is 32 words, or 64 bytes. From offset 0x3A, 3 words reach the boundary at 0x40,
    // three full buffers run to 0x100 and the last 5 words end at 0x10A.
    UINT32 start = kSector + 0x40 - 6;
    EXPECT_EQ(spanMirrorBitFlashBypassProgramSectorBuffered(start, words.data(), UINT32(words.size())), 0);
    EXPECT_EQ(readWords(start, words.size()), words);
    // The words just before and just after the range must still be erased, which shows that the
    // partial buffers did not spill over.
    EXPECT_EQ(readWords(start - 2, 1)[0], 0xFFFF);
    EXPECT_EQ(readWords(start + 2 * UINT32(words.size()), 1)[0], 0xFFFF);
    EXPECT_EQ(lock_count.load(), 0);
}

TEST_F(FlashParts, ProgrammingFaultsAndAddressesOutsideTheWindowFail)
{
    UINT32 sector = 0;
    UINT32 size = 0;
    EXPECT_EQ(spanMirrorBitFlashFindSectorFromAddress(kSector + 0x1234, &sector, &size), 0);
    EXPECT_EQ(sector, kSector);
    EXPECT_EQ(size, vx::kNorFlashSectorBytes);
    // The first address past the end of the part, so no sector contains it.
    EXPECT_EQ(spanMirrorBitFlashFindSectorFromAddress(vx::kNorFlashBase + vx::kNorFlashSize, &sector, &size), 1);

    auto words = wordsFrom(0x0F0F, 32);
    std::string out = testconsole::consoleOf([&] {
        EXPECT_EQ(spanMirrorBitFlashBypassProgramSectorBuffered(0xF0000000, words.data(), 32), 1);
        // Switched on only after the bad address was tried, so that each failure has a single
        // cause.
        vx::norFlashProgramFails(true);
        EXPECT_EQ(spanMirrorBitFlashBypassProgramSector(kSector, words.data(), 2), 1);
        EXPECT_EQ(spanMirrorBitFlashBypassProgramSectorBuffered(kSector, words.data(), 32), 1);
    });
    EXPECT_NE(out.find("oxaSpansionS29GL512PHwBufferProg: Unable to get sector for address address: 0xf0000000\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("spanMirrorBitFlashBypassProgramSectorBuffered: ERROR programming buffered 32 words at "
                       "address 0x"),
              std::string::npos)
        << out;
    // The failing paths have to release the lock as well.
    EXPECT_EQ(lock_count.load(), 0);
}

TEST_F(FlashParts, SectorThatNeverErasesFailsAfterEveryAttempt)
{
    vx::norFlashEraseFails(kSector, true);
    UINT32 before = vx::norFlashEraseCommands();
    EXPECT_EQ(spanMirrorBitFlashEraseSector(kSector), 1);
    // The command counter keeps running, so the difference is what counts: three attempts, as
    // passed to the initialise call.
    EXPECT_EQ(vx::norFlashEraseCommands() - before, 3u);
    EXPECT_EQ(lock_count.load(), 0);
}

// The semaphore as a task that moves between cores sees it: a reader free to
// move is answered for the next core, as if it had moved during the read.
// Only a task that keeps to its core for the read can take it.
UINT32 gMovingOwner = vx::kHwSemaphoreFree;

UINT32 readMovingSemaphore(void*, UINT32, unsigned)
{
    cpuset_t mask = 0;
    EXPECT_EQ(vx::taskCpuAffinityGet(vx::taskIdSelf(), &mask), OK);
    UINT32 core = vx::vxCpuIndexGet();
    if (mask == 0) {
        // An affinity mask of 0 means the task may run on any core. The modulo wraps the last core
        // round to core 0.
        core = (core + 1) % vx::vxCpuConfiguredGet();
    }
    // Reading a free semaphore takes it for the core that is answered. Further reads name the same
    // owner until it is freed.
    if (gMovingOwner == vx::kHwSemaphoreFree) {
        gMovingOwner = core;
    }
    return gMovingOwner;
}

void writeMovingSemaphore(void*, UINT32, UINT32 value, unsigned)
{
    // Only the low byte is compared. A write of any other value leaves the owner as it is.
    if ((value & 0xFF) == vx::kHwSemaphoreFree) {
        gMovingOwner = vx::kHwSemaphoreFree;
    }
}

TEST_F(FlashParts, ATaskFreeToMoveBetweenCoresTakesTheSemaphoreAndKeepsItsMask)
{
    ASSERT_EQ(vx::regBusDetach(vx::kHwSemaphoreAddress), OK);
    ASSERT_EQ(vx::regBusAttach(
                  {"moving semaphore", vx::kHwSemaphoreAddress, 4, nullptr, readMovingSemaphore, writeMovingSemaphore}),
              OK);
    test::TestTask task("tFlashMove", 100, [] {
        // Kept on one host processor, the task always reads its own core as
        // the same one, and the register always answers for the next.
        cpu_set_t here;
        CPU_ZERO(&here);
        CPU_SET(sched_getcpu(), &here);
        ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(here), &here), 0);
        ASSERT_EQ(oxa_lock_flash_till_timeout(), 0);
        // Starts at 1, so that the 0 expected below must come from the call and not from the
        // initial value.
        cpuset_t mask = 1;
        EXPECT_EQ(vx::taskCpuAffinityGet(vx::taskIdSelf(), &mask), OK);
        EXPECT_EQ(mask, 0u) << "free to move again once it holds the lock";
        oxa_unlock_flash();
    });
    task.join();
    EXPECT_EQ(gMovingOwner, vx::kHwSemaphoreFree) << "freed for the core that took it";
    EXPECT_EQ(lock_count.load(), 0);
    ASSERT_EQ(vx::regBusDetach(vx::kHwSemaphoreAddress), OK);
    // Later tests lock through the same address, so the usual semaphore goes back on the bus.
    vx::detail::hwSemaphoreAttach();
}

TEST_F(FlashParts, LockNestsForItsHolderAndKeepsOtherTasksOut)
{
    ASSERT_EQ(oxa_lock_flash_till_timeout(), 0);
    // The holder may lock again without blocking, but each lock needs its own unlock: the count
    // goes from 2 to 1 to 0, and only then can the other task get in.
    ASSERT_EQ(oxa_lock_flash_till_timeout(), 0);
    EXPECT_EQ(lock_count.load(), 2);

    std::atomic<bool> otherHasIt{false};
    test::TestTask other("tFlashLock", 100, [&] {
        // Waits here while the main task still holds the lock, and returns 0 only if the lock is
        // released before the timeout.
        EXPECT_EQ(oxa_lock_flash_till_timeout(), 0);
        otherHasIt = true;
        oxa_unlock_flash();
    });
    oxa_unlock_flash();
    EXPECT_FALSE(otherHasIt.load()) << "still nested once";
    oxa_unlock_flash();
    // Joining before the last checks makes sure the other task has both taken the lock and given
    // it back.
    other.join();
    EXPECT_TRUE(otherHasIt.load());
    EXPECT_EQ(lock_count.load(), 0);

    EXPECT_EQ(testconsole::consoleOf([] { oxa_unlock_flash(); }),
              "oxa_unlock_flash called without any locks being held\n");
}

} // namespace
