#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "platform/vx/IntContext.h"
#include "platform/vx/spinLockLib.h"
#include "tests/support/TestTask.h"

namespace {

using test::TestTask;

constexpr int kTakers = 4;
constexpr int kRounds = 20000;

// Each taker does a read-modify-write in two steps under the lock, with
// a yield in between, so that an unguarded section loses updates.
template <class Lock, void (*Take)(Lock*), void (*Give)(Lock*)>
long countUnderLock(Lock& lock, bool oneTakerAtInterrupt)
{
    volatile long counter = 0;
    std::atomic<int> ready{0};
    std::vector<std::unique_ptr<TestTask>> takers;
    for (int t = 0; t < kTakers; ++t) {
        bool atInterrupt = oneTakerAtInterrupt && t == 0;
        takers.push_back(std::make_unique<TestTask>("tTaker", 100, [&, atInterrupt] {
            std::unique_ptr<vx::detail::IntContextScope> scope;
            if (atInterrupt) {
                scope = std::make_unique<vx::detail::IntContextScope>();
            }
            ++ready;
            while (ready < kTakers) {
            }
            for (int i = 0; i < kRounds; ++i) {
                Take(&lock);
                long seen = counter;
                if ((i & 0xFF) == 0) {
                    std::this_thread::yield();
                }
                counter = seen + 1;
                Give(&lock);
            }
        }));
    }
    for (auto& taker : takers) {
        taker->join();
    }
    return counter;
}

TEST(SpinLockLib, IsrSpinlockExcludesTasksAndInterruptHandlers)
{
    vx::spinlockIsr_t lock;
    vx::spinLockIsrInit(&lock, 0);
    long total = countUnderLock<vx::spinlockIsr_t, vx::spinLockIsrTake, vx::spinLockIsrGive>(lock, true);
    EXPECT_EQ(total, static_cast<long>(kTakers) * kRounds);
}

TEST(SpinLockLib, TaskSpinlockExcludesTasks)
{
    vx::spinlockTask_t lock;
    vx::spinLockTaskInit(&lock, 0);
    long total = countUnderLock<vx::spinlockTask_t, vx::spinLockTaskTake, vx::spinLockTaskGive>(lock, false);
    EXPECT_EQ(total, static_cast<long>(kTakers) * kRounds);
}

} // namespace
