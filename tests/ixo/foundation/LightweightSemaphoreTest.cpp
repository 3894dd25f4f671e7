#include "ixo/foundation/LightweightSemaphore.h"

#include <atomic>
#include <gtest/gtest.h>

#include "platform/vx/taskLib.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestTask.h"

namespace {

// A group whose requests all completed before the waiter subtracts does
// not wait; one whose last request completes later wakes the waiter then.
// A waiter that never wakes leaves its task unfinished.
TEST(LightweightSemaphore, TheCountReachesZeroWithTheLastRequestWhicheverComesFirst)
{
    test::TestTask early("tEarly", 100, [] {
        LightweightSemaphore group(vx::taskIdSelf());
        for (int i = 0; i < 3; ++i) {
            group.Give();
        }
        group.Take(3);
        EXPECT_EQ(qvAtomicGet32(&group.mCount), 0u);
    });
    early.join();

    std::atomic<LightweightSemaphore*> shared{nullptr};
    test::TestTask waiter("tWaiter", 100, [&shared] {
        LightweightSemaphore group(vx::taskIdSelf());
        group.Give();
        shared = &group;
        group.Take(3);
        EXPECT_EQ(qvAtomicGet32(&group.mCount), 0u);
    });
    ASSERT_TRUE(testwait::eventually([&shared] { return shared.load() != nullptr; }));
    shared.load()->Give();
    shared.load()->Give();
    waiter.join();
}

} // namespace
