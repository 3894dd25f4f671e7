#include "ixo/foundation/IOTracker.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/clidTracker.h"
#include "ixo/memory/BasePools.h"
#include "tests/support/BaseHooksStandIn.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/LockTestThreads.h"

namespace {

using Extending = ExtendingLockObject::ExtendingExclusiveLockInstance;
using threadtest::Runner;
using threadtest::runOnThread;

class IOTrackerTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeBasePools(); }

    // Plays the metadata journal staging one write for the transaction.
    static void stageWrite(IOTracker& iot) { ATOMIC_INC32(&iot.cop->writeCount); }

    // On a thread of the process's own: a write transaction that holds
    // `lock` extended and has staged one write, handed to `body`; the lock
    // is free after the commit.
    static void withStagedWrite(ExtendingLockObject& lock, const std::function<void(IOTracker&)>& body)
    {
        runOnThread("tStaged", 100, [&] {
            IOTracker iot(IOTracker::WRITE);
            {
                Extending held(&lock, iot);
            }
            stageWrite(iot);
            body(iot);
            EXPECT_TRUE(iot.hasCommitted());
            EXPECT_FALSE(lock.IsLocked());
        });
    }
};

TEST_F(IOTrackerTest, TheFirstTrackerOfTheProcessHasId2AndIdsFollowWithoutGaps)
{
    childtest::Outcome child = childtest::inChild([] {
        InitializeBasePools();
        IOTracker first(IOTracker::READ);
        IOTracker second(IOTracker::WRITE);
        return first.getID() == 2 && second.getID() == 3 ? 0 : 1;
    });
    EXPECT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

TEST_F(IOTrackerTest, ASubTrackerSharesTheTransactionAndRenewingGivesTheNextId)
{
    IOTracker iot(IOTracker::READ);
    EXPECT_EQ(qvAtomicGet64(&IOTracker::iotGlobalId), iot.getID());
    EXPECT_EQ(iot.getThreadID(), vx::taskIdSelf());
    EXPECT_FALSE(iot.isWrite());
    EXPECT_EQ(iot.set, nullptr) << "without the metadata journal above the base";

    IOTracker sub(iot);
    EXPECT_EQ(sub.getID(), iot.getID());
    EXPECT_EQ(sub.cop, iot.cop);
    EXPECT_EQ(sub.mLockObjectList, iot.mLockObjectList);
    EXPECT_EQ(qvAtomicGet32(&iot.cop->refCount), 2u);

    const UINT64 old = iot.getID();
    runOnThread("tRenew", 100, [&] { iot.renewID(); });
    EXPECT_EQ(iot.getID(), old + 1);
    EXPECT_EQ(sub.getID(), old) << "sub-trackers keep the old id";
    EXPECT_NE(iot.getThreadID(), vx::taskIdSelf()) << "run by the renewing thread";
}

TEST_F(IOTrackerTest, ACopyTakesTheInjectedErrorMarkButNotTheWriteBackMarkOrTheClid)
{
    IOTracker iot(IOTracker::WRITE);
    int clid = 0;
    iot.mClid = reinterpret_cast<CacheTrackerObject*>(&clid);
    iot.mFlags |= IOTracker::kInjectedError | IOTracker::kMetaWriteBack | IOTracker::kMeta;
    IOTracker sub(iot);
    EXPECT_EQ(sub.mFlags, IOTracker::kWrite | IOTracker::kInjectedError | IOTracker::kMeta);
    EXPECT_EQ(iot.mFlags, IOTracker::kWrite | IOTracker::kMetaWriteBack | IOTracker::kMeta);
    EXPECT_EQ(sub.mClid, nullptr);
    EXPECT_TRUE(sub.isMeta() && sub.isWrite() && !sub.isReadahead());
}

TEST_F(IOTrackerTest, AReadTransactionReleasesItsLocksInOrderWhenItsLastTrackerGoes)
{
    ExtendingLockObject first("eReadFirst", 0);
    ExtendingLockObject second("eReadSecond", 0);
    bool firstWasFree = false;
    std::unique_ptr<Runner> witness;
    runOnThread("tReadTrans", 100, [&] {
        auto* parent = new IOTracker(IOTracker::READ);
        IOTracker* sub = nullptr;
        {
            Extending a(&first, *parent);
            Extending b(&second, *parent);
            sub = new IOTracker(*parent);
        }
        witness = std::make_unique<Runner>("tWitness", 100, [&] {
            ExtendingLockObject::ExclusiveLockInstance held(&second);
            firstWasFree = !first.IsLocked();
        });
        ASSERT_TRUE(threadtest::eventually([&] { return second.NumWaiters() == 1; }));
        delete parent;
        EXPECT_TRUE(first.isExtending(*sub)) << "the sub-tracker keeps the transaction";
        EXPECT_EQ(sub->mLockObjectList->size(), 2u);
        delete sub;
    });
    witness->Join();
    EXPECT_TRUE(firstWasFree);
    EXPECT_FALSE(first.IsLocked());
    EXPECT_FALSE(second.IsLocked());
}

// The first sub-tracker arrives after the transaction has staged a write
// and extended a lock: both pass to the transaction it shares, which the
// sub-tracker then commits alone once the parent has gone.
TEST_F(IOTrackerTest, ASubTrackerMadeLateKeepsTheStagedWriteAndTheLocksAfterItsParentGoes)
{
    ExtendingLockObject lock("eLateSub", 0);
    runOnThread("tLateSub", 100, [&] {
        auto* parent = new UnitTestIOTracker(IOTracker::WRITE);
        {
            Extending held(&lock, *parent);
        }
        stageWrite(*parent);
        UnitTestIOTracker sub(*parent);
        EXPECT_EQ(sub.cop, parent->cop);
        EXPECT_EQ(qvAtomicGet32(&sub.cop->refCount), 2u);
        EXPECT_EQ(qvAtomicGet32(&sub.cop->writeCount), 1u);
        delete parent;
        EXPECT_TRUE(lock.isExtending(sub));
        ASSERT_EQ(sub.mLockObjectList->size(), 1u);
        EXPECT_EQ(sub.commit().value, StatusCode::Success);
        EXPECT_TRUE(sub.hasCommitted());
        EXPECT_FALSE(lock.IsLocked());
    });
}

TEST_F(IOTrackerTest, ACommitWithNothingStagedOnlyReleasesTheLocks)
{
    ExtendingLockObject lock("eNothingStaged", 0);
    runOnThread("tNothingStaged", 100, [&] {
        IOTracker iot(IOTracker::WRITE);
        {
            Extending held(&lock, iot);
        }
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
        EXPECT_FALSE(lock.IsLocked());
        EXPECT_FALSE(iot.hasCommitted());
        EXPECT_EQ(iot.commit().value, StatusCode::Success) << "and may be repeated";
    });
}

// The metadata journal as the trackers reach it through the base's hooks:
// it records each call, gives each tracker a set of its own and, on a
// commit, does what the journal does once the writes are on disk.
class RecordingJournal final : public IOTrackerJournal {
public:
    void allocateSet(IOTracker& iot) const override
    {
        calls.push_back("allocateSet");
        iot.set = reinterpret_cast<J2set*>(&iot);
    }
    void deallocateSet(IOTracker& iot) const override
    {
        calls.push_back("deallocateSet");
        iot.set = nullptr;
    }
    StatusCode commit(IOTracker& iot) override
    {
        calls.push_back("commit");
        ATOMIC_INC32(&iot.cop->commitCount);
        iot.lockRelease();
        return StatusCode::Success;
    }
    StatusCode flush(IOTracker&) override { return record("flush"); }
    StatusCode addClid(IOTracker& iot, void* clid) override
    {
        return record(clid == nullptr && iot.mClid == nullptr ? "addClid(own)" : "addClid");
    }
    StatusCode getMaxPayloadNeeded(const IOTracker&, unsigned long& payload) const override
    {
        payload = 7;
        return record("getMaxPayloadNeeded");
    }

    mutable std::vector<std::string> calls;

private:
    StatusCode record(const char* call) const
    {
        calls.push_back(call);
        return StatusCode::Success;
    }
};

TEST_F(IOTrackerTest, TheJournalAboveTheBaseServesTheWholeTransaction)
{
    static RecordingJournal journal;
    journal.calls.clear();
    basetest::HooksScope hooked(
        [](BaseHooks& hooks) { hooks.ioTrackerJournal = [] { return static_cast<IOTrackerJournal*>(&journal); }; });
    ExtendingLockObject lock("eJournalled", 0);
    withStagedWrite(lock, [](IOTracker& iot) {
        EXPECT_EQ(iot.setFlushFlag().value, StatusCode::Success);
        EXPECT_EQ(iot.addClid().value, StatusCode::Success);
        unsigned long payload = 0;
        EXPECT_EQ(iot.getMaxPayloadNeeded(payload).value, StatusCode::Success);
        EXPECT_EQ(payload, 7u);
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
    });
    const std::vector<std::string> expected = {"allocateSet",         "flush",  "addClid(own)",
                                               "getMaxPayloadNeeded", "commit", "deallocateSet"};
    EXPECT_EQ(journal.calls, expected);
}

TEST_F(IOTrackerTest, WithoutAJournalAStagedWriteCommitsAndReleasesTheLocks)
{
    ExtendingLockObject lock("eUnjournalled", 0);
    withStagedWrite(lock, [](IOTracker& iot) {
        unsigned long payload = 99;
        EXPECT_EQ(iot.getMaxPayloadNeeded(payload).value, StatusCode::Success);
        EXPECT_EQ(payload, 0u);
        EXPECT_EQ(iot.setFlushFlag().value, StatusCode::Success);
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
    });
}

TEST_F(IOTrackerTest, AUnitTestTrackerCommitsWithoutTheJournal)
{
    ExtendingLockObject lock("eUnitTest", 0);
    runOnThread("tUnitTest", 100, [&] {
        UnitTestIOTracker iot(IOTracker::WRITE);
        {
            Extending held(&lock, iot);
        }
        stageWrite(iot);
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
        EXPECT_TRUE(iot.hasCommitted());
        EXPECT_FALSE(lock.IsLocked());
    });
}

TEST(clidTracker, KeepsPointersLastInFirstOut)
{
    InitializeBasePools();
    int a = 0, b = 0, c = 0, x = 0;
    clidTracker tracker;
    EXPECT_TRUE(tracker.empty());
    EXPECT_EQ(tracker.remove(), nullptr);
    tracker.add(&a);
    tracker.add(&b);
    tracker.add(&c);
    clidTracker copy(tracker);
    EXPECT_EQ(tracker.remove(), &c);
    EXPECT_EQ(tracker.remove(), &b);
    EXPECT_EQ(tracker.remove(), &a);
    EXPECT_EQ(tracker.remove(), nullptr);
    EXPECT_EQ(copy.remove(), &a) << "a copy holds the pointers in reverse order";
    EXPECT_EQ(copy.remove(), &b);
    EXPECT_EQ(copy.remove(), &c);

    clidTracker into;
    clidTracker other;
    into.add(&a);
    other.add(&x);
    into.join(other);
    EXPECT_TRUE(other.empty());
    EXPECT_EQ(into.remove(), &a);
    EXPECT_EQ(into.remove(), &x);
    other.add(&x);
    into.join(other);
    EXPECT_EQ(into.remove(), &x) << "an empty tracker takes the other's chain over";
    EXPECT_TRUE(into.empty());
}

class IOTrackerDeathTest : public DeathTestFixture {
protected:
    void SetUp() override
    {
        DeathTestFixture::SetUp();
        InitializeBasePools();
    }
};

struct TrackerMisuse {
    const char* name;
    std::function<void(ExtendingLockObject&)> misuse;
    const char* expected;
};

TEST_F(IOTrackerDeathTest, MisusesAreAssertionFailures)
{
    const TrackerMisuse cases[] = {
        {"a write transaction destroyed with extended locks",
         [](ExtendingLockObject& lock) {
             IOTracker iot(IOTracker::WRITE);
             Extending held(&lock, iot);
         },
         "Assertion failed: mLockObjectList->empty \\(\\) \\(0\\) asserted to be  == true"},
        {"a read tracker made a writer",
         [](ExtendingLockObject& lock) {
             IOTracker iot(IOTracker::READ);
             iot.setWrite();
             Extending held(&lock, iot);
         },
         "Assertion failed: mLockObjectList->empty \\(\\)"},
        {"staged writes never committed",
         [](ExtendingLockObject&) {
             IOTracker iot(IOTracker::WRITE);
             ATOMIC_INC32(&iot.cop->writeCount);
         },
         "Assertion failed: cop->writeCount \\(1\\) asserted to be  == cop->commitCount \\(0\\)(.|\n)*~IOTracker"},
        {"a commit after the journal committed",
         [](ExtendingLockObject&) {
             UnitTestIOTracker iot(IOTracker::READ);
             EXPECT_EQ(iot.commit().value, StatusCode::Success);
             (void)iot.IOTracker::commit(); // asserts
         },
         "Assertion failed: !hasCommitted\\(\\)(.|\n)*commit"},
        {"a second unit-test commit",
         [](ExtendingLockObject&) {
             UnitTestIOTracker iot(IOTracker::READ);
             EXPECT_EQ(iot.commit().value, StatusCode::Success);
             (void)iot.commit(); // asserts
         },
         "Assertion failed: !iot.hasCommitted\\(\\)"},
    };
    for (const TrackerMisuse& c : cases) {
        EXPECT_EXIT(
            {
                sendStdoutToStderr();
                ExtendingLockObject lock("eTrackerMisuse", 0);
                runOnThread("tMisuse", 100, [&] { c.misuse(lock); });
            },
            ::testing::ExitedWithCode(kAssertExitStatus), c.expected)
            << c.name;
    }
}

// Every pool that the locks and trackers draw on, summed over the cores.
template <class T>
UINT32 inUse()
{
    UINT32 total = 0;
    for (unsigned c = 0; c < kNumCores; ++c) {
        total += qvAtomicGet32(&SlabAllocator<T>::Core(c).mAllocated);
    }
    return total;
}

std::vector<UINT32> poolsInUse()
{
    return {inUse<LockObjectBase::PendingLockObject>(),
            inUse<LockObject::SharedOwner>(),
            inUse<ExtendingLockObject::SharedOwner>(),
            inUse<SlabLightweightSemaphore>(),
            inUse<IOTracker::ExtendedLock>(),
            inUse<IOTracker::ExtendingLockObjects>(),
            inUse<IOTracker::ioTrackerPolice>(),
            inUse<IOTracker::TransactionIDWrapper>(),
            inUse<clidTracker::elem>()};
}

TEST_F(IOTrackerTest, FourThreadsOfTransactionsLeaveEveryLockFreeAndEveryRecordReturned)
{
    constexpr int kLocks = 6;
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::unique_ptr<ExtendingLockObject>> locks;
    for (int i = 0; i < kLocks; ++i) {
        locks.push_back(std::make_unique<ExtendingLockObject>("eStress", 0));
    }
    LockObject plain("lStress", 0);
    const std::vector<UINT32> before = poolsInUse();
    std::vector<std::unique_ptr<Runner>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::make_unique<Runner>("tStress", 100 + t * 10, [&, t] {
            std::mt19937 random(static_cast<unsigned>(t + 1));
            for (int round = 0; round < kRounds; ++round) {
                IOTracker iot(random() % 2 == 0 ? IOTracker::READ : IOTracker::WRITE);
                // Locks are taken in ascending order, so no two transactions wait for each other.
                std::vector<std::unique_ptr<ExtendingLockObject::SharedLockInstance>> shared;
                for (int i = 0; i < kLocks; ++i) {
                    switch (random() % 4) {
                    case 0: {
                        Extending held(locks[i].get(), iot);
                        break;
                    }
                    case 1:
                        shared.push_back(
                            std::make_unique<ExtendingLockObject::SharedLockInstance>(locks[i].get(), iot));
                        break;
                    default:
                        break;
                    }
                }
                if (random() % 2 == 0) {
                    LockObject::ExclusiveLockInstance held(&plain);
                } else {
                    LockObject::SharedLockInstance held(&plain);
                }
                shared.clear();
                if (iot.isWrite() || random() % 2 == 0) {
                    IOTracker sub(iot);
                    EXPECT_EQ(sub.commit().value, StatusCode::Success);
                }
            }
        }));
    }
    threads.clear();
    for (const auto& lock : locks) {
        EXPECT_FALSE(lock->IsLocked());
        EXPECT_EQ(lock->NumWaiters(), 0u);
        EXPECT_FALSE(lock->IsExtended());
    }
    EXPECT_FALSE(plain.IsLocked());
    EXPECT_EQ(poolsInUse(), before);
}

} // namespace
