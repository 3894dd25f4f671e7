/*
 * Exercises the two eviction lists of a memory pool, prefer-evict and prefer-retain, with objects
 * placed by hand in one set. Many tests cache a few objects, bring them into some state and run
 * freeLeastRecentlyUsedInternal on a list. They then compare that list with the set's own list,
 * its splay tree and the pool's free blocks, which have to agree. Others go through GetBlocks or
 * reduceCROusage to see which list is picked, or read what a walk records: its context, the timing
 * statistics and the pool's diagnostic report.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/foundation/ThreadLockBypass.h"
#include "ixo/rangecache/MemoryPool.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/HandPlacedRanges.h"
#include "tests/support/ThreadRunner.h"

namespace {

using databuffertest::onProcessThread;
using databuffertest::PoolsDeathFixture;
using databuffertest::PoolsFixture;
using handplaced::CRO;
using handplaced::HandPlacedRanges;
using LRU = MemoryPool::LRU;

constexpr UINT32 kSet = 7;

class MemoryPoolLRUTest : public PoolsFixture {
protected:
    // The statistics are static members of LRU and outlive each pool, so a test that expects
    // exactly one sample has to start from zero.
    void SetUp() override { resetStatistics(); }

    static void resetStatistics()
    {
        std::ostringstream ignored;
        // The flags are print and reset. With print off nothing is written, so the stream is just
        // there to satisfy the signature.
        LRU::PerfInfo(ignored, false, true);
    }
};

TEST_F(MemoryPoolLRUTest, ListOperationsKeepAnObjectOnOneListAndCountItsStore)
{
    onProcessThread([] {
        HandPlacedRanges ranges(8);
        LRU& lru = ranges.lru();
        CRO& a = ranges.cache(kSet, 0, 1, true);
        CRO& b = ranges.cache(kSet, 1, 1, true);
        EXPECT_TRUE(a.mLRUNode.active);
        EXPECT_EQ(a.lruChain, &lru.mPreferRetainList);
        EXPECT_EQ(a.pStore->GetLRUCount(), 1u);
        // The front of a list is the eviction end, so objects appear in the order they were
        // cached.
        EXPECT_EQ(HandPlacedRanges::onList(lru.mPreferRetainList), (std::vector<CRO*>{&a, &b}));

        // This queues the move and leaves the list as it is; the order changes when the queue is
        // applied.
        lru.MarkMostRecentlyUsed(a);
        {
            // ApplyQueuedMarks relinks list nodes, so it is called with the list's lock held.
            ReentrantLockObject::LockInstance hold(&lru.mLock);
            lru.ApplyQueuedMarks();
        }
        EXPECT_EQ(HandPlacedRanges::onList(lru.mPreferRetainList), (std::vector<CRO*>{&b, &a}));
        // Still 2: a mark moves the object and does not link it a second time.
        EXPECT_EQ(lru.mPreferRetainList.size(), 2u);

        // Removal has to reset the node's flag, the object's list pointer and the store's count
        // together, or a later add would find the object half listed.
        lru.RemoveFromLRU(a);
        EXPECT_FALSE(a.mLRUNode.active);
        EXPECT_EQ(a.lruChain, nullptr);
        EXPECT_EQ(a.pStore->GetLRUCount(), 0u);
        // This overload names the list directly; the one taking a bool picks prefer-retain for
        // true.
        lru.AddToLRU(a, &lru.mPreferEvictList);
        EXPECT_EQ(HandPlacedRanges::onList(lru.mPreferEvictList), (std::vector<CRO*>{&a}));
        EXPECT_EQ(HandPlacedRanges::onList(lru.mPreferRetainList), (std::vector<CRO*>{&b}));
    });
}

// Hits queue their moves; a walk sees the list as if each had moved at once.
TEST_F(MemoryPoolLRUTest, EvictionFollowsTheOrderOfQueuedMarks)
{
    enum Op { Mark, Remove, Add };
    struct Step {
        Op op;
        size_t object;
    };
    std::vector<Step> manyMarks;
    // More than one core's queue holds, ending 2, 3, 4, 0, 1.
    for (size_t i = 0; i < 37; ++i) {
        manyMarks.push_back({Mark, i % 5});
    }
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // Indexes into objects, front of the list first, once the front object has been evicted.
        std::vector<size_t> leftAfterOneEviction;
    };
    // Every case starts from 0, 1, 2, 3, 4. For the removal case, marking 1 gives 0, 2, 3, 4, 1;
    // removing 0 gives 2, 3, 4, 1; marking 3 gives 2, 4, 1, 3; adding 0 gives 2, 4, 1, 3, 0.
    // Evicting the front object 2 leaves 4, 1, 3, 0.
    const Case cases[] = {
        {"no marks", {}, {1, 2, 3, 4}},
        {"marks in turn", {{Mark, 0}, {Mark, 2}}, {3, 4, 0, 2}},
        {"the later mark of an object counts", {{Mark, 0}, {Mark, 1}, {Mark, 0}}, {3, 4, 1, 0}},
        {"a removal and an add between marks", {{Mark, 1}, {Remove, 0}, {Mark, 3}, {Add, 0}}, {4, 1, 3, 0}},
        {"more marks than a queue holds", manyMarks, {3, 4, 0, 1}},
    };
    for (const Case& c : cases) {
        onProcessThread([&] {
            HandPlacedRanges ranges(8);
            LRU& lru = ranges.lru();
            std::vector<CRO*> objects;
            for (UINT64 base = 0; base < 5; ++base) {
                objects.push_back(&ranges.cache(kSet, base, 1));
            }
            for (const Step& step : c.steps) {
                CRO& object = *objects[step.object];
                if (step.op == Mark) {
                    lru.MarkMostRecentlyUsed(object);
                } else if (step.op == Remove) {
                    lru.RemoveFromLRU(object);
                } else {
                    lru.AddToLRU(object, true);
                }
            }
            // The marks are not applied by hand here: the walk has to do it before it picks a
            // victim. Each object has one block, so a request for one block evicts exactly the
            // front object.
            EXPECT_EQ(lru.freeLeastRecentlyUsedInternal(lru.mPreferRetainList, 1, false), 1u) << c.name;
            std::vector<CRO*> left;
            for (size_t index : c.leftAfterOneEviction) {
                left.push_back(objects[index]);
            }
            EXPECT_EQ(HandPlacedRanges::onList(lru.mPreferRetainList), left) << c.name;
        });
    }
}

TEST_F(MemoryPoolLRUTest, EmptyListWalkIsRecordedAndTimed)
{
    onProcessThread([] {
        HandPlacedRanges ranges(4);
        LRU& lru = ranges.lru();
        // A walk that finds nothing still has to overwrite mLastFree and add one sample to each
        // eviction statistic.
        EXPECT_EQ(lru.freeLeastRecentlyUsedInternal(lru.mPreferEvictList, 4, false), 0u);
        EXPECT_EQ(lru.mLastFree.mFunctionName, "freeLeastRecentlyUsed");
        EXPECT_EQ(lru.mLastFree.mLRUName, "lLruTestLockMemPoolLRU");
        EXPECT_EQ(lru.mLastFree.mBlocksRequested, 4u);
        EXPECT_EQ(lru.mLastFree.mBlocksFreed, 0u);
        EXPECT_EQ(lru.mLastFree.mLoopsDone, 0u);
        EXPECT_EQ(lru.mLastFree.mMaxLoops, 0u);
        EXPECT_EQ(lru.mLastFree.pList, &lru.mPreferEvictList);
        EXPECT_EQ(LRU::mEvictionPerf.mSamples, 1u);
        EXPECT_EQ(LRU::mEvictionOnProc.mSamples, 1u);
    });
}

TEST_F(MemoryPoolLRUTest, EvictsFromTheFrontUntilEnoughBlocksAreFree)
{
    onProcessThread([] {
        HandPlacedRanges ranges(12);
        LRU& lru = ranges.lru();
        ranges.cache(kSet, 0, 4);
        ranges.cache(kSet, 4, 4);
        CRO& third = ranges.cache(kSet, 8, 4);
        // Whole objects are evicted, so the result can exceed the request: 4 blocks are fewer than
        // 5, the second object makes 8, and the walk stops before the third.
        EXPECT_EQ(lru.freeLeastRecentlyUsedInternal(lru.mPreferRetainList, 5, false), 8u);
        EXPECT_EQ(ranges.listed(kSet), (std::vector<CRO*>{&third}));
        // An evicted object has to leave both the set's list and its splay tree, or a later search
        // could reach freed memory.
        EXPECT_EQ(ranges.inTree(kSet), ranges.listed(kSet));
        EXPECT_EQ(HandPlacedRanges::onList(lru.mPreferRetainList), (std::vector<CRO*>{&third}));
        EXPECT_EQ(ranges.pool().GetAvailableEntries(), 8u);
        EXPECT_EQ(lru.mLastFree.mLoopsDone, 2u);
        // The bound is the length of the list when the walk began, 3, not the number of rounds
        // done.
        EXPECT_EQ(lru.mLastFree.mMaxLoops, 3u);
    });
}

TEST_F(MemoryPoolLRUTest, SkippedObjectsMoveBehindTheOnesNotYetVisited)
{
    onProcessThread([] {
        HandPlacedRanges ranges(12);
        LRU& lru = ranges.lru();
        CRO& locked = ranges.cache(kSet, 0, 4);
        CRO& evicted = ranges.cache(kSet, 4, 4);
        CRO& last = ranges.cache(kSet, 8, 4);
        // A shared hold is enough to keep the object from being evicted.
        locked.mLock.LockShared();
        EXPECT_EQ(lru.freeLeastRecentlyUsedInternal(lru.mPreferRetainList, 4, false), 4u);
        locked.mLock.LockRelease();
        // The walk turns the locked object to the back, evicts the second for its 4 blocks and
        // stops, so the third is now in front.
        EXPECT_EQ(HandPlacedRanges::onList(lru.mPreferRetainList), (std::vector<CRO*>{&last, &locked}));
        // The set's list keeps the order of the ranges; only the eviction list was turned.
        EXPECT_EQ(ranges.listed(kSet), (std::vector<CRO*>{&locked, &last}));
        EXPECT_EQ(ranges.inTree(kSet), ranges.listed(kSet));
        (void)evicted;
    });
}

// Each way an object can be in use, undone after the walk.
struct InUse {
    const char* name;
    std::function<void(CRO&)> take;
    std::function<void(CRO&)> release;
    // Passed on to the walk as its ignoreDirty argument.
    bool ignoreDirty;
};

TEST_F(MemoryPoolLRUTest, ObjectsInUseAreTurnedOnceAndKeepTheirOrder)
{
    const InUse cases[] = {
        {"range lock held", [](CRO& c) { c.mLock.LockShared(); }, [](CRO& c) { c.mLock.LockRelease(); }, false},
        {"store held elsewhere", [](CRO& c) { c.pStore->IncRef(); }, [](CRO& c) { c.pStore->DecRef(); }, false},
        {"pinned by the journal", [](CRO& c) { c.J2PreventEviction(); }, [](CRO& c) { c.J2AllowEviction(); }, false},
        {"dirty", [](CRO& c) { c.mDirty = 1; }, [](CRO& c) { c.mDirty = 0; }, false},
        // The destructor refuses a dirty object: ignoreDirty does not evict it.
        {"dirty, ignoreDirty", [](CRO& c) { c.mDirty = 1; }, [](CRO& c) { c.mDirty = 0; }, true},
    };
    for (const InUse& inUse : cases) {
        SCOPED_TRACE(inUse.name);
        onProcessThread([&inUse] {
            HandPlacedRanges ranges(6);
            LRU& lru = ranges.lru();
            std::vector<CRO*> cached;
            for (UINT64 base = 0; base < 6; base += 2) {
                cached.push_back(&ranges.cache(kSet, base, 2));
                inUse.take(*cached.back());
            }
            // The request equals all 6 blocks, so the walk cannot end early by having freed enough
            // and must try every object.
            EXPECT_EQ(lru.freeLeastRecentlyUsedInternal(lru.mPreferRetainList, 6, inUse.ignoreDirty), 0u);
            // Each of the three goes to the back once, which brings the list round to its starting
            // order.
            EXPECT_EQ(HandPlacedRanges::onList(lru.mPreferRetainList), cached);
            EXPECT_EQ(ranges.listed(kSet), cached);
            // The rounds are bounded by the starting length; without that bound a list full of
            // objects in use would be turned forever.
            EXPECT_EQ(lru.mLastFree.mLoopsDone, 3u);
            // Undone while ranges is still alive, since the objects and their stores go with it.
            for (CRO* cro : cached) {
                inUse.release(*cro);
            }
        });
    }
}

TEST_F(MemoryPoolLRUTest, WithTheLockBypassOnNothingIsEvicted)
{
    onProcessThread([] {
        HandPlacedRanges ranges(4);
        LRU& lru = ranges.lru();
        CRO& a = ranges.cache(kSet, 0, 2);
        CRO& b = ranges.cache(kSet, 2, 2);
        {
            // Both objects are idle and would otherwise be evicted, so the bypass alone makes the
            // walk free nothing. It ends with this block, before the set is read.
            ThreadLockBypass bypass;
            EXPECT_EQ(lru.freeLeastRecentlyUsedInternal(lru.mPreferRetainList, 4, false), 0u);
        }
        EXPECT_EQ(ranges.listed(kSet), (std::vector<CRO*>{&a, &b}));
    });
}

TEST_F(MemoryPoolLRUTest, SharedStoreCountsItsBlocksOnlyWithItsLastObject)
{
    onProcessThread([] {
        HandPlacedRanges ranges(8);
        LRU& lru = ranges.lru();
        CRO& lower = ranges.cache(kSet, 0, 8);
        // Leaves [0, 4) and [4, 8) as two objects that share the one store of 8 blocks.
        CRO& upper = ranges.split(lower, 4);
        // Keep the upper part: the lower one goes alone and frees nothing.
        upper.mLock.LockShared();
        EXPECT_EQ(lru.freeLeastRecentlyUsedInternal(lru.mPreferRetainList, 8, false), 0u);
        upper.mLock.LockRelease();
        // Erased by its covered range: the sibling that shares the stored
        // range stays in the tree.
        EXPECT_EQ(ranges.listed(kSet), (std::vector<CRO*>{&upper}));
        EXPECT_EQ(ranges.inTree(kSet), ranges.listed(kSet));
        // The evicted lower object gave up its hold on the store, but the upper one still holds
        // it, so none of the 8 blocks came back.
        EXPECT_EQ(ranges.pool().GetAvailableEntries(), 0u);

        // Now the last holder goes, and the store's 8 blocks are counted all at once, though this
        // object covered just 4.
        EXPECT_EQ(lru.freeLeastRecentlyUsedInternal(lru.mPreferRetainList, 8, false), 8u);
        EXPECT_TRUE(ranges.listed(kSet).empty());
        EXPECT_EQ(ranges.set(kSet).mSplayRoot, nullptr);
        EXPECT_EQ(ranges.pool().GetAvailableEntries(), 8u);
    });
}

TEST_F(MemoryPoolLRUTest, SplitObjectsOnOneStoreLeaveTogether)
{
    onProcessThread([] {
        HandPlacedRanges ranges(8);
        LRU& lru = ranges.lru();
        CRO& lower = ranges.cache(kSet, 0, 8);
        ranges.split(lower, 4);
        // One block is asked for, but the first object to go frees 0 because its sibling holds the
        // store. The walk therefore goes on, and the second object returns all 8.
        EXPECT_EQ(lru.freeLeastRecentlyUsedInternal(lru.mPreferRetainList, 1, false), 8u);
        EXPECT_TRUE(ranges.listed(kSet).empty());
        EXPECT_EQ(ranges.set(kSet).mSplayRoot, nullptr);
        // The pool counts objects apart from blocks, and this count must drop for both halves.
        EXPECT_EQ(qvAtomicGet32(&ranges.pool().numAssociatedCROs), 0u);
    });
}

// The pool's two-list order, seen through which list a starved GetBlocks
// takes its one block from.
struct ListOrderCase {
    UINT32 preferEvict;
    UINT32 preferRetain;
    // Whether the block is expected to come from the prefer-evict list.
    bool evictListFirst;
};

TEST_F(MemoryPoolLRUTest, PoolWalksTheRetainListFirstOnlyWhenTheEvictListIsShort)
{
    // The prefer-evict list goes first when it is the longer one, by as little as one object; on a
    // tie the prefer-retain list does.
    const ListOrderCase cases[] = {{100, 100, false}, {101, 100, true}, {100, 99, true}};
    for (const ListOrderCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.preferEvict << " prefer-evict, " << c.preferRetain << " prefer-retain");
        onProcessThread([&c] {
            // The pool has exactly as many blocks as there are single-block objects, so none is
            // free and GetBlocks has to evict.
            HandPlacedRanges ranges(c.preferEvict + c.preferRetain);
            ranges.cacheSingles(kSet, c.preferEvict, c.preferRetain);
            // Declared after ranges and so destroyed before it, while the pool its block came from
            // still exists.
            DataStore store;
            ASSERT_TRUE(ranges.pool().GetBlocks(store, 1, false, 0, 0, 0));
            // One object leaves in total. With 101 and 100, evictLeft is 100 and the other list
            // keeps 201 - 1 - 100 = 100; with 100 and 100 it is 100 and 99.
            const UINT32 evictLeft = c.evictListFirst ? c.preferEvict - 1 : c.preferEvict;
            EXPECT_EQ(ranges.lru().mPreferEvictList.size(), evictLeft);
            EXPECT_EQ(ranges.lru().mPreferRetainList.size(), c.preferEvict + c.preferRetain - 1 - evictLeft);
        });
    }
}

struct TrimCase {
    UINT32 preferEvict;
    UINT32 preferRetain;
    UINT32 count;
    UINT32 retainLimit;
    UINT32 evictLimit;
    // Names the single list that is expected to shrink; the other has to keep its length.
    bool trimsEvictList;
};

TEST_F(MemoryPoolLRUTest, TrimmingPicksTheListOverItsLimitElseTheLonger)
{
    // In the first case both lists are over their limits, 1025 > 1024 and 3000 > 2048, and the
    // prefer-evict list wins.
    const TrimCase cases[] = {
        {1025, 3000, 32, 2048, 1024, true}, // over its limit, whatever the other holds
        {5, 5, 32, 2048, 1024, false},      // equal: the prefer-retain list
        {6, 5, 32, 2048, 1024, true},       // the longer
        {3, 7, 2, 5, 1000, false},          // the prefer-retain list over its limit
    };
    for (const TrimCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.preferEvict << "/" << c.preferRetain << " limits " << c.retainLimit << "/"
                                        << c.evictLimit);
        onProcessThread([&c] {
            HandPlacedRanges ranges(c.preferEvict + c.preferRetain);
            ranges.cacheSingles(kSet, c.preferEvict, c.preferRetain);
            const UINT32 freed = ranges.pool().reduceCROusage(c.count, c.retainLimit, c.evictLimit);
            const UINT32 trimmedFrom = c.trimsEvictList ? c.preferEvict : c.preferRetain;
            // Trimming stays on the picked list even when it runs out: with 5 and 5 and a count of
            // 32 it frees 5 and leaves the other list at 5.
            EXPECT_EQ(freed, std::min(c.count, trimmedFrom));
            EXPECT_EQ(ranges.lru().mPreferEvictList.size(), c.trimsEvictList ? c.preferEvict - freed : c.preferEvict);
            EXPECT_EQ(ranges.lru().mPreferRetainList.size(),
                      c.trimsEvictList ? c.preferRetain : c.preferRetain - freed);
        });
    }
}

TEST_F(MemoryPoolLRUTest, PrintersShowTheListEndsAndTheLastWalk)
{
    onProcessThread([] {
        HandPlacedRanges ranges(4);
        LRU& lru = ranges.lru();
        CRO& only = ranges.cache(kSet, 0, 2);
        std::ostringstream one;
        one << only;
        // With one object in the list both directions print the same text, with no separator
        // around it, although two entries were asked for.
        for (bool fromFirst : {true, false}) {
            std::ostringstream out;
            LRU::DumpBlocksList(out, lru.mPreferRetainList, 2, fromFirst);
            EXPECT_EQ(out.str(), one.str());
        }

        std::ostringstream ends;
        lru.DumpFirstAndLastBlocks(ends);
        EXPECT_EQ(ends.str().find("First 2 locks of prefer-retain list (address 0x"), 0u) << ends.str();
        EXPECT_NE(ends.str().find(" length 1):\n" + one.str() + "\nLast 2 locks of prefer-retain list"),
                  std::string::npos)
            << ends.str();
        EXPECT_NE(ends.str().find("\nLast 2 locks of prefer-evict list (address 0x"), std::string::npos);

        lru.mLock.Lock();
        // The context gets the addresses of these counters, so it shows their values at the time
        // of display. They have to outlive it, hence their place before it.
        UINT32 freed = 3;
        UINT32 loops = 9;
        UINT32 maxLoops = 12;
        LRUContext context("freeLeastRecentlyUsed", lru.mLock.GetName(), &lru.mPreferEvictList, 5, &freed, &loops,
                           &maxLoops, true);
        lru.mLock.LockRelease();
        std::ostringstream shown;
        context.DisplayContext(shown);
        EXPECT_EQ(shown.str().find("MemoryPool::LRU context::freeLeastRecentlyUsed (lLruTestLockMemPoolLRU)\n"
                                   "LRUList = 0x"),
                  0u)
            << shown.str();
        EXPECT_NE(shown.str().find(" blocksReqd = 5, blocksFreed = 3, loopsDone = 9, maxLoops = 12, ignoreDirty = 1\n"),
                  std::string::npos)
            << shown.str();

        // The list runs out after its one object: 2 of the 5 blocks are freed in 1 round of at
        // most 1, which is what the dump below shows.
        EXPECT_EQ(lru.freeLeastRecentlyUsedInternal(lru.mPreferRetainList, 5, false), 2u);
        std::ostringstream last;
        lru.mLastFree.Dump(last);
        // The tick count differs from run to run, so the text is compared up to that number, and
        // position 0 makes it a match from the start.
        EXPECT_EQ(last.str().find("MemoryPool::LRU::LastFreeContext::freeLeastRecentlyUsed (lLruTestLockMemPoolLRU)\n"
                                  "  blocksReqd = 5, blocksFreed = 2, loopsDone = 1, maxLoops = 1, ignoreDirty = 0\n"
                                  "Last ran at fast tick count "),
                  0u)
            << last.str();
    });
}

TEST_F(MemoryPoolLRUTest, PerfInfoPrintsEachStatisticAndResetsSilently)
{
    onProcessThread([] {
        HandPlacedRanges ranges(2);
        ranges.cache(kSet, 0, 2);
        // Gives the eviction statistics their one sample; being static, they are still there once
        // ranges is gone.
        EXPECT_EQ(ranges.lru().freeLeastRecentlyUsedInternal(ranges.lru().mPreferRetainList, 2, false), 2u);
    });
    std::ostringstream summary;
    LRU::PerfInfo(summary, true, false);
    const std::string text = summary.str();
    // Carried from one heading to the next, so each search starts where the last heading was found
    // and the headings have to come in this order.
    size_t at = 0;
    for (const char* heading : {"LRU eviction timing:\n", "LRU eviction OnProc timing:\n", "LRU unsplit timing:\n",
                                "ZMDT snapshot buffer population (LRU List ZMDT scan) OnProc timing:\n",
                                "Number of CROs per ZMDT snapshot buffer population operation:\n"}) {
        at = text.find(heading, at);
        ASSERT_NE(at, std::string::npos) << heading << " in\n" << text;
    }
    // Printing without the reset flag leaves the samples in place.
    EXPECT_EQ(LRU::mEvictionPerf.mSamples, 1u);

    std::ostringstream reset;
    LRU::PerfInfo(reset, false, true);
    EXPECT_EQ(reset.str(), "");
    EXPECT_EQ(LRU::mEvictionPerf.mSamples, 0u);
    EXPECT_EQ(LRU::mEvictionOnProc.mSamples, 0u);
    // A reset minimum is the largest UINT32, so that the first sample replaces it.
    EXPECT_EQ(LRU::mEvictionPerf.mMin, 0xFFFFFFFFu);
    EXPECT_EQ(LRU::mPopulateZmdtSnapNumCROs.mSamples, 0u);
}

TEST_F(MemoryPoolLRUTest, ARunningWalkShowsItsContextInThePoolsReport)
{
    onProcessThread([] {
        HandPlacedRanges ranges(4);
        ranges.cache(kSet, 0, 2);
        LockObject& trackerLock = ranges.tracker().mTrackerLock;
        // Held here to stop the walk midway: the walker needs this lock to evict and blocks on it
        // with its context in place.
        trackerLock.LockExclusive();
        // Written by the walker thread and read by this one.
        std::atomic<UINT32> freed{0};
        threadtest::Runner walker("tLruWalker", 100, [&ranges, &freed] {
            freed = ranges.lru().freeLeastRecentlyUsedInternal(ranges.lru().mPreferRetainList, 2, false);
        });
        // A waiter on the lock shows that the walk has begun; a report made earlier might not
        // contain its context.
        ASSERT_TRUE(testwait::eventually([&trackerLock] { return trackerLock.NumWaiters() != 0; }));
        std::ostringstream report;
        DiagnosticsManager::GetInstance()->GenerateSingleDiagnostic(report, "MemoryPool");
        // Released before the join, because the walker cannot finish while it waits for this lock.
        trackerLock.LockRelease();
        walker.Join();
        EXPECT_NE(report.str().find("MemoryPool::LRU context::freeLeastRecentlyUsed (lLruTestLockMemPoolLRU)\n"
                                    "LRUList = 0x"),
                  std::string::npos)
            << report.str();
        // Taken inside the first round: one object is listed, so the bound is 1, and neither a
        // round nor a block is counted yet.
        EXPECT_NE(report.str().find(" blocksReqd = 2, blocksFreed = 0, loopsDone = 0, maxLoops = 1, ignoreDirty = 0"),
                  std::string::npos);
        // The interrupted walk then completes as usual and frees the object's 2 blocks.
        EXPECT_EQ(freed.load(), 2u);
    });
}

class MemoryPoolLRUDeathTest : public PoolsDeathFixture {};

TEST_F(MemoryPoolLRUDeathTest, ObjectInTheWrongListStateIsFatal)
{
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            onProcessThread([] {
                HandPlacedRanges ranges(1);
                CRO& cro = ranges.cache(kSet, 0, 1);
                // The object has been on a list since cache() placed it, and linking its node a
                // second time would corrupt the lists.
                ranges.lru().AddToLRU(cro, false);
            });
        },
        ::testing::ExitedWithCode(kAssertExitStatus), "!itCRO->mLRUNode.active");
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            onProcessThread([] {
                HandPlacedRanges ranges(1);
                CRO& cro = ranges.cache(kSet, 0, 1);
                // Off its list, the object has no position for a mark to move, so the mark must be
                // refused.
                ranges.lru().RemoveFromLRU(cro);
                ranges.lru().MarkMostRecentlyUsed(cro);
            });
        },
        ::testing::ExitedWithCode(kAssertExitStatus), "itCRO->mLRUNode.active");
}

} // namespace
