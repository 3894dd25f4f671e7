/*
 * Exercises the range cache's building blocks from the outside in: a base tracker over a small
 * private pool, the two trackers over shared pools, single cached ranges, the handle that strings
 * ranges together, and the hold that locks a set. Each test does its work inside onProcessThread.
 * Tests of single ranges use the fixture's own pool and set entry, so no tracker has to look
 * anything up for them. The death tests at the end break one rule apiece and expect the failed
 * check to name the condition.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ixo/foundation/IOTracker.h"
#include "ixo/rangecache/CacheRangeSplay.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/MemoryPool.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/DeathOutput.h"

namespace {

using CRO = CacheRangeTracker::CacheRangeObject;
using databuffertest::onProcessThread;

// The base tracker over a private pool of 64 blocks of 4 KiB.
class TestTracker : public CacheRangeTracker {
public:
    // The lock's name is also the stem of the pool's name, which becomes "lTestLockMemPool".
    TestTracker() : CacheRangeTracker("lTestLock", 64, 4096) {}
};

class CacheRangeModel : public databuffertest::PoolsFixture {
protected:
    // Ranges under test are locals of the test bodies, so they are gone before the pool and the
    // set entry they point to. GoogleTest builds a new fixture for each test, so no counts carry
    // over.
    MemoryPool mPool{"modelPool", 8, 4096};
    // The key 5 is the set number the tests later give to the handles they build over these
    // ranges.
    CacheRangeTracker::SetMapEntry mEntry{5, CacheRangeTracker::CRTSet(nullptr, "Base set 5", 0)};
};

TEST_F(CacheRangeModel, ThePrivatePoolConstructorOwnsAPoolNamedAfterTheTracker)
{
    onProcessThread([] {
        TestTracker tracker;
        EXPECT_TRUE(tracker.mOwnsMemPool);
        EXPECT_STREQ(tracker.GetMemoryPool()->GetName(), "lTestLockMemPool");
        EXPECT_EQ(tracker.GetMemoryPool()->GetNumEntries(), 64u);
        EXPECT_EQ(tracker.GetMemoryPool()->GetEntrySize(), 4096u);
        EXPECT_STREQ(tracker.mTrackerLock.GetName(), "lTestLock");
        EXPECT_EQ(tracker.GetBlockSize(), 4096u);
        EXPECT_EQ(tracker.GetElementSize(), 512u);
        EXPECT_STREQ(tracker.CacheName(), "Base");
        EXPECT_EQ(tracker.CacheLockLevel(), 0u);
        EXPECT_EQ(tracker.CacheSetLockLevel(), 71u);
        EXPECT_TRUE(tracker.mSetMap.empty());
        EXPECT_EQ(tracker.GetCacheHits() + tracker.GetCacheMisses(), 0u);
        EXPECT_EQ(tracker.numEntriesTotal(), 0u);
        // 9 * 512 = 4608 bytes, 512 more than one block holds, so the count is rounded up.
        EXPECT_EQ(tracker.BlocksFor(9), 2u) << "9 elements of 512 bytes need two 4 KiB blocks";
        // 2^23 elements of 512 bytes are 2^32 bytes, which would wrap to 0 in 32 bits; divided by
        // 4096 they give 2^20 blocks.
        EXPECT_EQ(tracker.BlocksFor(1ull << 23), 1ull << 20) << "counted in 64 bits";
    });
}

// The host and zone caches lie over their kernel regions, in blocks of
// their own sizes.
TEST_F(CacheRangeModel, TheSharedCachesBuildTheirPoolsOverTheirRegions)
{
    struct Case {
        CacheRangeTracker* (*make)();
        const char* lockName;
        const char* poolName;
        UINT32 blocks;
        UINT32 blockSize;
    } cases[] = {
        {[]() -> CacheRangeTracker* { return new HostLbaTracker; }, "lHLBATLock", "lHLBATLockMemPool", 10303, 32768},
        {[]() -> CacheRangeTracker* { return new ZoneMetaDataTracker; }, "lZMDTLock", "lZMDTLockMemPool", 32768, 4096},
    };
    onProcessThread([&] {
        for (const Case& test : cases) {
            CacheRangeTracker* tracker = test.make();
            // The cast tells a shared pool from the plain MemoryPool that the private constructor
            // makes; a null result ends the lambda before the pool is used.
            auto* pool = dynamic_cast<SharedMemoryPool*>(tracker->GetMemoryPool());
            ASSERT_NE(pool, nullptr) << test.lockName;
            EXPECT_TRUE(tracker->mOwnsMemPool);
            EXPECT_STREQ(tracker->mTrackerLock.GetName(), test.lockName);
            EXPECT_STREQ(pool->GetName(), test.poolName);
            EXPECT_EQ(pool->GetNumEntries(), test.blocks);
            // Construction alone takes no block from the pool.
            EXPECT_EQ(pool->GetAvailableEntries(), test.blocks);
            EXPECT_EQ(tracker->GetBlockSize(), test.blockSize);
            // Each tracker goes before the next one is made, so the loop never has two of them
            // alive.
            delete tracker;
        }
    });
}

TEST_F(CacheRangeModel, TheBaseValidatesOnlyTheLengthAndTheWrap)
{
    // Length has its own ceiling: 0x7FFFFFFF passes and one more is refused. The end, base +
    // length, may reach the largest 64-bit value but not pass it: ~0 - 8 + 8 gives ~0 and is
    // accepted, while ~0 - 7 + 8 wraps to 0 and is refused. A length of 0 is valid even at the
    // last base.
    struct Case {
        UINT64 base;
        unsigned long length;
        StatusCode::Code expected;
    } cases[] = {
        {0, 0x7FFFFFFF, StatusCode::Success},       {0, 0x80000000, StatusCode::CACHE_InvalidRange},
        {~0ull, 1, StatusCode::CACHE_InvalidRange}, {~0ull, 0, StatusCode::Success},
        {~0ull - 8, 8, StatusCode::Success},        {~0ull - 7, 8, StatusCode::CACHE_InvalidRange},
    };
    onProcessThread([&] {
        TestTracker tracker;
        for (const Case& test : cases) {
            // The set number is as large as 32 bits allow, which shows that the base class accepts
            // any set and leaves that limit to others.
            EXPECT_EQ(tracker.IsSetAndRangeValid(0xFFFFFFFF, test.base, test.length).value, test.expected)
                << test.base << "+" << test.length;
        }
    });
}

TEST_F(CacheRangeModel, AZeroBufferIsZeroedAndAligned)
{
    onProcessThread([] {
        TestTracker tracker;
        auto* buffer = static_cast<UINT8*>(tracker.GetZeroBuffer(1000));
        ASSERT_NE(buffer, nullptr);
        // The length of 1000 is not a multiple of 32, so the alignment cannot come from the size
        // asked for.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 32, 0u);
        EXPECT_EQ(std::count(buffer, buffer + 1000, 0), 1000);
        // The buffer belongs to the caller, who gives it back with free.
        free(buffer);
    });
}

TEST_F(CacheRangeModel, ALockNameShowsTheLastCoveredElementAndTheTransaction)
{
    onProcessThread([this] {
        // Base 16 and length 8 cover elements 16 to 23, so the name ends at 0x17 and not at the
        // exclusive end 0x18.
        CRO cro(mEntry, &mPool, 16, 8);
        // The transaction is set after construction and still shows, so the name has to follow the
        // range's present state.
        cro.mTransID = 0xAB;
        EXPECT_STREQ(cro.mLock.GetName(), "Base set 5 0x0000000000000010 - 0x0000000000000017 (0x00000000000000ab)");
    });
}

TEST_F(CacheRangeModel, ACroCountsInItsPoolAndHoldsAReferenceOnItsStore)
{
    onProcessThread([this] {
        // The store arrives with one reference, the test's own, which the last line of the body
        // gives up.
        DataStore* store = mPool.GetBlocks(1, true, 10, 3600, 1);
        ASSERT_NE(store, nullptr);
        // The pool's count is compared with this starting value, not with zero.
        const UINT32 before = qvAtomicGet32(&mPool.numAssociatedCROs);
        {
            CRO cro(mEntry, &mPool, 0, 8, store);
            EXPECT_EQ(store->GetRefCount(), 2u);
            EXPECT_EQ(cro.mFlags, 0u);
            EXPECT_EQ(cro.pCrtSet, &mEntry.second);
            {
                // A copy shares the store instead of duplicating it, yet takes its own reference
                // and counts in the pool as a range of its own: 1 for the test, 1 for the original
                // and 1 for the copy make 3.
                CRO copy(cro);
                EXPECT_EQ(store->GetRefCount(), 3u);
                EXPECT_EQ(copy.pStore, store);
                EXPECT_EQ(copy.GetRangeBase(), 0u);
                EXPECT_EQ(copy.GetRangeEnd(), 8u);
                EXPECT_EQ(qvAtomicGet32(&mPool.numAssociatedCROs), before + 2);
            }
            EXPECT_EQ(store->GetRefCount(), 2u);
        }
        EXPECT_EQ(store->GetRefCount(), 1u);
        EXPECT_EQ(qvAtomicGet32(&mPool.numAssociatedCROs), before);
        store->DecRef();
    });
}

TEST_F(CacheRangeModel, TrimStoresGiveTheirFlag)
{
    onProcessThread([this] {
        // Static storage keeps the bytes valid for as long as a store refers to them.
        static UINT8 bytes[4096];
        struct Case {
            DataStore::DataStoreType type;
            UINT32 flags;
        } cases[] = {
            {DataStore::Normal, 0}, {DataStore::Unmap, CRO::kFlagUnmap}, {DataStore::WriteSame0, CRO::kFlagWriteSame0}};
        for (const Case& test : cases) {
            DataStore* store = new DataStore(bytes, sizeof(bytes), test.type);
            CRO cro(mEntry, &mPool, 0, 8, store);
            EXPECT_EQ(cro.mFlags, test.flags) << test.type;
            EXPECT_EQ(cro.IsTrim(), test.flags != 0);
            // Only the test's reference goes here; the range still holds its own until it leaves
            // scope at the end of the pass.
            store->DecRef();
        }
    });
}

// A hole's stored range follows its covered range, so the store that fills
// it later holds exactly what it covers.
TEST_F(CacheRangeModel, NarrowingMovesAHolesStoredRangeButNotAStoresOne)
{
    onProcessThread([this] {
        TestTracker tracker;
        // No store is passed, which makes this range a hole. It is declared after the tracker and
        // so destroyed first, while the tracker's pool still exists.
        CRO hole(mEntry, tracker.GetMemoryPool(), 0, 16);
        hole.SetCoveredRange(8, 8);
        EXPECT_EQ(hole.mRangeBaseValue, 8u);
        EXPECT_EQ(hole.mRangeLength, 8u);
        // The store is sized from the narrowed range: 8 elements of 512 bytes are 4096. Had the
        // stored range stayed at 0 to 16, element 8 would lie at offset 4096 and not at 0.
        tracker.AllocateStore(hole);
        ASSERT_NE(hole.pStore, nullptr);
        EXPECT_EQ(hole.pStore->GetLength(), 4096u);
        EXPECT_EQ(hole.StoreOffsetOf(8, 512), 0u);

        hole.SetCoveredRange(12, 4);
        EXPECT_EQ(hole.mRangeBaseValue, 8u) << "a store keeps the extent it was made for";
        // The offset counts from the stored base, not the covered one: (12 - 8) * 512 = 2048.
        // Moving the stored base along would make this 0 and point at the wrong data.
        EXPECT_EQ(hole.StoreOffsetOf(12, 512), 4u * 512);
    });
}

TEST_F(CacheRangeModel, ACompleteHandlePassesItsCheck)
{
    onProcessThread([this] {
        // The three ranges cover 0 to 8, 8 to 12 and 12 to 20 without a gap. The handle asks for 4
        // to 16, so it begins inside the first and ends inside the last, which the check has to
        // allow.
        CRO first(mEntry, &mPool, 0, 8);
        CRO middle(mEntry, &mPool, 8, 4);
        CRO last(mEntry, &mPool, 12, 8);
        IOTracker io(IOTracker::READ);
        auto* cto = new CacheTrackerObject(5, 4, 12, &io);
        cto->Append(first);
        cto->Append(middle);
        cto->Append(last);
        cto->Check();
        EXPECT_EQ(cto->mRangeList.size(), 3u);
        // The list leads back to the very range that was appended, not to a copy.
        EXPECT_EQ(&cto->CroOf(*cto->mRangeList.front()), &first);
        // The handle holds no locks: it goes without releasing any.
        cto->DeleteCTO(CacheTrackerObject::KeepLocks);
    });
}

// A set hold takes the tracker lock and the set lock, makes a missing set,
// and gives both up once: at its end, or earlier when released.
TEST_F(CacheRangeModel, ASetHoldGivesUpBothLocksOnce)
{
    onProcessThread([] {
        TestTracker tracker;
        {
            // Set 7 does not exist yet; taking the hold creates it.
            CacheRangeTracker::SetHold hold(tracker, 7);
            EXPECT_EQ(hold.Entry().first, 7u);
            EXPECT_TRUE(hold.Set().mSetLock.OwnsLock());
            EXPECT_TRUE(tracker.mTrackerLock.OwnsLock());
        }
        EXPECT_FALSE(tracker.mTrackerLock.IsLocked());
        // The lookup with at() would throw if the set had gone with the hold, so this also shows
        // that the set stays in the map.
        EXPECT_FALSE(tracker.mSetMap.at(7).mSetLock.IsLocked());
        {
            CacheRangeTracker::SetHold hold(tracker, 7);
            // The hold's destructor still runs at the end of this scope and must not unlock a
            // second time.
            hold.Release();
            EXPECT_FALSE(tracker.mTrackerLock.IsLocked());
            EXPECT_FALSE(tracker.mSetMap.at(7).mSetLock.IsLocked());
        }
        CacheRangeTracker::SetHold again(tracker, 7);
        EXPECT_TRUE(again.Set().mSetLock.OwnsLock());
    });
}

class CacheRangeModelDeathTest : public CacheRangeModel {
protected:
    // This style starts the test program again for the child process. A plain fork would carry
    // over only the calling thread, which is unsuitable for bodies that may depend on others.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CacheRangeModelDeathTest, BrokenInvariantsStopTheProcess)
{
    // Death tests match their pattern against stderr only, hence the redirection at the start of
    // each statement. Here the range is destroyed while still marked dirty.
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            onProcessThread([this] {
                CRO cro(mEntry, &mPool, 0, 8);
                cro.mDirty = 1;
            });
        },
        "mDirty");
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            onProcessThread([this] {
                CRO cro(mEntry, &mPool, 0, 8);
                // A prevention count still raised when the range is destroyed is fatal as well.
                qvAtomicInc32(&cro.mPreventionCount);
            });
        },
        "mPreventionCount");
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            onProcessThread([] { static_cast<void>(TestTracker().GetZeroBuffer(0)); });
        },
        "sizeInBytes");
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            onProcessThread([this] {
                CRO cro(mEntry, &mPool, 0, 8);
                mEntry.second.mCroList.push_back(&cro);
                // A set may be copied only while its list of ranges is empty, as when the fixture
                // builds its entry.
                CacheRangeTracker::CRTSet copy(mEntry.second);
            });
        },
        "mCroList.empty \\(\\)");
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            onProcessThread([this] {
                CRO a(mEntry, &mPool, 0, 8);
                // The first range ends at 8 and this one starts at 9, so element 8 is covered by
                // neither and the check fails.
                CRO b(mEntry, &mPool, 9, 8);
                IOTracker io(IOTracker::READ);
                CacheTrackerObject cto(5, 0, 16, &io);
                cto.Append(a);
                cto.Append(b);
                cto.Check();
            });
        },
        "croEnd");
}

} // namespace
