/*
 * Tests a lock that has one exclusive holder or several shared ones, and a queue of waiters served
 * by priority, where a lower number is more urgent. Holders and waiters run on threads of their
 * own: a holder keeps the lock until Finish, and a test waits for NumWaiters to reach the expected
 * count before its next step, which fixes the order of arrival. Other tests cover priorities lent
 * to owners, bypass for the process or for one thread, the printed text and the name counters. The
 * death tests at the end check that misuse stops the process with a report.
 */
#include "ixo/foundation/LockObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sched.h>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/foundation/ThreadLockBypass.h"
#include "ixo/memory/BasePools.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/LockTestThreads.h"

namespace {

using locktest::LockHolder;
using locktest::Order;
using locktest::osPriority;
using threadtest::eventually;
using threadtest::Runner;

// The pools of waiter and shared-owner records are set up with the base's pools.
class LockObjectTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeBasePools(); }

    // Both functions run on the holder's thread, because an exclusive hold must be released by the
    // thread that owns it. The lock is captured by reference and has to outlive the returned
    // holder.
    static std::unique_ptr<LockHolder> exclusiveHolder(LockObject& lock, const char* name, int priority)
    {
        return std::make_unique<LockHolder>(
            name, priority, [&lock] { lock.LockExclusive(); }, [&lock] { lock.LockRelease(); });
    }
    // The release is the same call as for an exclusive hold; the lock works out which kind it is
    // ending.
    static std::unique_ptr<LockHolder> sharedHolder(LockObject& lock, const char* name, int priority)
    {
        return std::make_unique<LockHolder>(
            name, priority, [&lock] { lock.LockShared(); }, [&lock] { lock.LockRelease(); });
    }
    static std::string text(LockObject& lock)
    {
        std::ostringstream os;
        os << lock;
        return os.str();
    }
};

TEST_F(LockObjectTest, ATryNeverWaitsAndQueuesNothing)
{
    LockObject lock("lTry", 0);
    EXPECT_EQ(lock.TryLockExclusive().value, StatusCode::Success);
    EXPECT_TRUE(lock.isExclusiveLocked());
    EXPECT_EQ(lock.GetOwner(), vx::taskIdSelf());
    EXPECT_TRUE(lock.OwnsLock());
    StatusCode other;
    // Starts as true so that the check below fails if the job does not set it.
    bool otherOwns = true;
    threadtest::runOnThread("tTryOther", 100, [&] {
        other = lock.TryLockExclusive();
        otherOwns = lock.OwnsLock();
    });
    EXPECT_EQ(other.value, StatusCode::RetryRequest) << "held exclusively by another thread";
    EXPECT_FALSE(otherOwns);
    EXPECT_EQ(lock.NumWaiters(), 0u);
    lock.LockRelease();
    EXPECT_FALSE(lock.IsLocked());
    // An owner of 0 means that no thread holds the lock exclusively.
    EXPECT_EQ(lock.GetOwner(), 0);

    lock.LockShared();
    // A single shared hold is enough to refuse an exclusive try, and the refused thread is not
    // queued.
    threadtest::runOnThread("tTryShared", 100, [&] { other = lock.TryLockExclusive(); });
    EXPECT_EQ(other.value, StatusCode::RetryRequest) << "held shared";
    EXPECT_EQ(lock.NumWaiters(), 0u);
    lock.LockRelease();
    EXPECT_FALSE(lock.IsLocked());
}

TEST_F(LockObjectTest, EverySharedHoldIsItsOwnEntryAndNeedsItsOwnRelease)
{
    LockObject lock("lShared", 0);
    {
        LockObject::SharedLockInstance first(&lock);
        // The same thread holds the lock twice and is counted twice. Each guard gives back one
        // hold at the end of the block.
        LockObject::SharedLockInstance second(&lock);
        EXPECT_EQ(lock.GetActiveShared(), 2u);
        EXPECT_TRUE(lock.OwnsLock());
        EXPECT_FALSE(lock.isExclusiveLocked());
    }
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_EQ(lock.GetActiveShared(), 0u);
    {
        LockObject::ExclusiveLockInstance held(&lock);
        EXPECT_TRUE(lock.isExclusiveLocked());
    }
    EXPECT_FALSE(lock.IsLocked());
}

TEST_F(LockObjectTest, WaitersAreServedByPriorityAndInArrivalOrderAmongEquals)
{
    LockObject lock("lOrder", 0);
    auto owner = exclusiveHolder(lock, "tOwner", 100);
    ASSERT_TRUE(owner->WaitHeld());
    Order order;
    std::vector<std::unique_ptr<Runner>> waiters;
    // The index in this array is the label recorded. The thread with priority 80 arrives third but
    // is served first, and the three with 120 follow in order of arrival, which gives 2, 0, 1, 3.
    const struct {
        const char* name;
        int priority;
    } arrivals[] = {{"tFirst120", 120}, {"tSecond120", 120}, {"tLate80", 80}, {"tLast120", 120}};
    for (int i = 0; i < 4; ++i) {
        waiters.push_back(std::make_unique<Runner>(arrivals[i].name, arrivals[i].priority, [&, i] {
            lock.LockExclusive();
            order.Add(i);
            lock.LockRelease();
        }));
        const UINT32 queued = static_cast<UINT32>(i + 1);
        // The next thread starts only once this one is queued; otherwise the scheduler would
        // decide the order among equals.
        ASSERT_TRUE(eventually([&] { return lock.NumWaiters() == queued; }));
    }
    EXPECT_TRUE(order.Labels().empty());
    owner->Finish();
    // The test counts on the runners' destruction to wait for their threads, since the labels are
    // read right after.
    waiters.clear();
    EXPECT_EQ(order.Labels(), (std::vector<int>{2, 0, 1, 3}));
    EXPECT_FALSE(lock.IsLocked());
}

TEST_F(LockObjectTest, ANewReaderQueuesBehindAWriterAndReadersBehindItAreAdmittedTogether)
{
    LockObject lock("lReaders", 0);
    auto r1 = sharedHolder(lock, "tR1", 100);
    auto r2 = sharedHolder(lock, "tR2", 100);
    ASSERT_TRUE(r1->WaitHeld() && r2->WaitHeld());
    // The writer has to be queued before the new readers start, or they would join the two that
    // hold the lock.
    auto writer = exclusiveHolder(lock, "tWriter", 100);
    ASSERT_TRUE(eventually([&] { return lock.NumWaiters() == 1; }));
    auto r3 = sharedHolder(lock, "tR3", 100);
    ASSERT_TRUE(eventually([&] { return lock.NumWaiters() == 2; }));
    auto r4 = sharedHolder(lock, "tR4", 100);
    ASSERT_TRUE(eventually([&] { return lock.NumWaiters() == 3; }));
    EXPECT_FALSE(r3->Held()) << "a new reader never passes a queued writer";

    r1->Finish();
    // One remaining reader still keeps the writer out; the release of the second lets it in.
    EXPECT_EQ(lock.GetActiveShared(), 1u);
    EXPECT_FALSE(writer->Held());
    r2->Finish();
    ASSERT_TRUE(writer->WaitHeld());
    EXPECT_TRUE(lock.isExclusiveLocked());
    EXPECT_EQ(lock.NumWaiters(), 2u);

    // The two readers are now next in the queue, and this one release admits both: the count of
    // shared holds goes to 2.
    writer->Finish();
    ASSERT_TRUE(r3->WaitHeld() && r4->WaitHeld());
    EXPECT_EQ(lock.GetActiveShared(), 2u);
    r3->Finish();
    r4->Finish();
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_EQ(lock.NumWaiters(), 0u);
}

TEST_F(LockObjectTest, AHolderThatAsksAgainWhileAWriterWaitsIsAdmitted)
{
    LockObject lock("lReenter", 0);
    // Keeps the reader between its first and second request until the writer is queued. It is
    // deleted after the reader has been joined, when no thread can still be waiting on it.
    SEM_ID again = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    std::atomic<bool> reentered{false};
    std::atomic<bool> holding{false};
    Runner reader("tReenter", 100, [&] {
        lock.LockShared();
        holding = true;
        EXPECT_EQ(vx::semTake(again, WAIT_FOREVER), OK);
        // Queued behind the writer, this request would wait for a writer that itself waits for
        // this thread's first hold, and neither would ever go on. A thread that already holds the
        // lock shared is therefore let in.
        lock.LockShared();
        reentered = true;
        // Two holds need two releases, and the writer gets in after the second.
        lock.LockRelease();
        lock.LockRelease();
    });
    ASSERT_TRUE(eventually([&] { return holding.load(); }));
    std::atomic<bool> written{false};
    Runner writer("tWaitWriter", 100, [&] {
        lock.LockExclusive();
        written = true;
        lock.LockRelease();
    });
    ASSERT_TRUE(eventually([&] { return lock.NumWaiters() == 1; }));
    vx::semGive(again);
    reader.Join();
    EXPECT_TRUE(reentered.load());
    writer.Join();
    EXPECT_TRUE(written.load());
    EXPECT_FALSE(lock.IsLocked());
    vx::semDelete(again);
}

// Readers that pass the open gate and writers that close it, all at once:
// a writer is never inside with anyone, a reader never with a writer, and a
// reader that takes the lock again while a writer closes the gate is let in
// (its first hold moved into the list) instead of waiting for itself.
TEST_F(LockObjectTest, ReadersAndWritersExcludeEachOtherWhileTheGateOpensAndCloses)
{
    constexpr int kReaders = 4;
    constexpr int kWriters = 2;
    constexpr int kRounds = 4000;
    LockObject lock("lGate", 0);
    std::atomic<int> readersInside{0};
    std::atomic<int> writersInside{0};
    // Counted instead of asserted on the spot, because the checks run on the worker threads; the
    // test's thread judges the total at the end.
    std::atomic<int> violations{0};
    auto reader = [&](int round) {
        lock.LockShared();
        const bool again = round % 8 == 0;
        if (again) {
            lock.LockShared();
        }
        // Raised after the lock is taken and lowered before it is released, so a writer that sees
        // a count above zero has truly overlapped with a reader.
        readersInside.fetch_add(1);
        // Lets the others run into the hold, on one processor too.
        sched_yield();
        violations += writersInside.load() != 0 ? 1 : 0;
        // Checked while a writer may be closing the gate: the hold must be found whether it is
        // still counted at the gate or has been moved into the list.
        violations += lock.OwnsLock() ? 0 : 1;
        readersInside.fetch_sub(1);
        if (again) {
            lock.LockRelease();
        }
        lock.LockRelease();
    };
    auto writer = [&] {
        lock.LockExclusive();
        // fetch_add gives the count from before, so anything but zero means that another writer is
        // already inside.
        violations += writersInside.fetch_add(1) != 0 ? 1 : 0;
        sched_yield();
        violations += readersInside.load() != 0 ? 1 : 0;
        writersInside.fetch_sub(1);
        lock.LockRelease();
    };
    std::vector<std::unique_ptr<Runner>> threads;
    for (int r = 0; r < kReaders; ++r) {
        threads.push_back(std::make_unique<Runner>("tGateReader", 100, [&] {
            for (int round = 0; round < kRounds; ++round) {
                reader(round);
            }
        }));
    }
    for (int w = 0; w < kWriters; ++w) {
        threads.push_back(std::make_unique<Runner>("tGateWriter", 100, [&] {
            for (int round = 0; round < kRounds / 4; ++round) {
                writer();
                // The gate opens again only while no writer holds or waits.
                sched_yield();
            }
        }));
    }
    // The totals below are final only once the threads have ended, and the test relies on this to
    // wait for them.
    threads.clear();
    EXPECT_EQ(violations.load(), 0);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_EQ(lock.GetActiveShared(), 0u);
    EXPECT_EQ(lock.NumWaiters(), 0u);
}

TEST_F(LockObjectTest, AMoreUrgentWaiterLendsItsPriorityToTheOwnerUntilItReleases)
{
    LockObject lock("lInherit", 0);
    int afterRelease = -1;
    LockHolder owner(
        "tLowOwner", 120, [&] { lock.LockExclusive(); },
        [&] {
            lock.LockRelease();
            // Runs on the owner's own thread, where 0 stands for the caller. The release must
            // already have taken the lent priority back.
            afterRelease = osPriority(0);
        });
    ASSERT_TRUE(owner.WaitHeld());
    // The owner's current priority, raises included, decides each new raise.
    const struct {
        int priority;
        int ownerRunsAt;
        UINT32 raises;
    } waits[] = {{50, 50, 1}, {40, 40, 2}, {50, 40, 2}, {120, 40, 2}};
    std::vector<std::unique_ptr<Runner>> waiters;
    // The owner starts at 120. The waiter with 50 raises it to 50, and the one with 40 raises it
    // again, which makes two raises. The later 50 and 120 are less urgent than 40, so neither adds
    // one.
    for (const auto& w : waits) {
        waiters.push_back(std::make_unique<Runner>("tUrgent", w.priority, [&] {
            lock.LockExclusive();
            lock.LockRelease();
        }));
        const UINT32 queued = static_cast<UINT32>(waiters.size());
        ASSERT_TRUE(eventually([&] { return lock.NumWaiters() == queued; }));
        // Read as soon as the waiter is counted, so the raise has to be in place by then.
        EXPECT_EQ(osPriority(owner.Tid()), w.ownerRunsAt) << w.priority;
        EXPECT_EQ(ThreadPriority::GetInstance()->GetInheritedCount(owner.Tid()), w.raises) << w.priority;
    }
    owner.Finish();
    EXPECT_EQ(afterRelease, 120);
    waiters.clear();
    EXPECT_FALSE(lock.IsLocked());
}

TEST_F(LockObjectTest, AWriterLendsItsPriorityToEverySharedOwner)
{
    LockObject lock("lInheritShared", 0);
    int r1After = -1;
    LockHolder r1(
        "tSharedLow1", 120, [&] { lock.LockShared(); },
        [&] {
            lock.LockRelease();
            r1After = osPriority(0);
        });
    auto r2 = sharedHolder(lock, "tSharedLow2", 130);
    ASSERT_TRUE(r1.WaitHeld() && r2->WaitHeld());
    // The writer needs both shared owners to let go, so both are raised to 60, from 120 and from
    // 130. Raising just one would leave the writer waiting on the other at its low priority.
    Runner writer("tUrgentWriter", 60, [&] {
        lock.LockExclusive();
        lock.LockRelease();
    });
    ASSERT_TRUE(eventually([&] { return lock.NumWaiters() == 1; }));
    EXPECT_EQ(osPriority(r1.Tid()), 60);
    EXPECT_EQ(osPriority(r2->Tid()), 60);
    r1.Finish();
    EXPECT_EQ(r1After, 120) << "deleting its entry undoes its raise";
    r2->Finish();
    writer.Join();
    // A job's end is signalled just before its thread ends.
    EXPECT_TRUE(eventually([&] { return osPriority(r2->Tid()) == -1; })) << "ended";
    EXPECT_FALSE(lock.IsLocked());
}

TEST_F(LockObjectTest, SetOwnerMovesTheHoldAndGivesTheRaisesBack)
{
    LockObject lock("lSetOwner", 0);
    // The release function is empty because SetOwner takes the hold away from this thread, and the
    // new owner releases it.
    LockHolder first(
        "tFirstOwner", 120, [&] { lock.LockExclusive(); }, [] {});
    ASSERT_TRUE(first.WaitHeld());
    std::atomic<bool> granted{false};
    Runner waiter("tSetOwnerWait", 50, [&] {
        lock.LockExclusive();
        granted = true;
        lock.LockRelease();
    });
    ASSERT_TRUE(eventually([&] { return lock.NumWaiters() == 1; }));
    ASSERT_EQ(osPriority(first.Tid()), 50);
    int ownerSeen = 0;
    int self = 0;
    threadtest::runOnThread("tSecondOwner", 110, [&] {
        // The caller has not locked anything: it takes over the first thread's hold while the
        // waiter stays queued. The first thread drops from the lent 50 back to 120.
        lock.SetOwner();
        self = vx::taskIdSelf();
        ownerSeen = lock.GetOwner();
        EXPECT_EQ(osPriority(first.Tid()), 120);
        EXPECT_EQ(osPriority(0), 110) << "nothing is lent to the new owner";
        // The new owner's release is what lets the waiter in.
        lock.LockRelease();
    });
    EXPECT_EQ(ownerSeen, self);
    waiter.Join();
    EXPECT_TRUE(granted.load());
    EXPECT_FALSE(lock.IsLocked());
}

TEST_F(LockObjectTest, BypassModeTurnsEveryOperationIntoANoOp)
{
    LockObject lock("lBypass", 0);
    LockObjectBase::bypass = true;
    qvMemoryBarrier();
    // Without bypass, the shared request after the exclusive one would be a self-deadlock and stop
    // the process. Here the try reports success and OwnsLock answers true, although the lock
    // remains unlocked.
    lock.LockExclusive();
    lock.LockShared();
    EXPECT_EQ(lock.TryLockExclusive().value, StatusCode::Success);
    EXPECT_TRUE(lock.OwnsLock());
    EXPECT_FALSE(lock.IsLocked());
    // One release after three requests is fine, since nothing was recorded that would have to
    // balance.
    lock.LockRelease();
    // The flag applies to other locks as well, so it must not stay on after the test. The checks
    // above are EXPECTs, which do not leave the function, so this line is reached even if one
    // fails.
    LockObjectBase::bypass = false;
    qvMemoryBarrier();
    EXPECT_FALSE(lock.OwnsLock());
}

// A thread's own bypass lets it pass a held lock; other threads still
// find the lock held.
TEST_F(LockObjectTest, AThreadsOwnBypassLeavesOtherThreadsLocking)
{
    LockObject lock("lThreadBypass", 0);
    std::unique_ptr<LockHolder> holder = exclusiveHolder(lock, "tBypassHolder", 100);
    ASSERT_TRUE(holder->WaitHeld());
    bool passed = false;
    bool othersSeeItHeld = false;
    threadtest::runOnThread("tBypassing", 100, [&] {
        // The bypass belongs to this guard and ends with the job. Without it the next line would
        // wait for the holder, which does not let go while the test waits here.
        ThreadLockBypass bypass;
        lock.LockExclusive();
        lock.LockRelease();
        passed = true;
    });
    threadtest::runOnThread("tNotBypassing", 100, [&] { othersSeeItHeld = lock.TryLockExclusive().failed(); });
    EXPECT_TRUE(passed);
    EXPECT_TRUE(othersSeeItHeld);
    // The test's own thread was not affected by the guard on the other one.
    EXPECT_FALSE(LockObjectBase::Bypassed());
    // The release made under bypass must not have ended the holder's hold.
    EXPECT_EQ(static_cast<int>(lock.GetOwner()), holder->Tid());
}

TEST_F(LockObjectTest, TheTextShowsHoldersAndWaiters)
{
    LockObject lock("lText", 0);
    // Written with HexPrint like the thread ids below, so the expected text contains this lock's
    // real address.
    const std::string address = [&] {
        std::ostringstream os;
        os << HexPrint{reinterpret_cast<uintptr_t>(&lock), 2};
        return os.str();
    }();
    EXPECT_EQ(text(lock), "LockObject " + address +
                              "(lText): currently UNLOCKED\n"
                              " There are 0 other tasks blocked on this LockObject\n");
    auto owner = exclusiveHolder(lock, "tTextOwner", 100);
    ASSERT_TRUE(owner->WaitHeld());
    Runner reader("tTextReader", 110, [&] {
        lock.LockShared();
        lock.LockRelease();
    });
    ASSERT_TRUE(eventually([&] { return lock.NumWaiters() == 1; }));
    std::ostringstream ids;
    ids << HexPrint{static_cast<UINT32>(owner->Tid()), 2} << "|" << HexPrint{static_cast<UINT32>(reader.Tid()), 2};
    // An id takes ten characters and the bar the eleventh, so the second id begins at index 11.
    const std::string ownerId = ids.str().substr(0, 10);
    const std::string readerId = ids.str().substr(11);
    EXPECT_EQ(text(lock), "LockObject " + address + "(lText): currently LOCKED Exclusive by:\n  " + ownerId +
                              " (tTextOwner) Priority = 100\n"
                              " There are 1 other tasks blocked on this LockObject\n"
                              " Blocked Lock type is Shared, Blocked ThreadID = " +
                              readerId + " (tTextReader) Priority = 110 TransactionID = 0x0000000000000000\n");

    std::ostringstream dump;
    LockObject idle("lIdle", 0);
    // At this point lText has an owner and a waiter, while lIdle has neither and must be left out.
    LockObject::Dump(dump, false);
    EXPECT_NE(dump.str().find("(lText)"), std::string::npos) << "a lock with waiters is always listed";
    EXPECT_EQ(dump.str().find("(lIdle)"), std::string::npos);
    EXPECT_NE(dump.str().find("There are a total of "), std::string::npos);
    owner->Finish();
    reader.Join();

    lock.LockShared();
    idle.LockShared();
    std::ostringstream held;
    // Nobody waits for either lock now; passing true must list them because they are held.
    LockObject::Dump(held, true);
    idle.LockRelease();
    EXPECT_NE(held.str().find("(lText): currently LOCKED Shared by:\n  "), std::string::npos) << held.str();
    EXPECT_NE(held.str().find(" There are 1 active shared locks\n"), std::string::npos);
    EXPECT_LT(held.str().find("(lIdle)"), held.str().find("(lText)")) << "newest lock first";
    // The first mention of lIdle has to be the head of its own locked entry.
    EXPECT_EQ(held.str().find("(lIdle)"), held.str().find("(lIdle): currently LOCKED Shared by:"));
    lock.LockRelease();
}

TEST_F(LockObjectTest, NamesAreCountedAndRenamesCountedApart)
{
    // The counters cover the names of other locks too, so the test compares with the values read
    // here.
    const UINT32 before = qvAtomicGet32(&lockNameSize);
    const UINT32 renamedBefore = qvAtomicGet32(&setLockNameSize);
    {
        LockObject lock("lName", 0);
        // The five characters of lName, without the terminator.
        EXPECT_EQ(qvAtomicGet32(&lockNameSize), before + 5);
        lock.ConcatName("Suffix");
        EXPECT_STREQ(lock.GetName(), "lNameSuffix");
        // A null suffix does not fail: a fixed text of 13 characters is appended in its place.
        lock.ConcatName(nullptr);
        EXPECT_STREQ(lock.GetName(), "lNameSuffixNULLconcatStr");
        // A null name becomes the empty string, and the five characters counted at construction
        // are taken off lockNameSize.
        lock.SetName(nullptr);
        EXPECT_STREQ(lock.GetName(), "");
        EXPECT_EQ(qvAtomicGet32(&lockNameSize), before);
        // The renames added 6 and 13 characters and then removed all 24, a net change of -5. The
        // counter is unsigned, so it wraps if it began below 5.
        EXPECT_EQ(qvAtomicGet32(&setLockNameSize), renamedBefore - 5) << "a net shortening wraps";
        lock.SetName("lRenamed");
    }
    EXPECT_EQ(qvAtomicGet32(&lockNameSize), before);
    // The eight characters of lRenamed take the change from -5 to +3, and destroying the lock
    // takes nothing off this counter.
    EXPECT_EQ(qvAtomicGet32(&setLockNameSize), renamedBefore + 3);
}

class LockObjectDeathTest : public DeathTestFixture {
protected:
    // This override replaces the base fixture's SetUp, so it has to call it before setting up the
    // pools.
    void SetUp() override
    {
        DeathTestFixture::SetUp();
        InitializeBasePools();
    }
    // The reports print the owner's recorded priority: the misuse runs on
    // a thread of the process's own making.
    static void onThread(std::function<void()> body) { threadtest::runOnThread("tMisuse", 100, std::move(body)); }
};

TEST_F(LockObjectDeathTest, ASelfDeadlockIsReportedWithTheLockedLocks)
{
    // The failing code runs in a child process, which the assertion ends, so the locks are not
    // released. The pattern fixes the order of the report: the reason, the lock itself, the dump
    // of locked locks and then the assertion.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            LockObject lock("lSelf", 0);
            onThread([&] {
                lock.LockExclusive();
                // The owner would wait for its own release, so the lock reports this and stops
                // instead of queuing the request.
                lock.LockExclusive();
            });
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        "Exclusive lock requested on \\(lSelf\\) by the thread \\(.*\\) with the lock already,\n"
        "(.|\n)* this will deadlock now this lock type is really exclusive\n"
        "(.|\n)*LockObject 0x[0-9a-f]{8}\\(lSelf\\): currently LOCKED Exclusive by:"
        "(.|\n)*Dumping all locked LockObjects:(.|\n)*There are a total of [0-9]+ LockObjects"
        "(.|\n)*Assertion failed: false(.|\n)*LockExclusive");
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            LockObject lock("lSelfTry", 0);
            onThread([&] {
                // A try does not wait, yet a second request from the owner is treated as misuse;
                // another thread would get RetryRequest.
                lock.LockExclusive();
                (void)lock.TryLockExclusive(); // asserts
            });
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        "Exclusive TRY lock requested on \\(lSelfTry\\)(.|\n)*Assertion failed: false(.|\n)*TryLockExclusive");
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            LockObject lock("lSelfShared", 0);
            onThread([&] {
                lock.LockExclusive();
                // A shared request from the exclusive owner would wait for itself just the same,
                // so it is refused in the same way.
                lock.LockShared();
            });
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        "\\*{58}\n(.|\n)*\\*{58}\n(.|\n)*\\*{58}\n(.|\n)*Shared lock requested on \\(lSelfShared\\) by the thread "
        "\\(.*\\) with the Exclusive lock already,(.|\n)*Assertion failed: false(.|\n)*LockShared");
}

TEST_F(LockObjectDeathTest, ReleasingAHoldThatIsNotTheCallersIsAnAssertionFailure)
{
    // With no exclusive hold, a release looks for the caller among the shared owners, and it is
    // that search which fails here.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            LockObject lock("lNotHeld", 0);
            lock.LockRelease();
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        "Attempted to release non-held lock 0x[0-9a-f]{8}:(.|\n)*\\(lNotHeld\\): currently UNLOCKED"
        "(.|\n)*Assertion failed: itDel != mSharedOwnerList.end\\(\\)");
    // The lock is held exclusively this time, so the check is of the owner against the caller. The
    // holder's release function is empty because the process ends before it would be needed.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            LockObject lock("lOthers", 0);
            LockHolder taker(
                "tTaker", 100, [&] { lock.LockExclusive(); }, [] {});
            taker.WaitHeld();
            onThread([&] { lock.LockRelease(); });
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        "Attempted to release non-held lock(.|\n)*Assertion failed: mOwner \\([0-9]+\\) asserted to be  == "
        "taskIdSelf\\(\\)");
}

TEST_F(LockObjectDeathTest, DestroyingALockThatIsHeldSharedOrWaitedOnIsAnAssertionFailure)
{
    // Created with new so that the delete can happen while the shared hold is still in place.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            auto* lock = new LockObject("lDeleteShared", 0);
            lock->LockShared();
            delete lock;
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        "Assertion failed: mSharedOwnerList.empty \\(\\) \\(0\\) asserted to be  == true \\(1\\)");
    // The waiter must be in the queue when the lock is deleted, hence the wait for NumWaiters. The
    // exclusive owner leaves the shared list empty, so it is the check of the pending list that
    // fails.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            auto* lock = new LockObject("lDeleteWaited", 0);
            LockHolder owner(
                "tDelOwner", 100, [&] { lock->LockExclusive(); }, [] {});
            owner.WaitHeld();
            Runner waiter("tDelWaiter", 100, [&] { lock->LockExclusive(); });
            eventually([&] { return lock->NumWaiters() == 1; });
            delete lock;
        },
        ::testing::ExitedWithCode(kAssertExitStatus), "Assertion failed: mPendingList.empty\\(\\)");
}

} // namespace
