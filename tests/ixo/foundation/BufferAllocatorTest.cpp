/*
 * Exercises a pool of equal blocks: the order in which it hands them out, what it accepts as a
 * release, and its behaviour under several threads. Tests usually empty the pool with drain to
 * learn the block addresses, then release and take again and compare. The expected model is a
 * stack, with the last block freed coming out first, and a plain vector serves as that model in
 * the random test.
 */
#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "ixo/foundation/BufferAllocator.h"
#include "tests/support/ThreadRunner.h"

namespace {

using threadtest::Runner;

constexpr int kBlocks = 8;
constexpr unsigned short kBlockSize = 4096;

char* at(void* p, uintptr_t offset) { return static_cast<char*>(p) + offset; }

// Takes every block, in order.
std::vector<void*> drain(BufferAllocator& pool)
{
    std::vector<void*> blocks;
    // Ends at the first null, so the pool is empty afterwards and the caller holds every block
    // that was free.
    while (void* block = pool.GetBlock()) {
        blocks.push_back(block);
    }
    return blocks;
}

TEST(BufferAllocator, HandsOutTheBlocksInAreaOrderThenNull)
{
    BufferAllocator pool(kBlocks, kBlockSize);
    const std::vector<void*> blocks = drain(pool);
    ASSERT_EQ(blocks.size(), size_t{kBlocks});
    EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[0]) % 32, 0u);
    for (int i = 0; i < kBlocks; ++i) {
        EXPECT_EQ(blocks[i], at(blocks[0], uintptr_t{kBlockSize} * i)) << i;
    }
    EXPECT_EQ(pool.GetBlock(), nullptr);
    pool.FreeBlock(blocks[2]);
    EXPECT_EQ(pool.GetBlock(), blocks[2]);
    EXPECT_EQ(pool.GetBlock(), nullptr);
}

TEST(BufferAllocator, AnAddressInsideABlockFreesItOnceAndOthersAreIgnored)
{
    BufferAllocator pool(kBlocks, kBlockSize);
    const std::vector<void*> blocks = drain(pool);
    // Any address within the block releases it, here byte 1000 of block 5. The next two releases
    // find it already free and must change nothing.
    pool.FreeBlock(at(blocks[5], 1000));
    pool.FreeBlock(at(blocks[5], kBlockSize - 1));
    pool.FreeBlock(blocks[5]);
    // The nearest addresses outside the area: one byte before it, and offset 4096 * 8 = 32768, the
    // first byte past its end.
    pool.FreeBlock(at(blocks[0], -1));
    pool.FreeBlock(at(blocks[0], uintptr_t{kBlockSize} * kBlocks));
    EXPECT_EQ(pool.GetBlock(), blocks[5]);
    EXPECT_EQ(pool.GetBlock(), nullptr) << "a second release or a foreign address gave a block back";
    pool.FreeBlock(blocks[1]);
    pool.FreeBlock(blocks[6]);
    // Block 1 is already free, so this must not move it to the front: block 6 still comes out
    // first.
    pool.FreeBlock(blocks[1]);
    EXPECT_EQ(pool.GetBlock(), blocks[6]) << "the last freed comes first";
    EXPECT_EQ(pool.GetBlock(), blocks[1]);
    EXPECT_EQ(pool.GetBlock(), nullptr);
}

// Any order of takes and releases keeps both lists whole: what the pool
// hands out is always the most recently freed block, never one in use.
TEST(BufferAllocator, TakesAndReleasesInAnyOrderFollowALastInFirstOutFreeList)
{
    BufferAllocator pool(kBlocks, kBlockSize);
    const std::vector<void*> order = drain(pool);
    std::vector<void*> freeStack;
    std::vector<void*> inUse;
    // Released from last to first, so block 0 ends on top of both the pool's list and the model.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        pool.FreeBlock(*it);
        freeStack.push_back(*it);
    }
    // A fixed seed repeats the same sequence in every run, so a failing step can be found again.
    std::mt19937 random(1234);
    for (int step = 0; step < 20000; ++step) {
        if (random() % 2 == 0) {
            void* block = pool.GetBlock();
            if (freeStack.empty()) {
                ASSERT_EQ(block, nullptr);
                continue;
            }
            ASSERT_EQ(block, freeStack.back()) << step;
            freeStack.pop_back();
            inUse.push_back(block);
        } else if (!inUse.empty()) {
            const size_t pick = random() % inUse.size();
            void* block = inUse[pick];
            inUse.erase(inUse.begin() + static_cast<long>(pick));
            pool.FreeBlock(at(block, random() % kBlockSize));
            freeStack.push_back(block);
        }
    }
    EXPECT_EQ(freeStack.size() + inUse.size(), size_t{kBlocks});
    EXPECT_EQ(drain(pool).size(), freeStack.size());
}

TEST(BufferAllocator, ThreadsNeverHoldTheSameBlock)
{
    BufferAllocator pool(3, 64);
    std::atomic<int> owners[3] = {};
    std::atomic<int> overlaps{0};
    std::atomic<int> taken{0};
    std::vector<void*> blocks = drain(pool);
    for (void* b : blocks) {
        pool.FreeBlock(b);
    }
    auto work = [&] {
        for (int i = 0; i < 5000; ++i) {
            void* block = pool.GetBlock();
            if (block == nullptr) {
                continue;
            }
            // The blocks were first handed out in area order, so blocks[0] is the start of the
            // area and the distance divided by 64 gives the index.
            const uintptr_t index = (static_cast<char*>(block) - static_cast<char*>(blocks[0])) / 64;
            // fetch_add returns the count before the addition; anything but 0 means another thread
            // holds this block now.
            if (owners[index].fetch_add(1) != 0) {
                ++overlaps;
            }
            ++taken;
            // Must precede the release: once freed, the block may go to another thread, which
            // would see the old count and report a false overlap.
            owners[index].fetch_sub(1);
            pool.FreeBlock(block);
        }
    };
    {
        Runner a("tPool1", 100, work), b("tPool2", 100, work), c("tPool3", 100, work), d("tPool4", 100, work);
    }
    EXPECT_EQ(overlaps, 0);
    EXPECT_GT(taken, 0);
    EXPECT_EQ(drain(pool).size(), 3u);
}

} // namespace
