#include "ixo/foundation/PolledWordLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "tests/support/WordLockChecks.h"

namespace {

TEST(PolledWordLock, TryLockFailsWhileHeldAndSucceedsOnceGivenBack)
{
    wordlocktest::expectTryLockFailsWhileHeld<PolledWordLock>();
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

// Takers that find the lock held poll it until it is given back.
TEST(PolledWordLock, HoldersExcludeEachOther) { wordlocktest::expectHoldersExcludeEachOther<PolledWordLock>(); }

} // namespace
