/*
 * Exercises a memory partition allocator through its public calls: adding sections, allocating,
 * aligning, resizing, freeing, options and statistics. The fixture sets the global alignment,
 * initialises the library and owns each test's partitions and arenas, so a test gets a ready
 * partition from one helper and reads its counters before and after an operation. Expected sizes
 * are exact and rest on a 16-byte block header, 4-byte rounding and a 32-byte least fragment. A
 * double free runs in a child process because it ends in an assertion, and a long random run
 * compares the allocator with a separate record of live blocks.
 */
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <vector>

#include "ixo/foundation/Assert.h"
#include "ixo/memory/MemPartLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/ThreadRunner.h"

namespace {

constexpr UINT32 kAlign = 4;
// A split happens only if the tail reaches this size; a smaller tail stays with the block. Blocks
// handed out can still be smaller, since a tiny request takes 20 bytes.
constexpr UINT32 kFragment = 32; // smallest fragment with 4-byte alignment

UINT32 allocatedBytes(PART_ID part)
{
    MEM_PART_STATS stats{};
    EXPECT_EQ(memPartInfoGet(part, &stats), OK);
    return stats.numBytesAlloc;
}

// The structure is zeroed first, so a failed query gives zero counters along with a recorded test
// failure, and the calling test goes on.
MEM_PART_STATS statsOf(PART_ID part)
{
    MEM_PART_STATS stats{};
    EXPECT_EQ(memPartInfoGet(part, &stats), OK);
    return stats;
}

// A partition over an arena of its own, with the system's 4-byte alignment.
class MemPart : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The alignment is a global that the size arithmetic here depends on, so it is set again
        // for every test, ahead of the library initialisation.
        allocAlignSize = kAlign;
        ZelkoMemPartLibInit();
    }

    // Partitions live as long as the process; a test's own go with it.
    void TearDown() override
    {
        for (auto& part : mParts) {
            pthread_mutex_destroy(&part->lock);
        }
    }

    // Gives an initialised partition that holds no section yet. The next memPartAddToPool is
    // therefore its first, which has a higher least length than later ones.
    PART_ID Empty()
    {
        mParts.emplace_back(new MemPartition);
        EXPECT_EQ(memPartInit(mParts.back().get(), nullptr, 0), OK);
        return mParts.back().get();
    }

    // Builds a partition with one section of exactly `length` bytes. The options are set after
    // memPartInit, so they replace whatever it left there.
    PART_ID Make(UINT32 length, UINT32 options = 0x12B0)
    {
        mArenas.emplace_back(length + 64);
        char* base = AlignedStart(mArenas.back());
        mParts.emplace_back(new MemPartition);
        PART_ID part = mParts.back().get();
        EXPECT_EQ(memPartInit(part, base, length), OK);
        EXPECT_EQ(memPartOptionsSet(part, options), OK);
        return part;
    }

    char* Arena(UINT32 length)
    {
        // The 64 spare bytes cover the at most 63 that rounding up can skip, so `length` bytes
        // still fit behind the aligned start.
        mArenas.emplace_back(length + 64);
        return AlignedStart(mArenas.back());
    }

    // Rounds up to a multiple of 64: an address ending in 0x41 becomes one ending in 0x80, and one
    // already on a multiple stays.
    static char* AlignedStart(std::vector<char>& arena)
    {
        return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(arena.data()) + 63) & ~uintptr_t{63});
    }

    // Adds the 16-byte header back to the usable size, giving what the block takes from the pool.
    // A request for 100 bytes gives 116.
    static UINT32 BlockSize(void* p) { return memPartBlockUsableSize(p) + 16; }

    // When the outer vector grows it moves the inner ones, which keep their buffers, so section
    // addresses already given to a partition stay valid.
    std::vector<std::vector<char>> mArenas;
    // Held by pointer so that a PART_ID, which is the partition's address, does not change when
    // the vector grows.
    std::vector<std::unique_ptr<MemPartition>> mParts;
};

TEST_F(MemPart, SectionsBelowTheLeastLengthAreRefused)
{
    struct Case {
        bool first; // the partition holds no memory yet
        UINT32 length;
        bool accepted;
    };
    // A first section costs 248 bytes of overhead (312 - 64) and a later one 152 (216 - 64). Each
    // pair sits on both sides of its limit, one byte apart.
    const Case cases[] = {{true, 311, false}, {true, 312, true}, {false, 215, false}, {false, 216, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        PART_ID part = Empty();
        if (!c.first) {
            // Gives the partition its first section, so the one under test is judged by the lower
            // limit.
            ASSERT_EQ(memPartAddToPool(part, Arena(4096), 4096), OK);
        }
        const MEM_PART_STATS before = statsOf(part);
        errno = 0;
        EXPECT_EQ(memPartAddToPool(part, Arena(c.length), c.length), c.accepted ? OK : ERROR);
        const MEM_PART_STATS after = statsOf(part);
        if (c.accepted) {
            // Section header, node area and three sentinels leave 64 bytes free.
            EXPECT_EQ(after.numBytesFree - before.numBytesFree, 64u);
            EXPECT_EQ(after.numBlocksFree - before.numBlocksFree, 1u);
        } else {
            EXPECT_EQ(errno, S_memLib_INVALID_NBYTES);
            EXPECT_EQ(after.numBytesFree, before.numBytesFree);
        }
    }
}

TEST_F(MemPart, AnUnalignedSectionIsTrimmedToTheAlignment)
{
    PART_ID part = Empty();
    // The start moves up 3 bytes to the next multiple of 4, and 315 - 3 = 312 is just enough for a
    // first section.
    ASSERT_EQ(memPartAddToPool(part, Arena(400) + 1, 315), OK); // 312 bytes once trimmed
    EXPECT_EQ(statsOf(part).numBytesFree, 64u);
}

TEST_F(MemPart, NullSectionAndInvalidPartitionsFail)
{
    PART_ID part = Make(4096);
    errno = 0;
    EXPECT_EQ(memPartAddToPool(part, nullptr, 4096), ERROR);
    EXPECT_EQ(errno, S_memLib_INVALID_ADDRESS);

    MemPartition bogus{};
    MEM_PART_STATS stats{};
    UINT32 options = 0;
    // Three kinds of bad partition: null, a zeroed structure that was never initialised, and an
    // address 2 bytes into a real partition, which breaks the 4-byte alignment.
    for (PART_ID invalid :
         {static_cast<PART_ID>(nullptr), &bogus, reinterpret_cast<PART_ID>(reinterpret_cast<char*>(part) + 2)}) {
        EXPECT_EQ(memPartAlloc(invalid, 8), nullptr);
        // Freeing null succeeds on a valid partition, so this ERROR shows that the partition is
        // checked before the null block is let through.
        EXPECT_EQ(memPartFree(invalid, nullptr), ERROR);
        EXPECT_EQ(memPartRealloc(invalid, nullptr, 8), nullptr);
        EXPECT_EQ(memPartInfoGet(invalid, &stats), ERROR);
        EXPECT_EQ(memPartFindMax(invalid), 0u);
        EXPECT_EQ(memPartOptionsGet(invalid, &options), ERROR);
        EXPECT_EQ(memPartAddToPool(invalid, Arena(4096), 4096), ERROR);
    }
}

TEST_F(MemPart, TinyRequestsTakeTheSmallestBlock)
{
    PART_ID part = Make(4096);
    void* one = memPartAlloc(part, 1);
    void* none = memPartAlloc(part, 0);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_NE(one, none);
    // One byte is rounded up to 4 and the header adds 16. A request for 0 bytes is served the same
    // way and gets a distinct block.
    EXPECT_EQ(BlockSize(one), 20u);
    EXPECT_EQ(BlockSize(none), 20u);
    EXPECT_EQ(statsOf(part).numBlocksAlloc, 2u);
    EXPECT_EQ(allocatedBytes(part), 40u);
    EXPECT_EQ(memPartFree(part, nullptr), OK);
}

TEST_F(MemPart, ARemainderSmallerThanAFragmentStaysWithTheBlock)
{
    struct Case {
        UINT32 bytes;
        UINT32 taken;
        UINT32 freeLeft;
    };
    // The single free block of a 312-byte section holds 64 bytes.
    const Case cases[] = {{20, 64, 0}, {16, 32, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        PART_ID part = Make(312);
        void* p = memPartAlloc(part, c.bytes);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(BlockSize(p), c.taken);
        EXPECT_EQ(statsOf(part).numBytesFree, c.freeLeft);
        EXPECT_EQ(memPartFree(part, static_cast<char*>(p)), OK);
        EXPECT_EQ(statsOf(part).numBytesFree, 64u);
        EXPECT_EQ(statsOf(part).numBlocksFree, 1u);
    }
}

TEST_F(MemPart, FreeingBetweenTwoFreeBlocksLeavesOneBlockSpanningAll)
{
    PART_ID part = Make(4096);
    char* a = static_cast<char*>(memPartAlloc(part, 100));
    char* b = static_cast<char*>(memPartAlloc(part, 200));
    char* c = static_cast<char*>(memPartAlloc(part, 300));
    // Keeps the third block away from the free remainder of the section; without it, freeing `c`
    // would join the two and upset the counts below.
    char* guard = static_cast<char*>(memPartAlloc(part, 10));
    ASSERT_NE(guard, nullptr);
    const UINT32 middle = BlockSize(b);
    // The blocks take 116, 216 and 316 bytes, 648 in all, so the final request is for 632.
    const UINT32 span = BlockSize(a) + middle + BlockSize(c);
    ASSERT_EQ(memPartFree(part, a), OK);
    ASSERT_EQ(memPartFree(part, c), OK);
    const MEM_PART_STATS before = statsOf(part);
    ASSERT_EQ(memPartFree(part, b), OK);
    const MEM_PART_STATS after = statsOf(part);
    // Three free blocks (`a`, `c` and the section's remainder) become two: `b` adds one, and
    // joining it to both sides removes two.
    EXPECT_EQ(after.numBlocksFree, before.numBlocksFree - 1);
    EXPECT_EQ(after.numBytesFree, before.numBytesFree + middle);
    // The merged block is served whole again, at the first block's place.
    EXPECT_EQ(memPartAlloc(part, span - 16), a);
}

TEST_F(MemPart, AmongEqualFreeBlocksTheOneFreedFirstIsReusedFirst)
{
    PART_ID part = Make(4096);
    char* first = static_cast<char*>(memPartAlloc(part, 64));
    // The small blocks in between stay allocated, so the two freed ones cannot join each other or
    // the remainder and remain equal in size.
    memPartAlloc(part, 8);
    char* second = static_cast<char*>(memPartAlloc(part, 64));
    memPartAlloc(part, 8);
    ASSERT_EQ(memPartFree(part, second), OK);
    ASSERT_EQ(memPartFree(part, first), OK);
    // The block at the higher address comes back first, so the order of freeing decides here and
    // not the address.
    EXPECT_EQ(memPartAlloc(part, 64), second);
    EXPECT_EQ(memPartAlloc(part, 64), first);
}

TEST_F(MemPart, FreeingIntoAPartitionThatDoesNotOwnTheBlockChangesNothing)
{
    PART_ID owner = Make(4096);
    PART_ID other = Make(4096);
    char* p = static_cast<char*>(memPartAlloc(owner, 40));
    const MEM_PART_STATS ownerBefore = statsOf(owner);
    const MEM_PART_STATS otherBefore = statsOf(other);
    errno = 0;
    EXPECT_EQ(memPartFree(other, p), ERROR);
    EXPECT_EQ(errno, S_memLib_WRONG_PART_ID);
    EXPECT_EQ(memPartRealloc(other, p, 80), nullptr);
    EXPECT_EQ(errno, S_memLib_WRONG_PART_ID);
    const MEM_PART_STATS ownerAfter = statsOf(owner);
    const MEM_PART_STATS otherAfter = statsOf(other);
    // Comparing whole structures covers the peak and largest-block figures as well as the current
    // counts.
    EXPECT_EQ(memcmp(&ownerBefore, &ownerAfter, sizeof ownerBefore), 0);
    EXPECT_EQ(memcmp(&otherBefore, &otherAfter, sizeof otherBefore), 0);
    EXPECT_EQ(memPartFree(owner, p), OK);
}

using MemPartDeath = DeathTestFixture;

// Also when the first free joined the block with free blocks on both sides,
// which leaves its header inside the joined block.
TEST_F(MemPartDeath, ASecondFreeWithTheBlockCheckIsAnAssertion)
{
    for (bool neighboursFree : {false, true}) {
        SCOPED_TRACE(neighboursFree);
        // The statement runs in a child process, whose exit status and stderr are matched. Console
        // output is sent to stderr for that reason. No options are set in the child, so the check
        // has to come from those memPartInit leaves.
        EXPECT_EXIT(
            {
                sendStdoutToStderr();
                allocAlignSize = kAlign;
                ZelkoMemPartLibInit();
                static std::vector<char> arena(4096);
                static MemPartition part;
                EXPECT_EQ(memPartInit(&part, arena.data(), 4096), OK);
                char* before = static_cast<char*>(memPartAlloc(&part, 40));
                char* p = static_cast<char*>(memPartAlloc(&part, 40));
                char* after = static_cast<char*>(memPartAlloc(&part, 40));
                memPartAlloc(&part, 40);
                if (neighboursFree) {
                    EXPECT_EQ(memPartFree(&part, before), OK);
                    // The fourth block stays allocated, so `after` does not join the remainder.
                    // Freeing `p` then makes one block that starts at `before`.
                    EXPECT_EQ(memPartFree(&part, after), OK);
                }
                EXPECT_EQ(memPartFree(&part, p), OK);
                (void)memPartFree(&part, p); // asserts
                printf("second free returned\n");
            },
            ::testing::ExitedWithCode(kAssertExitStatus),
            "memPartFree: invalid block 0x[0-9a-f]+ in partition 0x[0-9a-f]+\n(.|\n)*memPartBlockError");
    }
}

TEST_F(MemPart, UnsupportedAlignmentsFailAndPowersOfTwoAreHonoured)
{
    PART_ID part = Make(64 * 1024);
    errno = 0;
    // 12 is a multiple of 4 but not a power of two, so it is refused before any memory is taken.
    EXPECT_EQ(memPartAlignedAlloc(part, 100, 12), nullptr);
    EXPECT_EQ(errno, S_memLib_INVALID_ALIGNMENT);
    EXPECT_EQ(allocatedBytes(part), 0u);

    memPartAlloc(part, 4); // the next free byte is no longer aligned to anything large
    for (UINT32 alignment : {0u, 1u, 8u, 16u, 64u, 4096u}) {
        SCOPED_TRACE(alignment);
        const UINT32 freeBlocks = statsOf(part).numBlocksFree;
        void* p = memPartAlignedAlloc(part, 100, alignment);
        ASSERT_NE(p, nullptr);
        // Alignments 0 and 1 are accepted but raised to the system's 4, hence the maximum.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % std::max(alignment, kAlign), 0u);
        // A leading fragment stays free in front of the block it was cut from.
        if (alignment > kAlign) {
            EXPECT_EQ(statsOf(part).numBlocksFree, freeBlocks + 1);
        }
        // Writes every requested byte, so a block shorter than asked for would have its
        // neighbour's header overwritten and upset the later rounds.
        memset(p, 0xA5, 100);
    }
}

TEST_F(MemPart, ResizingKeepsGrowsInPlaceOrMoves)
{
    PART_ID part = Make(8192);
    char* p = static_cast<char*>(memPartAlloc(part, 200));
    for (int i = 0; i < 200; ++i) {
        p[i] = static_cast<char>(i);
    }
    const UINT32 size = BlockSize(p);

    // Within a fragment of the current size nothing changes.
    EXPECT_EQ(memPartRealloc(part, p, 200 - kFragment + 4), p);
    EXPECT_EQ(BlockSize(p), size);

    // Further down the tail is given back.
    EXPECT_EQ(memPartRealloc(part, p, 100), p);
    EXPECT_EQ(BlockSize(p), 116u);
    EXPECT_EQ(allocatedBytes(part), 116u);

    // The free block after it is absorbed.
    EXPECT_EQ(memPartRealloc(part, p, 1000), p);
    // The tail given back by the previous step had joined the free space behind it, so the block
    // can grow from 116 to 1016 without moving.
    EXPECT_EQ(BlockSize(p), 1016u);
    EXPECT_EQ(allocatedBytes(part), 1016u);

    // Blocked by an allocated neighbour: moved, contents kept.
    char* neighbour = static_cast<char*>(memPartAlloc(part, 8));
    // Blocks lie back to back, so the distance between two user pointers equals the size of the
    // first block.
    ASSERT_EQ(neighbour, p + 1016);
    char* moved = static_cast<char*>(memPartRealloc(part, p, 2000));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, p);
    // Only the first 100 bytes are compared, because the earlier shrink to 100 gave up the rest of
    // the pattern.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(moved[i], static_cast<char>(i));
    }
    // The moved block and the neighbour remain; the old place was freed by the move.
    EXPECT_EQ(statsOf(part).numBlocksAlloc, 2u);

    // A size of 0 frees the block and returns null, while a null block, as in the call after it,
    // makes a plain allocation of 24 + 16 = 40 bytes.
    EXPECT_EQ(memPartRealloc(part, moved, 0), nullptr);
    EXPECT_EQ(statsOf(part).numBlocksAlloc, 1u);
    char* fresh = static_cast<char*>(memPartRealloc(part, nullptr, 24));
    EXPECT_NE(fresh, nullptr);
    EXPECT_EQ(BlockSize(fresh), 40u);
}

TEST_F(MemPart, OptionsWidenOlderFormsAndAddTheBlockCheck)
{
    struct Case {
        UINT32 given;
        STATUS status;
        UINT32 stored;
    };
    // A given value can gain bits when stored: 0x1 gains 0x20, 0x80 gains 0x10, and 0x20 stays as
    // it is. The refused 0x2000 leaves the options that Make set.
    const Case cases[] = {{0x1, OK, 0x21},  {0x2, OK, 0x62},  {0x4, OK, 0x94},      {0x8, OK, 0x198},
                          {0x80, OK, 0x90}, {0x20, OK, 0x20}, {0x1000, OK, 0x1010}, {0x2000, ERROR, 0x12B0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        PART_ID part = Make(4096);
        EXPECT_EQ(memPartOptionsSet(part, c.given), c.status);
        UINT32 options = 0;
        EXPECT_EQ(memPartOptionsGet(part, &options), OK);
        EXPECT_EQ(options, c.stored);
    }
}

TEST_F(MemPart, NoRoomFailsWithTheMessageWhenAsked)
{
    PART_ID part = Make(4096, MEM_ALLOC_ERROR_LOG_FLAG);
    const std::string printed = testconsole::consoleOf([&] {
        errno = 0;
        EXPECT_EQ(memPartAlloc(part, 100000), nullptr);
        EXPECT_EQ(errno, kMemNoRoomErrno);
    });
    char expected[128];
    snprintf(expected, sizeof expected, "memPartAlloc: block too big 100000 bytes (0x4 aligned) in partition %#x\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(part)));
    EXPECT_EQ(printed, expected);

    // With no options set the same failures must be silent, so the expected console output is
    // empty.
    ASSERT_EQ(memPartOptionsSet(part, 0), OK);
    EXPECT_EQ(testconsole::consoleOf([&] {
                  EXPECT_EQ(memPartAlloc(part, 100000), nullptr);
                  EXPECT_EQ(memPartAlignedAlloc(part, 0xFFFFFFF0u, 64), nullptr); // the search size would wrap
                  // Adding the 16-byte header to 0xFFFFFFF8 would wrap in 32 bits to 8, which
                  // looks like a tiny request, so the size has to be rejected before the sum is
                  // used.
                  EXPECT_EQ(memPartRealloc(part, static_cast<char*>(memPartAlloc(part, 8)), 0xFFFFFFF8u), nullptr);
              }),
              "");
}

TEST_F(MemPart, InformationAndLargestBlock)
{
    PART_ID part = Make(4096);
    const MEM_PART_STATS empty = statsOf(part);
    EXPECT_EQ(empty.numBlocksFree, 1u);
    // The largest block is reported as usable bytes, without its header, whereas the free byte
    // count includes it.
    EXPECT_EQ(empty.maxBlockSizeFree, empty.numBytesFree - 16);
    EXPECT_EQ(memPartFindMax(part), empty.maxBlockSizeFree);
    void* p = memPartAlloc(part, 1000);
    const MEM_PART_STATS used = statsOf(part);
    EXPECT_EQ(used.numBytesAlloc, 1016u);
    EXPECT_EQ(used.numBlocksAlloc, 1u);
    EXPECT_EQ(used.numBytesFree, empty.numBytesFree - 1016);
    EXPECT_EQ(memPartFree(part, static_cast<char*>(p)), OK);
    // The peak counts the partition's own overhead too.
    EXPECT_GE(statsOf(part).maxBytesAlloc, 1016u);
    EXPECT_EQ(statsOf(part).numBytesAlloc, 0u);
}

TEST_F(MemPart, WithLockingOffNoOperationWaitsForTheLock)
{
    PART_ID part = Make(4096);
    SEM_ID held = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    SEM_ID release = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    // Another thread holds the partition's mutex until `release` is given. An operation that still
    // took the lock would block here, because `release` comes only after the operations.
    threadtest::Runner holder("tHolder", 100, [&] {
        pthread_mutex_lock(&part->lock);
        vx::semGive(held);
        EXPECT_EQ(vx::semTake(release, WAIT_FOREVER), OK);
        pthread_mutex_unlock(&part->lock);
    });
    // Waits until the mutex is really held; otherwise the operations could run before the holder
    // has locked it and prove nothing.
    ASSERT_EQ(vx::semTake(held, threadtest::kFinishTicks), OK);
    memPartDisableLocks();
    void* p = memPartAlloc(part, 10);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(memPartFree(part, static_cast<char*>(p)), OK);
    EXPECT_EQ(statsOf(part).numBlocksAlloc, 0u);
    // The switch takes no partition, so it is not tied to this one and is turned back on before
    // the test ends.
    memPartEnableLocks();
    vx::semGive(release);
    // The holder ends only after `release` is given, and the semaphores are deleted only once it
    // no longer uses them.
    holder.Join();
    vx::semDelete(held);
    vx::semDelete(release);
}

// Random traffic against a record of what is live: blocks never overlap,
// keep their contents, and the counts add up until everything is free again.
TEST_F(MemPart, RandomTrafficKeepsBlocksAndCountsConsistent)
{
    PART_ID part = Make(256 * 1024, MEM_BLOCK_CHECK);
    const UINT32 freeAtStart = statsOf(part).numBytesFree;
    const UINT32 overheadAtStart = part->overheadWords;
    // The fixed seed makes each run produce the same sequence, so a failure can be repeated.
    std::mt19937 random(7);
    // Maps each block to its requested size and fill byte. The map is ordered by address, which
    // the overlap check after the loop relies on.
    std::map<char*, std::pair<UINT32, char>> live;
    auto fill = [](char* p, UINT32 n, char c) { memset(p, c, n); };
    auto intact = [](char* p, UINT32 n, char c) {
        for (UINT32 i = 0; i < n; ++i) {
            if (p[i] != c) {
                return false;
            }
        }
        return true;
    };
    for (int step = 0; step < 20000; ++step) {
        const unsigned action = random() % 3;
        // About two steps in three allocate; the rest check a random live block and then free or
        // resize it with equal chance.
        if (action != 0 || live.empty()) {
            const UINT32 bytes = random() % 600;
            const UINT32 alignment = 1u << (random() % 8);
            auto* p = static_cast<char*>(memPartAlignedAlloc(part, bytes, alignment));
            // A full pool is an expected outcome here, so the step is skipped and the record stays
            // as it was.
            if (p == nullptr) {
                continue;
            }
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % std::max(alignment, kAlign), 0u);
            const char c = static_cast<char>(step);
            fill(p, bytes, c);
            live[p] = {bytes, c};
            continue;
        }
        auto it = live.begin();
        std::advance(it, random() % live.size());
        ASSERT_TRUE(intact(it->first, it->second.first, it->second.second));
        if (random() % 2 == 0) {
            ASSERT_EQ(memPartFree(part, it->first), OK);
            live.erase(it);
        } else {
            // The size starts at 1 because resizing to 0 frees the block and returns null, which
            // the code below takes as a failure that leaves the block live.
            const UINT32 bytes = random() % 900 + 1;
            const auto [oldBytes, c] = it->second;
            auto* p = static_cast<char*>(memPartRealloc(part, it->first, bytes));
            if (p == nullptr) {
                continue;
            }
            // Only the shorter of the two lengths can have survived: going from 500 to 300 bytes
            // checks 300.
            ASSERT_TRUE(intact(p, std::min(bytes, oldBytes), c));
            // The old entry goes before the new one is stored, since a block resized in place has
            // the same key and would otherwise be erased again.
            live.erase(it);
            fill(p, bytes, c);
            live[p] = {bytes, c};
        }
    }
    char* end = nullptr;
    UINT32 liveBytes = 0;
    for (auto& [p, entry] : live) {
        // In address order it is enough that each block starts at or after the end of the one
        // before it.
        ASSERT_GE(p, end); // no overlap
        end = p + entry.first;
        liveBytes += BlockSize(p);
    }
    // Compares whole block sizes, as these include the header, the rounding and any tail too small
    // to split off.
    EXPECT_EQ(allocatedBytes(part), liveBytes);
    for (auto& [p, entry] : live) {
        ASSERT_TRUE(intact(p, entry.first, entry.second));
        ASSERT_EQ(memPartFree(part, p), OK);
    }
    const MEM_PART_STATS stats = statsOf(part);
    EXPECT_EQ(stats.numBlocksAlloc, 0u);
    EXPECT_EQ(stats.numBytesAlloc, 0u);
    // Only the size nodes taken on the way are missing from the free bytes.
    EXPECT_EQ(stats.numBytesFree + (part->overheadWords - overheadAtStart) * 2, freeAtStart);
}

} // namespace
