/*
 * Checks how a MemoryPool hands out fixed-size blocks and gets them back. Blocks leave through
 * GetBlocks into a DataStore and return through ReturnBlocks, through the store's destructor or
 * when the last reference to the store or block goes. The available-entry and eviction-stall
 * counters are the main evidence, read before and after each move. Pools are built inside
 * onProcessThread, and stores must give their blocks back before their pool is destroyed, so they
 * are declared after it or released by hand. The death tests run the failing call in a child
 * process and match its output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <sstream>
#include <vector>

#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/MemoryPool.h"
#include "platform/vx/scMemVal.h"
#include "platform/vx/tickLib.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/DeathOutput.h"

namespace {

using databuffertest::onProcessThread;
using databuffertest::PoolsDeathFixture;
using databuffertest::PoolsFixture;

class MemoryPoolTest : public PoolsFixture {};

// Collects the block addresses in store order. The pointers hold no reference, so they mean
// something only while the store or its pool keeps the blocks.
std::vector<UINT8*> blockAddresses(const DataStore& store)
{
    std::vector<UINT8*> addresses;
    for (auto it = store.BlocksBegin(); it != store.BlocksEnd(); ++it) {
        addresses.push_back(DataStore::BlockAt(it).Data());
    }
    return addresses;
}

// Requests append to the same store, so 3 and then 5 blocks use up the pool of 8 and leave one run
// of addresses, memory + 0 to memory + 7 * 1024. A request for 0 blocks succeeds and adds nothing.
TEST_F(MemoryPoolTest, FreshPoolHandsOutEveryBlockInAddressOrder)
{
    onProcessThread([] {
        // This pool works on memory it is given. Static storage keeps the 8 KiB off the thread's
        // stack and alive for longer than the pool.
        alignas(512) static UINT8 memory[8 * 1024];
        MemoryPool pool("callerPool", memory, 8, 1024);
        {
            // The inner scope destroys the store while the pool still lives, which is what brings
            // the count back to 8 below.
            DataStore store;
            ASSERT_TRUE(pool.GetBlocks(store, 0, false, 10, 3600, 1));
            EXPECT_EQ(store.NumBlocks(), 0u);
            ASSERT_TRUE(pool.GetBlocks(store, 3, true, 10, 3600, 1));
            ASSERT_TRUE(pool.GetBlocks(store, 5, true, 0, 3600, 1));
            EXPECT_EQ(pool.GetAvailableEntries(), 0u);
            EXPECT_EQ(store.GetLength(), 8u * 1024);
            std::vector<UINT8*> expected;
            for (int i = 0; i < 8; ++i) {
                expected.push_back(memory + i * 1024);
            }
            EXPECT_EQ(blockAddresses(store), expected);
            EXPECT_EQ(store.GetMemoryPool(), &pool);
        }
        EXPECT_EQ(pool.GetAvailableEntries(), 8u);
        EXPECT_EQ(pool.GetEvictionStalls(), 0u);
    });
}

// The disks read into a heap pool's blocks: the kernel finds them without
// asking the host while the pool lives, and forgets them with it.
TEST_F(MemoryPoolTest, HeapBlocksAreKnownToThePlatformForThePoolsLife)
{
    onProcessThread([] {
        const auto known = [](const DataStore& store) {
            // Treats the store as one contiguous range, from its first block over its whole
            // length. That holds because the store took all of a fresh pool, whose blocks come out
            // in address order. The sum is made in 64 bits so that the end can't wrap where
            // addresses have 32 bits.
            const auto first = reinterpret_cast<uintptr_t>(DataStore::BlockAt(store.BlocksBegin()).Data());
            return vx::detail::platformKeepsMapped(first, UINT64(first) + store.GetLength(),
                                                   vx::SC_PROT_READ | vx::SC_PROT_WRITE);
        };
        auto pool = std::make_unique<MemoryPool>("heapPool", 4, 4096);
        DataStore* store = pool->GetBlocks(4, true, 0, 3600, 1);
        ASSERT_NE(store, nullptr);
        EXPECT_TRUE(known(*store));
        // The address is saved as a number because neither store nor pool exists when it is asked
        // about again. The blocks go back before the pool is reset.
        const auto first = reinterpret_cast<uintptr_t>(DataStore::BlockAt(store->BlocksBegin()).Data());
        store->DecRef();
        pool.reset();
        EXPECT_FALSE(vx::detail::platformKeepsMapped(first, UINT64(first) + 4 * 4096, vx::SC_PROT_READ));
    });
}

TEST_F(MemoryPoolTest, LastHandleOfAPoolBlockGivesItBackHeldByTheFreeStore)
{
    onProcessThread([] {
        MemoryPool pool("heapPool", 4, 4096);
        DataStore* store = pool.GetBlocks(2, true, 10, 3600, 1);
        ASSERT_NE(store, nullptr);
        // A raw pointer adds no reference, so the count of 1 read below is not the test's own. The
        // block can still be inspected after it leaves the store because the pool keeps it.
        DataBlock::DataBlockValue* value = DataStore::BlockAt(store->BlocksBegin()).pValue;
        // Two of four blocks are free at this point; giving up one makes 3, and dropping the store
        // makes 4.
        store->remove(1);
        EXPECT_EQ(pool.GetAvailableEntries(), 3u);
        EXPECT_EQ(qvAtomicGet32(&value->mRefCount), 1u);
        store->DecRef();
        EXPECT_EQ(pool.GetAvailableEntries(), 4u);
    });
}

TEST_F(MemoryPoolTest, ReturnBlocksTakesTheWholeStore)
{
    onProcessThread([] {
        MemoryPool pool("returnPool", 6, 512);
        DataStore store;
        ASSERT_TRUE(pool.GetBlocks(store, 4, false, 0, 10, 1));
        // Unlike DecRef, this leaves the caller's store usable but empty: its 4 blocks join the 2
        // that stayed free.
        pool.ReturnBlocks(store);
        EXPECT_EQ(pool.GetAvailableEntries(), 6u);
        EXPECT_EQ(store.NumBlocks(), 0u);
    });
}

// A store that gathered blocks of two pools and of the heap gives each
// block back to where it came from.
TEST_F(MemoryPoolTest, MixedStoreReturnsEachBlockToItsOwnPool)
{
    onProcessThread([] {
        MemoryPool first("firstPool", 3, 512);
        MemoryPool second("secondPool", 3, 1024);
        DataStore* store = first.GetBlocks(2, false, 0, 10, 1);
        ASSERT_NE(store, nullptr);
        ASSERT_TRUE(second.GetBlocks(*store, 3, false, 0, 10, 1));
        // Adds one 4096-byte block from the heap, which no pool may count as its own later. The
        // store goes on naming the first pool although it now holds blocks from three sources.
        store->add(1, 4096);
        EXPECT_EQ(store->GetMemoryPool(), &first);
        EXPECT_EQ(first.GetAvailableEntries(), 1u);
        EXPECT_EQ(second.GetAvailableEntries(), 0u);
        store->DecRef();
        EXPECT_EQ(first.GetAvailableEntries(), 3u);
        EXPECT_EQ(second.GetAvailableEntries(), 3u);
        // The counts alone would not show a block that went to the wrong pool. Taking all three
        // from the second pool and adding up their lengths does: only three 1024-byte blocks give
        // 3072.
        DataStore check;
        ASSERT_TRUE(second.GetBlocks(check, 3, false, 0, 10, 1));
        EXPECT_EQ(check.GetLength(), 3u * 1024);
        EXPECT_EQ(check.GetMemoryPool(), &second);
    });
}

TEST_F(MemoryPoolTest, WithoutWaitingADryPoolFailsAndKeepsWhatItGave)
{
    onProcessThread([] {
        MemoryPool pool("dryPool", 4, 512);
        DataStore held;
        ASSERT_TRUE(pool.GetBlocks(held, 3, false, 0, 10, 1));
        DataStore store;
        // One block is free and two are wanted. The call fails but leaves that one block in the
        // caller's store, so the pool shows 0 available until the caller returns it. No stall is
        // counted, since a caller that may not wait never enters the retry path.
        EXPECT_FALSE(pool.GetBlocks(store, 2, false, 0, 10, 1));
        EXPECT_EQ(store.NumBlocks(), 1u);
        EXPECT_EQ(pool.GetAvailableEntries(), 0u);
        EXPECT_EQ(pool.GetEvictionStalls(), 0u);
        pool.ReturnBlocks(store);
        // The form that returns a new store has nowhere to leave a partial result: it yields null
        // and the one free block is available again.
        EXPECT_EQ(pool.GetBlocks(2, false, 0, 10, 1), nullptr);
        EXPECT_EQ(pool.GetAvailableEntries(), 1u);
        // The free block covers the request without the backoff.
        DataStore one;
        EXPECT_TRUE(pool.GetBlocks(one, 1, false, 10, 10, 1));
    });
}

TEST_F(MemoryPoolTest, AWaitingCallerGetsBlocksGivenBackMeanwhile)
{
    onProcessThread([] {
        MemoryPool pool("waitPool", 4, 512);
        DataStore* held = pool.GetBlocks(4, false, 0, 10, 1);
        ASSERT_NE(held, nullptr);
        std::atomic<bool> served{false};
        // The runner captures by reference, so it must be joined before these locals go. Its store
        // is local to the lambda and has returned the 3 blocks by the time Join comes back, hence
        // 4 available at the end.
        threadtest::Runner waiter("tWaiter", 100, [&] {
            DataStore store;
            served = pool.GetBlocks(store, 3, true, 0, 3600, 1);
            EXPECT_EQ(store.NumBlocks(), 3u);
        });
        // Two stalls prove that the waiter has found the pool empty and is retrying. Giving the
        // blocks back earlier could let its first attempt succeed and test nothing.
        while (pool.GetEvictionStalls() < 2) {
            vx::taskDelay(1);
        }
        EXPECT_FALSE(served);
        held->DecRef();
        waiter.Join();
        EXPECT_TRUE(served);
        EXPECT_GE(pool.GetEvictionStalls(), 2u);
        EXPECT_EQ(pool.GetAvailableEntries(), 4u);
    });
}

TEST_F(MemoryPoolTest, StateDumpShowsCountersAndTheLRU)
{
    onProcessThread([] {
        // The two literals join into one lock name, lTestLockMemPool; the LRU's own lock appears
        // in the dump below with LRU appended.
        SharedMemoryPool pool("/testSharedPool",
                              "lTestLock"
                              "MemPool",
                              4, 4096, 0x100);
        EXPECT_NE(pool.pVirtAddress, nullptr);
        std::ostringstream out;
        out << pool;
        const std::string text = out.str();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // check. The free length is 4 * 4096 = 16384. The text stops at the open bracket because
        // what follows is not pinned.
        EXPECT_EQ(
            text.rfind("MEMORY POOL'S STATE\nTotal pool size: 4 Entry size: 4096 Current number of unused entries: 4\n"
                       " Free blocks store length: 16384\n stalls for eviction: 0 (",
                       0),
            0u)
            << text;
        EXPECT_NE(
            text.find(") Pool base address: 0x00000000\n Number of associated CROs: 0\n\nMEMORY POOL LRU'S STATE"),
            std::string::npos)
            << text;
        EXPECT_NE(text.find("CROs on the LRUs: 0, bulk = 0, transactional = 0"), std::string::npos);
        EXPECT_NE(text.find("MemoryPool::LRU::LastFreeContext::none (none)"), std::string::npos);
        EXPECT_NE(text.find("First 2 locks of prefer-retain list (address "), std::string::npos);

        // Every free block is taken without asking the LRU; one more asks
        // it for the request and the backoff.
        DataStore store;
        ASSERT_TRUE(pool.GetBlocks(store, 4, false, 10, 10, 1));
        std::ostringstream untouched;
        untouched << pool.GetLRU();
        EXPECT_NE(untouched.str().find("LastFreeContext::none (none)"), std::string::npos) << untouched.str();
        EXPECT_FALSE(pool.GetBlocks(store, 1, false, 10, 10, 1));
        std::ostringstream after;
        after << pool.GetLRU();
        // The request for 1 block plus the backoff of 10 gives blocksReqd = 11. Nothing is cached
        // on the lists, so nothing is freed and no loop is run.
        EXPECT_NE(
            after.str().find("MemoryPool::LRU::LastFreeContext::freeLeastRecentlyUsed (lTestLockMemPoolLRU)\n"
                             "  blocksReqd = 11, blocksFreed = 0, loopsDone = 0, maxLoops = 0, ignoreDirty = 0\n"),
            std::string::npos)
            << after.str();
        pool.ReturnBlocks(store);
    });
}

// Four threads cut, join and copy windows over one store at once: the
// references they take and drop leave the store's blocks returned to the
// pool exactly once.
TEST_F(MemoryPoolTest, AStoreSharedByFourThreadsWindowsReturnsItsBlocksOnce)
{
    databuffertest::onProcessThread([] {
        constexpr UINT32 kBlocks = 16;
        MemoryPool pool("sharedStorePool", kBlocks, 512);
        DataWindow whole;
        // The window takes over the reference that GetBlocks returned; the test never drops it
        // itself, yet clearing the last window below empties the store.
        whole.InitializeAndTransferStore(pool.GetBlocks(kBlocks, false, 0, 10, 1), 0, kBlocks * 512);
        EXPECT_EQ(whole.PatternFill(0x5EED5EED).value, StatusCode::Success);
        std::vector<DataWindow> copies(4, whole);
        std::atomic<int> failures{0};
        {
            std::vector<std::unique_ptr<threadtest::Runner>> threads;
            for (int t = 0; t < 4; ++t) {
                // The thread number is captured by value because the loop goes on changing it.
                // Each thread works on its own window, so only the store and its reference counts
                // are shared.
                threads.push_back(std::make_unique<threadtest::Runner>("tShare", 100, [&copies, &failures, t] {
                    DataWindow& mine = copies[t];
                    for (unsigned i = 0; i < 3000; ++i) {
                        // Offsets are multiples of 4, so each window starts on a pattern word. The
                        // largest is 4092, and 4092 + 2048 = 6140 stays inside the 8192 bytes.
                        const unsigned long offset = (i * 52 + t * 4) % 4096;
                        DataWindow sub(mine, offset, 2048);
                        DataWindow front;
                        // Cuts off 1000 to 1012 bytes, again whole words, and the add joins the
                        // rest behind them. The result must be 2048 bytes long, or 512 words of
                        // the pattern, whose sum is taken modulo 2 to the 32.
                        sub.cropFront(front, 1000 + t * 4);
                        front.add(sub);
                        DataWindow copy(front);
                        if (copy.GetLength() != 2048 || copy.GetChecksum() != UINT32(0x5EED5EEDu * 512u)) {
                            ++failures;
                        }
                    }
                }));
            }
        }
        EXPECT_EQ(failures.load(), 0);
        // The original window still refers to the store, so dropping the four copies must return
        // nothing. Only replacing it frees all 16 blocks.
        copies.clear();
        EXPECT_EQ(pool.GetAvailableEntries(), 0u);
        whole = DataWindow();
        EXPECT_EQ(pool.GetAvailableEntries(), kBlocks);
        DataStore again;
        ASSERT_TRUE(pool.GetBlocks(again, kBlocks, false, 0, 10, 1));
        std::vector<UINT8*> addresses;
        for (auto it = again.BlocksBegin(); it != again.BlocksEnd(); ++it) {
            addresses.push_back(DataStore::BlockAt(it).Data());
        }
        // Sorting puts equal addresses side by side. A block returned twice would be handed out
        // twice and show up as such a pair, even if the count looked right.
        std::sort(addresses.begin(), addresses.end());
        EXPECT_EQ(std::adjacent_find(addresses.begin(), addresses.end()), addresses.end());
        pool.ReturnBlocks(again);
    });
}

TEST_F(MemoryPoolTest, DiagnosticIsRegisteredUnderItsName)
{
    std::ostringstream out;
    DiagnosticsManager::GetInstance()->GenerateSingleDiagnostic(out, "MemoryPool");
    EXPECT_NE(out.str().find("These are the diags for the MemoryPool\n\n"), std::string::npos) << out.str();
}

class MemoryPoolDeathTest : public PoolsDeathFixture {};

TEST_F(MemoryPoolDeathTest, WaitingCallerFailsAfterItsRetries)
{
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            onProcessThread([] {
                // Speeds up the platform clock so that the 60 attempts pass sooner. The setting
                // dies with the child process and needs no reset.
                vx::clockScaleSet(20);
                MemoryPool pool("starvedPool", 2, 512);
                DataStore held;
                ASSERT_TRUE(pool.GetBlocks(held, 2, false, 0, 10, 1));
                DataStore store;
                (void)pool.GetBlocks(store, 1, true, 0, 60, 1); // asserts
            });
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        "MemoryPool cannot service request: reqd=1, avail=0, poolsize=2 \\[starvedPool\\] \\(Attempt number 60 "
        "thread [^)]*\\)(.|\n)*Dumping example blocks to try to diagnose pool exhaustion(.|\n)*mAvailableEntries");
}

TEST_F(MemoryPoolDeathTest, MissingMemoryIsFatal)
{
    // Asks for 65536 entries of 65536 bytes, 4 GiB in total, so opening the shared memory fails
    // and the constructor asserts rather than leaving a pool without memory.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            onProcessThread([] { SharedMemoryPool pool("/tooLargeForRam", "hugePool", 0x10000, 0x10000, 0x80); });
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        "sdOpen\\(\\) failed for pool '/tooLargeForRam'; numEntries=65536; entrySize=65536; mmuAttr=0x000002db errno");
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            onProcessThread([] { MemoryPool pool("nullPool", nullptr, 1, 512); });
        },
        ::testing::ExitedWithCode(kAssertExitStatus), "poolName = nullPool(.|\n)*base");
    // Asking for 3 blocks of a pool of 2 can't succeed however many come back, so it asserts even
    // for a caller that does not wait. A request within the pool's size would merely return false.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            onProcessThread([] {
                MemoryPool pool("smallPool", 2, 512);
                DataStore store;
                (void)pool.GetBlocks(store, 3, false, 0, 10, 1); // asserts
            });
        },
        ::testing::ExitedWithCode(kAssertExitStatus), "numBlocks");
}

} // namespace
