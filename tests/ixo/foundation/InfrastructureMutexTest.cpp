/*
 * Checks the lock word of AtomicOpLock, the per-core read side of LocalReadMutex, the pooled Mutex
 * and RWMutex, and waits that raise the caller's priority. The contended cases share one pattern:
 * the test holds the lock, starts a second thread, polls with eventually until the lock itself
 * reports the waiter, then releases and looks at the result. The mutex pool and the switch for
 * read locking outlive a single test, so tests give back the entries they take and turn the switch
 * on again.
 */
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "ixo/foundation/AtomicOpLock.h"
#include "ixo/foundation/LocalReadMutex.h"
#include "ixo/foundation/Semaphores.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/memory/BasePools.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/ThreadRunner.h"

namespace {

using threadtest::eventually;
using threadtest::Runner;

// The held flag sits just above a 32-bit waiter count, so a held lock with two waiters reads
// 4294967296 + 2 = 4294967298.
constexpr UINT64 kHeld = 1ull << 32;

// A tid of 0 asks about the calling thread. Lower numbers are more urgent, and -1 is outside the
// valid range of 0 to 255.
int osPriority(int tid)
{
    int priority = -1;
    vx::taskPriorityGet(tid, &priority);
    return priority;
}

TEST(AtomicOpLock, AnUncontendedLockIsTheHeldFlag)
{
    AtomicOpLock lock;
    EXPECT_EQ(qvAtomicGet64(&lock.state), 0u);
    lock.Lock();
    EXPECT_EQ(qvAtomicGet64(&lock.state), kHeld);
    // The lock is not recursive, so even its holder fails here. The failed try must not stay
    // counted as a waiter, or the word would not return to 0 after the Unlock.
    EXPECT_FALSE(lock.TryLock());
    lock.Unlock();
    EXPECT_EQ(qvAtomicGet64(&lock.state), 0u);
    EXPECT_TRUE(lock.TryLock());
    lock.Unlock();
}

TEST(AtomicOpLock, EachUnlockAdmitsOneWaiter)
{
    AtomicOpLock lock;
    lock.Lock();
    std::atomic<int> admitted{0};
    // Starts empty, so each admitted thread keeps the lock until the test gives once. That holds
    // the state still between two admissions.
    SEM_ID handBack = vx::semCCreate(vx::SEM_Q_FIFO, 0);
    std::vector<std::unique_ptr<Runner>> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.push_back(std::make_unique<Runner>("tAtomicWaiter", 100, [&] {
            lock.Lock();
            ++admitted;
            EXPECT_EQ(vx::semTake(handBack, WAIT_FOREVER), OK);
            lock.Unlock();
        }));
    }
    // All three must be counted before the first Unlock, because a late arrival would change the
    // counts expected below.
    ASSERT_TRUE(eventually([&] { return AtomicOpLock::waitersOf(qvAtomicGet64(&lock.state)) == 3; }));
    EXPECT_EQ(admitted.load(), 0);

    lock.Unlock();
    // The first pass expects one thread admitted and two waiting, a word of kHeld | 2. The give
    // then lets that thread unlock, which admits the next one for the pass with one left.
    for (UINT32 left : {2u, 1u, 0u}) {
        const int expected = 3 - static_cast<int>(left);
        ASSERT_TRUE(eventually([&] { return admitted.load() == expected; })) << left;
        EXPECT_EQ(qvAtomicGet64(&lock.state), kHeld | left) << "held by the admitted one, " << left << " waiting";
        vx::semGive(handBack);
    }
    // Destroying the runners waits for their threads, so the last Unlock is done before the word
    // is read and the semaphore deleted.
    waiters.clear();
    EXPECT_EQ(qvAtomicGet64(&lock.state), 0u);
    vx::semDelete(handBack);
}

class AtomicOpLockDeathTest : public DeathTestFixture {};

TEST_F(AtomicOpLockDeathTest, MisuseIsAnAssertionFailure)
{
    // EXPECT_DEATH matches against stderr only, hence the redirection inside the dying statement.
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            AtomicOpLock lock;
            lock.Unlock();
        },
        "Assertion failed: isHeldState\\(oldState\\)");
    // The value in the message, 4294967296, is the held flag with no waiters: destroying a lock
    // requires a word of 0.
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            auto* lock = new AtomicOpLock;
            lock->Lock();
            delete lock;
        },
        "Assertion failed: qvAtomicGet64\\(&state\\) \\(4294967296\\) asserted to be  == 0 \\(0\\)"
        "(.|\n)*~AtomicOpLock");
}

TEST(LocalReadMutex, AWriterWaitsForAReaderUntilReadLockingIsSwitchedOff)
{
    LocalReadMutex<AtomicOpLock> mutex("testLocalRead", 93);
    const int token = mutex.ReadLock();
    EXPECT_EQ(token, 0) << "every thread is on core 0 until the idle monitor has calibrated";
    std::atomic<bool> written{false};
    {
        // The inner scope ends with the writer joined, so the check after it needs no polling.
        Runner writer("tLocalWriter", 100, [&] {
            mutex.ExclusiveLock();
            written = true;
            mutex.ExclusiveUnlock();
        });
        usleep(20000);
        EXPECT_FALSE(written.load()) << "never while the reader holds its core's lock";
        mutex.ReadUnlock(token);
    }
    EXPECT_TRUE(written.load());

    // With the switch off, ReadLock takes nothing and returns kNoLockToken. This same thread can
    // therefore lock exclusively before its ReadUnlock, which would otherwise block on its own
    // read lock, and ReadUnlock must accept the token without releasing anything.
    BootOnlyLocalReadMutex::readAcquisitionsActive = false;
    const int unlocked = mutex.ReadLock();
    EXPECT_EQ(unlocked, LocalReadMutex<AtomicOpLock>::kNoLockToken);
    mutex.ExclusiveLock();
    mutex.ExclusiveUnlock();
    mutex.ReadUnlock(unlocked);
    BootOnlyLocalReadMutex::readAcquisitionsActive = true;
}

// The mutex pools are set up with the base's pools.
class MutexPool : public ::testing::Test {
protected:
    void SetUp() override { InitializeBasePools(); }

    // A pool entry has a link of 0, while a heap object stores the low 32 bits of its own address
    // there.
    static bool fromPool(const Mutex* mutex) { return const_cast<Mutex*>(mutex)->mLink.get() == 0; }

    // Takes mutexes until one comes from the heap; the pool's ones are kept.
    static Mutex* takeUntilOverflow(std::vector<Mutex*>& taken)
    {
        // Ends because the pool is finite. The caller must delete both the returned object and the
        // ones in taken.
        for (;;) {
            Mutex* mutex = new Mutex("lPoolTest");
            if (!fromPool(mutex)) {
                return mutex;
            }
            taken.push_back(mutex);
        }
    }
};

TEST_F(MutexPool, ObjectsReuseTheSemaphoresMadeAtStartUpUntilThePoolRunsOut)
{
    ASSERT_EQ(Mutex::Pool::PoolEntries(), 3000u);
    std::vector<Mutex*> taken;
    Mutex* overflow = takeUntilOverflow(taken);
    EXPECT_LE(taken.size(), 3000u);
    EXPECT_GE(taken.size(), 2900u) << "the tests hold few mutexes";
    // The set drops duplicates, so equal sizes mean that no two entries share a semaphore.
    std::set<SEM_ID> made;
    for (Mutex* mutex : taken) {
        made.insert(SEM_ID(mutex->semId));
    }
    EXPECT_EQ(made.size(), taken.size()) << "every entry has its own semaphore";
    EXPECT_EQ(made.count(nullptr), 0u);

    EXPECT_EQ(overflow->mLink.get(), static_cast<UINT32>(reinterpret_cast<uintptr_t>(overflow)));
    // Copied out now, since the id is needed after the object is gone.
    const SEM_ID own = overflow->semId;
    EXPECT_EQ(made.count(own), 0u) << "an object from the heap makes its own semaphore";
    EXPECT_EQ(overflow->Lock(), 0);
    EXPECT_EQ(overflow->GetOwner(), vx::taskIdSelf());
    overflow->Unlock();
    delete overflow;
    vx::SEM_INFO info{};
    EXPECT_EQ(vx::semInfoGet(own, &info), ERROR) << "and deletes it with itself";

    for (Mutex* mutex : taken) {
        delete mutex;
    }
    // Draining the pool a second time reaches the same entries, so the two sets of semaphores can
    // be compared whole.
    std::vector<Mutex*> again;
    delete takeUntilOverflow(again);
    std::set<SEM_ID> reused;
    for (Mutex* mutex : again) {
        reused.insert(SEM_ID(mutex->semId));
    }
    EXPECT_EQ(reused, made) << "pool entries keep their semaphores for their next users";
    EXPECT_TRUE(again.front()->TryLock());
    again.front()->Unlock();
    for (Mutex* mutex : again) {
        delete mutex;
    }
}

TEST_F(MutexPool, AMutexIsRecursiveForItsOwnerOnly)
{
    auto mutex = std::make_unique<Mutex>("lRecursive");
    EXPECT_EQ(mutex->Lock(), 0);
    EXPECT_TRUE(mutex->TryLock());
    bool otherGotIt = true;
    // The try has to come from another thread, as the owner's would succeed. Two successful takes
    // also need two Unlocks before the owner reads 0.
    threadtest::runOnThread("tOther", 100, [&] { otherGotIt = mutex->TryLock(); });
    EXPECT_FALSE(otherGotIt);
    mutex->Unlock();
    mutex->Unlock();
    EXPECT_EQ(mutex->GetOwner(), 0);
}

TEST_F(MutexPool, AReaderWriterMutexLocksItsWriterSide)
{
    auto mutex = std::make_unique<RWMutex>("rwPoolTest");
    EXPECT_EQ(mutex->Lock(), OK);
    bool readerGotIt = true;
    threadtest::runOnThread("tReader", 100, [&] { readerGotIt = vx::semRTake(mutex->semId, NO_WAIT) == OK; });
    EXPECT_FALSE(readerGotIt);
    mutex->Unlock();
    EXPECT_EQ(vxworks_rlock(mutex->semId), OK);
    // A read lock shuts out the writer side even for the thread that holds the read lock.
    EXPECT_FALSE(mutex->TryLock());
    EXPECT_EQ(vxworks_unlock(mutex->semId), OK);
}

class MutexPoolDeathTest : public DeathTestFixture {};

TEST_F(MutexPoolDeathTest, AskingAReaderWriterMutexForItsOwnerIsAnAssertionFailure)
{
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            auto* mutex = new RWMutex("rwOwner");
            mutex->GetOwner();
        },
        "Assertion failed: !NativeRWMutexGetOwnerCalled(.|\n)*Semaphores.h(.|\n)*GetOwner");
}

void lockAtInfrastructureLevel(Mutex& mutex)
{
    GenericLockAtInfrastructureLevel<Mutex, &Mutex::TryLock, &Mutex::Lock>(mutex);
}

struct InfrastructureCase {
    const char* name;
    int priority;
    // The smaller of the thread's own priority and 89: 120 is raised to 89, while 50 is already
    // more urgent and stays.
    int whileWaiting;
};

TEST_F(MutexPool, AWaitAtInfrastructureLevelIsAtLeastAsUrgentAs89)
{
    const InfrastructureCase cases[] = {{"less urgent", 120, 89}, {"more urgent", 50, 50}};
    for (const InfrastructureCase& c : cases) {
        auto owned = std::make_unique<Mutex>("lInfrastructure");
        Mutex& mutex = *owned;
        mutex.Lock();
        int after = -1;
        Runner waiter("tInfraWait", c.priority, [&] {
            lockAtInfrastructureLevel(mutex);
            // Read while the mutex is still held, which shows that the priority is restored by the
            // time the lock call returns.
            after = osPriority(0);
            mutex.Unlock();
        });
        ASSERT_TRUE(eventually([&] { return mutex.GetNumBlocked() == 1; })) << c.name;
        EXPECT_EQ(osPriority(waiter.Tid()), c.whileWaiting) << c.name;
        mutex.Unlock();
        waiter.Join();
        EXPECT_EQ(after, c.priority) << c.name << ": back at its own priority with the mutex";
    }
}

TEST_F(MutexPool, AnInheritanceArrivingDuringTheWaitIsKept)
{
    auto owned = std::make_unique<Mutex>("lInfraInherit");
    Mutex& mutex = *owned;
    mutex.Lock();
    int after = -1;
    Runner waiter("tInfraInherit", 120, [&] {
        lockAtInfrastructureLevel(mutex);
        after = osPriority(0);
        mutex.Unlock();
    });
    ASSERT_TRUE(eventually([&] { return mutex.GetNumBlocked() == 1; }));
    // Arrives while the waiter is raised from 120 to 89. Ending the raise must not simply put back
    // 120, as that would lose the inherited 70.
    vxworks_task_priority_inherit(waiter.Tid(), 70);
    mutex.Unlock();
    waiter.Join();
    EXPECT_EQ(after, 70);
}

TEST_F(MutexPool, AFreeMutexIsTakenWithoutAPriorityChange)
{
    auto owned = std::make_unique<Mutex>("lInfraFree");
    Mutex& mutex = *owned;
    threadtest::runOnThread("tInfraFree", 120, [&] {
        // Compared again under the mutex, so a raise left behind in the thread's record is noticed
        // as well as one in the OS priority.
        int codePathBefore = ThreadPriority::GetInstance()->GetCodePathPriority(0);
        lockAtInfrastructureLevel(mutex);
        EXPECT_EQ(osPriority(0), 120);
        EXPECT_EQ(ThreadPriority::GetInstance()->GetCodePathPriority(0), codePathBefore);
        mutex.Unlock();
    });
}

TEST_F(MutexPool, AThreadWithoutAPriorityRecordRestoresItsOwnPriority)
{
    auto owned = std::make_unique<Mutex>("lInfraHost");
    Mutex& mutex = *owned;
    mutex.Lock();
    std::atomic<int> host{0};
    int after = -1;
    // A plain std::thread, with its priority set directly at the OS. The wait must raise 110 to 89
    // and return to 110 without a record to consult.
    std::thread waiter([&] {
        vx::taskPrioritySet(0, 110);
        // Stored before the lock call, so the id is valid once the mutex reports a blocked thread.
        host = vx::taskIdSelf();
        lockAtInfrastructureLevel(mutex);
        after = osPriority(0);
        mutex.Unlock();
    });
    ASSERT_TRUE(eventually([&] { return mutex.GetNumBlocked() == 1; }));
    EXPECT_EQ(osPriority(host), 89);
    mutex.Unlock();
    waiter.join();
    EXPECT_EQ(after, 110);
}

} // namespace
