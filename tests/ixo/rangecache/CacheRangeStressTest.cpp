// Four tasks work on three sets of one small tracker at once, with seeded
// random operations on overlapping ranges while the pool's LRU evicts; the
// cache must end consistent, unlocked and, after a flush, empty with every
// pool back at its starting count.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "tests/ixo/rangecache/MemoryDiskTracker.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/ThreadRunner.h"

namespace {

using databuffertest::onProcessThread;
using rangecachetest::MemoryDiskTracker;
using rangecachetest::PoolCounts;

constexpr unsigned kTasks = 4;
constexpr unsigned long kSets[] = {0, 5, 9};
// Small against ranges of up to 24 elements, so that the tasks often collide.
constexpr UINT64 kSetElements = 256;
constexpr UINT32 kMaxCount = 24;
constexpr unsigned kOperations = 4000;
// Task t draws from seed 21 + t. That fixes the operations each worker picks, but not how the
// tasks interleave.
constexpr unsigned kSeed = 21;

class CacheRangeStress : public databuffertest::PoolsFixture {};

// One worker belongs to one task: the generator and the failure count are its own, and only the
// tracker is shared. Failures are counted here and checked by the test once the tasks are done.
class Worker {
public:
    Worker(MemoryDiskTracker& tracker, unsigned seed) : mTracker(tracker), mRandom(seed) {}

    void Run()
    {
        for (unsigned i = 0; i < kOperations; ++i) {
            RunOne();
        }
    }

    unsigned mFailures = 0;

private:
    // Gives a value from 0 to below - 1. The argument must not be 0, as the subtraction would
    // wrap.
    UINT32 Pick(UINT32 below) { return std::uniform_int_distribution<UINT32>(0, below - 1)(mRandom); }
    bool Coin() { return Pick(2) == 0; }

    void RunOne()
    {
        const unsigned long set = kSets[Pick(3)];
        const UINT32 count = 1 + Pick(kMaxCount);
        // The range ends at 255 at most: with a count of 24 the base is at most 231. The argument
        // of Pick stays at 232 or more, so it cannot reach 0.
        const UINT64 base = Pick(static_cast<UINT32>(kSetElements - count));
        IOTracker io(IOTracker::WRITE);
        // Three draws in ten are reads, as 9 falls to the default; writes and adds get two each,
        // and the two kinds of invalidation and the bare lock one each.
        switch (Pick(10)) {
        case 0:
        case 1:
            Read(set, base, count, io);
            break;
        case 2:
        case 3:
            Write(set, base, count, io);
            break;
        case 4:
        case 5:
            Add(set, base, count, io);
            break;
        case 6:
            Expect(mTracker.InvalidateRange(set, base, count, io));
            break;
        case 7:
            InvalidateBatch(set, base, count, io);
            break;
        case 8:
            LockOnly(set, base, count, io);
            break;
        default:
            Read(set, base, count, io);
            break;
        }
        // Every operation must have given back its locks by now. This is checked before io goes
        // out of scope, so that a lock left behind is counted as a failure.
        if (!io.mLockObjectList->empty()) {
            ++mFailures;
        }
    }

    void Expect(StatusCode rc)
    {
        if (rc.failed()) {
            ++mFailures;
        }
    }

    // A lookup that restarts or waits on conflicts and trims before or after.
    void Read(unsigned long set, UINT64 base, UINT32 count, IOTracker& io)
    {
        CacheTrackerObject* cto = nullptr;
        const StatusCode rc =
            mTracker.LockAndLookupRange(set, base, count, cto, io, Coin() ? 0 : 8, Coin(), Coin(), Coin(), 0);
        Expect(rc);
        // The tracker object is used and unlocked only after a successful lookup; a failed one
        // leaves nothing to unlock.
        if (rc.ok()) {
            // The window must span the whole request in bytes, even when the lookup had to piece
            // it together from several cached ranges.
            if (cto->mWindow.GetLength() != count * rangecachetest::kElement) {
                ++mFailures;
            }
            mTracker.UnlockRange(cto, Coin());
        }
    }

    void Write(unsigned long set, UINT64 base, UINT32 count, IOTracker& io)
    {
        CacheTrackerObject* cto = nullptr;
        StatusCode rc = mTracker.LockAndLookupRange(set, base, count, cto, io, 0, Coin(), Coin(), false, 0);
        Expect(rc);
        if (rc.failed()) {
            return;
        }
        static_cast<void>(cto->mWindow.PatternFill(static_cast<unsigned long>(mRandom())));
        // The write runs under a child of the transaction that holds the range, and the flag is
        // set on the child alone.
        IOTracker child(io);
        child.mFlags |= IOTracker::kMeta;
        // A failed write is only counted, so control still reaches UnlockRange and other tasks are
        // not left waiting for this range.
        Expect(mTracker.WriteRange(*cto, child));
        mTracker.UnlockRange(cto, Coin());
    }

    // Takes no lock beforehand, since AddRange waits for conflicting ranges itself. On success the
    // store's reference passes to the cache, so it is not dropped here.
    void Add(unsigned long set, UINT64 base, UINT32 count, IOTracker& io)
    {
        DataStore* store = mTracker.MakeStore(count, static_cast<UINT8>(mRandom()));
        Expect(mTracker.AddRange(set, base, count, *store, io));
    }

    void InvalidateBatch(unsigned long set, UINT64 base, UINT32 count, IOTracker& io)
    {
        // The two ranges overlap on purpose: with a count of 24 the second starts 12 elements into
        // the first. With a count of 1 they are identical. Both carry the ID that io has before
        // the call.
        CacheRangeTracker::InvalidateRangeParams batch[] = {{base, count, io.getID()},
                                                            {base + count / 2, count, io.getID()}};
        Expect(mTracker.InvalidateRangeBatch(set, batch, 2, io));
    }

    // A lock without a lookup, released without evicting.
    void LockOnly(unsigned long set, UINT64 base, UINT32 count, IOTracker& io)
    {
        CacheTrackerObject* cto = nullptr;
        const StatusCode rc = mTracker.LockRange(set, base, count, cto, io, 0, Coin(), Coin(), 0);
        Expect(rc);
        if (rc.ok()) {
            mTracker.UnlockRange(cto, false);
        }
    }

    MemoryDiskTracker& mTracker;
    std::mt19937 mRandom;
};

TEST_F(CacheRangeStress, FourTasksOnThreeSetsLeaveAConsistentCacheThatFlushesEmpty)
{
    onProcessThread([] {
        MemoryDiskTracker tracker(64);
        // Taken before any task runs, as the baseline that the last check compares with.
        const PoolCounts start = PoolCounts::Now(tracker);
        std::vector<std::unique_ptr<Worker>> workers;
        // All workers exist before the first task starts, so the vector does not grow while tasks
        // index it.
        for (unsigned t = 0; t < kTasks; ++t) {
            workers.push_back(std::make_unique<Worker>(tracker, kSeed + t));
        }
        {
            // The inner block destroys the runners before the failure counts are read, while the
            // workers they use live on outside it. The lambda copies t because the loop goes on
            // changing it.
            std::vector<std::unique_ptr<threadtest::Runner>> tasks;
            for (unsigned t = 0; t < kTasks; ++t) {
                tasks.push_back(
                    std::make_unique<threadtest::Runner>("tStress", 100, [&workers, t] { workers[t]->Run(); }));
            }
        }
        for (unsigned t = 0; t < kTasks; ++t) {
            EXPECT_EQ(workers[t]->mFailures, 0u) << "task " << t;
        }
        // Guards the test itself: had nothing been evicted, the run would not have covered
        // eviction racing with the operations.
        EXPECT_EQ(tracker.GetMemoryPool()->mLRU.mLastFree.mFunctionName, "freeLeastRecentlyUsed")
            << "the pool ran short and evicted";

        for (unsigned long set : kSets) {
            tracker.ValidateSet(set);
            // Covers the whole set, so a lock left on any one range would show.
            EXPECT_EQ(tracker.TestLockRange(set, 0, kSetElements).value, StatusCode::Success) << set;
            CacheRangeTracker::SetMapEntry& entry = tracker.findAndLockSet(set);
            std::vector<std::pair<UINT64, UINT64>> walked;
            rangecachetest::inOrder(entry.second.mSplayRoot, walked);
            tracker.ReleaseSet(entry);
            EXPECT_EQ(walked, tracker.Ranges(set)) << set;
        }
        tracker.Flush(false);
        EXPECT_TRUE(tracker.mSetMap.empty());
        EXPECT_FALSE(tracker.mTrackerLock.IsLocked());
        // Every pool entry must be available again; one still in use after the flush would be a
        // leaked buffer.
        EXPECT_EQ(tracker.GetMemoryPool()->GetAvailableEntries(), tracker.GetMemoryPool()->GetNumEntries());
        EXPECT_EQ(PoolCounts::Now(tracker), start);
    });
}

} // namespace
