#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "tests/ixo/rangecache/RangeInterlockSupport.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/DeathOutput.h"

namespace {

using databuffertest::onProcessThread;
using interlocktest::State;
using interlocktest::stateOf;

constexpr const char* kSelf = "tBufferTest";
// 4 KiB clusters: 8 blocks.
constexpr UINT32 kClusterBytesBits = 12;
constexpr UINT64 kClusterBlocks = 8;

// A host-data cache on a pack of 4 KiB clusters, reached as the system
// manager reaches it: through the range cache's hooks.
class HostLbaTrackerInterlock : public databuffertest::PoolsFixture {
protected:
    void SetUp() override { SystemDrivePackInfo.SetClusterSizeBits(kClusterBytesBits); }
    void TearDown() override { SystemDrivePackInfo.ClearClusterSizeBits(); }

    static void withTracker(const std::function<void(HostLbaTracker&, CacheRangeTracker&)>& body)
    {
        onProcessThread([&] {
            auto tracker = std::make_unique<HostLbaTracker>();
            body(*tracker, *tracker);
        });
    }
};

TEST_F(HostLbaTrackerInterlock, RangesAreWidenedToWholeClusters)
{
    struct Case {
        RangeInterlockRange asked;
        State locked;
    } cases[] = {
        {{1, 5, 8}, {{{1, 0, 16}, kSelf, {}}}},
        {{1, 16, 8}, {{{1, 16, 8}, kSelf, {}}}},
        {{1, 13, 0}, {{{1, 8, 8}, kSelf, {}}}},                                  // empty inside a cluster: that cluster
        {{2, 0, 0 - kClusterBlocks}, {{{2, 0, 0 - kClusterBlocks}, kSelf, {}}}}, // a whole LUN
        {{1, 8, 0}, {}},                                                         // empty at a boundary: nothing
    };
    withTracker([&](HostLbaTracker& tracker, CacheRangeTracker& cache) {
        RangeInterlock& interlock = tracker.writeWorkerInterlock;
        EXPECT_EQ(interlock.Name(), "HLBAT");
        UINT32 samples = 0;
        for (Case& test : cases) {
            cache.LockWriteWorkerInterlock(test.asked);
            EXPECT_EQ(interlock.mLockWallClock.mSamples, ++samples) << test.asked;
            EXPECT_EQ(stateOf(interlock), test.locked) << test.asked;
            EXPECT_TRUE(cache.IsWriteWorkerInterlockHeld(test.asked)) << test.asked;
            if (!test.locked.empty()) {
                cache.UnlockWriteWorkerInterlock(test.asked);
            }
            EXPECT_TRUE(stateOf(interlock).empty()) << test.asked;
        }
    });
}

// The caller holds [0, 16) of LUN 1 (asked as blocks 3 to 12); another
// task holds [32, 40).
TEST_F(HostLbaTrackerInterlock, HeldMeansEveryClusterHeldByTheCaller)
{
    struct Case {
        RangeInterlockRange asked;
        bool held;
    } cases[] = {
        {{1, 16, 0}, true},  {{1, 5, 0}, true},   {{1, 2, 3}, true},  {{1, 0, 16}, true},
        {{1, 15, 2}, false}, {{1, 33, 1}, false}, {{2, 2, 3}, false},
    };
    withTracker([&](HostLbaTracker& tracker, CacheRangeTracker& cache) {
        interlocktest::RangeUser other(tracker.writeWorkerInterlock, "tOther", {1, 32, 8});
        ASSERT_TRUE(other.WaitHeld());
        RangeInterlockRange mine{1, 3, 10};
        cache.LockWriteWorkerInterlock(mine);
        for (Case& test : cases) {
            EXPECT_EQ(cache.IsWriteWorkerInterlockHeld(test.asked), test.held) << test.asked;
        }
        cache.UnlockWriteWorkerInterlock(mine);
        other.Finish();
    });
}

class HostLbaTrackerInterlockDeathTest : public HostLbaTrackerInterlock {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        HostLbaTrackerInterlock::SetUp();
    }
};

TEST_F(HostLbaTrackerInterlockDeathTest, MisusesAreAssertionFailures)
{
    struct Case {
        const char* what;
        std::function<void(CacheRangeTracker&)> misuse;
        const char* report;
    } cases[] = {
        {"two ranges sharing a cluster, one after the other",
         [](CacheRangeTracker& cache) {
             RangeInterlockRange first{1, 0, 5};
             RangeInterlockRange second{1, 5, 5};
             cache.LockWriteWorkerInterlock(first);
             cache.LockWriteWorkerInterlock(second);
         },
         "Assertion failed: !o->second.IsHeldBy\\(tid\\)"},
        {"unlock of an empty range at a boundary",
         [](CacheRangeTracker& cache) {
             RangeInterlockRange empty{1, 8, 0};
             cache.UnlockWriteWorkerInterlock(empty);
         },
         "r.length \\(0\\) asserted to be +!= 0"},
        {"a range whose clusters pass the end of the 64-bit space",
         [](CacheRangeTracker& cache) {
             RangeInterlockRange last{1, 0 - kClusterBlocks + 1, 1};
             cache.LockWriteWorkerInterlock(last);
         },
         "offset \\+ length \\([0-9]+\\) asserted to be +<= lastBoundary"},
    };
    for (const Case& test : cases) {
        EXPECT_DEATH(
            {
                sendStdoutToStderr();
                withTracker([&](HostLbaTracker&, CacheRangeTracker& cache) { test.misuse(cache); });
            },
            test.report)
            << test.what;
    }
}

} // namespace
