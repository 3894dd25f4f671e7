/*
 * Drives AddRange and ModifyRange on a tracker and checks how ranges that are already cached get
 * cut, replaced or waited for. The tests build a cache state with add(), which uses a transaction
 * of its own for each call, and then read the set back through Ranges, CroAt and croBytes. Ranges
 * are half-open and counted in elements of 512 bytes, and a distinct fill byte tells which add a
 * piece of data came from. The waiting tests run the add on a second thread while the test thread
 * holds a lock or a pin, and let go only once the add is seen to be stuck.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/ixo/rangecache/MemoryDiskTracker.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/ThreadRunner.h"

namespace {

using databuffertest::onProcessThread;
using rangecachetest::CRO;
using rangecachetest::croBytes;
using rangecachetest::MemoryDiskTracker;
using Ranges = std::vector<std::pair<UINT64, UINT64>>;

constexpr unsigned long kSet = 3;
// One more than the 20 waits that trigger the pause, so the add still has a range to wait for
// after it. As the end of the added range it appears in the expected console text as 0x15.
constexpr UINT64 kHeld = 21;

class CacheRangeModify : public databuffertest::PoolsFixture {};

// Adds [base, end) with its own transaction; every byte of the data is `fill`.
void add(MemoryDiskTracker& tracker, UINT64 base, UINT64 end, UINT8 fill)
{
    // The transaction ends with this call, so ranges added by separate calls never share one. A
    // failed ASSERT_EQ returns from this helper only; the calling test is marked failed but runs
    // on.
    IOTracker io(IOTracker::WRITE);
    DataStore* store = tracker.MakeStore(static_cast<UINT32>(end - base), fill);
    ASSERT_EQ(tracker.AddRange(kSet, base, static_cast<UINT32>(end - base), *store, io).value, StatusCode::Success);
}

// Compares the two structures a set keeps for the same CROs, the splay tree and the list. The
// in-order walk yields ranges by ascending base, so a lost node and a misplaced one both show. The
// set stays locked while its raw root pointer is followed.
void expectTreeMatchesList(MemoryDiskTracker& tracker, unsigned long set)
{
    CacheRangeTracker::SetMapEntry& entry = tracker.findAndLockSet(set);
    Ranges walked;
    rangecachetest::inOrder(entry.second.mSplayRoot, walked);
    tracker.ReleaseSet(entry);
    EXPECT_EQ(walked, tracker.Ranges(set));
    tracker.ValidateSet(set);
}

// Each case fills its CROs with fill 1, 2, ... in order, then adds
// [10, 20) with fill 0xAA.
TEST_F(CacheRangeModify, AddingCutsTheCachedRangesAroundTheNewData)
{
    // In "over two", for example, [12, 14) gets fill 1 and [18, 30) fill 2. The new [10, 20)
    // swallows the first and trims the second to [20, 30), which leaves the fills 0xAA and 2.
    struct Case {
        const char* name;
        Ranges before;
        Ranges after;
        // The fill each CRO of `after` shows.
        std::vector<UINT8> fills;
    } cases[] = {
        {"inside one", {{0, 32}}, {{0, 10}, {10, 20}, {20, 32}}, {1, 0xAA, 1}},
        {"over two", {{12, 14}, {18, 30}}, {{10, 20}, {20, 30}}, {0xAA, 2}},
        {"nothing cached", {{40, 50}}, {{10, 20}, {40, 50}}, {0xAA, 1}},
        {"three touching", {{0, 10}, {10, 20}, {20, 30}}, {{0, 10}, {10, 20}, {20, 30}}, {1, 0xAA, 3}},
        {"left part", {{5, 15}}, {{5, 10}, {10, 20}}, {1, 0xAA}},
        {"right part", {{15, 25}}, {{10, 20}, {20, 25}}, {0xAA, 1}},
        {"exactly", {{10, 20}}, {{10, 20}}, {0xAA}},
        {"covering many", {{10, 12}, {12, 13}, {14, 20}}, {{10, 20}}, {0xAA}},
    };
    onProcessThread([&] {
        for (const Case& test : cases) {
            SCOPED_TRACE(test.name);
            // A new tracker for each case, so that no range of the previous case can be cut by
            // this one.
            MemoryDiskTracker tracker;
            UINT8 fill = 1;
            for (auto [base, end] : test.before) {
                add(tracker, base, end, fill++);
            }
            add(tracker, 10, 20, 0xAA);
            // Has to stop the case on a mismatch: the loop below looks CROs up by the expected
            // bases, and a wrong cut would leave some of them missing.
            ASSERT_EQ(tracker.Ranges(kSet), test.after);
            for (size_t i = 0; i < test.after.size(); ++i) {
                CRO* cro = tracker.CroAt(kSet, test.after[i].first);
                ASSERT_NE(cro, nullptr);
                // The expected size follows the CRO's own covered length, which the comparison of
                // ranges has already confirmed. For [10, 20) that is 10 * 512 = 5120 bytes.
                EXPECT_EQ(croBytes(*cro), std::vector<UINT8>(cro->mCoveredLength * 512, test.fills[i])) << i;
            }
            expectTreeMatchesList(tracker, kSet);
            tracker.Flush(false);
        }
    });
}

TEST_F(CacheRangeModify, TheSplitPartsShareTheOldStoreAndTheNewDataIsNewer)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        add(tracker, 0, 32, 1);
        // Read before the cut, because the CRO found at 0 afterwards covers only [0, 10).
        const UINT64 oldId = tracker.CroAt(kSet, 0)->mTransID;
        // Done by hand instead of through add(), since the checks need the store pointer and the
        // transaction's ID after the call.
        IOTracker io(IOTracker::WRITE);
        const UINT64 callerId = io.getID();
        DataStore* store = tracker.MakeStore(10, 0xAA);
        ASSERT_EQ(tracker.AddRange(kSet, 10, 10, *store, io).value, StatusCode::Success);

        CRO* left = tracker.CroAt(kSet, 0);
        CRO* added = tracker.CroAt(kSet, 10);
        CRO* right = tracker.CroAt(kSet, 20);
        EXPECT_EQ(left->pStore, right->pStore);
        EXPECT_EQ(left->pStore->GetRefCount(), 2u) << "one reference each, none left with the caller";
        EXPECT_EQ(added->pStore, store);
        EXPECT_EQ(store->GetRefCount(), 1u) << "the caller's reference passed to the cache";
        // Cutting moves no data, so the remainder keeps the ID of the add that brought it in. Only
        // the new range carries the renewed ID, which is how the two can be told apart by age.
        EXPECT_EQ(right->mTransID, oldId);
        EXPECT_NE(io.getID(), callerId) << "the transaction was renewed";
        EXPECT_EQ(added->mTransID, io.getID());
        EXPECT_TRUE(added->mLRUNode.active && right->mLRUNode.active);
        // Checked while io is still alive, so the locks must have been released by the add itself
        // and not by the end of the transaction.
        EXPECT_FALSE(added->mLock.IsLocked() || left->mLock.IsLocked() || right->mLock.IsLocked());
        tracker.Flush(false);
    });
}

TEST_F(CacheRangeModify, TwoOverlappingAddsLeaveTheLaterDataInTheOverlap)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        add(tracker, 0, 16, 1);
        add(tracker, 8, 24, 2);
        // The first range [0, 16) loses its overlapping half and shrinks to [0, 8); the second
        // stays whole at 16 elements.
        EXPECT_EQ(tracker.Ranges(kSet), (Ranges{{0, 8}, {8, 24}}));
        EXPECT_EQ(croBytes(*tracker.CroAt(kSet, 8)), std::vector<UINT8>(16 * 512, 2));
        tracker.Flush(false);
    });
}

TEST_F(CacheRangeModify, ACountOfZeroIsRefusedWithoutRenewingTheTransaction)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        IOTracker io(IOTracker::WRITE);
        const UINT64 id = io.getID();
        DataStore* store = tracker.MakeStore(1, 0);
        EXPECT_EQ(tracker.AddRange(kSet, 0, 0, *store, io).value, StatusCode::CACHE_InvalidLength);
        // The end wraps around here: ~0 + 2 is 1 in 64 bits, which lies below the base.
        EXPECT_EQ(tracker.AddRange(kSet, ~0ull, 2, *store, io).value, StatusCode::CACHE_InvalidRange);
        EXPECT_EQ(io.getID(), id);
        EXPECT_TRUE(tracker.mSetMap.empty()) << "no set is touched";
        // A refused add does not take over the caller's reference. Neither call above did, so a
        // single DecRef gives back the one that MakeStore handed out.
        store->DecRef();
    });
}

// The renewal tells every lock the transaction holds its new ID, so that
// it still releases them as their holder.
TEST_F(CacheRangeModify, AnAddKeepsTheTransactionTheHolderOfItsOtherLocks)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        add(tracker, 100, 108, 1);
        CRO* held = tracker.CroAt(kSet, 100);
        IOTracker io(IOTracker::WRITE);
        ASSERT_EQ(held->mLock.LockExclusiveExtending(io).value, StatusCode::Success);
        // Ends the locking call but not the hold: the lock stays extended to the transaction until
        // io.lockRelease(), as the checks after the add show.
        held->mLock.LockReleaseExtending();

        // [0, 8) does not touch the held [100, 108), so the renewal of the ID is the only thing in
        // this add that could disturb the lock.
        DataStore* store = tracker.MakeStore(8, 2);
        ASSERT_EQ(tracker.AddRange(kSet, 0, 8, *store, io).value, StatusCode::Success);
        EXPECT_TRUE(held->mLock.isExtending(io));
        EXPECT_TRUE(held->mLock.IsAvailable(io));
        // The commit releases it as the holder's (asserted there).
        io.lockRelease();
        EXPECT_FALSE(held->mLock.IsLocked());
        tracker.Flush(false);
    });
}

TEST_F(CacheRangeModify, AnAddWaitsForAnotherTransactionsLock)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        add(tracker, 0, 32, 1);
        CRO* busy = tracker.CroAt(kSet, 0);
        IOTracker holder(IOTracker::WRITE);
        ASSERT_EQ(busy->mLock.LockExclusiveExtending(holder).value, StatusCode::Success);

        threadtest::Runner adder("tAdder", 100, [&] { add(tracker, 8, 16, 2); });
        // Seeing the waiter first makes the next check meaningful; without it the ranges might be
        // unchanged merely because the add had not started.
        ASSERT_TRUE(testwait::eventually([&] { return busy->mLock.NumWaiters() == 1; }));
        EXPECT_EQ(tracker.Ranges(kSet), (Ranges{{0, 32}})) << "nothing changes while it waits";
        // The extension has to go first. A release alone would leave the lock with the holder, as
        // in the test above, and the adder would never finish.
        busy->mLock.UnextendLock(holder);
        busy->mLock.LockReleaseExtending();
        adder.Join();

        EXPECT_EQ(tracker.Ranges(kSet), (Ranges{{0, 8}, {8, 16}, {16, 32}}));
        for (UINT64 base : {0, 8, 16}) {
            EXPECT_FALSE(tracker.CroAt(kSet, base)->mLock.IsLocked()) << base;
        }
        tracker.Flush(false);
    });
}

// Deleting a CRO the metadata journal pins would free a CRO of the
// journal's handle: the add waits until the journal lets go.
TEST_F(CacheRangeModify, AnAddWaitsForTheJournalToUnpinARange)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        add(tracker, 0, 8, 1);
        CRO* pinned = tracker.CroAt(kSet, 0);
        pinned->J2PreventEviction();
        // Taken before the adder starts, so that every ID it draws counts. The test thread creates
        // no transaction during the wait, which leaves the adder as the source of the increase.
        const UINT64 idBefore = qvAtomicGet64(&IOTracker::iotGlobalId);

        threadtest::Runner adder("tAdder", 100, [&] { add(tracker, 0, 8, 2); });
        // Each retry renews the adder's transaction.
        ASSERT_TRUE(testwait::eventually([&] { return qvAtomicGet64(&IOTracker::iotGlobalId) > idBefore + 3; }));
        EXPECT_EQ(tracker.CroAt(kSet, 0), pinned);
        EXPECT_EQ(croBytes(*pinned), std::vector<UINT8>(8 * 512, 1));
        pinned->J2AllowEviction();
        adder.Join();

        // Looked up afresh, because the add replaces the old CRO and the pointer in pinned must
        // not be used after the join.
        EXPECT_EQ(croBytes(*tracker.CroAt(kSet, 0)), std::vector<UINT8>(8 * 512, 2));
        tracker.Flush(false);
    });
}

TEST_F(CacheRangeModify, ACutReportsAPinnedRangeWithoutChangingIt)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        add(tracker, 0, 8, 1);
        add(tracker, 8, 16, 2);
        CRO* pinned = tracker.CroAt(kSet, 8);
        pinned->J2PreventEviction();
        IOTracker io(IOTracker::WRITE);
        CacheRangeTracker::SetMapEntry& entry = tracker.findAndLockSet(kSet);
        CacheRangeTracker::CroIterator first = entry.second.mCroList.begin();
        CacheRangeTracker::CroIterator given;
        bool givenHeld = false;
        // Called directly, with the set locked as its iterators and root require. The arguments 4
        // and 8 are base and count, so the cut is [4, 12): it trims [0, 8) to [0, 4) and then
        // meets the pinned [8, 16). With nullStore there is nothing to put into the gap.
        const StatusCode rc = tracker.ModifyRange(kSet, entry.second.mSplayRoot, 4, 8, first, nullStore, false, io,
                                                  io.getID(), given, givenHeld);
        tracker.ReleaseSet(entry);
        EXPECT_EQ(rc.value, StatusCode::RetryRequest);
        // The iterator is left on the range that blocked the cut, which tells the caller what to
        // wait for.
        EXPECT_EQ(first.get(), pinned);
        EXPECT_EQ(tracker.Ranges(kSet), (Ranges{{0, 4}, {8, 16}})) << "changes before the pinned range stay";
        EXPECT_FALSE(pinned->mLock.IsLocked());
        pinned->J2AllowEviction();
        tracker.Flush(false);
    });
}

// Another transaction holds 21 ranges and lets each go once the add waits
// for it: the 20th wait pauses the add, which reports the escape at its end.
TEST_F(CacheRangeModify, TheTwentiethWaitOfAnAddPausesItAgainstLivelock)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        for (UINT64 i = 0; i < kHeld; ++i) {
            add(tracker, i, i + 1, 1);
        }
        IOTracker holder(IOTracker::WRITE);
        std::vector<CRO*> held;
        for (UINT64 i = 0; i < kHeld; ++i) {
            held.push_back(tracker.CroAt(kSet, i));
            ASSERT_EQ(held.back()->mLock.LockExclusiveExtending(holder).value, StatusCode::Success);
        }
        const std::string console = testconsole::consoleOf([&] {
            threadtest::Runner adder("tAdder", 100, [&] { add(tracker, 0, kHeld, 2); });
            // Releases in ascending order, the order in which the add reaches the ranges. Waiting
            // for the waiter each time makes every range cost the add one wait; a lock freed too
            // early would not be counted and the total would miss 21.
            for (CRO* cro : held) {
                ASSERT_TRUE(testwait::eventually([&] { return cro->mLock.NumWaiters() == 1; }));
                cro->mLock.UnextendLock(holder);
                cro->mLock.LockReleaseExtending();
            }
            adder.Join();
        });
        EXPECT_EQ(tracker.Ranges(kSet), (Ranges{{0, kHeld}}));
        EXPECT_NE(console.find("SyncOnCRO::AddRange LIVELOCK 0x0000000000000000 - 0x0000000000000015 iot 0x"),
                  std::string::npos)
            << console;
        EXPECT_NE(console.find(" count # 20\n"), std::string::npos);
        // The pause is reported at wait 20, but the closing message gives the final count, which
        // includes the wait for the last range.
        EXPECT_NE(console.find("SyncOnCRO::AddRange ESCAPE  count # 21total delay = "), std::string::npos);
        tracker.Flush(false);
    });
}

} // namespace
