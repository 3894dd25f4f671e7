/*
 * Checks two sides of the host-data cache: the interlock hooks, which lock whole clusters for the
 * calling task, and the state a fresh tracker starts from. Each test builds its tracker on a
 * process thread through the fixture, hands it to a lambda and drops it when the lambda returns.
 * The interlock tests call through the range cache's base class and read the outcome from the
 * tracker's own interlock. Tests that expect an assertion, or that replace the memory region under
 * the tracker, do so in a child process, since either would spoil the process for later tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "ixo/cat/CATManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "platform/vx/sdLib.h"
#include "tests/ixo/rangecache/HostLbaTrackerSupport.h"
#include "tests/ixo/rangecache/RangeInterlockSupport.h"
#include "tests/support/DeathOutput.h"

namespace {

using hlbattest::kClusterBlocks;
using interlocktest::State;
using interlocktest::stateOf;

// The holder's name that stateOf reports for ranges locked by the task the lambda runs on.
constexpr const char* kSelf = "tBufferTest";

// A host-data cache reached as the system manager reaches it: through the
// range cache's hooks.
class HostLbaTrackerInterlock : public hlbattest::TrackerFixture {
protected:
    static void withTracker(const std::function<void(HostLbaTracker&, CacheRangeTracker&)>& body)
    {
        // One tracker is passed under two types: as itself, so that a test can look into its
        // interlock, and as its base, whose hooks are called.
        TrackerFixture::withTracker([&](HostLbaTracker& tracker) { body(tracker, tracker); });
    }
};

TEST_F(HostLbaTrackerInterlock, RangesAreWidenedToWholeClusters)
{
    struct Case {
        RangeInterlockRange asked;
        // The start is rounded down and the end up to a multiple of 8: blocks 5 to 12 become [0,
        // 16), and the empty range at 13 becomes [8, 16). At 8 both roundings give 8, so nothing
        // is left to lock. The whole LUN ends at 2^64 - 8, the last cluster boundary that 64 bits
        // can hold.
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
            // Each lock call adds one wall-clock sample, even the one that has nothing to lock.
            EXPECT_EQ(interlock.mLockWallClock.mSamples, ++samples) << test.asked;
            EXPECT_EQ(stateOf(interlock), test.locked) << test.asked;
            EXPECT_TRUE(cache.IsWriteWorkerInterlockHeld(test.asked)) << test.asked;
            // Unlocking an empty range at a boundary is an assertion failure, so that case must
            // not reach the unlock.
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
        // A range that touches no cluster, such as the empty one at 16, counts as held. Blocks 15
        // and 16 lie in clusters [8, 16) and [16, 24), and the second is not held, so part of a
        // range is not enough. The range at 33 is held, but by the other task, and the last case
        // has held block numbers on another LUN.
        bool held;
    } cases[] = {
        {{1, 16, 0}, true},  {{1, 5, 0}, true},   {{1, 2, 3}, true},  {{1, 0, 16}, true},
        {{1, 15, 2}, false}, {{1, 33, 1}, false}, {{2, 2, 3}, false},
    };
    withTracker([&](HostLbaTracker& tracker, CacheRangeTracker& cache) {
        interlocktest::RangeUser other(tracker.writeWorkerInterlock, "tOther", {1, 32, 8});
        // Without this wait the case at block 33 could be false just because nobody holds the
        // cluster yet.
        ASSERT_TRUE(other.WaitHeld());
        // Widened to [0, 16), this does not meet the other task's [32, 40), so both can be held at
        // once.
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
        // The threadsafe style runs the test again in a new process. A plain fork would copy only
        // the calling thread, and locks held by the other threads would stay locked in the child.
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
             // The blocks themselves do not overlap, but [0, 5) widens to [0, 8) and [5, 10) to
             // [0, 16). The second lock meets cluster 0, held by the same task, which could never
             // be woken from waiting for itself.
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
             // The start is 2^64 - 7, so the range ends at 2^64 - 6, past the last boundary at
             // 2^64 - 8. Rounded up, that end would wrap to 0.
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

// ---- the data model ----

constexpr UINT32 kRegionBytes = 337641472; // the pool's 10,303 blocks and the zero block
constexpr MMU_ATTR kRegionAttributes = 0x2DB;

struct RegionView {
    UINT8* base;
    UINT32 size;
};

// Opens the region as it stands and takes its size from the system, not from the constant, so it
// also describes one that remakeReadBuffer has made.
RegionView readBuffer()
{
    void* base = nullptr;
    SD_ID region = SD_OPEN("/readbuffer", 0, 0, 0, 0, kRegionAttributes, &base);
    vx::SD_DESC info{};
    EXPECT_EQ(vx::sdInfoGet(region, &info), OK);
    return {static_cast<UINT8*>(base), info.size};
}

// The region made again at another size where it lay, as a kernel of
// another build would make it; a larger one grows down over the region
// below it ("/ZMDT"), which goes. Only in a test's child.
void remakeReadBuffer(UINT32 size)
{
    // Bytes rounded up to whole pages, still counted in bytes.
    const auto pages = [](UINT64 bytes) { return (bytes + vx::kVmPageSize - 1) / vx::kVmPageSize * vx::kVmPageSize; };
    void* base = nullptr;
    SD_ID region = SD_OPEN("/readbuffer", 0, 0, 0, 0, kRegionAttributes, &base);
    vx::SD_DESC old{};
    IXO_ASSERT("described", vx::sdInfoGet(region, &old) == OK);
    // The old address and size must be read before this, as they go with the region.
    IXO_ASSERT("deleted", vx::sdDelete(region, 0) == OK);
    if (size > old.size) {
        SD_ID below = SD_OPEN("/ZMDT", 0, 0, 0, 0, 0, &base);
        IXO_ASSERT("below deleted", vx::sdDelete(below, 0) == OK);
    }
    // Keeps the end of the last page where it was, so that any change in size moves only the
    // start.
    const PHYS_ADDR place = old.physAddr + pages(old.size) - pages(size);
    IXO_ASSERT("created", vx::sdCreate("/readbuffer", vx::SD_LINGER, size, place, kRegionAttributes, &base) != nullptr);
}

class HostLbaTrackerModel : public hlbattest::TrackerFixture {};

TEST_F(HostLbaTrackerModel, EveryLunHasTenNamedIdleSlotsAndEveryGroupIsFree)
{
    withTracker([](HostLbaTracker& tracker) {
        EXPECT_STREQ(tracker.CacheName(), "HLBAT");
        EXPECT_EQ(tracker.catManager, CATManager::GetInstance());
        for (UINT32 lun = 0; lun < HostLbaTracker::kLuns; ++lun) {
            const HostLbaTracker::PerLunStreamState& state = tracker.LunState(lun);
            // A LUN has no stream lock until its first StreamHold, so a fresh tracker shows none.
            EXPECT_EQ(state.streamLock, nullptr) << lun;
            EXPECT_EQ(state.uber.set, lun);
            EXPECT_EQ(state.uber.parent, &tracker);
            EXPECT_FALSE(state.uber.valid);
            const std::vector<CacheAccessInfo*> slots = hlbattest::slotsOf(tracker, lun);
            ASSERT_EQ(slots.size(), 10u) << lun;
            for (UINT32 index = 0; index < slots.size(); ++index) {
                // Slot 3 of LUN 7 is "eReadaheadLock3LUN7". The index is the slot's place in the
                // list, so this also checks the initial list order.
                const std::string name = "eReadaheadLock" + std::to_string(index) + "LUN" + std::to_string(lun);
                EXPECT_EQ(slots[index]->readaheadLock->GetName(), name);
                EXPECT_EQ(slots[index]->absStart, 0u);
                EXPECT_EQ(slots[index]->window, nullptr);
            }
        }
        for (PerWorkerGroupPrefillState& group : tracker.prefillState) {
            EXPECT_EQ(qvAtomicGet32(&group.preFillLun), PerWorkerGroupPrefillState::kNoOwner);
            EXPECT_NE(group.prefillQ, nullptr);
        }
    });
}

TEST_F(HostLbaTrackerModel, TheZeroBlockIsTheRegionsLast32KiBCleared)
{
    const RegionView region = readBuffer();
    // 337,641,472 is 10,304 times 32,768, so the zero block starts right after the pool's 10,303
    // blocks, at 337,608,704.
    ASSERT_EQ(region.size, kRegionBytes);
    UINT8* last = region.base + region.size - HostLbaTracker::kZeroBlockBytes;
    // Dirtied before the tracker exists, since memory that was zero already would not show that
    // anything cleared it.
    std::memset(last, 0xA5, HostLbaTracker::kZeroBlockBytes);
    withTracker([&](HostLbaTracker& tracker) {
        auto* zeros = static_cast<UINT8*>(tracker.GetZeroBuffer(HostLbaTracker::kZeroBlockBytes));
        EXPECT_EQ(zeros, last);
        EXPECT_TRUE(std::all_of(zeros, zeros + HostLbaTracker::kZeroBlockBytes, [](UINT8 b) { return b == 0; }));
        // A smaller request gets the start of the same block, not a piece of its own.
        EXPECT_EQ(tracker.GetZeroBuffer(1), zeros);
    });
}

TEST_F(HostLbaTrackerModel, OnlyTheReadAheadFlagBailsOutOnAConflict)
{
    withTracker([](HostLbaTracker& tracker) {
        IOTracker io(IOTracker::READ);
        // Every flag except read-ahead is set first, then read-ahead alone, so no other flag can
        // be what decides.
        io.mFlags = ~IOTracker::kReadahead;
        EXPECT_FALSE(tracker.bailOutOnConflict(io));
        io.mFlags = IOTracker::kReadahead;
        EXPECT_TRUE(tracker.bailOutOnConflict(io));
    });
}

TEST_F(HostLbaTrackerModel, WakingASlotGivesOnlyTheSemaphoresWithWaiters)
{
    struct Case {
        UINT32 fillWaiters;
        UINT32 readWaiters;
    } cases[] = {{0, 0}, {1, 0}, {0, 2}, {3, 1}};
    withTracker([&](HostLbaTracker& tracker) {
        CacheAccessInfo& slot = *hlbattest::slotsOf(tracker, 7)[3];
        for (const Case& test : cases) {
            qvAtomicSet32(&slot.fillWaiters, test.fillWaiters);
            qvAtomicSet32(&slot.waitForReadWaiters, test.readWaiters);
            HostLbaTracker::wakeReadaheadWaiters(slot);
            // A take that does not wait succeeds only if the semaphore was given. It also uses up
            // the give, so the next case starts with both semaphores empty.
            EXPECT_EQ(vx::semTake(slot.fillSem, NO_WAIT) == OK, test.fillWaiters != 0);
            EXPECT_EQ(vx::semTake(slot.waitForReadSem, NO_WAIT) == OK, test.readWaiters != 0);
        }
    });
}

// LUN 0 ends where its limit is already a whole cluster, LUN 1 beyond
// 2^32 where it is rounded up; the header has two LUNs.
TEST_F(HostLbaTrackerModel, RangesAreValidUpToTheLunsLimit)
{
    constexpr UINT64 kLun1MaxLba = (UINT64{1} << 33) + 1;
    // The limit is the LUN's highest address plus 128, rounded up to a cluster. Here 2^33 + 1 +
    // 128 gives 2^33 + 129, which rounds up to 2^33 + 136; for LUN 0, 1000 + 128 is 1128, already
    // 141 clusters.
    constexpr UINT64 kLun1Limit = (UINT64{1} << 33) + 136;
    struct Case {
        unsigned long set;
        UINT64 lba;
        unsigned long length;
        // An empty range may sit exactly on the limit, and 1127 plus 1 just reaches it. Length has
        // a bound of its own: 0x80000000 blocks are refused on LUN 1 although they would end far
        // below its limit. Sets 2 and 16 are past the header's two LUNs.
        StatusCode::Code expected;
    } cases[] = {
        {0, 1128, 0, StatusCode::Success},
        {0, 1127, 1, StatusCode::Success},
        {0, 1128, 1, StatusCode::CACHE_InvalidRange},
        {0, 1129, 0, StatusCode::CACHE_InvalidRange},
        {0, 0, 1129, StatusCode::CACHE_InvalidRange},
        {1, kLun1Limit, 0, StatusCode::Success},
        {1, kLun1Limit - 8, 9, StatusCode::CACHE_InvalidRange},
        {1, 0, 0x7FFFFFFF, StatusCode::Success},
        {1, 0, 0x80000000, StatusCode::CACHE_InvalidRange},
        {1, 0, 0xFFFFFFFF, StatusCode::CACHE_InvalidRange},
        {2, 0, 0, StatusCode::CACHE_InvalidSet},
        {16, 0, 0, StatusCode::CACHE_InvalidSet},
    };
    withTracker([&](HostLbaTracker& tracker) {
        CATLookupTable& table = CATManager::GetInstance()->GetCATLookupTable();
        // The size must be set before the allocation, and the header exists only after it.
        table.catZoneInfoDataSize = CATLookupTable::kHeaderBytes;
        ASSERT_EQ(table.AllocateCATZoneInfoData().value, StatusCode::Success);
        table.Header().maxLuns = 2;
        table.Header().SetMaxLba(0, 1000);
        table.Header().SetMaxLba(1, kLun1MaxLba);
        for (const Case& test : cases) {
            EXPECT_EQ(tracker.IsSetAndRangeValid(test.set, test.lba, test.length).value, test.expected)
                << test.set << " " << test.lba << " " << test.length;
        }
        // The table belongs to the CATManager singleton, not to the tracker, so the test has to
        // give it back. Without a header even LUN 0 is an invalid set.
        table.FreeCATZoneInfoData();
        EXPECT_EQ(tracker.IsSetAndRangeValid(0, 0, 0).value, StatusCode::CACHE_InvalidSet) << "no header";
    });
}

class HostLbaTrackerModelDeathTest : public HostLbaTrackerModel {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        HostLbaTrackerModel::SetUp();
    }
};

// Both cases miss by a single byte: a region of 337,641,471 bytes, and a request for 32,769 bytes
// from a block of 32,768.
TEST_F(HostLbaTrackerModelDeathTest, ARegionTooSmallOrAnOversizedZeroBufferIsAnAssertion)
{
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            remakeReadBuffer(kRegionBytes - 1);
            withTracker([](HostLbaTracker&) {});
        },
        "sdInfo.size \\(337641471\\) asserted to be +>= ");
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            withTracker([](HostLbaTracker& tracker) { (void)tracker.GetZeroBuffer(32769); });
        },
        "sizeInBytes \\(32769\\) asserted to be +<= kZeroBlockBytes");
}

// A larger region keeps the zero block at its end, away from the pool.
TEST_F(HostLbaTrackerModelDeathTest, ALargerRegionGivesItsLast32KiB)
{
    EXPECT_EXIT(
        {
            remakeReadBuffer(kRegionBytes + 65536);
            const RegionView region = readBuffer();
            bool atEnd = false;
            withTracker([&](HostLbaTracker& tracker) {
                // The region has grown by 65,536 bytes, so a block placed at the old offset behind
                // the pool would lie 64 KiB before this address. The answer leaves the child as
                // its exit code, because a failed expectation there would not reach the parent.
                atEnd = tracker.GetZeroBuffer(1) == region.base + region.size - HostLbaTracker::kZeroBlockBytes;
            });
            std::_Exit(atEnd ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
