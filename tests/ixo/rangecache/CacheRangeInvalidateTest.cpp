/*
 * Checks how cached data is removed: by range, by batch, by clearing a set, by destroying the
 * tracker and by a sector dump that invalidates first. Tests add ranges under transactions of
 * their own, remove some and compare what is left as pairs of start and exclusive end. Whether a
 * range may be cut depends on transaction age, so the point at which each IOTracker is created is
 * part of the test. Blocking cases run the removal on a second task, wait until it is seen to be
 * stuck, then release the holder and join.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <vector>

#include "platform/vx/tickLib.h"
#include "tests/ixo/rangecache/MemoryDiskTracker.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/ThreadRunner.h"

namespace {

using databuffertest::onProcessThread;
using rangecachetest::CRO;
using rangecachetest::MemoryDiskTracker;
using rangecachetest::PoolCounts;
using Ranges = std::vector<std::pair<UINT64, UINT64>>;

constexpr unsigned long kSet = 9;

class CacheRangeInvalidate : public databuffertest::PoolsFixture {};

// Adds [base, base + count) under a transaction of its own; its ID.
UINT64 add(MemoryDiskTracker& tracker, UINT64 base, UINT32 count)
{
    // Every call has a transaction of its own, so ranges added later carry later IDs. The store is
    // not freed here: it goes away with the range, as the counts in the destruction test show.
    IOTracker io(IOTracker::WRITE);
    DataStore* store = tracker.MakeStore(count, 1);
    EXPECT_EQ(tracker.AddRange(kSet, base, count, *store, io).value, StatusCode::Success);
    return io.getID();
}

// The ID decides all or nothing: an older one leaves [0, 32) whole, while an equal or newer one
// cuts [10, 20) out of the middle and leaves two ranges.
TEST_F(CacheRangeInvalidate, AnUpdateIdCutsOnlyRangesThatAreNotNewer)
{
    struct Case {
        const char* name;
        INT64 idOffset;
        Ranges after;
    } cases[] = {
        {"older", -1, {{0, 32}}},
        {"equal", 0, {{0, 10}, {20, 32}}},
        {"newer", 1, {{0, 10}, {20, 32}}},
    };
    onProcessThread([&] {
        for (const Case& test : cases) {
            SCOPED_TRACE(test.name);
            MemoryDiskTracker tracker;
            const UINT64 id = add(tracker, 0, 32);
            IOTracker io(IOTracker::READ);
            // The offset is signed and the ID unsigned, so adding -1 wraps around to exactly one
            // less than the ID.
            EXPECT_EQ(tracker.InvalidateRange(kSet, 10, 10, id + test.idOffset, io).value, StatusCode::Success);
            EXPECT_EQ(tracker.Ranges(kSet), test.after);
            tracker.ValidateSet(kSet);
            tracker.Flush(false);
        }
    });
}

TEST_F(CacheRangeInvalidate, InvalidatingDeletesShortensAndLeavesGapsAlone)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        add(tracker, 0, 8);
        add(tracker, 8, 8);
        add(tracker, 20, 8);
        add(tracker, 40, 8);
        IOTracker io(IOTracker::READ);
        // Covers [4, 24) and meets each kind of overlap: [0, 8) loses its end, [8, 16) disappears,
        // the gap from 16 to 20 is passed over and [20, 28) loses its start. The range at 40 lies
        // outside.
        EXPECT_EQ(tracker.InvalidateRange(kSet, 4, 20, io).value, StatusCode::Success);
        EXPECT_EQ(tracker.Ranges(kSet), (Ranges{{0, 4}, {24, 28}, {40, 48}}));
        // [30, 35) falls between two cached ranges. Finding nothing to remove counts as success
        // and must not disturb the neighbours.
        EXPECT_EQ(tracker.InvalidateRange(kSet, 30, 5, io).value, StatusCode::Success) << "nothing cached there";
        EXPECT_EQ(tracker.Ranges(kSet), (Ranges{{0, 4}, {24, 28}, {40, 48}}));
        tracker.Flush(false);
    });
}

TEST_F(CacheRangeInvalidate, AnInvalidationWithoutAnIdSparesDataAddedAfterItsTransactionBegan)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        // Has to be created before the add. Its transaction is then older than the data, which may
        // be newer than what the invalidation was meant for, and the range survives.
        IOTracker invalidator(IOTracker::READ);
        add(tracker, 0, 8);
        EXPECT_EQ(tracker.InvalidateRange(kSet, 0, 8, invalidator).value, StatusCode::Success);
        EXPECT_EQ(tracker.Ranges(kSet), (Ranges{{0, 8}}));
        // Created after the add, so the same call with the same range now removes it.
        IOTracker later(IOTracker::READ);
        EXPECT_EQ(tracker.InvalidateRange(kSet, 0, 8, later).value, StatusCode::Success);
        EXPECT_TRUE(tracker.Ranges(kSet).empty());
    });
}

TEST_F(CacheRangeInvalidate, ABatchStopsAtItsFirstFailingEntry)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        add(tracker, 0, 8);
        add(tracker, 8, 8);
        add(tracker, 16, 8);
        IOTracker io(IOTracker::READ);
        // The middle entry has length 0, which is refused. The first entry has been applied by
        // then and is not undone, and the third, though valid, is never tried.
        CacheRangeTracker::InvalidateRangeParams batch[] = {
            {0, 8, io.getID()}, {8, 0, io.getID()}, {16, 8, io.getID()}};
        EXPECT_EQ(tracker.InvalidateRangeBatch(kSet, batch, 3, io).value, StatusCode::CACHE_InvalidLength);
        EXPECT_EQ(tracker.Ranges(kSet), (Ranges{{8, 16}, {16, 24}}));
        // With a count of 0 no entry is applied, not even the valid first one, and the call still
        // succeeds.
        EXPECT_EQ(tracker.InvalidateRangeBatch(kSet, batch, 0, io).value, StatusCode::Success);
        EXPECT_FALSE(tracker.mTrackerLock.IsLocked());
        tracker.Flush(false);
    });
}

// A batch longer than the runs it holds the set for: every entry up to
// the first failing one is applied, in whichever run it falls, and no
// lock is left held.
TEST_F(CacheRangeInvalidate, ALongBatchAppliesItsEntriesUpToTheFirstFailure)
{
    constexpr UINT32 kEntries = 20;
    // The last value lies past the final index, so no entry fails and the whole batch succeeds.
    // With 7, entries 0 to 6 are applied and 13 ranges remain, from [56, 64) onwards.
    for (UINT32 failAt : {0u, 7u, 8u, 12u, kEntries}) {
        SCOPED_TRACE(failAt);
        onProcessThread([&] {
            MemoryDiskTracker tracker;
            for (UINT32 i = 0; i < kEntries; ++i) {
                add(tracker, i * 8ull, 8);
            }
            // Begun after all the adds, so its ID is newer than every range and age spares none of
            // them.
            IOTracker io(IOTracker::READ);
            std::vector<CacheRangeTracker::InvalidateRangeParams> batch;
            Ranges left;
            for (UINT32 i = 0; i < kEntries; ++i) {
                batch.push_back({i * 8ull, i == failAt ? 0u : 8u, io.getID()});
                // The failing entry's own range stays as well, because its length of 0 removes
                // nothing.
                if (i >= failAt) {
                    left.push_back({i * 8ull, i * 8ull + 8});
                }
            }
            const StatusCode::Code expected = failAt < kEntries ? StatusCode::CACHE_InvalidLength : StatusCode::Success;
            EXPECT_EQ(tracker.InvalidateRangeBatch(kSet, batch.data(), kEntries, io).value, expected);
            EXPECT_EQ(tracker.Ranges(kSet), left);
            EXPECT_FALSE(tracker.mTrackerLock.IsLocked());
            tracker.ValidateSet(kSet);
            tracker.Flush(false);
        });
    }
}

TEST_F(CacheRangeInvalidate, AnInvalidationWaitsForALockedRange)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        add(tracker, 0, 8);
        CRO* busy = tracker.CroAt(kSet, 0);
        IOTracker holder(IOTracker::WRITE);
        ASSERT_EQ(busy->mLock.LockExclusiveExtending(holder).value, StatusCode::Success);
        // The invalidation gets a task of its own because it will block. Called directly here, it
        // would wait for a lock that this very task holds.
        threadtest::Runner invalidator("tInval", 100, [&] {
            IOTracker io(IOTracker::READ);
            EXPECT_EQ(tracker.InvalidateRange(kSet, 0, 8, io).value, StatusCode::Success);
        });
        // Releasing before the other task is queued on the lock would let the test pass without
        // any waiting having happened.
        ASSERT_TRUE(testwait::eventually([&] { return busy->mLock.NumWaiters() == 1; }));
        // After the release the invalidator may delete the range at any time, so busy must not be
        // used beyond these two lines.
        busy->mLock.UnextendLock(holder);
        busy->mLock.LockReleaseExtending();
        invalidator.Join();
        EXPECT_TRUE(tracker.Ranges(kSet).empty());
    });
}

// Another task polls the set between the batches: only the counts at batch
// boundaries can be seen.
TEST_F(CacheRangeInvalidate, ClearingASetDeletesItsRangesInBatchesOfTwenty)
{
    onProcessThread([] {
        MemoryDiskTracker tracker(128);
        const PoolCounts start = PoolCounts::Now(tracker);
        // 45 ranges of one entry each, at even positions so that no two touch. Batches of twenty
        // then leave 25, 5 and 0.
        for (UINT64 i = 0; i < 45; ++i) {
            add(tracker, i * 2, 1);
        }
        std::atomic<bool> done{false};
        std::set<UINT32> seen;
        threadtest::Runner watcher("tWatch", 90, [&] {
            // Ends only when the flag is set, so it has to be set before the join. The size is
            // read with the set held, which is why a half-finished batch cannot be seen.
            while (!done.load()) {
                CacheRangeTracker::SetMapEntry& entry = tracker.findAndLockSet(kSet);
                seen.insert(entry.second.mCroList.size());
                tracker.ReleaseSet(entry);
                vx::taskDelay(0);
            }
        });
        const ULONG before = vx::tickGet();
        tracker.ClearSet(kSet);
        const ULONG ticks = vx::tickGet() - before;
        done = true;
        watcher.Join();

        // Only a lower limit is checked, since a busy system may stretch the pauses. The closing
        // batch of five is not full and is not counted here.
        EXPECT_GE(ticks, 2u) << "a tick's pause after each of the two full batches";
        // The watcher may miss some of the sizes, so the test does not demand all four but rejects
        // any other. Reading the collected sizes without a lock is fine because the watcher has
        // been joined.
        for (UINT32 size : seen) {
            EXPECT_TRUE(size == 45 || size == 25 || size == 5 || size == 0) << size;
        }
        EXPECT_TRUE(tracker.Ranges(kSet).empty());
        EXPECT_EQ(tracker.mSetMap.count(kSet), 1u) << "the set stays";
        EXPECT_EQ(PoolCounts::Now(tracker), start);
    });
}

TEST_F(CacheRangeInvalidate, ClearingAMissingSetMakesItEmpty)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        // Set 77 was never used. Clearing it creates the entry, just as clearing a known set keeps
        // it. The count is asserted first because at would throw on a missing key.
        tracker.ClearSet(77);
        ASSERT_EQ(tracker.mSetMap.count(77), 1u);
        EXPECT_TRUE(tracker.mSetMap.at(77).mCroList.empty());
        EXPECT_FALSE(tracker.mTrackerLock.IsLocked());
    });
}

TEST_F(CacheRangeInvalidate, ClearingWaitsForALockedRangeAndForAPin)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        add(tracker, 0, 8);
        add(tracker, 8, 8);
        CRO* busy = tracker.CroAt(kSet, 0);
        CRO* pinned = tracker.CroAt(kSet, 8);
        IOTracker holder(IOTracker::WRITE);
        ASSERT_EQ(busy->mLock.LockExclusiveExtending(holder).value, StatusCode::Success);
        // The second range is held in another way, pinned but not locked, so the clearing has to
        // pass two separate obstacles.
        pinned->J2PreventEviction();
        threadtest::Runner clearer("tClear", 100, [&] { tracker.ClearSet(kSet); });
        ASSERT_TRUE(testwait::eventually([&] { return busy->mLock.NumWaiters() == 1; }));
        busy->mLock.UnextendLock(holder);
        busy->mLock.LockReleaseExtending();
        // Only the unlocked range has gone at this point. The pinned one remaining shows that the
        // pin also holds up the clearing, not just the lock.
        ASSERT_TRUE(testwait::eventually([&] { return tracker.Ranges(kSet) == Ranges{{8, 16}}; }));
        // Must come before the join: the clearer cannot finish while the pin exists, and the test
        // would wait for it forever.
        pinned->J2AllowEviction();
        clearer.Join();
        EXPECT_TRUE(tracker.Ranges(kSet).empty());
    });
}

TEST_F(CacheRangeInvalidate, DestroyingATrackerEmptiesEverySet)
{
    onProcessThread([] {
        const UINT32 cros = ObjectPool<CRO>::Allocated();
        const UINT32 stores = ObjectPool<DataStore>::Allocated();
        {
            // The inner scope ends the tracker's life without a Flush, so the destructor alone has
            // to free the ranges and stores of all three sets.
            MemoryDiskTracker tracker;
            for (unsigned long set : {1ul, 2ul, 3ul}) {
                IOTracker io(IOTracker::WRITE);
                DataStore* store = tracker.MakeStore(8, 1);
                ASSERT_EQ(tracker.AddRange(set, 0, 8, *store, io).value, StatusCode::Success);
            }
            // One range object per set, which makes sure there is something to free when the scope
            // closes.
            EXPECT_EQ(ObjectPool<CRO>::Allocated(), cros + 3);
        }
        EXPECT_EQ(ObjectPool<CRO>::Allocated(), cros);
        EXPECT_EQ(ObjectPool<DataStore>::Allocated(), stores);
    });
}

TEST_F(CacheRangeInvalidate, ASectorDumpShowsTheDiskAfterInvalidating)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        add(tracker, 0, 2);
        // Created after the add, because the invalidation in the second dump would otherwise spare
        // the range as too new.
        IOTracker io(IOTracker::READ);
        std::ostringstream cached;
        // The cached dump has to come first. The second one drops the range and reads the sector
        // from the disk, which still holds its own bytes since the add never wrote to it.
        ASSERT_EQ(tracker.dumpSectors(kSet, 0, 1, io, false, cached).value, StatusCode::Success);
        std::ostringstream disk;
        ASSERT_EQ(tracker.dumpSectors(kSet, 0, 1, io, true, disk).value, StatusCode::Success);

        std::ostringstream ones;
        // The store was filled with ones. The expected text comes from the same byteDump, so the
        // test depends on the bytes and not on the layout of the dump.
        std::vector<UINT8> bytes(512, 1);
        byteDump(bytes.data(), 512, ones);
        EXPECT_EQ(cached.str(), ones.str());
        std::ostringstream pattern;
        std::vector<UINT8> sector = tracker.ReadDisk(kSet, 0, 1);
        byteDump(sector.data(), 512, pattern);
        EXPECT_EQ(disk.str(), pattern.str());
        tracker.Flush(false);
    });
}

TEST_F(CacheRangeInvalidate, AFailedSectorDumpSaysWhy)
{
    struct Case {
        UINT32 count;
        bool failReads;
        const char* text;
    } cases[] = {
        {1, true, "read failed : status code StatusCode::ReadError\n"},
        {64 * 8 + 1, false, "read failed : status code StatusCode::CACHE_InvalidLength\n"},
    };
    onProcessThread([&] {
        for (const Case& test : cases) {
            MemoryDiskTracker tracker;
            const PoolCounts start = PoolCounts::Now(tracker);
            // With -1 no set used here fails its reads, so the second case is refused purely for
            // its length of 64 * 8 + 1 = 513 entries.
            tracker.mFailingSet = test.failReads ? kSet : -1;
            IOTracker io(IOTracker::READ);
            std::ostringstream os;
            EXPECT_NE(tracker.dumpSectors(kSet, 0, test.count, io, false, os).value, StatusCode::Success);
            EXPECT_EQ(os.str(), test.text);
            // A failed dump must not leave a handle, range or store behind. No Flush comes before
            // this check, so the failure path itself has to clean up.
            EXPECT_EQ(PoolCounts::Now(tracker), start);
        }
    });
}

} // namespace
