/*
 * Checks three things a range tracker does with locked ranges: trimming a locked range down to the
 * request, testing whether a range could be locked, and asserting that a transaction holds a whole
 * range. Bodies run on a process thread with a tracker and transaction of their own. Trimming is
 * tried on cached data and on holes, and its refusal is followed through the flag it leaves on the
 * transaction. The failing assertions run as death tests, matched by the text they print.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "tests/ixo/rangecache/MemoryDiskTracker.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/DeathOutput.h"

namespace {

using databuffertest::onProcessThread;
using rangecachetest::CRO;
using rangecachetest::MemoryDiskTracker;
using Ranges = std::vector<std::pair<UINT64, UINT64>>;

constexpr unsigned long kSet = 6;

class CacheRangeLockedLookup : public databuffertest::PoolsFixture {};

// A failed EXPECT_EQ does not return, so the caller gets whatever LockRange left in the pointer,
// which starts as null. The zeros and falses ask for no alignment, no trimming and no fragment
// limit.
CacheTrackerObject* lockRange(MemoryDiskTracker& tracker, IOTracker& io, UINT64 base, UINT32 count)
{
    CacheTrackerObject* cto = nullptr;
    EXPECT_EQ(tracker.LockRange(kSet, base, count, cto, io, 0, false, false, 0).value, StatusCode::Success);
    return cto;
}

TEST_F(CacheRangeLockedLookup, TrimmingSplitsTheOutsideOffAsUnlockedRangesSharingTheData)
{
    for (bool withData : {true, false}) {
        onProcessThread([&] {
            MemoryDiskTracker tracker;
            if (withData) {
                tracker.Cache(kSet, 0, 32);
            }
            // Without data, alignment makes the hole [0, 32) around the request.
            CacheRangeTracker::catChunkSectors = 64;
            // An alignment of 32 rounds the request [10, 20) down to 0 and up to 32, and a chunk
            // of 64 sectors is wide enough not to cut that.
            IOTracker io(IOTracker::READ);
            CacheTrackerObject* cto = nullptr;
            ASSERT_EQ(tracker.LockRange(kSet, 10, 10, cto, io, 32, false, false, 0).value, StatusCode::Success);
            // The chunk size is static and so shared by all trackers; it goes back to 1 once the
            // lock has used it.
            CacheRangeTracker::catChunkSectors = 1;
            ASSERT_EQ(tracker.Ranges(kSet), (Ranges{{0, 32}}));
            ASSERT_EQ(tracker.TrimRange(*cto).value, StatusCode::Success);
            EXPECT_EQ(tracker.Ranges(kSet), (Ranges{{0, 10}, {10, 20}, {20, 32}}));
            CRO* middle = &cto->CroOf(*cto->mRangeList.front());
            EXPECT_EQ(middle->GetRangeBase(), 10u);
            EXPECT_TRUE(tracker.Locked(kSet, 10, 10));
            EXPECT_FALSE(tracker.Locked(kSet, 0, 10));
            EXPECT_FALSE(tracker.Locked(kSet, 20, 12));
            for (UINT64 base : {0, 20}) {
                CRO* part = tracker.CroAt(kSet, base);
                EXPECT_EQ(part->pStore, middle->pStore) << base;
                EXPECT_EQ(part->mTransID, middle->mTransID) << "a part keeps the update ID of its data";
                if (!withData) {
                    EXPECT_EQ(part->mRangeBaseValue, base) << "a hole's stored range is its own";
                    EXPECT_EQ(part->mRangeLength, part->mCoveredLength);
                }
            }
            EXPECT_EQ(middle->pStore == nullptr, !withData);
            if (!withData) {
                EXPECT_EQ(middle->mRangeBaseValue, 10u);
            }
            tracker.UnlockRange(cto, false);
            tracker.Flush(false);
        });
    }
}

TEST_F(CacheRangeLockedLookup, ARefusedTrimLeavesTheSetAndMarksTheTransaction)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        tracker.Cache(kSet, 0, 32);
        IOTracker io(IOTracker::WRITE);
        CacheTrackerObject* writer = lockRange(tracker, io, 0, 32);
        writer->MarkRangeDirty();
        CacheTrackerObject* cto = nullptr;
        // The trim is asked for by the eighth argument. Its refusal does not fail the lock: the
        // call succeeds with the range whole, and kTrimFailed on the transaction tells of it.
        ASSERT_EQ(tracker.LockRange(kSet, 10, 10, cto, io, 0, false, true, 0).value, StatusCode::Success);
        EXPECT_EQ(tracker.Ranges(kSet), (Ranges{{0, 32}})) << "a dirty range is not trimmed";
        EXPECT_NE(io.mFlags & IOTracker::kTrimFailed, 0u);
        writer->MarkRangeClean();
        tracker.UnlockRange(cto, false);
        // The range is clean again, so it is the flag left on io that stops this trim.
        ASSERT_EQ(tracker.LockAndLookupRange(kSet, 12, 2, cto, io, 0, true, true, true, 0).value, StatusCode::Success);
        EXPECT_EQ(tracker.Ranges(kSet), (Ranges{{0, 32}})) << "the marked transaction trims no more";
        tracker.UnlockRange(cto, false);
        tracker.UnlockRange(writer, false);

        // A new transaction has no such flag. The first one's handles are unlocked by now, or this
        // lock would wait for them.
        IOTracker other(IOTracker::READ);
        ASSERT_EQ(tracker.LockAndLookupRange(kSet, 12, 2, cto, other, 0, true, true, false, 0).value,
                  StatusCode::Success);
        EXPECT_EQ(tracker.Ranges(kSet), (Ranges{{0, 12}, {12, 14}, {14, 32}})) << "trimmed after the lookup";
        EXPECT_EQ(cto->mWindow.GetLength(), 2u * 512);
        tracker.UnlockRange(cto, false);
        tracker.Flush(false);
    });
}

TEST_F(CacheRangeLockedLookup, TestLockRangeSeesALockedRangeThatBeginsInsideTheRequest)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        tracker.Cache(kSet, 12, 8);
        IOTracker io(IOTracker::READ);
        CacheTrackerObject* cto = lockRange(tracker, io, 12, 8);
        // With [12, 20) held, [8, 16) runs into it from below, while [0, 12) and [20, 24) merely
        // touch it: ends are exclusive. At ~0 a count of 1 would wrap the end to 0.
        EXPECT_EQ(tracker.TestLockRange(kSet, 8, 8).value, StatusCode::CACHE_LockInUse);
        EXPECT_EQ(tracker.TestLockRange(kSet, 0, 12).value, StatusCode::Success);
        EXPECT_EQ(tracker.TestLockRange(kSet, 20, 4).value, StatusCode::Success);
        EXPECT_EQ(tracker.TestLockRange(kSet, 0, 0).value, StatusCode::CACHE_InvalidLength);
        EXPECT_EQ(tracker.TestLockRange(kSet, ~0ull, 1).value, StatusCode::CACHE_InvalidRange);
        tracker.UnlockRange(cto, false);
        // The data is still cached, so it was the lock and not the range that caused the refusal.
        EXPECT_EQ(tracker.TestLockRange(kSet, 8, 8).value, StatusCode::Success);
        tracker.Flush(false);
    });
}

TEST_F(CacheRangeLockedLookup, AssertRangeExtendedPassesForARangeTheTransactionHolds)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        IOTracker io(IOTracker::WRITE);
        tracker.AssertRangeExtended(kSet, 0, 0, io);
        EXPECT_TRUE(tracker.mSetMap.empty()) << "a count of 0 takes no lock";
        CacheTrackerObject* first = lockRange(tracker, io, 0, 8);
        CacheTrackerObject* second = lockRange(tracker, io, 8, 8);
        // [2, 14) starts inside the first held range and ends inside the second, so the check has
        // to cross the border at 8.
        tracker.AssertRangeExtended(kSet, 2, 12, io);
        tracker.UnlockRange(second, false);
        tracker.UnlockRange(first, false);
        tracker.Flush(false);
    });
}

class CacheRangeLockedLookupDeathTest : public CacheRangeLockedLookup {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CacheRangeLockedLookupDeathTest, AssertRangeExtendedStopsOnARangeNotWhollyHeld)
{
    struct Case {
        const char* assertion;
        std::function<void(MemoryDiskTracker&, IOTracker&)> check;
    } cases[] = {
        {"AREcrtNonEmpty", [](MemoryDiskTracker& t, IOTracker& io) { t.AssertRangeExtended(kSet, 0, 4, io); }},
        {"AREinCRT1",
         [](MemoryDiskTracker& t, IOTracker& io) {
             // Held is [8, 16), so [0, 8) at the front of the request has no range.
             lockRange(t, io, 8, 8);
             t.AssertRangeExtended(kSet, 0, 12, io);
         }},
        {"AREinCRT2",
         [](MemoryDiskTracker& t, IOTracker& io) {
             // Here the front is held and the tail [8, 12) has no range.
             lockRange(t, io, 0, 8);
             t.AssertRangeExtended(kSet, 4, 8, io);
         }},
        {"AREheldExtended",
         [](MemoryDiskTracker& t, IOTracker& io) {
             // The range exists and covers the request, but nobody has it locked.
             t.Cache(kSet, 0, 8);
             t.AssertRangeExtended(kSet, 0, 8, io);
         }},
        {"ARErangeValid", [](MemoryDiskTracker& t, IOTracker& io) { t.AssertRangeExtended(kSet, ~0ull, 2, io); }},
    };
    for (const Case& test : cases) {
        // EXPECT_DEATH matches what the dying process writes to stderr, so stdout is sent there
        // first.
        EXPECT_DEATH(
            {
                sendStdoutToStderr();
                onProcessThread([&] {
                    MemoryDiskTracker tracker;
                    IOTracker io(IOTracker::WRITE);
                    test.check(tracker, io);
                });
            },
            test.assertion);
    }
}

} // namespace
