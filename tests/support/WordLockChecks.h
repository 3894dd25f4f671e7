// The checks every one-word lock passes, whatever a taker does while it is
// held (sleeps on the word or polls it).
#pragma once

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace wordlocktest {

template <class Lock>
void expectTryLockFailsWhileHeld()
{
    Lock lock;
    ASSERT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

// Four threads take turns holding it long enough that the others find it
// held: a plain counter changed only under the lock ends exact, a taker
// never finds another inside, and the lock ends free.
template <class Lock>
void expectHoldersExcludeEachOther()
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    Lock lock;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    unsigned long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                std::lock_guard<Lock> hold(lock);
                if (inside.fetch_add(1) != 0) {
                    overlapped = true;
                }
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
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

} // namespace wordlocktest
