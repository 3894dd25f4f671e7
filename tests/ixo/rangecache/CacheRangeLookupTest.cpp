/*
 * Follows data through the tracker: a lookup fills the holes among locked ranges from the disk and
 * joins the bytes into one window, a write sends them back, and unlocking settles whether a range
 * stays cached. Counts of reads, hits and misses tell served data from data read again. Much of
 * the rest concerns lifetime: dirty marks, pins, references to the store and other handles keep
 * ranges or handles alive, and the tests remove them one at a time. A flush at the end empties the
 * cache.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <vector>

#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/rangecache/MemoryPool.h"
#include "platform/vx/semLib.h"
#include "tests/ixo/rangecache/MemoryDiskTracker.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/ThreadRunner.h"

namespace {

using databuffertest::onProcessThread;
using rangecachetest::CRO;
using rangecachetest::kElement;
using rangecachetest::MemoryDiskTracker;
using rangecachetest::PoolCounts;
using Ranges = std::vector<std::pair<UINT64, UINT64>>;

constexpr unsigned long kSet = 3;

class CacheRangeLookup : public databuffertest::PoolsFixture {};

std::vector<UINT8> windowBytes(DataWindow& window)
{
    // The buffer merely points at `bytes`, which is sized from the window first, so the read has
    // room for exactly the window's length.
    std::vector<UINT8> bytes(window.GetLength());
    DataBuffer buffer{static_cast<UINT32>(bytes.size()), bytes.data()};
    EXPECT_EQ(window.Read(buffer).value, StatusCode::Success);
    return bytes;
}

// Locks [base, base + count) as the event logs do and checks the window.
CacheTrackerObject* lockAndLookUp(MemoryDiskTracker& tracker, IOTracker& io, UINT64 base, UINT32 count)
{
    CacheTrackerObject* cto = nullptr;
    EXPECT_EQ(tracker.LockAndLookupRange(kSet, base, count, cto, io, 0, true, true, false, 0).value,
              StatusCode::Success);
    // The EXPECT_EQ above does not return on failure, so the handle can still be null here.
    if (cto != nullptr) {
        EXPECT_EQ(cto->mWindow.GetLength(), count * kElement);
    }
    return cto;
}

// Caches [base, base + count) and lets go of it.
void cache(MemoryDiskTracker& tracker, UINT64 base, UINT32 count)
{
    IOTracker io(IOTracker::READ);
    // Unlocking with false for evict leaves the data cached, which is the point of the call.
    tracker.UnlockRange(lockAndLookUp(tracker, io, base, count), false);
}

// A tracker whose write-backs fail while mFailWrites is set.
class FailingWriteTracker : public MemoryDiskTracker {
public:
    // Fails before the base class is reached, so a failed write leaves the disk as it was.
    StatusCode WriteBackRange(unsigned long set, UINT64 base, unsigned long length, CacheTrackerObject& cto,
                              IOTracker& io) override
    {
        if (mFailWrites) {
            return StatusCode::WriteError;
        }
        return MemoryDiskTracker::WriteBackRange(set, base, length, cto, io);
    }

    bool mFailWrites = false;
};

TEST_F(CacheRangeLookup, AFilledRangeIsWrittenBackAndServedAgainFromTheCache)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        // Compared with the counts after the flush: a difference would mean that something taken
        // in between was not given back.
        const PoolCounts start = PoolCounts::Now(tracker);
        {
            IOTracker io(IOTracker::WRITE);
            CacheTrackerObject* cto = lockAndLookUp(tracker, io, 10, 8);
            ASSERT_NE(cto, nullptr);
            EXPECT_EQ(windowBytes(cto->mWindow), tracker.ReadDisk(kSet, 10, 8)) << "filled from the disk";
            EXPECT_EQ(tracker.mReads.load(), 1u);
            EXPECT_EQ(tracker.GetCacheMisses(), 1u);
            std::vector<UINT8> changed(8 * kElement, 0xA5);
            DataBuffer buffer{static_cast<UINT32>(changed.size()), changed.data()};
            ASSERT_EQ(cto->mWindow.Write(buffer).value, StatusCode::Success);
            {
                IOTracker child(io);
                child.mFlags |= IOTracker::kMeta;
                EXPECT_EQ(tracker.WriteRange(*cto, child).value, StatusCode::Success);
            }
            EXPECT_EQ(tracker.ReadDisk(kSet, 10, 8), changed);
            tracker.UnlockRange(cto, false);
            EXPECT_FALSE(tracker.Locked(kSet, 10, 8));
            EXPECT_EQ(tracker.Ranges(kSet), (Ranges{{10, 18}})) << "cached on";
        }
        IOTracker again(IOTracker::READ);
        // [12, 16) lies inside the cached [10, 18), so a part of a range is enough for a hit.
        CacheTrackerObject* hit = lockAndLookUp(tracker, again, 12, 4);
        ASSERT_NE(hit, nullptr);
        EXPECT_EQ(tracker.mReads.load(), 1u) << "no second read";
        EXPECT_EQ(windowBytes(hit->mWindow), std::vector<UINT8>(4 * kElement, 0xA5));
        tracker.UnlockRange(hit, false);
        tracker.Flush(false);
        EXPECT_TRUE(tracker.mSetMap.empty());
        EXPECT_EQ(PoolCounts::Now(tracker), start);
    });
}

TEST_F(CacheRangeLookup, AHoleBetweenTwoCachedRangesIsReadAloneAndTheWindowRunsInOrder)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        cache(tracker, 0, 4);
        cache(tracker, 8, 4);
        const UINT64 hits = tracker.GetCacheHits();
        const UINT64 misses = tracker.GetCacheMisses();
        IOTracker io(IOTracker::READ);
        CacheTrackerObject* cto = nullptr;
        // [2, 10) needs [0, 4), a new hole [4, 8) and [8, 12). With a hole among them LockRange
        // counts no hit and builds no window; that is left to LookupRange.
        ASSERT_EQ(tracker.LockRange(kSet, 2, 8, cto, io, 0, false, false, 0).value, StatusCode::Success);
        EXPECT_EQ(cto->mRangeList.size(), 3u);
        EXPECT_EQ(tracker.GetCacheHits(), hits) << "a CRO was made";
        EXPECT_EQ(cto->mWindow.NumPanes(), 0u);
        const UINT32 reads = tracker.mReads.load();
        EXPECT_EQ(tracker.LookupRange(*cto, io, 0).value, StatusCode::Success);
        // One more read, not three: only the hole goes to the disk.
        EXPECT_EQ(tracker.mReads.load(), reads + 1);
        EXPECT_EQ(tracker.GetCacheMisses(), misses + 1);
        ASSERT_EQ(cto->mWindow.NumPanes(), 3u);
        // The first CRO begins at 0 and the request at 2, so the window skips 2 elements of it.
        EXPECT_EQ(cto->mWindow.Panes().front()->mPaneOffset, 2 * kElement) << "starts inside the first CRO";
        EXPECT_EQ(windowBytes(cto->mWindow), tracker.ReadDisk(kSet, 2, 8));
        EXPECT_EQ(tracker.LookupRange(*cto, io, 0).value, StatusCode::Success);
        EXPECT_EQ(tracker.GetCacheHits(), hits + 1) << "a filled window is a hit";
        EXPECT_EQ(cto->mWindow.NumPanes(), 3u);
        tracker.UnlockRange(cto, false);
        EXPECT_EQ(tracker.Ranges(kSet), (Ranges{{0, 4}, {4, 8}, {8, 12}}));
        tracker.Flush(false);
    });
}

TEST_F(CacheRangeLookup, ALookupWithoutReadGivesHolesBlocksOnTheLRUAndCountsAHit)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        IOTracker io(IOTracker::WRITE);
        CacheTrackerObject* cto = nullptr;
        ASSERT_EQ(tracker.LockAndLookupRangeNoRead(kSet, 0, 16, cto, io, 0).value, StatusCode::Success);
        EXPECT_EQ(tracker.mReads.load(), 0u);
        // Nothing was cached, yet this counts as a hit, because no hole had to be read from the
        // disk.
        EXPECT_EQ(tracker.GetCacheHits(), 1u);
        EXPECT_EQ(tracker.GetCacheMisses(), 0u);
        CRO& cro = cto->CroOf(*cto->mRangeList.front());
        ASSERT_NE(cro.pStore, nullptr);
        EXPECT_TRUE(cro.mLRUNode.active);
        EXPECT_EQ(tracker.numEntriesTotal(), 1u);
        EXPECT_EQ(cto->mWindow.GetLength(), 16 * kElement);
        tracker.UnlockRange(cto, false);
        tracker.Flush(false);
    });
}

TEST_F(CacheRangeLookup, AFailedReadLeavesAHoleAndUnlocksEverything)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        tracker.mFailingSet = kSet;
        IOTracker io(IOTracker::READ);
        CacheTrackerObject* cto = nullptr;
        // The failed call gives back its locks and its handle, so there is nothing for the caller
        // to unlock.
        EXPECT_EQ(tracker.LockAndLookupRange(kSet, 0, 8, cto, io, 0, true, false, false, 0).value,
                  StatusCode::ReadError);
        EXPECT_EQ(cto, nullptr);
        EXPECT_FALSE(tracker.Locked(kSet, 0, 8));
        EXPECT_TRUE(tracker.Ranges(kSet).empty()) << "the hole left the cache with its handle";
        tracker.mFailingSet = -1;
        cache(tracker, 0, 8);
        // The failed read is not counted, so this 1 is the second attempt.
        EXPECT_EQ(tracker.mReads.load(), 1u) << "read again later";
        tracker.Flush(false);
    });
}

TEST_F(CacheRangeLookup, AFailedWriteBackDropsOnlyTheDataNobodyElseHolds)
{
    onProcessThread([] {
        FailingWriteTracker tracker;
        cache(tracker, 0, 4);
        cache(tracker, 4, 4);
        IOTracker io(IOTracker::WRITE);
        CacheTrackerObject* cto = lockAndLookUp(tracker, io, 0, 8);
        ASSERT_NE(cto, nullptr);
        CRO& first = cto->CroOf(*cto->mRangeList.front());
        CRO& second = cto->CroOf(*cto->mRangeList.back());
        DataStore* held = second.pStore;
        // The extra reference makes the second store non-evictable; the first store gets none.
        held->IncRef();
        tracker.mFailWrites = true;
        // The failure is handled CRO by CRO: an evictable one loses its store and turns into a
        // hole, the other keeps its data. The window is emptied even so.
        std::string console =
            testconsole::consoleOf([&] { EXPECT_EQ(tracker.WriteRange(*cto, io).value, StatusCode::WriteError); });
        EXPECT_EQ(first.pStore, nullptr) << "evictable: now a hole";
        EXPECT_FALSE(first.mLRUNode.active);
        EXPECT_EQ(first.mRangeBaseValue, first.mCoveredBase);
        EXPECT_EQ(second.pStore, held) << "referenced elsewhere";
        EXPECT_NE(console.find("ClearCTO: Skipping a non-evictable CRO"), std::string::npos) << console;
        EXPECT_EQ(cto->mWindow.NumPanes(), 0u);
        tracker.UnlockRange(cto, false);
        EXPECT_EQ(tracker.Ranges(kSet), (Ranges{{4, 8}})) << "the hole went with the handle";
        held->DecRef();
        tracker.Flush(false);
    });
}

TEST_F(CacheRangeLookup, UnlockingWithEvictRemovesARangeWhoseDataOnlyTheCacheAndOneOtherHold)
{
    for (bool evict : {false, true}) {
        onProcessThread([&] {
            MemoryDiskTracker tracker;
            cache(tracker, 0, 8);
            IOTracker io(IOTracker::READ);
            CacheTrackerObject* cto = lockAndLookUp(tracker, io, 0, 8);
            ASSERT_NE(cto, nullptr);
            DataStore* store = cto->CroOf(*cto->mRangeList.front()).pStore;
            // There are two references now, the cache's and this one. Evicting drops the cache's
            // and leaves 1, so the store survives until the DecRef below; without evicting both
            // remain.
            store->IncRef();
            tracker.UnlockRange(cto, evict);
            EXPECT_EQ(store->GetRefCount(), evict ? 1u : 2u);
            EXPECT_EQ(tracker.Ranges(kSet).empty(), evict);
            EXPECT_FALSE(tracker.Locked(kSet, 0, 8));
            store->DecRef();
            tracker.Flush(false);
        });
    }
}

TEST_F(CacheRangeLookup, ADirtyHandleOutlivesItsUnlockUntilTheJournalLetsGo)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        const PoolCounts start = PoolCounts::Now(tracker);
        UnitTestIOTracker io(IOTracker::WRITE);
        CacheTrackerObject* cto = lockAndLookUp(tracker, io, 0, 8);
        ASSERT_NE(cto, nullptr);
        cto->MarkRangeDirty();
        CRO& cro = cto->CroOf(*cto->mRangeList.front());
        EXPECT_EQ(cro.mDirty, 1u);
        // This does not end the handle yet: the dirty mark keeps it alive and the transaction
        // keeps the lock, so cto may still be used after its unlock.
        tracker.UnlockRange(cto, false);
        EXPECT_EQ(cto->mRangeList.size(), 1u) << "alive, holding its dirty CRO";
        EXPECT_TRUE(tracker.Locked(kSet, 0, 8)) << "held until the transaction commits";
        // The pin is taken before the mark is cleared. One of the two has to be in place
        // throughout, or the handle could go away while the test still uses it.
        cto->J2PreventEviction();
        cto->MarkRangeClean();
        EXPECT_EQ(cro.mDirty, 0u);
        // The commit frees the lock while the pin keeps the handle: the two end independently.
        EXPECT_EQ(io.commit().value, StatusCode::Success);
        EXPECT_FALSE(tracker.Locked(kSet, 0, 8));
        // This is the last hold on the handle; cto and its list are not to be used after it.
        cto->J2AllowEviction();
        EXPECT_EQ(tracker.Ranges(kSet), (Ranges{{0, 8}})) << "the range stays cached";
        tracker.Flush(false);
        EXPECT_EQ(PoolCounts::Now(tracker), start);
    });
}

TEST_F(CacheRangeLookup, AHoleStaysWhileAnotherHandleOfItsTransactionListsIt)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        IOTracker io(IOTracker::READ);
        CacheTrackerObject* first = nullptr;
        CacheTrackerObject* second = nullptr;
        ASSERT_EQ(tracker.LockRange(kSet, 0, 8, first, io, 0, false, false, 0).value, StatusCode::Success);
        ASSERT_EQ(tracker.LockRange(kSet, 0, 8, second, io, 0, false, false, 0).value, StatusCode::Success);
        // Both handles list the same CRO under one transaction, so the hole's removal has to wait
        // for the last of them, and so does the lock's release.
        tracker.UnlockRange(second, false);
        EXPECT_EQ(tracker.Ranges(kSet), (Ranges{{0, 8}})) << "the first handle still lists the hole";
        EXPECT_TRUE(tracker.Locked(kSet, 0, 8));
        EXPECT_EQ(tracker.LookupRange(*first, io, 0).value, StatusCode::Success);
        EXPECT_EQ(first->mWindow.GetLength(), 8 * kElement);
        tracker.UnlockRange(first, false);
        EXPECT_FALSE(tracker.Locked(kSet, 0, 8));
        EXPECT_TRUE(io.mLockObjectList->empty());
        tracker.Flush(false);
    });
}

TEST_F(CacheRangeLookup, APinnedHoleStaysWhenAnotherTransactionLetsGoOfIt)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        UnitTestIOTracker writer(IOTracker::WRITE);
        CacheTrackerObject* journalled = nullptr;
        ASSERT_EQ(tracker.LockRange(kSet, 0, 8, journalled, writer, 0, false, false, 0).value, StatusCode::Success);
        journalled->MarkRangeDirty();
        tracker.UnlockRange(journalled, false);
        // After these steps the first handle is unlocked, no longer dirty, and committed; the pin
        // is what keeps the hole.
        journalled->J2PreventEviction();
        journalled->MarkRangeClean();
        EXPECT_EQ(writer.commit().value, StatusCode::Success);

        IOTracker reader(IOTracker::READ);
        CacheTrackerObject* cto = nullptr;
        // The reader gets the lock at once, as the pin does not hold it. Without the pin its
        // unlock would remove the hole, since a hole leaves the cache with its last handle.
        ASSERT_EQ(tracker.LockRange(kSet, 0, 8, cto, reader, 0, false, false, 0).value, StatusCode::Success);
        tracker.UnlockRange(cto, false);
        EXPECT_EQ(tracker.Ranges(kSet), (Ranges{{0, 8}})) << "the journal still holds it";
        journalled->J2AllowEviction();
        tracker.Flush(false);
        EXPECT_TRUE(tracker.mSetMap.empty());
    });
}

TEST_F(CacheRangeLookup, DeletingAHandleKeepingItsLocksLeavesThemHeld)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        cache(tracker, 0, 8);
        UnitTestIOTracker io(IOTracker::WRITE);
        CacheTrackerObject* cto = nullptr;
        ASSERT_EQ(tracker.LockRange(kSet, 0, 8, cto, io, 0, false, false, 0).value, StatusCode::Success);
        // Taken from the handle while it exists: after DeleteCTO this reference is how the test
        // reaches the lock.
        CRO& cro = cto->CroOf(*cto->mRangeList.front());
        cto->DeleteCTO(CacheTrackerObject::KeepLocks);
        EXPECT_TRUE(tracker.Locked(kSet, 0, 8));
        // With the handle gone, the unlock is done by hand: first the lock stops being extended
        // for the transaction, then it is released.
        cro.mLock.UnextendLock(io);
        cro.mLock.LockReleaseExtending();
        EXPECT_FALSE(tracker.Locked(kSet, 0, 8));
        tracker.Flush(false);
    });
}

TEST_F(CacheRangeLookup, FlushWaitsForALockedRangeAndEmptiesTheCache)
{
    MemoryDiskTracker* tracker = nullptr;
    onProcessThread([&] {
        tracker = new MemoryDiskTracker;
        cache(*tracker, 0, 4);
        cache(*tracker, 4, 4);
    });
    SEM_ID release = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    std::atomic<bool> holding{false};
    threadtest::Runner holder("tHolder", 100, [&] {
        IOTracker io(IOTracker::READ);
        CacheTrackerObject* cto = lockAndLookUp(*tracker, io, 4, 4);
        holding = true;
        EXPECT_EQ(vx::semTake(release, WAIT_FOREVER), OK);
        tracker->UnlockRange(cto, false);
    });
    ASSERT_TRUE(testwait::eventually([&] { return holding.load(); }));
    std::atomic<bool> flushed{false};
    threadtest::Runner flusher("tFlusher", 100, [&] {
        tracker->Flush(false);
        flushed = true;
    });
    // The back of the list is [4, 8), the range the holder has, whether or not the flush has
    // already removed [0, 4). One waiter there means that the flush is blocked, so `flushed` can
    // be checked without a race.
    ASSERT_TRUE(testwait::eventually([&] {
        CRO* cro = tracker->mSetMap.empty() ? nullptr : tracker->mSetMap.begin()->second.mCroList.back();
        return cro != nullptr && cro->mLock.NumWaiters() == 1;
    }));
    EXPECT_FALSE(flushed.load());
    vx::semGive(release);
    holder.Join();
    flusher.Join();
    EXPECT_TRUE(flushed.load());
    onProcessThread([&] {
        EXPECT_TRUE(tracker->mSetMap.empty());
        EXPECT_EQ(tracker->numEntriesTotal(), 0u);
        delete tracker;
    });
    // Deleted after both threads are joined, as the holder may still be inside semTake before
    // that.
    vx::semDelete(release);
}

TEST_F(CacheRangeLookup, AFillHeldInReadRangeNotPresentShowsItsLookupInTheDiagnostics)
{
    class BlockingTracker : public MemoryDiskTracker {
    public:
        // Stops the fill in the middle of LookupRange, so that its diagnostic entry is there while
        // the test looks. mInRead is set before the blocking, or the test would not learn that the
        // reader has arrived.
        StatusCode ReadRangeNotPresent(unsigned long set, CRO& cro, IOTracker& io, bool flag) override
        {
            mInRead = true;
            EXPECT_EQ(vx::semTake(mRelease, WAIT_FOREVER), OK);
            return MemoryDiskTracker::ReadRangeNotPresent(set, cro, io, flag);
        }
        SEM_ID mRelease = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
        std::atomic<bool> mInRead{false};
    };
    BlockingTracker* tracker = nullptr;
    onProcessThread([&] { tracker = new BlockingTracker; });
    threadtest::Runner reader("tReader", 100, [&] { cache(*tracker, 0, 8); });
    ASSERT_TRUE(testwait::eventually([&] { return tracker->mInRead.load(); }));
    std::ostringstream report;
    // The report has to be made before the give: once the reader goes on, the lookup ends and its
    // entry may be gone.
    DiagnosticsManager::GetInstance()->GenerateSingleDiagnostic(report, "CacheManager");
    vx::semGive(tracker->mRelease);
    reader.Join();
    EXPECT_NE(report.str().find("CacheRangeTracker::CTO context::LookupRange"), std::string::npos) << report.str();
    onProcessThread([&] {
        tracker->Flush(false);
        // The tracker does not delete its semaphore itself, so that is done here, after the reader
        // is joined.
        vx::semDelete(tracker->mRelease);
        delete tracker;
    });
}

} // namespace
