/*
 * Tests a lock whose exclusive hold can outlive the scope that took it: the lock stays extended to
 * an IOTracker transaction until the transaction commits, ends or gives it back. Transaction
 * bodies run on named threads through runOnThread, and the checks read the lock's counters
 * together with the transaction's mLockObjectList. Where contention matters, a Runner or
 * LockHolder is started and NumWaiters is polled until it has queued, and only then does the test
 * take its next step. The misuse cases run in child processes and match the text of the assertion
 * that ends them.
 */
#include "ixo/foundation/ExtendingLockObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/BasePools.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/LockTestThreads.h"

namespace {

using locktest::LockHolder;
using locktest::osPriority;
using threadtest::eventually;
using threadtest::Runner;
using threadtest::runOnThread;

using Extending = ExtendingLockObject::ExtendingExclusiveLockInstance;
using Shared = ExtendingLockObject::SharedLockInstance;

// Transactions, and any wait, run on threads of the process's own making.
class ExtendingLockTest : public ::testing::Test {
protected:
    // Has to run before a lock is constructed, because the constructor asserts while its
    // mPendingMutex is still null. The framework calls it again for each test, so the call is
    // repeated within one process.
    void SetUp() override { InitializeBasePools(); }

    // Takes and releases with the plain calls, so no transaction is involved. Both callbacks keep
    // a reference to the lock, which therefore has to outlive the returned holder.
    static std::unique_ptr<LockHolder> exclusiveHolder(ExtendingLockObject& lock, const char* name, int priority = 100)
    {
        return std::make_unique<LockHolder>(
            name, priority, [&lock] { EXPECT_EQ(lock.LockExclusive().value, StatusCode::Success); },
            [&lock] { lock.LockRelease(); });
    }
    // Checks each piece of state separately, so an unlocked lock that still carries a transaction
    // id, a user count or a waiter does not pass as free. The values are read one after another,
    // so the answer means something only when no other thread is using the lock.
    static bool isFree(const ExtendingLockObject& lock)
    {
        return !lock.IsLocked() && lock.GetOwner() == 0 && lock.GetActiveShared() == 0 && !lock.IsExtended() &&
               lock.GetTransId() == 0 && lock.GetUserLocked() == 0 && lock.NumWaiters() == 0;
    }
    static std::string text(ExtendingLockObject& lock)
    {
        std::ostringstream os;
        os << lock;
        return os.str();
    }
};

// The user count goes 1, 2, 1, 0 as the two scopes open and close, while the exclusive hold stays
// in place throughout. Only the commit lets the waiting thread in.
TEST_F(ExtendingLockTest, NestedExtendingHoldsKeepTheLockUntilTheCommitHandsItOn)
{
    ExtendingLockObject lock("eNested", 0);
    std::atomic<bool> granted{false};
    // Declared outside the transaction's lambda because the waiter is started while the lock is
    // still extended but joined after the transaction's thread has finished.
    std::unique_ptr<Runner> waiter;
    runOnThread("tTransaction", 100, [&] {
        IOTracker iot(IOTracker::READ);
        {
            Extending outer(&lock, iot);
            EXPECT_EQ(lock.GetUserLocked(), 1u);
            {
                Extending inner(&lock, iot);
                EXPECT_EQ(lock.GetUserLocked(), 2u) << "re-entry by the transaction never waits";
            }
            EXPECT_EQ(lock.GetUserLocked(), 1u);
        }
        // Closing the last scope lowers the count to 0 but does not release: ownership, the
        // extension and the transaction id all stay.
        EXPECT_EQ(lock.GetUserLocked(), 0u);
        EXPECT_TRUE(lock.isExclusiveLocked()) << "extended to the transaction";
        EXPECT_TRUE(lock.isExtending(iot));
        EXPECT_EQ(lock.GetTransId(), iot.getID());
        // Two holds of the same lock make one record, so the commit has a single release to do.
        EXPECT_EQ(iot.mLockObjectList->size(), 1u);

        waiter = std::make_unique<Runner>("tWaitNested", 100, [&] {
            ExtendingLockObject::ExclusiveLockInstance held(&lock);
            granted = true;
        });
        // Without this wait, granted could be false merely because the new thread had not yet run.
        // Once it is counted as a waiter, the extension is what keeps it out.
        ASSERT_TRUE(eventually([&] { return lock.NumWaiters() == 1; }));
        EXPECT_FALSE(granted.load());
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
        EXPECT_TRUE(iot.mLockObjectList->empty());
        EXPECT_FALSE(iot.hasCommitted()) << "nothing was staged in the journal";
    });
    waiter->Join();
    EXPECT_TRUE(granted.load());
    EXPECT_TRUE(isFree(lock));
}

// The order is observed from outside: a witness queued on the second lock can only run once that
// lock is released, and by then the first must already be free. A release in the opposite order
// could let the witness find the first still locked.
TEST_F(ExtendingLockTest, ACommitReleasesTheLocksInTheOrderTheyWereTaken)
{
    ExtendingLockObject first("eFirst", 0);
    ExtendingLockObject second("eSecond", 0);
    bool firstWasFree = false;
    std::unique_ptr<Runner> witness;
    runOnThread("tOrdered", 100, [&] {
        IOTracker iot(IOTracker::WRITE);
        {
            Extending a(&first, iot);
            Extending b(&second, iot);
        }
        ASSERT_EQ(iot.mLockObjectList->size(), 2u);
        // The list follows the order of taking. The scopes above closed in reverse, second before
        // first, and that left the order unchanged.
        EXPECT_EQ(iot.mLockObjectList->front()->getLockObj(), &first);
        EXPECT_EQ(iot.mLockObjectList->back()->getLockObj(), &second);
        // Granted the second lock, the witness looks at the first.
        witness = std::make_unique<Runner>("tWitness", 100, [&] {
            ExtendingLockObject::ExclusiveLockInstance held(&second);
            firstWasFree = !first.IsLocked();
        });
        ASSERT_TRUE(eventually([&] { return second.NumWaiters() == 1; }));
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
    });
    witness->Join();
    // A plain bool is enough here because it is read only after the witness has been joined.
    EXPECT_TRUE(firstWasFree);
    EXPECT_TRUE(isFree(first));
    EXPECT_TRUE(isFree(second));
}

// The commit takes away the record, the extension and the transaction id but leaves the user count
// at 1. What remains is an ordinary exclusive hold, which the closing scope then releases.
TEST_F(ExtendingLockTest, ACommitWithAScopeStillOpenLeavesTheReleaseToThatScope)
{
    ExtendingLockObject lock("eOpenScope", 0);
    runOnThread("tOpenScope", 100, [&] {
        IOTracker iot(IOTracker::WRITE);
        {
            Extending held(&lock, iot);
            EXPECT_EQ(iot.commit().value, StatusCode::Success);
            EXPECT_TRUE(iot.mLockObjectList->empty());
            EXPECT_TRUE(lock.isExclusiveLocked());
            EXPECT_FALSE(lock.IsExtended());
            EXPECT_EQ(lock.GetTransId(), 0u);
            EXPECT_EQ(lock.GetUserLocked(), 1u);
        }
        EXPECT_TRUE(isFree(lock));
    });
}

// UnextendLock is tried with user counts of 2, 1 and 0. Only at 1 does it act, turning the
// extended hold into an ordinary one; at 2 and at 0 the lock stays extended and the call fails
// without an assertion.
TEST_F(ExtendingLockTest, UnextendingTakesTheRecordOutOnlyWithExactlyOneOpenHold)
{
    ExtendingLockObject lock("eUnextend", 0);
    runOnThread("tUnextend", 100, [&] {
        IOTracker iot(IOTracker::WRITE);
        {
            Extending outer(&lock, iot);
            {
                Extending inner(&lock, iot);
                lock.UnextendLock(iot);
                EXPECT_TRUE(lock.IsExtended()) << "two open holds";
            }
            // The inner scope has closed, so the count is back to 1 and the same call now removes
            // the record. The lock itself remains held until the outer scope ends.
            lock.UnextendLock(iot);
            EXPECT_FALSE(lock.IsExtended());
            EXPECT_TRUE(iot.mLockObjectList->empty());
            EXPECT_TRUE(lock.isExclusiveLocked());
        }
        EXPECT_TRUE(isFree(lock)) << "released when the one hold closed";

        {
            // Opened and closed at once, which leaves the lock extended with a user count of 0.
            Extending held(&lock, iot);
        }
        lock.UnextendLock(iot);
        EXPECT_TRUE(lock.IsExtended()) << "no open hold";
        EXPECT_EQ(iot.mLockObjectList->size(), 1u);
        // With the extension still in place and no scope open, the commit is what frees the lock.
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
        EXPECT_TRUE(isFree(lock));
    });
}

// Giving a transaction's hold back in one step: with the one open hold the
// lock leaves the transaction and is free; with a second hold open it
// stays extended and held.
TEST_F(ExtendingLockTest, ReleasingForTheTransactionFreesTheLockOnlyFromItsOneOpenHold)
{
    ExtendingLockObject lock("eReleaseForTrans", 0);
    runOnThread("tReleaseForTrans", 100, [&] {
        IOTracker iot(IOTracker::WRITE);
        // Bare tries are used instead of scoped holds because ReleaseForTransaction gives the hold
        // back itself, and a scope's destructor would then give it back a second time.
        ASSERT_EQ(lock.TryLockExclusiveExtending(iot).value, StatusCode::Success);
        ASSERT_EQ(lock.TryLockExclusiveExtending(iot).value, StatusCode::Success);
        // Takes the count from 2 to 1 and nothing more; the record has to stay for the hold that
        // is still open.
        lock.ReleaseForTransaction(iot);
        EXPECT_TRUE(lock.isExtending(iot)) << "two open holds";
        EXPECT_EQ(lock.GetUserLocked(), 1u);
        EXPECT_EQ(iot.mLockObjectList->size(), 1u);
        // From a count of 1 the same call drops the record and releases the lock, so no commit is
        // needed to free it.
        lock.ReleaseForTransaction(iot);
        EXPECT_TRUE(isFree(lock));
        EXPECT_TRUE(iot.mLockObjectList->empty());
    });
}

// Holds are kept per pair of thread and transaction, with no transaction counting as a pair of its
// own. GetActiveShared adds up the holds, not the pairs: 2 for iot, 1 for other and 2 plain ones
// make 5.
TEST_F(ExtendingLockTest, SharedHoldsArePerThreadAndTransaction)
{
    ExtendingLockObject lock("eSharedPairs", 0);
    runOnThread("tSharedPairs", 100, [&] {
        IOTracker iot(IOTracker::READ);
        IOTracker other(IOTracker::READ);
        lock.LockShared(iot);
        lock.LockShared(iot);
        EXPECT_EQ(lock.GetActiveShared(), 2u);
        EXPECT_NE(text(lock).find(" locked 2 times\n"), std::string::npos) << "one entry for the pair";
        lock.LockShared(other);
        lock.LockShared();
        lock.LockShared();
        EXPECT_EQ(lock.GetActiveShared(), 5u);
        EXPECT_TRUE(lock.OwnsLock(other));
        // The plain release gives back holds taken without a transaction. Two of them bring the
        // total from 5 to 3, releasing other brings it to 2, and the two for iot bring it to 0.
        lock.LockRelease();
        lock.LockRelease();
        lock.LockReleaseShared(other);
        EXPECT_FALSE(lock.OwnsLock(other));
        lock.LockReleaseShared(iot);
        // One of the pair's two holds is still open, so the transaction counts as an owner until
        // the second release.
        EXPECT_TRUE(lock.OwnsLock(iot));
        lock.LockReleaseShared(iot);
        EXPECT_TRUE(isFree(lock));

        {
            Extending held(&lock, iot);
            // The transaction already has the lock exclusively, so the shared request is met from
            // that hold and adds nothing to the shared count. It is declared second and so closes
            // first, while the exclusive hold is still open.
            Shared served(&lock, iot);
            EXPECT_EQ(lock.GetActiveShared(), 0u) << "served by the transaction's exclusive hold";
        }
        EXPECT_TRUE(lock.isExtending(iot));
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
    });
    EXPECT_TRUE(isFree(lock));
}

// A queued writer holds back new readers, but not a thread and transaction pair that already has
// the lock shared. If such a pair had to queue, it would wait for the writer while the writer
// waited for its first hold.
TEST_F(ExtendingLockTest, APairThatHoldsTheLockSharedPassesAQueuedWriterAndANewReaderDoesNot)
{
    ExtendingLockObject lock("eSharedWriter", 0);
    // Created empty, so the reader stops at semTake until both the writer and the new reader have
    // been seen in the queue.
    SEM_ID again = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    std::atomic<bool> holding{false};
    std::atomic<bool> reentered{false};
    Runner reader("tPairReader", 100, [&] {
        IOTracker iot(IOTracker::READ);
        Shared first(&lock, iot);
        {
            Shared plain(&lock);
            holding = true;
            EXPECT_EQ(vx::semTake(again, WAIT_FOREVER), OK);
            // Both pairs re-enter here, one with the transaction and one without, while the writer
            // is waiting. If either had to wait, the Join of this reader would not return.
            Shared second(&lock, iot);
            Shared plainAgain(&lock);
            reentered = true;
        }
    });
    // The reader must have its holds before the writer is started, or the writer could take the
    // free lock first.
    ASSERT_TRUE(eventually([&] { return holding.load(); }));
    auto writer = exclusiveHolder(lock, "tQueuedWriter");
    ASSERT_TRUE(eventually([&] { return lock.NumWaiters() == 1; }));
    std::atomic<bool> newReaderIn{false};
    Runner newReader("tNewReader", 100, [&] {
        IOTracker iot(IOTracker::READ);
        Shared held(&lock, iot);
        newReaderIn = true;
    });
    // The lock is held only shared at this point, so it is the writer ahead of it that makes the
    // new reader queue.
    ASSERT_TRUE(eventually([&] { return lock.NumWaiters() == 2; }));
    vx::semGive(again);
    reader.Join();
    EXPECT_TRUE(reentered.load());
    ASSERT_TRUE(writer->WaitHeld());
    // Checked while the writer has the lock, so the new reader is shown to come after it and not
    // beside it.
    EXPECT_FALSE(newReaderIn.load());
    writer->Finish();
    newReader.Join();
    EXPECT_TRUE(newReaderIn.load());
    EXPECT_TRUE(isFree(lock));
    vx::semDelete(again);
}

TEST_F(ExtendingLockTest, TriesNeverWaitAndExtendAFreeLock)
{
    ExtendingLockObject lock("eTry", 0);
    auto owner = exclusiveHolder(lock, "tTryOwner");
    ASSERT_TRUE(owner->WaitHeld());
    runOnThread("tTrier", 100, [&] {
        IOTracker iot(IOTracker::READ);
        // Each refused try returns at once and leaves no trace: no waiter is counted and no record
        // is added to the transaction.
        EXPECT_EQ(lock.TryLockExclusive().value, StatusCode::RetryRequest);
        EXPECT_EQ(lock.TryLockExclusiveExtending(iot).value, StatusCode::RetryRequest);
        EXPECT_EQ(lock.NumWaiters(), 0u);
        EXPECT_TRUE(iot.mLockObjectList->empty());
    });
    owner->Finish();
    runOnThread("tTrier", 100, [&] {
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(lock.TryLockExclusiveExtending(iot).value, StatusCode::Success);
        EXPECT_EQ(lock.TryLockExclusiveExtending(iot).value, StatusCode::Success);
        EXPECT_EQ(lock.GetUserLocked(), 2u);
        // Each call closes one of the two open holds. The lock then remains extended with a count
        // of 0, to be released when the transaction ends without a commit.
        lock.LockReleaseExtending();
        lock.LockReleaseExtending();
        EXPECT_TRUE(lock.isExtending(iot));
    });
    EXPECT_TRUE(isFree(lock)) << "the read transaction's last tracker released it";
}

// A transaction's hold of a lock nobody held or waited for, met by
// waiters: the owner is the transaction's thread, a more urgent waiter
// lends it its priority until it gives the lock back, the waiters get the
// lock in priority order, and once they are gone it is free again.
TEST_F(ExtendingLockTest, AnUncontendedHoldMetByWaitersLendsAndHandsOverLikeAnyOther)
{
    ExtendingLockObject lock("eGateMet", 0);
    // Built and destroyed inside the holder's callbacks, because a lock can be extended only by
    // the thread its tracker belongs to. A tracker built here would carry the test's own thread.
    std::optional<IOTracker> iot;
    int afterRelease = -1;
    LockHolder owner(
        "tGateOwner", 120,
        [&] {
            iot.emplace(IOTracker::WRITE);
            EXPECT_EQ(lock.TryLockExclusiveExtending(*iot).value, StatusCode::Success);
        },
        [&] {
            lock.ReleaseForTransaction(*iot);
            afterRelease = osPriority(0);
            iot.reset();
        });
    ASSERT_TRUE(owner.WaitHeld());
    EXPECT_EQ(lock.GetOwner(), owner.Tid());
    EXPECT_TRUE(lock.isExclusive());
    std::mutex orderLock;
    std::vector<int> order;
    std::vector<std::unique_ptr<Runner>> waiters;
    // The less urgent waiter is queued first, so arrival order and priority order differ; a lower
    // number is more urgent. The grant order 50, 110 then shows that priority decides. Each waiter
    // has to be queued before the next is started.
    for (const int priority : {110, 50}) {
        waiters.push_back(std::make_unique<Runner>("tGateWaiter", priority, [&, priority] {
            EXPECT_EQ(lock.LockExclusive().value, StatusCode::Success);
            {
                const std::lock_guard<std::mutex> hold(orderLock);
                order.push_back(priority);
            }
            lock.LockRelease();
        }));
        const UINT32 queued = static_cast<UINT32>(waiters.size());
        ASSERT_TRUE(eventually([&] { return lock.NumWaiters() == queued; }));
    }
    // The owner runs at 120 and both waiters are more urgent, so it inherits twice and takes the
    // better value, 50. After the release it must be back at 120.
    EXPECT_EQ(osPriority(owner.Tid()), 50);
    EXPECT_EQ(ThreadPriority::GetInstance()->GetInheritedCount(owner.Tid()), 2u);
    EXPECT_EQ(lock.GetOwner(), owner.Tid()) << "the waiters found the owner";
    owner.Finish();
    EXPECT_EQ(afterRelease, 120);
    // The next check reads order without its mutex, which relies on the runners' destructors
    // waiting for their threads.
    waiters.clear();
    EXPECT_EQ(order, (std::vector<int>{50, 110}));
    EXPECT_TRUE(isFree(lock));
    // A new transaction takes the lock without waiting, which shows that the contention left
    // nothing behind that would block an uncontended hold.
    runOnThread("tGateAgain", 100, [&] {
        IOTracker again(IOTracker::READ);
        EXPECT_EQ(lock.TryLockExclusiveExtending(again).value, StatusCode::Success);
        EXPECT_TRUE(lock.OwnsLock(again));
        lock.ReleaseForTransaction(again);
    });
    EXPECT_TRUE(isFree(lock));
}

// The answer depends on the transaction asked about as well as on the thread: both trackers belong
// to this thread, yet only the one with the hold finds the lock available.
TEST_F(ExtendingLockTest, AvailabilityIsWhatTheTransactionCanUseWithoutWaiting)
{
    ExtendingLockObject lock("eAvailable", 0);
    runOnThread("tAvailable", 100, [&] {
        IOTracker iot(IOTracker::READ);
        IOTracker other(IOTracker::READ);
        EXPECT_TRUE(lock.IsAvailable(iot)) << "free";
        {
            Extending held(&lock, iot);
            EXPECT_TRUE(lock.IsAvailable(iot)) << "extended to it";
            EXPECT_FALSE(lock.IsAvailable(other));
            EXPECT_TRUE(lock.OwnsLock(iot));
            EXPECT_FALSE(lock.OwnsLock(other));
        }
        // The lock has to be free before the next step, or the shared request would be served by
        // the exclusive hold and not be a shared hold of its own.
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
        Shared held(&lock, iot);
        EXPECT_TRUE(lock.IsAvailable(iot)) << "held shared within it";
        EXPECT_FALSE(lock.IsAvailable(other));
        // Asked without a transaction, ownership is still reported for this thread, although its
        // only hold was taken with one.
        EXPECT_TRUE(lock.OwnsLock());
    });
    EXPECT_TRUE(isFree(lock));
}

TEST_F(ExtendingLockTest, DestroyingALockSendsItsExclusiveWaitersAwayEmptyHanded)
{
    auto* lock = new ExtendingLockObject("eDeleted", 0);
    // The release callback is empty because the lock no longer exists by the time the owner
    // finishes.
    LockHolder owner(
        "tDelOwner", 100, [&] { EXPECT_EQ(lock->LockExclusive().value, StatusCode::Success); }, [] {});
    ASSERT_TRUE(owner.WaitHeld());
    StatusCode direct;
    Runner first("tDelDirect", 100, [&] { direct = lock->LockExclusive(); });
    // A holder whose lock went away must not release it.
    Runner second("tDelHolder", 100, [&] { ExtendingLockObject::ExclusiveLockInstance held(lock); });
    // Both threads must be inside the wait before the delete, or a late one would call into a lock
    // that is already gone.
    ASSERT_TRUE(eventually([&] { return lock->NumWaiters() == 2; }));
    runOnThread("tDestroyer", 100, [&] { delete lock; });
    first.Join();
    second.Join();
    EXPECT_EQ(direct.value, StatusCode::LockHasBeenDeleted);
    EXPECT_EQ(SlabLightweightSemaphore::Core(0).mAllocated, 0u) << "the wait record went back";
}

// The loop makes one lock more than there are mutexes, so the last one comes round to the mutex of
// the first, wherever the rotation started. Neighbouring locks get different ones.
TEST_F(ExtendingLockTest, TheStateMutexesAreSharedRoundRobin)
{
    std::vector<std::unique_ptr<ExtendingLockObject>> locks;
    for (UINT32 i = 0; i <= ExtendingLockObject::kSharedPendingMutexes; ++i) {
        locks.push_back(std::make_unique<ExtendingLockObject>("eRound", 0));
    }
    EXPECT_EQ(locks.front()->GetPendingMutex(), locks.back()->GetPendingMutex());
    EXPECT_NE(locks[0]->GetPendingMutex(), locks[1]->GetPendingMutex());
}

TEST_F(ExtendingLockTest, InBypassModeEveryOperationSucceedsAtOnceAndTransactionsStillEnd)
{
    // Left extended to a transaction that is gone: never destroyed.
    static ExtendingLockObject* lock = new ExtendingLockObject("eBypass", 0);
    runOnThread("tBypass", 100, [&] {
        IOTracker iot(IOTracker::READ);
        // Taken and closed before bypass is switched on, so the transaction has a real record for
        // the commit to deal with.
        EXPECT_EQ(lock->LockExclusiveExtending(iot).value, StatusCode::Success);
        lock->LockReleaseExtending();
        // The flag is static and applies to every lock, so it must be cleared at the end or later
        // tests would run with locks that exclude nobody.
        LockObjectBase::bypass = true;
        qvMemoryBarrier();
        EXPECT_EQ(lock->LockExclusive().value, StatusCode::Success);
        EXPECT_EQ(lock->TryLockExclusive().value, StatusCode::Success);
        EXPECT_EQ(lock->TryLockExclusiveExtending(iot).value, StatusCode::Success);
        lock->LockShared(iot);
        lock->LockReleaseShared(iot);
        lock->LockRelease();
        IOTracker other(IOTracker::READ);
        // Queries answer yes as well, even for a transaction that has no hold on the lock.
        EXPECT_TRUE(lock->isExtending(other));
        EXPECT_TRUE(lock->IsAvailable(other));
        EXPECT_TRUE(lock->OwnsLock());
        EXPECT_TRUE(lock->OwnsLock(other));
        EXPECT_EQ(lock->GetUserLocked(), 0u) << "nothing was touched";
        EXPECT_EQ(iot.commit().value, StatusCode::Success) << "the record is dropped, not committed for ever";
        EXPECT_TRUE(iot.mLockObjectList->empty());
        // The commit dropped the record without touching the lock, which is why the lock still
        // looks extended afterwards.
        EXPECT_TRUE(lock->IsExtended());
    });
    LockObjectBase::bypass = false;
    qvMemoryBarrier();
}

TEST_F(ExtendingLockTest, TheTextShowsTheExtensionAndTheTransactionsOfSharedHolds)
{
    ExtendingLockObject lock("eText", 0);
    std::ostringstream address;
    address << HexPrint{reinterpret_cast<uintptr_t>(&lock), 2};
    EXPECT_EQ(text(lock), "ExtendingLockObject " + address.str() +
                              "(eText): currently UNLOCKED (mActiveShared=0)\n"
                              " There are 0 other tasks blocked on this ExtendingLockObject\n");
    runOnThread("tTextTrans", 100, [&] {
        IOTracker iot(IOTracker::READ);
        std::ostringstream ids;
        ids << HexPrint{static_cast<UINT32>(vx::taskIdSelf()), 2} << "|" << HexPrint{iot.getID(), 4} << "|"
            << HexPrint{iot.getID() & 0xFFFFFFFF, 2};
        // A width of 2 prints ten characters and a width of 4 prints eighteen, with a bar between
        // the fields. The task id is therefore at 0 to 9, the full transaction id at 11 to 28 and
        // its low half from 30 on.
        const std::string self = ids.str().substr(0, 10);
        const std::string id64 = ids.str().substr(11, 18);
        const std::string id32 = ids.str().substr(30);
        {
            Extending held(&lock, iot);
            EXPECT_EQ(text(lock), "ExtendingLockObject " + address.str() +
                                      "(eText): currently LOCKED Exclusive by:\n  " + self +
                                      " (tTextTrans) Priority = 100\n"
                                      " Lock is currently extended for TransID " +
                                      id64 +
                                      "\n Lock has 1 current explicit user locks\n"
                                      " There are 0 other tasks blocked on this ExtendingLockObject\n");
        }
        // Frees the lock so that the two shared holds below are listed as entries of their own.
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
        Shared pair(&lock, iot);
        Shared plain(&lock);
        // One thread appears twice, once for each pair, and the hold without a transaction is
        // expected first although it was taken second. Shared entries print the low 32 bits of the
        // transaction id, while the extension line above prints all 64.
        EXPECT_EQ(text(lock), "ExtendingLockObject " + address.str() +
                                  "(eText): currently LOCKED Shared (2 times) by:\n  " + self +
                                  " (tTextTrans) - not associated with a transaction\n  " + self +
                                  " (tTextTrans) for TransID " + id32 +
                                  " locked 1 times\n"
                                  " There are 2 active shared locks\n"
                                  " Lock is not currently extended\n"
                                  " There are 0 other tasks blocked on this ExtendingLockObject\n");
        std::ostringstream dump;
        // Only fragments are compared, since a dump for the whole class can contain other locks,
        // such as the one the bypass test leaves behind.
        ExtendingLockObject::Dump(dump, true);
        EXPECT_NE(dump.str().find("(eText): currently LOCKED Shared"), std::string::npos);
        EXPECT_NE(dump.str().find(" ExtendingLockObjects\n"), std::string::npos);
        std::ostringstream state;
        lock.DumpState(state);
        EXPECT_NE(state.str().find("mActiveShared 2\nmExtended 0\n"), std::string::npos) << state.str();
        EXPECT_NE(state.str().find("mSharedOwnerList size 2\n"), std::string::npos);
    });
}

class ExtendingLockDeathTest : public DeathTestFixture {
protected:
    void SetUp() override
    {
        DeathTestFixture::SetUp();
        InitializeBasePools();
    }
    // The thread name is part of the expected patterns below, so the two must change together. The
    // function is static so that the lambdas in the case table can call it without capturing the
    // fixture.
    static void onThread(std::function<void()> body) { runOnThread("tMisuse", 100, std::move(body)); }
};

// Leaves out InitializeBasePools on purpose, since the mutex table has to be unfilled. Its test
// also stands ahead of ExtendingLockDeathTest, whose set-up fills the pools in the parent process,
// where a forked child would inherit them.
class ExtendingLockStartUpDeathTest : public DeathTestFixture {};

TEST_F(ExtendingLockStartUpDeathTest, ALockMadeBeforeTheStateMutexTableIsFilledIsAnAssertionFailure)
{
    // The framework matches the pattern against stderr only, so the child redirects stdout first
    // to make text printed there visible to it.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            ExtendingLockObject early("eEarly", 0);
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        "Assertion failed: mPendingMutex \\(0x00000000\\) asserted to be  != __null(.|\n)*ExtendingLockObject");
}

struct MisuseCase {
    const char* name;
    // Receives two fresh locks made in the child, named eMisuse and eOther in that order. The
    // patterns refer to them by those names.
    std::function<void(ExtendingLockObject&, ExtendingLockObject&)> misuse;
    const char* expected;
};

TEST_F(ExtendingLockDeathTest, MisusesAreAssertionFailures)
{
    const MisuseCase cases[] = {
        {"another thread's transaction",
         [](ExtendingLockObject& lock, ExtendingLockObject&) {
             // The tracker belongs to the thread that builds it, and the request is then made from
             // tMisuse, so the thread ids differ.
             IOTracker iot(IOTracker::READ);
             onThread([&] {
                 (void)lock.LockExclusiveExtending(iot); /* asserts */
             });
         },
         "Assertion failed: taskIdSelf\\(\\) \\([0-9]+\\) asserted to be  == iot.getThreadID\\(\\)"},
        {"own lock extended to another transaction",
         [](ExtendingLockObject& lock, ExtendingLockObject&) {
             onThread([&] {
                 IOTracker first(IOTracker::WRITE);
                 IOTracker second(IOTracker::WRITE);
                 // This makes the lock both extended and owned by the calling thread, so both
                 // halves of the asserted condition are false when the second transaction asks.
                 // Waiting would mean waiting for itself.
                 Extending held(&lock, first);
                 (void)lock.LockExclusiveExtending(second); // asserts
             });
         },
         "Assertion failed: \\(!mExtended\\) \\|\\| \\(this->GetOwner\\(\\) != MYTHREADID\\(\\)\\)"},
        {"plain release of an extended hold",
         [](ExtendingLockObject& lock, ExtendingLockObject&) {
             onThread([&] {
                 IOTracker iot(IOTracker::WRITE);
                 Extending held(&lock, iot);
                 // A hold taken for a transaction has to be closed with LockReleaseExtending; the
                 // plain release refuses while the lock is extended.
                 lock.LockRelease();
             });
         },
         "Assertion failed: !mExtended"},
        {"shared release without a hold",
         [](ExtendingLockObject& lock, ExtendingLockObject&) {
             onThread([&] {
                 IOTracker iot(IOTracker::READ);
                 IOTracker other(IOTracker::READ);
                 // The thread does hold the lock shared, but for the other transaction, and the
                 // release looks for the exact pair of thread and transaction.
                 lock.LockShared(other);
                 lock.LockReleaseShared(iot);
             });
         },
         "shared lock not found(.|\n)*Assertion failed: itDel != mSharedOwnerList.end\\(\\)"},
        {"shared release after the commit",
         [](ExtendingLockObject& lock, ExtendingLockObject&) {
             onThread([&] {
                 // An IOTracker with nothing staged still reports hasCommitted() as false after
                 // its commit, as the nested-hold test checks, so this case needs a tracker for
                 // which it becomes true.
                 UnitTestIOTracker iot(IOTracker::READ);
                 lock.LockShared(iot);
                 EXPECT_EQ(iot.commit().value, StatusCode::Success);
                 lock.LockReleaseShared(iot);
             });
         },
         "Assertion failed: !iot.hasCommitted\\(\\)"},
        {"commit of a lock that is not the first record",
         [](ExtendingLockObject& first, ExtendingLockObject& second) {
             onThread([&] {
                 IOTracker iot(IOTracker::WRITE);
                 {
                     Extending a(&first, iot);
                     Extending b(&second, iot);
                 }
                 // Locks must leave the transaction from the front of its list, and the front
                 // record here is the first lock.
                 second.CommitExtendedLock(iot);
             });
         },
         "Assertion failed: eLockIter->getLockObj \\(\\) \\(0x[0-9a-f]{8}\\) asserted to be  == this"},
        {"a plain self-deadlock",
         [](ExtendingLockObject& lock, ExtendingLockObject&) {
             onThread([&] {
                 EXPECT_EQ(lock.LockExclusive().value, StatusCode::Success);
                 (void)lock.LockExclusive(); // asserts
             });
         },
         "Self-deadlock on \\(eMisuse\\) by the thread \\(tMisuse\\)(.|\n)*Assertion failed: curOwner != myId"},
        {"a shared self-deadlock in a transaction",
         [](ExtendingLockObject& lock, ExtendingLockObject&) {
             onThread([&] {
                 IOTracker first(IOTracker::WRITE);
                 IOTracker second(IOTracker::WRITE);
                 Extending held(&lock, first);
                 // The exclusive hold belongs to the first transaction, so it cannot serve a
                 // shared request for the second, and the thread would wait for itself.
                 lock.LockShared(second);
             });
         },
         "\\*{58}(.|\n)*Shared lock requested by iot [0-9]+ on \\(eMisuse\\) by the thread \\(tMisuse, iot [0-9]+\\) "
         "with the Exclusive lock already,(.|\n)* this will deadlock now this lock type is really exclusive"
         "(.|\n)*Dumping all locked ExtendingLockObjects:(.|\n)*Assertion failed: false"},
        {"a lock taken after an extended hold was closed",
         [](ExtendingLockObject& first, ExtendingLockObject& second) {
             onThread([&] {
                 IOTracker iot(IOTracker::WRITE);
                 {
                     Extending a(&first, iot);
                 }
                 // The first lock is still extended but has no open hold, which the transaction
                 // treats as unlocked by the user. Asking to add another lock after that point is
                 // the failure.
                 iot.AssertNotUserUnlocked(&second);
             });
         },
         "Trying to lock the following lock...\n(.|\n)*\\(eOther\\)(.|\n)*after the following lock has been "
         "unlocked in the same transaction: \n(.|\n)*\\(eMisuse\\)(.|\n)*Assertion failed: !userUnlocked"},
        {"destruction with a shared hold",
         [](ExtendingLockObject&, ExtendingLockObject&) {
             auto* lock = new ExtendingLockObject("eHeldShared", 0);
             lock->LockShared();
             delete lock;
         },
         "Assertion failed: mSharedOwnerList.empty \\(\\) \\(0\\) asserted to be  == true"},
        {"destruction under a shared waiter",
         [](ExtendingLockObject&, ExtendingLockObject&) {
             auto* lock = new ExtendingLockObject("eSharedWaiter", 0);
             // The owner keeps the lock, so the reader has to queue. Exclusive waiters are sent
             // away with LockHasBeenDeleted when the lock is destroyed, but a shared waiter ends
             // in an assertion failure.
             LockHolder owner(
                 "tOwner", 100, [&] { EXPECT_EQ(lock->LockExclusive().value, StatusCode::Success); }, [] {});
             owner.WaitHeld();
             Runner reader("tReader", 100, [&] { lock->LockShared(); });
             eventually([&] { return lock->NumWaiters() == 1; });
             onThread([&] { delete lock; });
         },
         "Assertion failed: !mDeletePending"},
    };
    for (const MisuseCase& c : cases) {
        // Each case gets a child process of its own, so its locks and threads cannot affect the
        // next one. It passes only if both the exit status and the pattern match.
        EXPECT_EXIT(
            {
                sendStdoutToStderr();
                ExtendingLockObject lock("eMisuse", 0);
                ExtendingLockObject other("eOther", 0);
                c.misuse(lock, other);
            },
            ::testing::ExitedWithCode(kAssertExitStatus), c.expected)
            << c.name;
    }
}

} // namespace
