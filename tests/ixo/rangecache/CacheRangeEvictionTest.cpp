#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "tests/ixo/rangecache/MemoryDiskTracker.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/HandPlacedRanges.h"

namespace {

using databuffertest::onProcessThread;
using databuffertest::PoolsDeathFixture;
using databuffertest::PoolsFixture;
using handplaced::CRO;
using handplaced::HandPlacedRanges;

constexpr UINT32 kSet = 3;

class CacheRangeEvictionTest : public PoolsFixture {};

UINT32 handlesAllocated()
{
    UINT32 total = 0;
    for (unsigned c = 0; c < kNumCores; ++c) {
        total += qvAtomicGet32(&SlabAllocator<CacheTrackerObject>::Core(c).mAllocated);
    }
    return total;
}

// A handle over the given CROs, as a lookup leaves it.
CacheTrackerObject* handleOver(IOTracker& io, std::initializer_list<CRO*> cros)
{
    CacheTrackerObject* cto = new CacheTrackerObject(kSet, (*cros.begin())->GetRangeBase(), 0, &io);
    for (CRO* cro : cros) {
        cto->Append(*cro);
        cto->mLen += cro->mCoveredLength;
    }
    return cto;
}

TEST_F(CacheRangeEvictionTest, APinTakesAStoreReferenceSoTheLRUKeepsTheRange)
{
    onProcessThread([] {
        HandPlacedRanges ranges(4);
        CRO& cro = ranges.cache(kSet, 0, 4);
        EXPECT_TRUE(cro.IsEvictable());
        cro.J2PreventEviction();
        EXPECT_TRUE(cro.IsInJ2());
        EXPECT_GT(cro.pStore->GetRefCount(), cro.pStore->GetLRUCount());
        EXPECT_FALSE(cro.IsEvictable());
        EXPECT_EQ(ranges.lru().freeLeastRecentlyUsedInternal(ranges.lru().mPreferRetainList, 4, false), 0u);
        EXPECT_EQ(ranges.listed(kSet), (std::vector<CRO*>{&cro}));

        cro.J2AllowEviction();
        EXPECT_FALSE(cro.IsInJ2());
        EXPECT_TRUE(cro.IsEvictable());
        EXPECT_EQ(ranges.lru().freeLeastRecentlyUsedInternal(ranges.lru().mPreferRetainList, 4, false), 4u);
        EXPECT_TRUE(ranges.listed(kSet).empty());
    });
}

TEST_F(CacheRangeEvictionTest, PinningAHandleOfHolesTouchesNoStore)
{
    onProcessThread([] {
        HandPlacedRanges ranges(1);
        CRO* hole = new CRO(ranges.entry(kSet), &ranges.pool(), 0, 8);
        IOTracker io(IOTracker::READ);
        CacheTrackerObject* cto = handleOver(io, {hole});
        cto->J2PreventEviction();
        EXPECT_EQ(qvAtomicGet32(&hole->mPreventionCount), 1u);
        EXPECT_TRUE(hole->IsEvictable());
        EXPECT_TRUE(cto->AllEvictable());
        cto->J2AllowEviction();
        EXPECT_EQ(qvAtomicGet32(&hole->mPreventionCount), 0u);
        delete hole;
    });
}

TEST_F(CacheRangeEvictionTest, TheJournalsLastUnpinDeletesTheHandleAndLeavesItsRangesCached)
{
    onProcessThread([] {
        HandPlacedRanges ranges(8);
        CRO& a = ranges.cache(kSet, 0, 4);
        CRO& b = ranges.cache(kSet, 4, 4);
        IOTracker io(IOTracker::WRITE);
        const UINT32 handlesBefore = handlesAllocated();
        CacheTrackerObject* cto = handleOver(io, {&a, &b});
        cto->J2PreventEviction();
        cto->J2PreventEviction();
        EXPECT_EQ(qvAtomicGet32(&a.mPreventionCount), 2u);
        EXPECT_EQ(a.pStore->GetRefCount(), 3u);
        EXPECT_FALSE(cto->AllEvictable());

        cto->J2AllowEviction();
        EXPECT_EQ(qvAtomicGet32(&cto->mEvictionCount), 1u);
        EXPECT_EQ(qvAtomicGet32(&b.mPreventionCount), 1u);
        cto->J2AllowEviction();
        EXPECT_EQ(handlesAllocated(), handlesBefore);
        for (CRO* cro : {&a, &b}) {
            EXPECT_FALSE(cro->IsInJ2());
            EXPECT_EQ(cro->pStore->GetRefCount(), 1u);
        }
        EXPECT_EQ(ranges.listed(kSet), (std::vector<CRO*>{&a, &b}));
    });
}

TEST_F(CacheRangeEvictionTest, AHandleIsEvictableOnlyWhileNothingElseHoldsItsStores)
{
    onProcessThread([] {
        HandPlacedRanges ranges(8);
        IOTracker io(IOTracker::READ);
        CacheTrackerObject empty(kSet, 0, 0, &io);
        EXPECT_TRUE(empty.AllEvictable());

        CRO& a = ranges.cache(kSet, 0, 4);
        CRO& b = ranges.cache(kSet, 4, 4);
        CacheTrackerObject* cto = handleOver(io, {&a, &b});
        EXPECT_TRUE(cto->AllEvictable());
        {
            DataWindow pane(*b.pStore, 0, 512);
            EXPECT_FALSE(b.IsEvictable());
            EXPECT_FALSE(cto->AllEvictable());
        }
        EXPECT_TRUE(cto->AllEvictable());
        cto->mRangeList.clearAndDelete();
        delete cto;
    });
}

// The tracker's limits reach the pool's limits of the same lists.
struct SteeringCase {
    UINT32 preferEvict;
    UINT32 normal;
    unsigned long preferEvictLimit;
    unsigned long normalLimit;
    bool trimsPreferEvict;
};

TEST_F(CacheRangeEvictionTest, ReduceCroUsageHandsEachLimitToItsList)
{
    const SteeringCase cases[] = {{6, 3, 5, 1000, true}, {3, 7, 1000, 5, false}};
    for (const SteeringCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.preferEvict << " prefer-evict, " << c.normal << " normal");
        onProcessThread([&c] {
            HandPlacedRanges ranges(c.preferEvict + c.normal);
            ranges.cacheSingles(kSet, c.preferEvict, c.normal);
            EXPECT_EQ(ranges.tracker().numEntriesTotal(), c.preferEvict + c.normal);
            ranges.tracker().reduceCroUsage(1, c.preferEvictLimit, c.normalLimit);
            EXPECT_EQ(ranges.lru().mPreferEvictList.size(), c.preferEvict - (c.trimsPreferEvict ? 1 : 0));
            EXPECT_EQ(ranges.lru().mPreferRetainList.size(), c.normal - (c.trimsPreferEvict ? 0 : 1));
        });
    }
}

TEST_F(CacheRangeEvictionTest, FreeUnusedEntriesEmptiesThePoolInTwentyRounds)
{
    onProcessThread([] {
        HandPlacedRanges ranges(6);
        ranges.cache(kSet, 0, 2, false);
        ranges.cache(kSet, 2, 2, true);
        CRO& kept = ranges.cache(kSet, 4, 2, true);
        kept.mLock.LockShared();
        std::ostringstream ignored;
        MemoryPool::LRU::PerfInfo(ignored, false, true);
        ranges.tracker().FreeUnusedEntries();
        kept.mLock.LockRelease();
        EXPECT_EQ(ranges.listed(kSet), (std::vector<CRO*>{&kept}));
        EXPECT_EQ(ranges.pool().GetAvailableEntries(), 4u);
        // Each round walks both lists, the first round having freed all it could.
        EXPECT_EQ(MemoryPool::LRU::mEvictionPerf.mSamples, 40u);
    });
}

// A lookup of one block's elements, as the metadata caches make it.
CacheTrackerObject* lookUp(rangecachetest::MemoryDiskTracker& tracker, UINT64 base, IOTracker& io)
{
    CacheTrackerObject* cto = nullptr;
    EXPECT_EQ(tracker.LockAndLookupRange(kSet, base, 8, cto, io, 0, true, true, false, 0).value, StatusCode::Success);
    return cto;
}

TEST_F(CacheRangeEvictionTest, AThousandFillsEvictOnlyRangesNobodyHolds)
{
    onProcessThread([] {
        using rangecachetest::PoolCounts;
        constexpr UINT64 kRanges = 1000;
        constexpr UINT64 kElements = 8;
        rangecachetest::MemoryDiskTracker tracker(64);
        const PoolCounts start = PoolCounts::Now(tracker);

        IOTracker lockedIo(IOTracker::READ);
        CacheTrackerObject* locked = lookUp(tracker, 0, lockedIo);
        // Dirty and unlocked: the transaction committed, the journal has not
        // marked it clean.
        IOTracker dirtyIo(IOTracker::WRITE);
        CacheTrackerObject* dirty = lookUp(tracker, kElements, dirtyIo);
        dirty->MarkRangeDirty();
        tracker.UnlockRange(dirty, false);
        ASSERT_EQ(dirtyIo.commit().value, StatusCode::Success);
        // Clean, unlocked and pinned: the journal owns the handle.
        IOTracker pinnedIo(IOTracker::WRITE);
        CacheTrackerObject* pinned = lookUp(tracker, 2 * kElements, pinnedIo);
        pinned->MarkRangeDirty();
        tracker.UnlockRange(pinned, false);
        pinned->J2PreventEviction();
        pinned->MarkRangeClean();
        ASSERT_EQ(pinnedIo.commit().value, StatusCode::Success);
        auto viewed = std::make_unique<DataWindow>();
        {
            IOTracker io(IOTracker::READ);
            CacheTrackerObject* cto = lookUp(tracker, 3 * kElements, io);
            *viewed = cto->mWindow;
            tracker.UnlockRange(cto, false);
        }

        for (UINT64 i = 4; i < kRanges; ++i) {
            IOTracker io(IOTracker::READ);
            CacheTrackerObject* cto = lookUp(tracker, i * kElements, io);
            ASSERT_NE(cto, nullptr);
            tracker.UnlockRange(cto, false);
        }
        EXPECT_EQ(tracker.mReads.load(), kRanges);
        EXPECT_LE(tracker.numEntriesTotal(), 64u);
        for (UINT64 held = 0; held < 4; ++held) {
            SCOPED_TRACE(testing::Message() << "held range " << held);
            CRO* cro = tracker.CroAt(kSet, held * kElements);
            ASSERT_NE(cro, nullptr);
            ASSERT_NE(cro->pStore, nullptr);
            EXPECT_EQ(rangecachetest::croBytes(*cro), tracker.ReadDisk(kSet, held * kElements, kElements));
        }

        tracker.UnlockRange(locked, false);
        ASSERT_EQ(lockedIo.commit().value, StatusCode::Success);
        dirty->MarkRangeClean();
        dirty->DeleteCTO(CacheTrackerObject::KeepLocks);
        pinned->J2AllowEviction();
        viewed.reset();
        tracker.Flush(false);
        EXPECT_EQ(PoolCounts::Now(tracker), start);
    });
}

class CacheRangeEvictionDeathTest : public PoolsDeathFixture {};

TEST_F(CacheRangeEvictionDeathTest, UnpinningWhatIsNotPinnedIsFatal)
{
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            onProcessThread([] {
                HandPlacedRanges ranges(1);
                ranges.cache(kSet, 0, 1).J2AllowEviction();
            });
        },
        ::testing::ExitedWithCode(kAssertExitStatus), "oldval");
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            onProcessThread([] {
                IOTracker io(IOTracker::READ);
                CacheTrackerObject cto(kSet, 0, 0, &io);
                cto.J2AllowEviction();
            });
        },
        ::testing::ExitedWithCode(kAssertExitStatus), "mEvictionCount");
}

} // namespace
