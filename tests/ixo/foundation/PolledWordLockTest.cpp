#include "ixo/foundation/PolledWordLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(PolledWordLock, TryLockFailsWhileHeldAndSucceedsOnceGivenBack)
{
    PolledWordLock lock;
    ASSERT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

// A taker that finds the lock held gets it once the holder gives it back,
// however long the holder kept it.
TEST(PolledWordLock, ATakerOfAHeldLockGetsItAfterTheHolderLetsGo)
{
    PolledWordLock lock;
    lock.lock();
    std::atomic<bool> started{false};
    std::atomic<bool> taken{false};
    std::thread taker([&] {
        started = true;
        std::lock_guard<PolledWordLock> hold(lock);
        taken = true;
    });
    while (!started) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(taken.load()) << "taken while held";
    lock.unlock();
    taker.join();
    EXPECT_TRUE(taken.load());
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

// Holders exclude each other: a plain counter changed only under the lock
// ends exact, and a taker never finds another inside.
TEST(PolledWordLock, HoldersExcludeEachOther)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    PolledWordLock lock;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    unsigned long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                std::lock_guard<PolledWordLock> hold(lock);
                if (inside.fetch_add(1) != 0) {
                    overlapped = true;
                }
                // Long enough that the others find it held and poll.
                for (int step = 0; step < 50; ++step) {
                    counter = counter + 1;
                    std::atomic_signal_fence(std::memory_order_seq_cst);
                }
                inside.fetch_sub(1);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(counter, static_cast<unsigned long>(kThreads) * kRounds * 50);
}

} // namespace
