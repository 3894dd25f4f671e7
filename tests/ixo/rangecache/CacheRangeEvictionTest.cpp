/*
 * Checks what keeps a cached range from being evicted, and that it becomes evictable once the last
 * holder lets go. Holders are locks, dirty marks, journal pins and data windows on the range's
 * store. Small cases place ranges directly with HandPlacedRanges and call the eviction code
 * themselves, while the longer ones go through MemoryDiskTracker lookups with a real handle. A
 * handle and the ranges it covers have separate lifetimes: the handle may be deleted by an unpin
 * while its ranges stay cached. Death tests at the end cover unpinning without a pin.
 */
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

// Adds up the counters of all cores, since no single one tells how many handles exist. Each read
// is atomic but the sum is no snapshot, so it is exact only while no handle is being made or
// freed.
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
    // The handle starts at the first range's base with length 0 and grows by each range's covered
    // length: ranges of 4 and 4 entries give 8. The list must not be empty, because its first
    // element is dereferenced, and that element has to be the lowest range.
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
        // A store reference beyond those counted for the LRU means that somebody else uses the
        // data. The pin works by taking such a reference.
        EXPECT_GT(cro.pStore->GetRefCount(), cro.pStore->GetLRUCount());
        EXPECT_FALSE(cro.IsEvictable());
        // Four entries are asked for, and the range has exactly four, so a result of 0 can only
        // come from the pin.
        EXPECT_EQ(ranges.lru().freeLeastRecentlyUsedInternal(ranges.lru().mPreferRetainList, 4, false), 0u);
        EXPECT_EQ(ranges.listed(kSet), (std::vector<CRO*>{&cro}));

        cro.J2AllowEviction();
        EXPECT_FALSE(cro.IsInJ2());
        EXPECT_TRUE(cro.IsEvictable());
        // The same request now frees all four entries. The range leaves the set, so cro must not
        // be used after this call.
        EXPECT_EQ(ranges.lru().freeLeastRecentlyUsedInternal(ranges.lru().mPreferRetainList, 4, false), 4u);
        EXPECT_TRUE(ranges.listed(kSet).empty());
    });
}

TEST_F(CacheRangeEvictionTest, PinningAHandleOfHolesTouchesNoStore)
{
    onProcessThread([] {
        HandPlacedRanges ranges(1);
        // A range built without a store, standing for entries that are known to be missing from
        // the cache.
        CRO* hole = new CRO(ranges.entry(kSet), &ranges.pool(), 0, 8);
        IOTracker io(IOTracker::READ);
        CacheTrackerObject* cto = handleOver(io, {hole});
        cto->J2PreventEviction();
        // The pin is counted on the range itself, but there is no store to take a reference on, so
        // the range still counts as evictable.
        EXPECT_EQ(qvAtomicGet32(&hole->mPreventionCount), 1u);
        EXPECT_TRUE(hole->IsEvictable());
        EXPECT_TRUE(cto->AllEvictable());
        // The handle is not touched after its last unpin, because that call may delete it, as the
        // journal test below shows. The hole is listed nowhere the test relies on and is deleted
        // separately.
        cto->J2AllowEviction();
        EXPECT_EQ(qvAtomicGet32(&hole->mPreventionCount), 0u);
        delete hole;
    });
}

// A lookup of one block's elements, as the metadata caches make it.
CacheTrackerObject* lookUp(rangecachetest::MemoryDiskTracker& tracker, UINT64 base, IOTracker& io)
{
    // If the lookup fails, the test records it and goes on with whatever is in the handle pointer,
    // which starts as null. Callers that cannot stand that check the handle or the range first.
    CacheTrackerObject* cto = nullptr;
    EXPECT_EQ(tracker.LockAndLookupRange(kSet, base, 8, cto, io, 0, true, true, false, 0).value, StatusCode::Success);
    return cto;
}

// A written handle the journal pins twice: whichever of its owner's release
// and the journal's last unpin comes last deletes it, its range cached.
TEST_F(CacheRangeEvictionTest, TheJournalsLastUnpinDeletesTheHandleAndLeavesItsRangesCached)
{
    for (const bool ownerFirst : {true, false}) {
        SCOPED_TRACE(ownerFirst ? "the owner lets go first" : "the journal lets go first");
        onProcessThread([ownerFirst] {
            rangecachetest::MemoryDiskTracker tracker(16);
            // Taken before the lookup, so the handle under test accounts for the difference of one
            // while it lives.
            const UINT32 handlesBefore = handlesAllocated();
            IOTracker io(IOTracker::WRITE);
            CacheTrackerObject* cto = lookUp(tracker, 0, io);
            CRO* cro = tracker.CroAt(kSet, 0);
            ASSERT_NE(cro, nullptr);
            cto->MarkRangeDirty();
            // Unlocking and committing together make up the owner's release. A failed assertion in
            // here leaves only the lambda, not the test body.
            auto ownerLetsGo = [&] {
                tracker.UnlockRange(cto, false);
                ASSERT_EQ(io.commit().value, StatusCode::Success);
            };
            if (ownerFirst) {
                ownerLetsGo();
            }
            // Read after the owner's possible release, so that the difference of two checked below
            // comes from the two pins alone in either order.
            const UINT32 refs = cro->pStore->GetRefCount();
            cto->J2PreventEviction();
            cto->J2PreventEviction();
            // Marked clean only once pinned. The range is thus dirty or pinned at every moment,
            // and eviction finds no gap between the two.
            cto->MarkRangeClean();
            EXPECT_EQ(qvAtomicGet32(&cro->mPreventionCount), 2u);
            EXPECT_EQ(cro->pStore->GetRefCount(), refs + 2);
            EXPECT_FALSE(cto->AllEvictable());

            // The first unpin takes one of two pins, so the handle must survive it. After the
            // second one the handle may be gone, which is why the later checks go through cro and
            // the allocation count.
            cto->J2AllowEviction();
            EXPECT_TRUE(cto->J2Pinned());
            EXPECT_EQ(qvAtomicGet32(&cro->mPreventionCount), 1u);
            cto->J2AllowEviction();
            if (!ownerFirst) {
                EXPECT_EQ(handlesAllocated(), handlesBefore + 1) << "its owner still holds it";
                ownerLetsGo();
            }
            EXPECT_EQ(handlesAllocated(), handlesBefore);
            // The same object is still found at base 0: deleting the handle neither removed the
            // range nor replaced it.
            EXPECT_EQ(tracker.CroAt(kSet, 0), cro);
            EXPECT_FALSE(cro->IsInJ2());
            EXPECT_TRUE(cro->IsEvictable());
        });
    }
}

TEST_F(CacheRangeEvictionTest, AHandleIsEvictableOnlyWhileNothingElseHoldsItsStores)
{
    onProcessThread([] {
        HandPlacedRanges ranges(8);
        IOTracker io(IOTracker::READ);
        CacheTrackerObject empty(kSet, 0, 0, &io);
        // A handle without ranges has nothing that could prevent eviction, so the answer is true.
        EXPECT_TRUE(empty.AllEvictable());

        CRO& a = ranges.cache(kSet, 0, 4);
        CRO& b = ranges.cache(kSet, 4, 4);
        CacheTrackerObject* cto = handleOver(io, {&a, &b});
        EXPECT_TRUE(cto->AllEvictable());
        {
            // The window holds a reference on b's store until the block ends. One range in use is
            // enough to make the whole handle unevictable, although a is free throughout.
            DataWindow pane(*b.pStore, 0, 512);
            EXPECT_FALSE(b.IsEvictable());
            EXPECT_FALSE(cto->AllEvictable());
        }
        EXPECT_TRUE(cto->AllEvictable());
        // This handle was never pinned or unlocked, so no other call deletes it. The test detaches
        // its ranges and then frees it.
        cto->DropAll();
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
    // Each case puts one list over its limit and leaves the other far below. If the limits were
    // swapped, the first case would compare 6 with 1000 and 3 with 5 and trim nothing. In the
    // second case 7 ranges exceed the limit by two, yet only one goes, matching the amount of 1
    // passed to the call.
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
        // Three ranges of two entries fill the pool of six. The shared lock has to last until
        // FreeUnusedEntries returns, since it alone keeps the third range, and the other two give
        // back 2 + 2 = 4 entries.
        kept.mLock.LockShared();
        std::ostringstream ignored;
        // Clears the shared eviction statistics, so that the 40 samples below are 20 rounds times
        // two lists and nothing from earlier tests.
        MemoryPool::LRU::PerfInfo(ignored, false, true);
        ranges.tracker().FreeUnusedEntries();
        kept.mLock.LockRelease();
        EXPECT_EQ(ranges.listed(kSet), (std::vector<CRO*>{&kept}));
        EXPECT_EQ(ranges.pool().GetAvailableEntries(), 4u);
        // Each round walks both lists, the first round having freed all it could.
        EXPECT_EQ(MemoryPool::LRU::mEvictionPerf.mSamples, 40u);
    });
}

TEST_F(CacheRangeEvictionTest, AThousandFillsEvictOnlyRangesNobodyHolds)
{
    onProcessThread([] {
        using rangecachetest::PoolCounts;
        // 1000 ranges of 8 entries pass through a pool of 64, which has room for eight ranges.
        // Four of them are held in different ways, so the other 996 have to share the remaining
        // space.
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
        // Kept behind a pointer so that the window can be dropped at a chosen moment, before the
        // final Flush. While it exists, range 3 is clean, unlocked and unpinned, and held by the
        // window alone.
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
        // Each range was read exactly once: four for the held ones and 996 in the loop. A second
        // read would mean that a range had been looked up again after eviction.
        EXPECT_EQ(tracker.mReads.load(), kRanges);
        EXPECT_LE(tracker.numEntriesTotal(), 64u);
        // The held ranges must still be cached with their stores and hold the disk's bytes. That
        // includes the dirty one, which was only marked dirty and never written to.
        for (UINT64 held = 0; held < 4; ++held) {
            SCOPED_TRACE(testing::Message() << "held range " << held);
            CRO* cro = tracker.CroAt(kSet, held * kElements);
            ASSERT_NE(cro, nullptr);
            ASSERT_NE(cro->pStore, nullptr);
            EXPECT_EQ(rangecachetest::croBytes(*cro), tracker.ReadDisk(kSet, held * kElements, kElements));
        }

        tracker.UnlockRange(locked, false);
        ASSERT_EQ(lockedIo.commit().value, StatusCode::Success);
        // The journal's hand-over without a pin: its owner let go, the
        // handle goes with it.
        dirty->J2PreventEviction();
        dirty->MarkRangeClean();
        dirty->J2AllowEviction();
        // Gives up the single pin taken before the loop. Its owner unlocked it long ago, so no
        // hold on the handle remains.
        pinned->J2AllowEviction();
        viewed.reset();
        tracker.Flush(false);
        // With every lock, pin and window released and the cache flushed, the counts must match
        // those taken before the first lookup. A leaked handle, range or store would show up here.
        EXPECT_EQ(PoolCounts::Now(tracker), start);
    });
}

class CacheRangeEvictionDeathTest : public PoolsDeathFixture {};

TEST_F(CacheRangeEvictionDeathTest, UnpinningWhatIsNotPinnedIsFatal)
{
    // The statement runs in a child process, and only its standard error is matched against the
    // pattern, so standard output is redirected there first.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            onProcessThread([] {
                HandPlacedRanges ranges(1);
                ranges.cache(kSet, 0, 1).J2AllowEviction();
            });
        },
        ::testing::ExitedWithCode(kAssertExitStatus), "oldval");
    // This handle covers no ranges, so the failure has to come from the handle's own count and not
    // from that of a range, as it does above.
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
