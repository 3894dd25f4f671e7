/*
 * Exercises a lock that its owning task may take repeatedly, and its exchange, which gives up one
 * hold and an optional secondary lock and then waits for another lock. LockHolder keeps a lock on
 * a thread of its own until Finish, Runner leaves a thread blocked in the background, and polling
 * NumWaiters makes sure that thread is queued before the next step. The bypass flag, the lock
 * registry and the name size counters are shared by the process, so tests restore the flag and
 * compare counts with earlier ones.
 */
#include "ixo/foundation/ReentrantLockObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/BasePools.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/LockTestThreads.h"

namespace {

using locktest::LockHolder;
using locktest::Order;
using threadtest::eventually;
using threadtest::Runner;
using threadtest::runOnThread;

// Exchanges and waits run on threads of the process's own making.
class ReentrantLockTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeBasePools(); }

    // Looks beyond the locked state, so that an owner, a transaction extension, a user hold or a
    // waiter left behind also fails the test.
    static bool isFree(const ExtendingLockObject& lock)
    {
        return !lock.IsLocked() && lock.GetOwner() == 0 && !lock.IsExtended() && lock.GetUserLocked() == 0 &&
               lock.NumWaiters() == 0;
    }
    static std::string text(ReentrantLockObject& lock)
    {
        std::ostringstream os;
        os << lock;
        return os.str();
    }
    static std::string address(const void* p)
    {
        std::ostringstream os;
        os << HexPrint{reinterpret_cast<uintptr_t>(p), 2};
        return os.str();
    }
};

TEST_F(ReentrantLockTest, TheOwnerTakesItAgainAndKeepsItUntilTheLastRelease)
{
    ReentrantLockObject lock("rNested", 0);
    // Starts as true, so the false expected at the end can only have been written by the other
    // thread.
    bool otherOwns = true;
    runOnThread("tNested", 100, [&] {
        lock.Lock();
        {
            ReentrantLockObject::LockInstance again(&lock);
            EXPECT_TRUE(lock.OwnsLock());
        }
        lock.Lock();
        lock.LockRelease();
        EXPECT_TRUE(lock.OwnsLock()) << "taken twice, released once";
        // Asked while one hold is still in place: ownership belongs to the calling task, so
        // another thread gets false although the lock is taken.
        runOnThread("tNestedOther", 100, [&] { otherOwns = lock.OwnsLock(); });
        lock.LockRelease();
        EXPECT_FALSE(lock.OwnsLock());
    });
    EXPECT_FALSE(otherOwns);
    EXPECT_FALSE(lock.IsLocked());
}

TEST_F(ReentrantLockTest, AnotherThreadWaitsUntilTheOwnerHasReleasedEveryHold)
{
    ReentrantLockObject lock("rWait", 0);
    std::atomic<bool> got{false};
    // Takes two holds and gives both back on Finish. The waiter may enter only after the second
    // release, when the count of holds reaches zero.
    LockHolder owner(
        "tWaitOwner", 100,
        [&] {
            lock.Lock();
            lock.Lock();
        },
        [&] {
            lock.LockRelease();
            lock.LockRelease();
        });
    ASSERT_TRUE(owner.WaitHeld());
    Runner waiter("tWaiter", 100, [&] {
        ReentrantLockObject::LockInstance held(&lock);
        got = true;
    });
    // Once the waiter is counted it is known to be blocked, so the check that it has not got the
    // lock does not merely catch it before it started.
    ASSERT_TRUE(eventually([&] { return lock.NumWaiters() == 1; }));
    EXPECT_FALSE(got.load());
    owner.Finish();
    waiter.Join();
    EXPECT_TRUE(got.load());
    EXPECT_FALSE(lock.IsLocked());
}

TEST_F(ReentrantLockTest, AnExchangeOnAFreeLockTakesItAtOnceAndReleasesTheOthers)
{
    ReentrantLockObject lock("rExchange", 0);
    LockObject secondary("lSecondary", 0);
    ExtendingLockObject wanted("eWanted", 0);
    runOnThread("tExchange", 100, [&] {
        lock.Lock();
        secondary.LockExclusive();
        // Without a tracker the new hold is a plain exclusive one, not tied to a transaction, and
        // the caller has to release it itself.
        EXPECT_EQ(lock.LockExchange(wanted, nullptr, &secondary).value, StatusCode::Success);
        EXPECT_FALSE(lock.OwnsLock());
        EXPECT_FALSE(lock.IsLocked());
        EXPECT_FALSE(secondary.IsLocked());
        EXPECT_TRUE(wanted.isExclusive());
        EXPECT_EQ(wanted.GetOwner(), vx::taskIdSelf());
        EXPECT_FALSE(wanted.IsExtended());
        wanted.LockRelease();
    });
    EXPECT_TRUE(isFree(wanted));
    EXPECT_EQ(secondary.NumWaiters(), 0u);
}

TEST_F(ReentrantLockTest, AnExchangeWithATrackerExtendsTheNewHoldToTheTransaction)
{
    ReentrantLockObject lock("rExtend", 0);
    ExtendingLockObject wanted("eExtendWanted", 0);
    runOnThread("tExtend", 100, [&] {
        IOTracker iot(IOTracker::READ);
        // The first of two holds. The exchange gives up one, so the task still owns the lock
        // afterwards, and this instance releases the other when the thread's function ends.
        ReentrantLockObject::LockInstance outer(&lock);
        lock.Lock();
        EXPECT_EQ(lock.LockExchange(wanted, &iot, nullptr).value, StatusCode::Success);
        EXPECT_TRUE(lock.OwnsLock()) << "one of two holds released";
        EXPECT_TRUE(wanted.IsExtended());
        EXPECT_EQ(wanted.GetTransId(), iot.getID());
        EXPECT_EQ(wanted.GetUserLocked(), 1u);
        ASSERT_EQ(iot.mLockObjectList->size(), 1u);
        EXPECT_EQ(iot.mLockObjectList->front()->getLockObj(), &wanted);
        // Ends only the caller's own use of the lock. The transaction keeps it exclusive until
        // commit releases it.
        wanted.LockReleaseExtending();
        EXPECT_TRUE(wanted.isExclusive()) << "held for the transaction";
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
    });
    EXPECT_TRUE(isFree(wanted));
}

TEST_F(ReentrantLockTest, AnExchangeWaitsInArrivalOrderWhileTheReleasedLocksAreFreeAtOnce)
{
    ReentrantLockObject lock("rQueue", 0);
    LockObject secondary("lQueueSecondary", 0);
    ExtendingLockObject wanted("eQueueWanted", 0);
    Order order;
    LockHolder owner(
        "tQueueOwner", 100, [&] { EXPECT_EQ(wanted.LockExclusive().value, StatusCode::Success); },
        [&] { wanted.LockRelease(); });
    ASSERT_TRUE(owner.WaitHeld());
    // Priority 150 is less urgent than the exchanger's 90, since lower numbers are more urgent on
    // VxWorks. The exchanger is started only once this thread is queued, so serving by priority
    // would give the order 2, 1.
    Runner early("tQueueEarly", 150, [&] {
        ExtendingLockObject::ExclusiveLockInstance held(&wanted);
        order.Add(1);
    });
    ASSERT_TRUE(eventually([&] { return wanted.NumWaiters() == 1; }));
    StatusCode exchanged;
    Runner exchanger("tQueueExchange", 90, [&] {
        lock.Lock();
        secondary.LockExclusive();
        exchanged = lock.LockExchange(wanted, nullptr, &secondary);
        // Recorded while the wanted lock is still held, as the early thread does with its 1, so
        // the labels follow the order in which the lock was granted.
        order.Add(2);
        wanted.LockRelease();
    });
    ASSERT_TRUE(eventually([&] { return wanted.NumWaiters() == 2; }));
    bool othersGot = false;
    // Runs while the owner still holds the wanted lock. If the exchange kept either of its own
    // locks during the wait, this thread would block on it.
    runOnThread("tQueueOthers", 100, [&] {
        ReentrantLockObject::LockInstance reentrant(&lock);
        LockObject::ExclusiveLockInstance held(&secondary);
        othersGot = true;
    });
    EXPECT_TRUE(othersGot) << "both released while the exchanger waits";
    owner.Finish();
    early.Join();
    exchanger.Join();
    EXPECT_EQ(exchanged.value, StatusCode::Success);
    EXPECT_EQ(order.Labels(), (std::vector<int>{1, 2})) << "the more urgent exchanger queued at the tail";
    EXPECT_TRUE(isFree(wanted));
}

TEST_F(ReentrantLockTest, AnExchangeWaitingOnADestroyedLockReturnsEmptyHanded)
{
    ReentrantLockObject lock("rDeleted", 0);
    auto* wanted = new ExtendingLockObject("eDeletedWanted", 0);
    // The release action is empty because the lock is destroyed while this thread holds it, and
    // nothing may touch it afterwards.
    LockHolder owner(
        "tDelOwner", 100, [&] { EXPECT_EQ(wanted->LockExclusive().value, StatusCode::Success); }, [] {});
    ASSERT_TRUE(owner.WaitHeld());
    StatusCode exchanged;
    Runner exchanger("tDelExchange", 100, [&] {
        lock.Lock();
        exchanged = lock.LockExchange(*wanted, nullptr, nullptr);
    });
    ASSERT_TRUE(eventually([&] { return wanted->NumWaiters() == 1; }));
    runOnThread("tDestroyer", 100, [&] { delete wanted; });
    exchanger.Join();
    EXPECT_EQ(exchanged.value, StatusCode::LockHasBeenDeleted);
    EXPECT_EQ(SlabLightweightSemaphore::Core(0).mAllocated, 0u) << "the deleter's wait record was given";
    // The hold was given up before the wait began and is not taken back when the exchange fails,
    // so the caller ends up with neither lock.
    EXPECT_FALSE(lock.IsLocked());
}

TEST_F(ReentrantLockTest, InBypassModeNothingIsTakenOrReleased)
{
    ReentrantLockObject lock("rBypass", 0);
    ExtendingLockObject wanted("eBypassWanted", 0);
    runOnThread("tBypass", 100, [&] {
        lock.Lock();
        // The flag is static and so applies to every lock in the process. The barrier orders the
        // write before the lock calls that follow.
        LockObjectBase::bypass = true;
        qvMemoryBarrier();
        lock.LockRelease();
        EXPECT_EQ(lock.LockExchange(wanted, nullptr, nullptr).value, StatusCode::Success);
        {
            ReentrantLockObject::LockInstance held(&lock);
        }
        bool otherOwns = false;
        // In bypass mode a thread that never took the lock is told it owns it, and its Lock
        // returns at once although the first thread's hold is still there.
        runOnThread("tBypassOther", 100, [&] {
            otherOwns = lock.OwnsLock();
            lock.Lock();
        });
        EXPECT_TRUE(otherOwns);
        // Bypass has to end before the checks below, because OwnsLock answers true to other
        // threads too while it is on.
        LockObjectBase::bypass = false;
        qvMemoryBarrier();
        EXPECT_TRUE(lock.OwnsLock()) << "the skipped release left the hold in place";
        EXPECT_TRUE(isFree(wanted));
        // Matches the Lock made before bypass was switched on, which is the only real hold in this
        // test.
        lock.LockRelease();
    });
    EXPECT_FALSE(lock.IsLocked());
}

TEST_F(ReentrantLockTest, TheTextAndTheDumpShowOwnerAndBlockedTasks)
{
    ReentrantLockObject held("rTextHeld", 0);
    ReentrantLockObject idle("rTextIdle", 0);
    EXPECT_EQ(text(idle), "ReentrantLockObject " + address(&idle) +
                              "(rTextIdle): currently UNLOCKED\n There are 0 other tasks blocked on this LockObject\n");
    LockHolder owner(
        "tTextOwner", 100, [&] { held.Lock(); }, [&] { held.LockRelease(); });
    ASSERT_TRUE(owner.WaitHeld());
    Runner waiter("tTextWaiter", 100, [&] { ReentrantLockObject::LockInstance wait(&held); });
    ASSERT_TRUE(eventually([&] { return held.NumWaiters() == 1; }));
    std::ostringstream tid;
    tid << HexPrint{static_cast<UINT32>(owner.Tid()), 2};
    EXPECT_EQ(text(held), "ReentrantLockObject " + address(&held) + "(rTextHeld): currently LOCKED by " + tid.str() +
                              " (tTextOwner)\n There are 1 other tasks blocked on this LockObject\n");

    std::ostringstream dump;
    ReentrantLockObject::Dump(dump, false);
    EXPECT_NE(dump.str().find("(rTextHeld)"), std::string::npos) << "contended";
    EXPECT_EQ(dump.str().find("(rTextIdle)"), std::string::npos);
    EXPECT_NE(dump.str().find("There are a total of "), std::string::npos);
    // The last 22 characters are a space, the 20 letters of the plural class name and the newline,
    // so the total must close the dump.
    EXPECT_EQ(dump.str().substr(dump.str().size() - 22), " ReentrantLockObjects\n");
    owner.Finish();
    waiter.Join();

    // Now the lock is held with nobody waiting, the case in which the two forms of the dump
    // differ: true lists it, false leaves it out.
    LockHolder plain(
        "tTextPlain", 100, [&] { held.Lock(); }, [&] { held.LockRelease(); });
    ASSERT_TRUE(plain.WaitHeld());
    std::ostringstream withHeld;
    std::ostringstream contendedOnly;
    ReentrantLockObject::Dump(withHeld, true);
    ReentrantLockObject::Dump(contendedOnly, false);
    EXPECT_NE(withHeld.str().find("(rTextHeld)"), std::string::npos);
    EXPECT_EQ(contendedOnly.str().find("(rTextHeld)"), std::string::npos) << "held, not contended";
}

TEST_F(ReentrantLockTest, TheRegistryCountsEveryLockNewestFirst)
{
    auto count = [] {
        std::ostringstream dump;
        ReentrantLockObject::Dump(dump, true);
        const std::string s = dump.str();
        // Searches from the end because the total closes the dump. The phrase is 21 characters
        // long, so the number starts right after it, and stoul stops at the first character that
        // is not a digit.
        const size_t at = s.rfind("There are a total of ");
        return std::stoul(s.substr(at + 21));
    };
    // Other locks may be registered in the process, so only the difference from this count is
    // checked.
    const unsigned long before = count();
    {
        auto first = std::make_unique<ReentrantLockObject>("rFirst", 0);
        auto second = std::make_unique<SlabReentrantLockObject>("rSecond", 0);
        EXPECT_EQ(count(), before + 2);
        // Both locks are held so that the dump lists them and their order can be compared.
        first->Lock();
        second->Lock();
        std::ostringstream dump;
        ReentrantLockObject::Dump(dump, true);
        EXPECT_LT(dump.str().find("(rSecond)"), dump.str().find("(rFirst)"));
        second->LockRelease();
        first->LockRelease();
    }
    EXPECT_EQ(count(), before);
}

TEST_F(ReentrantLockTest, NamesAreCountedAndRenamesCountedApart)
{
    const UINT32 before = qvAtomicGet32(&lockNameSize);
    const UINT32 renamedBefore = qvAtomicGet32(&setLockNameSize);
    {
        ReentrantLockObject lock("rName", 0);
        ReentrantLockObject unnamed(nullptr, 0);
        EXPECT_STREQ(unnamed.GetName(), "");
        // Only the 5 characters of "rName" are added: the terminating null is not counted, and a
        // null name adds nothing.
        EXPECT_EQ(qvAtomicGet32(&lockNameSize), before + 5);
        lock.SetName("rLongerName");
        EXPECT_STREQ(lock.GetName(), "rLongerName");
        // The 11 characters of the new name replace the 5 of the old one. The rename counter grows
        // by the difference, 6.
        EXPECT_EQ(qvAtomicGet32(&lockNameSize), before + 11);
        EXPECT_EQ(qvAtomicGet32(&setLockNameSize), renamedBefore + 6);
        lock.SetName(nullptr);
        EXPECT_STREQ(lock.GetName(), "");
    }
    EXPECT_EQ(qvAtomicGet32(&lockNameSize), before);
}

class ReentrantLockDeathTest : public DeathTestFixture {
protected:
    void SetUp() override
    {
        // The base fixture's own set-up has to be called by hand, since this override would
        // otherwise replace it.
        DeathTestFixture::SetUp();
        InitializeBasePools();
    }
};

TEST_F(ReentrantLockDeathTest, AnExchangeOfALockNotHeldOrOfAFreeSecondaryIsAnAssertionFailure)
{
    // The lock is never taken, so the ownership check fails. The report is expected to show the
    // lock's state text before the assertion. Standard output goes to standard error because death
    // tests match only the latter.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            ReentrantLockObject lock("rNotHeld", 0);
            ExtendingLockObject wanted("eNotHeldWanted", 0);
            runOnThread("tMisuse", 100, [&] {
                (void)lock.LockExchange(wanted, nullptr, nullptr); /* asserts */
            });
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        "\\[tMisuse\\] LockExchange called on non-exclusively-owned lock:\n"
        "(.|\n)*ReentrantLockObject 0x[0-9a-f]{8}\\(rNotHeld\\): currently UNLOCKED"
        "(.|\n)*Assertion failed: this->OwnsLock\\(\\)(.|\n)*LockExchange");
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            ReentrantLockObject lock("rFreeSecondary", 0);
            LockObject secondary("lFreeSecondary", 0);
            ExtendingLockObject wanted("eFreeSecondaryWanted", 0);
            runOnThread("tMisuse", 100, [&] {
                // Held so that the ownership check passes and the exchange gets as far as the
                // check on the free secondary lock.
                lock.Lock();
                (void)lock.LockExchange(wanted, nullptr, &secondary); // asserts
            });
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        "Assertion failed: secondaryLock->mLocked \\(0\\) asserted to be  == true(.|\n)*LockExchange");
}

} // namespace
