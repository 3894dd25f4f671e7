/*
 * Tests the per-core heap: how its memory is split, what header precedes a block, which counters a
 * call changes, and which partition serves and takes back a block. A request is served from the
 * calling core's partition first and from the others when that one runs dry, while a free finds
 * the owner through the block's header. Freed blocks may wait in a task's record, so a partition's
 * own figures and the heap's reports can differ. Tests therefore run their calls on threads bound
 * to a chosen core. The partitions and counters live as long as the process, so tests give blocks
 * back and restore the options they change.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <vector>

#include "ixo/foundation/Assert.h"
#include "ixo/memory/MemHeap.h"
#include "platform/vx/taskLib.h"
#include "tests/ixo/memory/HeapTestSupport.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/ThreadRunner.h"

namespace {

using heaptest::callsOf;
using heaptest::ownerCore;

constexpr UINT32 k114MiB = 119537664;

// The heap's own report counts blocks waiting in a task's record as free, so this figure returns
// to its earlier value even while such blocks have not reached the partition.
UINT32 allocatedBytes(unsigned core)
{
    MEM_PART_STATS stats{};
    EXPECT_EQ(memHeapCoreInfoGet(core, &stats), OK);
    return stats.numBytesAlloc;
}

// Runs `body` on a thread bound to `core`.
void onCore(unsigned core, const std::function<void()>& body)
{
    threadtest::Runner runner("tHeapTest", 100, body, static_cast<int>(core));
    // The caller's variables are captured by reference in many bodies, so they must outlive the
    // thread. After the join the caller can also read what the body stored.
    runner.Join();
}

class MemHeap : public ::testing::Test {
protected:
    void SetUp() override
    {
        heaptest::heapReady();
        // Clears the counters so that a test can compare absolute counts. Blocks that are still
        // allocated are not affected.
        memHeapStatsReset();
    }
};

TEST(MemHeapSizes, CoreZeroTakesEightyPercentAndTheOthersShareTheRest)
{
    struct Case {
        UINT32 total;
        UINT32 page;
        UINT32 core0;
        UINT32 others;
    };
    // Core 0 gets 80 percent rounded up to a whole page, and the others get a third of the rest,
    // rounded up too. In the first case 29184 pages give 23347.2, so 23348 for core 0; the
    // remaining 5836 give 1945.3, so 1946 for each other core. Through the rounding the four
    // shares can add up to slightly more than the total.
    const Case cases[] = {
        {k114MiB, 4096, 95633408, 7970816},
        // 8 × 512 MiB no longer fits in 32 bits.
        {0x20000000, 4096, 429498368, 35790848},
        {0xFFFF0000, 65536, 0xCCCC0000, 0x11110000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        EXPECT_EQ(memHeapCoreSize(0, c.total, c.page), c.core0);
        for (unsigned core = 1; core < kNumCores; ++core) {
            EXPECT_EQ(memHeapCoreSize(core, c.total, c.page), c.others);
        }
    }
}

TEST_F(MemHeap, CreationMapsEachCoresShareWithTheAllocationOptionsCleared)
{
    for (unsigned core = 0; core < kNumCores; ++core) {
        // The expected share is worked out with the page size the heap itself uses, since the
        // rounding depends on it.
        EXPECT_EQ(heapTotalBytes[core], memHeapCoreSize(core, k114MiB, heapPageSize));
        EXPECT_EQ(heapPartIdByCore[core], &heapPartition[core]);
    }
    EXPECT_EQ(heapPartId, &heapPartition[0]);
    EXPECT_EQ(gEnvInitHeapSize, k114MiB);
    EXPECT_EQ(gEnvMaxHeapSize, 0xFFFFFFFFu);
    EXPECT_EQ(gEnvIncrHeapSize, 0x100000u);
    EXPECT_EQ(gEnvHeapOptions, 0x1090u);
    UINT32 options = 0;
    EXPECT_EQ(memOptionsGet(&options), 0);
    EXPECT_EQ(options, 0x1090u);
}

TEST_F(MemHeap, OptionsApplyToEveryPartitionWithoutTheAllocationBits)
{
    // 0xAB0 without 0x890 leaves 0x220, the bits that are dropped on the way to the partitions.
    // 0x1090 contains neither of them and passes unchanged.
    EXPECT_EQ(memOptionsSet(0xAB0), 0);
    for (unsigned core = 0; core < kNumCores; ++core) {
        UINT32 options = 0;
        EXPECT_EQ(memPartOptionsGet(heapPartIdByCore[core], &options), OK);
        EXPECT_EQ(options, 0x890u);
    }
    // An option outside the accepted ones is refused with ERROR.
    EXPECT_EQ(memOptionsSet(0x2000), ERROR);
    // Puts back the value the heap was created with. The partitions are shared with the other
    // tests, and some of those expect it.
    EXPECT_EQ(memOptionsSet(0x1090), 0);
}

TEST(MemUintEnvGet, ParsesNumbersAndFallsBackOnAnythingElse)
{
    struct Case {
        const char* text; // null: unset
        UINT32 value;
    };
    // The prefix chooses the base, so "010" is 8 and "0x10" is 16. "0" is a valid value and not a
    // failed parse. Negative numbers and those above 2147483647 give the default, although
    // 4294967295 would fit the unsigned result.
    const Case cases[] = {{nullptr, 77}, {"123", 123},       {"0x10", 16},
                          {"010", 8},    {"0", 0},           {"-5", 77},
                          {"abc", 77},   {"4294967295", 77}, {"2147483647", 0x7FFFFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "unset");
        if (c.text != nullptr) {
            setenv("ZELKO_HEAP_TEST_VALUE", c.text, 1);
        } else {
            unsetenv("ZELKO_HEAP_TEST_VALUE");
        }
        // The value must survive the call, even for texts whose parsing fails, so that reading a
        // setting does not disturb the errno of the caller.
        errno = 1234;
        EXPECT_EQ(memUintEnvGet("ZELKO_HEAP_TEST_VALUE", 77), c.value);
        EXPECT_EQ(errno, 1234);
    }
    unsetenv("ZELKO_HEAP_TEST_VALUE");
}

TEST_F(MemHeap, ZeroBytesGiveADistinctBlockAndNoHistogramEntry)
{
    onCore(2, [] {
        void* a = heapMalloc(0);
        void* b = heapMalloc(0);
        ASSERT_NE(a, nullptr);
        EXPECT_NE(a, b);
        memset(a, 1, 4);
        // The header lies directly before the address the caller gets, and its ourPtr is the start
        // of the block inside the partition.
        const ZelkoHeapHeader* header = reinterpret_cast<ZelkoHeapHeader*>(a) - 1;
        EXPECT_GE(memPartBlockUsableSize(header->ourPtr), 16u);
        EXPECT_EQ(ownerCore(a), 2u);
        const HeapCoreStats& stats = gHeapStats.core[2];
        EXPECT_EQ(stats.calls[kHeapCallMalloc], 2u);
        // The two calls are counted, but a size of zero has no power of two to be filed under.
        for (UINT32 bucket : stats.mallocSize) {
            EXPECT_EQ(bucket, 0u);
        }
        heapFree(a);
        heapFree(b);
    });
}

TEST_F(MemHeap, HeadersNameTheOwnerAndTheRawBlock)
{
    struct Case {
        size_t alignment;
        uintptr_t aboveStart; // 0: whatever the alignment needs
    };
    // Alignments below the minimum are served as the minimum. The raw block is then aligned
    // already, so the caller's address lies exactly 16 bytes above its start.
    const Case cases[] = {{0, 16}, {1, 16}, {2, 16}, {3, 16}, {4, 16}, {8, 16}, {16, 16}, {32, 0}, {4096, 0}};
    onCore(1, [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.alignment);
            void* p = heapMemalign(c.alignment, 100);
            ASSERT_NE(p, nullptr);
            const uintptr_t address = reinterpret_cast<uintptr_t>(p);
            const size_t effective = std::max<size_t>(c.alignment, kHeapMinAlignment);
            EXPECT_EQ(address % effective, 0u);
            const ZelkoHeapHeader* header = reinterpret_cast<ZelkoHeapHeader*>(p) - 1;
            EXPECT_EQ(header->partId, heapPartIdByCore[1]);
            // The top four bits hold the core and the rest hold the reserve, which is the
            // alignment plus 12 bytes of header. On core 1 an alignment of 16 gives 0x1000001C and
            // one of 4096 gives 0x1000100C.
            EXPECT_EQ(header->extraAndCore, (1u << 28) | (effective + 12));
            const uintptr_t start = reinterpret_cast<uintptr_t>(header->ourPtr);
            if (c.aboveStart != 0) {
                EXPECT_EQ(address - start, c.aboveStart);
                EXPECT_EQ(start % effective, 0u);
            } else {
                // For larger alignments the distance depends on where the raw block happens to
                // start. At least the 12 header bytes must fit below the address, and the reserve
                // bounds the distance: for 32 it lies between 12 and 43.
                EXPECT_GE(address - start, 12u);
                EXPECT_LT(address - start, 12u + effective);
            }
            memset(p, 0x5A, 100);
            heapFree(p);
        }
    });
}

TEST_F(MemHeap, CallsAndSizesAreCountedOnTheCallingCore)
{
    onCore(3, [] {
        // Freeing null is not counted as a call. Reallocating null to zero bytes counts as a
        // realloc but allocates nothing.
        heapFree(nullptr);
        EXPECT_EQ(heapRealloc(nullptr, 0), nullptr);
        const HeapCoreStats& stats = gHeapStats.core[3];
        EXPECT_EQ(stats.calls[kHeapCallFree], 0u);
        EXPECT_EQ(stats.calls[kHeapCallRealloc], 1u);
        EXPECT_EQ(stats.calls[kHeapCallMalloc], 0u);

        void* small = heapMalloc(1);
        void* medium = heapMalloc(1000);
        void* aligned = heapMemalign(64, 5000);
        void* zeroed = heapCalloc(10, 30);
        // A size is filed under its highest power of two: 1 under bucket 0, 1000 under 9 (512 to
        // 1023) and 5000 under 12 (4096 to 8191).
        EXPECT_EQ(stats.mallocSize[0], 1u);
        EXPECT_EQ(stats.mallocSize[9], 1u);
        EXPECT_EQ(stats.memalignSize[12], 1u);
        EXPECT_EQ(stats.memalignAlign[6], 1u);
        // The zeroed request counts as a calloc and not as a malloc as well, so the malloc count
        // stays at 2.
        EXPECT_EQ(stats.calls[kHeapCallMalloc], 2u);
        EXPECT_EQ(stats.calls[kHeapCallMemalign], 1u);
        EXPECT_EQ(stats.calls[kHeapCallCalloc], 1u);
        for (int i = 0; i < 300; ++i) {
            ASSERT_EQ(static_cast<char*>(zeroed)[i], 0);
        }
        for (void* p : {small, medium, aligned, zeroed}) {
            heapFree(p);
        }
        EXPECT_EQ(stats.calls[kHeapCallFree], 4u);
        // The two mallocs, the memalign and the calloc were all served by the calling core's own
        // partition.
        EXPECT_EQ(memHeapExpectedCount(), 4u);
    });
    EXPECT_EQ(callsOf(kHeapCallMalloc), 2u);
}

TEST_F(MemHeap, ReallocMovesTheBlockAndKeepsWhatFits)
{
    onCore(0, [] {
        auto* p = static_cast<unsigned char*>(heapMalloc(100));
        for (int i = 0; i < 100; ++i) {
            p[i] = static_cast<unsigned char>(i);
        }
        auto* grown = static_cast<unsigned char*>(heapRealloc(p, 10000));
        ASSERT_NE(grown, nullptr);
        EXPECT_NE(grown, p); // never in place
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(grown[i], i);
        }
        auto* shrunk = static_cast<unsigned char*>(heapRealloc(grown, 10));
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(shrunk[i], i);
        }
        const HeapCoreStats& stats = gHeapStats.core[0];
        EXPECT_EQ(stats.calls[kHeapCallRealloc], 2u);
        // A realloc to a new size works as a malloc, a copy and a free, and these are counted as
        // well: the first malloc and two moves give 3 mallocs and 2 frees.
        EXPECT_EQ(stats.calls[kHeapCallMalloc], 3u);
        EXPECT_EQ(stats.calls[kHeapCallFree], 2u);
        // A size of zero frees the block and returns null, so the pointer must not be used again.
        EXPECT_EQ(heapRealloc(shrunk, 0), nullptr);
        EXPECT_EQ(stats.calls[kHeapCallFree], 3u);
        void* fresh = heapRealloc(nullptr, 40);
        EXPECT_NE(fresh, nullptr);
        // Size 40 lies between 32 and 63. The earlier sizes 100, 10000 and 10 fall into other
        // buckets, so the single entry comes from this call.
        EXPECT_EQ(stats.mallocSize[5], 1u);
        heapFree(fresh);
    });
    // Holds only while nothing else has a block in partition 0, so a test that leaves one there
    // makes this fail.
    EXPECT_EQ(allocatedBytes(0), 0u);
}

// Core 1 runs dry: the others serve in ascending order, and each block goes
// back to the partition that served it.
TEST_F(MemHeap, AnExhaustedCoreIsServedByTheOthersInOrder)
{
    const UINT32 before[kNumCores] = {allocatedBytes(0), allocatedBytes(1), allocatedBytes(2), allocatedBytes(3)};
    std::vector<void*> blocks;
    std::vector<unsigned> order;
    onCore(1, [&] {
        constexpr size_t kChunk = 1 << 20;
        // The loop stops before a request that no partition could serve, because such a request
        // ends in an assertion and not in a null result.
        auto anyCanServe = [] {
            for (PART_ID part : heapPartIdByCore) {
                if (memPartFindMax(part) >= kChunk + 16) {
                    return true;
                }
            }
            return false;
        };
        while (anyCanServe()) {
            void* p = heapMalloc(kChunk);
            ASSERT_NE(p, nullptr);
            blocks.push_back(p);
            // Records a core when the owner changes. A core that served again after another had
            // taken over would appear twice, so the expected list also shows that no request went
            // back to an earlier core.
            if (order.empty() || order.back() != ownerCore(p)) {
                order.push_back(ownerCore(p));
            }
        }
    });
    EXPECT_EQ(order, (std::vector<unsigned>{1, 0, 2, 3}));
    const size_t own = std::count_if(blocks.begin(), blocks.end(), [](void* p) { return ownerCore(p) == 1; });
    // The requests since the reset divide into those served by core 1 itself and those served by
    // another core, and the two counters must match that split.
    EXPECT_GT(own, 0u);
    EXPECT_EQ(memHeapExpectedCount(), own);
    EXPECT_EQ(gHeapStats.crossHeap, blocks.size() - own);
    // The blocks are freed on core 1 although other partitions own many of them. The equal figures
    // below show that each went back to its owner.
    onCore(1, [&] {
        for (void* p : blocks) {
            heapFree(p);
        }
    });
    for (unsigned core = 0; core < kNumCores; ++core) {
        EXPECT_EQ(allocatedBytes(core), before[core]);
    }
}

// A small block freed on core 2 goes back to core 1, its owner, and waits
// there for core 1's next request of its size; the free counts on core 2.
TEST_F(MemHeap, ABlockFreedOnAnotherCoreServesItsOwnersNextRequest)
{
    void* block = nullptr;
    onCore(1, [&] { block = heapMalloc(64); });
    MEM_PART_STATS held{};
    ASSERT_EQ(memHeapCoreInfoGet(1, &held), OK);
    onCore(2, [&] {
        // Core 2 takes and frees a block of the same size, so the next request there shows which
        // of the two blocks it reuses: its own.
        void* own = heapMalloc(64);
        heapFree(block);
        heapFree(own);
        EXPECT_EQ(heapMalloc(64), own);
        heapFree(own);
    });
    // The three frees are the block of core 1 and the two of core 2's own block.
    EXPECT_EQ(gHeapStats.core[2].calls[kHeapCallFree], 3u);
    EXPECT_EQ(gHeapStats.core[1].calls[kHeapCallFree], 0u);
    MEM_PART_STATS freed{};
    ASSERT_EQ(memHeapCoreInfoGet(1, &freed), OK);
    // Exactly one block moves from allocated to free in core 1's report, and the sum of allocated
    // and free bytes stays the same.
    EXPECT_EQ(freed.numBlocksAlloc, held.numBlocksAlloc - 1);
    EXPECT_EQ(freed.numBlocksFree, held.numBlocksFree + 1);
    EXPECT_EQ(freed.numBytesAlloc + freed.numBytesFree, held.numBytesAlloc + held.numBytesFree);
    onCore(1, [&] {
        // The count is compared as a difference because earlier requests since the reset are in it
        // too.
        const UINT32 expected = memHeapExpectedCount();
        void* again = heapMalloc(64);
        EXPECT_EQ(again, block);
        EXPECT_EQ(memHeapExpectedCount(), expected + 1);
        heapFree(again);
    });
}

// The calling core's blocks of 4 KiB until its partition cannot serve
// another; the request that no longer fits has also taken back the core's
// cache.
std::vector<void*> runCallingCoreDry()
{
    std::vector<void*> blocks;
    const unsigned core = GetCoreIdxForHeap();
    for (;;) {
        void* p = heapMalloc(4096);
        // A block from another core is the sign that this partition is dry, so it is given back
        // and not returned. The caller owns the blocks in the vector and must free them.
        if (p == nullptr || ownerCore(p) != core) {
            heapFree(p);
            return blocks;
        }
        blocks.push_back(p);
    }
}

// Core 1's partition runs dry with some of its blocks waiting in the
// task's own record: they go back to the partition, which then serves,
// before any other core is asked.
TEST_F(MemHeap, ACoreThatRunsDryTakesBackItsCachedBlocksBeforeTheOthers)
{
    constexpr size_t kLarge = 16 * 1024;
    const UINT32 before = allocatedBytes(1);
    onCore(1, [&] {
        std::vector<void*> blocks = runCallingCoreDry();
        ASSERT_GT(blocks.size(), 100u);
        // Eight blocks that were allocated one after another hold 8 * 4096 = 32768 bytes, enough
        // for the 16 KiB request once they are joined in the partition.
        const size_t middle = blocks.size() / 2;
        for (size_t i = middle; i < middle + 8; ++i) {
            heapFree(blocks[i]);
        }
        // The eight blocks are freed, but the partition does not see them yet, so it cannot serve
        // the large request as it stands.
        ASSERT_LT(memPartFindMax(heapPartIdByCore[1]), kLarge);
        // Running the core dry ended with a block from another core, so the counter is not zero
        // here. An unchanged value shows that the large request was served at home.
        const UINT32 cross = gHeapStats.crossHeap;
        void* large = heapMalloc(kLarge);
        EXPECT_EQ(ownerCore(large), 1u);
        EXPECT_EQ(gHeapStats.crossHeap, cross);
        heapFree(large);
        // These eight are freed already and must leave the list before the rest is freed, or they
        // would be freed twice.
        blocks.erase(blocks.begin() + static_cast<ptrdiff_t>(middle),
                     blocks.begin() + static_cast<ptrdiff_t>(middle) + 8);
        for (void* p : blocks) {
            heapFree(p);
        }
    });
    EXPECT_EQ(allocatedBytes(1), before);
    EXPECT_EQ(gHeapStats.failures, 0u);
}

// The blocks kept by a task that has ended go back to their partition when
// their core runs dry, as the dry core's own do.
TEST_F(MemHeap, ACoreThatRunsDryTakesBackTheKeptBlocksOfEndedTasks)
{
    constexpr size_t kLarge = 16 * 1024;
    const UINT32 before = allocatedBytes(1);
    onCore(1, [&] {
        std::vector<void*> blocks = runCallingCoreDry();
        ASSERT_GT(blocks.size(), 100u);
        const size_t middle = blocks.size() / 2;
        void* held = nullptr;
        // A second thread on the same core frees the eight blocks and ends, so they are left in
        // its record and not in that of the thread that allocated them.
        onCore(1, [&] {
            held = heapMalloc(16); // the task takes its record
            for (size_t i = middle; i < middle + 8; ++i) {
                heapFree(blocks[i]);
            }
        });
        MEM_PART_STATS kept{};
        ASSERT_EQ(memHeapCoreInfoGet(1, &kept), OK);
        MEM_PART_STATS partition{};
        ASSERT_EQ(memPartInfoGet(heapPartIdByCore[1], &partition), OK);
        // The partition still holds the eight blocks as allocated, while the heap's report counts
        // them as free.
        EXPECT_GE(partition.numBlocksAlloc, kept.numBlocksAlloc + 8);
        const UINT32 cross = gHeapStats.crossHeap;
        void* large = heapMalloc(kLarge);
        EXPECT_EQ(ownerCore(large), 1u);
        EXPECT_EQ(gHeapStats.crossHeap, cross);
        heapFree(large);
        // The ended task allocated this block, but it belongs to the partition and can be freed
        // from here.
        heapFree(held);
        blocks.erase(blocks.begin() + static_cast<ptrdiff_t>(middle),
                     blocks.begin() + static_cast<ptrdiff_t>(middle) + 8);
        for (void* p : blocks) {
            heapFree(p);
        }
    });
    EXPECT_EQ(allocatedBytes(1), before);
}

// A block freed on its owner's core waits in the task's record: its
// partition still holds it allocated, the heap's reports count it as free,
// and it serves the task's next request of its size.
TEST_F(MemHeap, AKeptBlockCountsAsFreeAndServesTheTasksNextRequest)
{
    onCore(1, [] {
        void* block = heapMalloc(64);
        MEM_PART_STATS held{};
        ASSERT_EQ(memHeapCoreInfoGet(1, &held), OK);
        MEM_PART_STATS partitionHeld{};
        ASSERT_EQ(memPartInfoGet(heapPartIdByCore[1], &partitionHeld), OK);
        heapFree(block);
        MEM_PART_STATS freed{};
        ASSERT_EQ(memHeapCoreInfoGet(1, &freed), OK);
        MEM_PART_STATS partitionFreed{};
        ASSERT_EQ(memPartInfoGet(heapPartIdByCore[1], &partitionFreed), OK);
        // The partition's own figures do not change with the free; the heap's report below moves
        // the block from allocated to free.
        EXPECT_EQ(partitionFreed.numBlocksAlloc, partitionHeld.numBlocksAlloc);
        EXPECT_EQ(freed.numBlocksAlloc, held.numBlocksAlloc - 1);
        EXPECT_EQ(freed.numBlocksFree, held.numBlocksFree + 1);
        EXPECT_EQ(freed.numBytesAlloc + freed.numBytesFree, held.numBytesAlloc + held.numBytesFree);
        MEM_PART_STATS total{};
        ASSERT_EQ(memInfoGet(&total), 0);
        EXPECT_GE(total.numBlocksFree, freed.numBlocksFree);
        // The same address comes back, so the request was served by the waiting block.
        EXPECT_EQ(heapMalloc(64), block);
        heapFree(block);
    });
}

// Frees in a thread's last moments, after its thread-local storage began to
// end, no longer ask for the core: they count in the owner's record.
struct LateFree {
    void* block = nullptr;
    // Runs when the thread's storage is torn down. In threads that never set the pointer it frees
    // null, which does nothing.
    ~LateFree() { heapFree(block); }
};
thread_local LateFree tLateFree;

TEST_F(MemHeap, AFreeAfterTheThreadsStorageEndedCountsInTheOwnersRecord)
{
    void* block = nullptr;
    onCore(1, [&] { block = heapMalloc(64); });
    onCore(2, [&] {
        // Made before the thread's first allocation, so it ends after the heap's record of it.
        tLateFree.block = nullptr;
        // The thread's first allocation comes after tLateFree was constructed. Thread-local
        // objects are destroyed in reverse order of construction, so the heap's record of the
        // thread is gone when ~LateFree() runs.
        heapFree(heapMalloc(64));
        tLateFree.block = block;
    });
    // The late free happens after the thread's body has returned, so the count is polled. Core 2
    // keeps the single free made inside the body.
    EXPECT_TRUE(threadtest::eventually([] { return gHeapStats.core[1].calls[kHeapCallFree] == 1; }));
    EXPECT_EQ(gHeapStats.core[2].calls[kHeapCallFree], 1u);
}

TEST_F(MemHeap, AFreeWhoseHeaderNamesNoPartitionChangesNothing)
{
    MEM_PART_STATS before{};
    ASSERT_EQ(memInfoGet(&before), 0);
    MemPartition bogus{};
    // The first element is the header, with a partition that the heap does not know. The address
    // after it stands for the block, since heapFree() looks for the header directly before its
    // argument.
    ZelkoHeapHeader stray[2] = {{16, &bogus, nullptr}, {}};
    heapFree(&stray[1]);
    MEM_PART_STATS after{};
    ASSERT_EQ(memInfoGet(&after), 0);
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
}

TEST_F(MemHeap, InformationSumsThePartitions)
{
    void* p = heapMalloc(5000);
    MEM_PART_STATS total{};
    ASSERT_EQ(memInfoGet(&total), 0);
    MEM_PART_STATS sum{};
    for (unsigned core = 0; core < kNumCores; ++core) {
        MEM_PART_STATS part{};
        ASSERT_EQ(memHeapCoreInfoGet(core, &part), OK);
        sum.numBytesFree += part.numBytesFree;
        sum.numBytesAlloc += part.numBytesAlloc;
        sum.numBlocksAlloc += part.numBlocksAlloc;
        // Sizes and block counts add up over the partitions, but the largest free block is the
        // maximum, since a block cannot span two partitions.
        sum.maxBlockSizeFree = std::max(sum.maxBlockSizeFree, part.maxBlockSizeFree);
    }
    EXPECT_EQ(total.numBytesFree, sum.numBytesFree);
    EXPECT_EQ(total.numBytesAlloc, sum.numBytesAlloc);
    EXPECT_EQ(total.numBlocksAlloc, sum.numBlocksAlloc);
    EXPECT_EQ(total.maxBlockSizeFree, sum.maxBlockSizeFree);
    // The block is still held, so the total contains its 5000 bytes and at least 16 more for the
    // header and alignment.
    EXPECT_GE(total.numBytesAlloc, 5016u);
    heapFree(p);
}

// Four threads, one per core, allocate and hand a share of their blocks
// to the others to free; at the end every partition is back where it began.
TEST_F(MemHeap, FourThreadsWithCrossCoreFreesReturnToTheBaseline)
{
    MEM_PART_STATS baseline{};
    ASSERT_EQ(memInfoGet(&baseline), 0);
    constexpr int kRounds = 20000;
    std::mutex handoffLock;
    std::vector<std::pair<unsigned char*, unsigned char>> handoff;
    std::atomic<int> corrupted{0};
    // Every block was filled with its mark, and the smallest size is 2, so both bytes may be read.
    // A different value means that another block's owner wrote into this one.
    auto freeChecked = [&](unsigned char* p, unsigned char mark) {
        if (p[0] != mark || p[1] != mark) {
            ++corrupted;
        }
        heapFree(p);
    };
    auto worker = [&](unsigned core) {
        // A fixed seed for each core gives every worker the same sequence of sizes and choices in
        // each run, though the interleaving of the threads still varies.
        std::mt19937 random(core + 1);
        std::vector<std::pair<unsigned char*, unsigned char>> mine;
        for (int round = 0; round < kRounds; ++round) {
            const unsigned char mark = static_cast<unsigned char>(random());
            const size_t size = 2 + random() % 2000;
            auto* p = static_cast<unsigned char*>(random() % 4 == 0 ? heapMemalign(64, size) : heapMalloc(size));
            memset(p, mark, size);
            if (random() % 3 == 0) {
                std::lock_guard<std::mutex> guard(handoffLock);
                handoff.emplace_back(p, mark);
            } else {
                mine.emplace_back(p, mark);
            }
            // Up to 50 blocks stay alive between rounds, so an overlap has time to damage a mark
            // before it is checked.
            if (mine.size() > 50) {
                freeChecked(mine.front().first, mine.front().second);
                mine.erase(mine.begin());
            }
            std::pair<unsigned char*, unsigned char> theirs{nullptr, 0};
            {
                // The lock covers just the removal from the list. The block is freed outside it,
                // so that frees from several threads can meet in the heap.
                std::lock_guard<std::mutex> guard(handoffLock);
                if (!handoff.empty()) {
                    theirs = handoff.back();
                    handoff.pop_back();
                }
            }
            if (theirs.first != nullptr) {
                freeChecked(theirs.first, theirs.second);
            }
        }
        for (auto& [p, mark] : mine) {
            freeChecked(p, mark);
        }
    };
    {
        std::vector<std::unique_ptr<threadtest::Runner>> runners;
        for (unsigned core = 0; core < kNumCores; ++core) {
            // The core number is copied into the lambda because the loop variable changes while
            // the thread starts. The workers must have ended when this scope closes, since the
            // list is read without its lock below.
            runners.push_back(std::make_unique<threadtest::Runner>(
                "tHeapStress", 100, [&, core] { worker(core); }, static_cast<int>(core)));
        }
    }
    for (auto& [p, mark] : handoff) {
        freeChecked(p, mark);
    }
    EXPECT_EQ(corrupted.load(), 0);
    MEM_PART_STATS after{};
    ASSERT_EQ(memInfoGet(&after), 0);
    EXPECT_EQ(after.numBytesAlloc, baseline.numBytesAlloc);
    EXPECT_EQ(after.numBlocksAlloc, baseline.numBlocksAlloc);
    // Each thread counts its calls, frees too, in its own core's record, so
    // that no count is lost.
    EXPECT_EQ(callsOf(kHeapCallMalloc) + callsOf(kHeapCallMemalign), kNumCores * kRounds);
    EXPECT_EQ(callsOf(kHeapCallFree), kNumCores * kRounds);
}

using MemHeapDeath = DeathTestFixture;

// Whether the block still waits in the task's record or its core has
// taken it back to the partition, a second free finds it free.
TEST_F(MemHeapDeath, ASecondFreeOfACachedBlockIsAnInvalidBlock)
{
    for (bool givenBack : {false, true}) {
        SCOPED_TRACE(givenBack);
        // The child process has to end in the assertion. If the second free returned, the process
        // would not exit with that status and the test would fail.
        EXPECT_EXIT(
            {
                sendStdoutToStderr();
                heaptest::heapReady();
                vxworks_bind_thread(vx::taskIdSelf(), 1);
                void* p = heapMalloc(64);
                heapFree(p);
                if (givenBack) {
                    // Exhausts core 1, which makes it take its waiting blocks back. The returned
                    // blocks are dropped because the process is about to end.
                    runCallingCoreDry();
                }
                heapFree(p);
                printf("second free returned\n");
            },
            ::testing::ExitedWithCode(kAssertExitStatus),
            "memPartFree: invalid block 0x[0-9a-f]+ in partition 0x[0-9a-f]+\n(.|\n)*memPartBlockError");
    }
}

TEST_F(MemHeapDeath, RequestsNoPartitionCanServeAreReportedAsAssertions)
{
    struct Case {
        const char* name;
        std::function<void*()> request;
        const char* line;
    };
    // The size asked of a partition is size + alignment + 12, printed as a signed number: 100 + 12
    // + 12 = 124, and 2147483647 + 28 shows as -2147483621. When that sum or the calloc product no
    // longer fits in 32 bits the largest value is used, which prints as -1. A truncated product of
    // 0x10000 * 0x10001 would be 65536, and the request would wrongly succeed.
    const Case cases[] = {
        {"bad alignment", [] { return heapMemalign(12, 100); },
         "ALLOC FAIL, none in other cores: core=[0-3] size=100 alignment=12 ourSize=124"},
        {"too large", [] { return heapMalloc(0x7FFFFFFF); },
         "ALLOC FAIL, none in other cores: core=[0-3] size=2147483647 alignment=16 ourSize=-2147483621"},
        {"reserve wraps", [] { return heapMalloc(0xFFFFFFF8u); },
         "ALLOC FAIL, none in other cores: core=[0-3] size=-8 alignment=16 ourSize=-1"},
        {"calloc product wraps", [] { return heapCalloc(0x10000, 0x10001); },
         "ALLOC FAIL, none in other cores: core=[0-3] size=-1 alignment=16 ourSize=-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The calling thread is not bound to a core, so the expected text accepts whichever of the
        // four it runs on.
        EXPECT_EXIT(
            {
                sendStdoutToStderr();
                heaptest::heapReady();
                const unsigned failures = gHeapStats.failures;
                void* p = c.request();
                printf("returned %p after %u failures\n", p, gHeapStats.failures - failures);
            },
            ::testing::ExitedWithCode(kAssertExitStatus), std::string(c.line) + "(.|\n)*GetOurHeapMem");
    }
}

} // namespace
