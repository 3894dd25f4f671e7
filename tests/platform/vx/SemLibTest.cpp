/*
 * Exercises binary, counting, mutex and reader/writer semaphores, from a plain take and give to
 * time-outs, queue order, flush, deletion, names and interrupt use. Most tests start helper tasks
 * that block on a semaphore, poll semInfoGet until those tasks are queued, and only then act, so
 * that the outcome does not depend on scheduling luck. Where a test is about tasks that really
 * sleep, it also waits until they have stopped spinning. Parameterised suites run one body over
 * several kinds of semaphore, each made afresh by a factory in the parameter. Results cross
 * between tasks through atomics, a lock or a join.
 */
#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/vx/Futex.h"
#include "platform/vx/IntContext.h"
#include "platform/vx/ReadyTasks.h"
#include "platform/vx/eventLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/TestTask.h"

namespace {

using test::eventually;
using test::TestTask;

// Number of tasks queued on the semaphore, or -1 if its id is refused, so that a dead semaphore
// cannot pass for one without waiters. The id lists in `info` stay empty because only the count is
// wanted.
int blockedOn(SEM_ID sem)
{
    vx::SEM_INFO info{};
    return vx::semInfoGet(sem, &info) == OK ? info.numTasks : -1;
}

TEST(SemLib, MutexIsRecursiveForItsOwnerAndReportsOwnerAndWaiters)
{
    SEM_ID mutex = vx::semMCreate(vx::SEM_Q_PRIORITY | vx::SEM_INVERSION_SAFE | vx::SEM_DELETE_SAFE | vx::SEM_USER);
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(vx::semTake(mutex, WAIT_FOREVER), OK);
    // The owner's second take must not block. It raises the count to 2, so two gives are needed to
    // free the mutex.
    ASSERT_EQ(vx::semTake(mutex, WAIT_FOREVER), OK);

    std::atomic<bool> got{false};
    std::atomic<bool> release{false};
    TestTask waiter("tMutexWaiter", 100, [&] {
        ASSERT_EQ(vx::semTake(mutex, WAIT_FOREVER), OK);
        got = true;
        // Keeps the mutex owned by this task while the test looks at the owner and tries a give of
        // its own.
        while (!release) {
            vx::taskDelay(0);
        }
        EXPECT_EQ(vx::semGive(mutex), OK);
    });
    // The snapshot below must not be taken before the waiter is queued, or it would show no
    // waiters.
    ASSERT_TRUE(eventually([&] { return blockedOn(mutex) == 1; }));

    TASK_ID blocked[4] = {};
    // Filled with 99 so that the 0 expected below can only have been written by semInfoGet.
    _Vx_ticks_t ticks[4] = {99, 99, 99, 99};
    vx::SEM_INFO info{};
    info.taskIdListMax = 4;
    info.taskIdList = blocked;
    info.pendTicksList = ticks;
    ASSERT_EQ(vx::semInfoGet(mutex, &info), OK);
    EXPECT_EQ(info.semType, vx::SEM_TYPE_MUTEX);
    EXPECT_EQ(info.owner, vx::taskIdSelf());
    EXPECT_EQ(info.count, 2);
    EXPECT_EQ(info.numTasks, 1);
    EXPECT_EQ(blocked[0], waiter.id());
    EXPECT_EQ(ticks[0], 0u); // waits without limit

    ASSERT_EQ(vx::semGive(mutex), OK);
    // Gives the waiter two ticks in which it would get through if the first give had wrongly
    // released the mutex.
    vx::taskDelay(2);
    EXPECT_FALSE(got) << "the first of two gives released the mutex";
    ASSERT_EQ(vx::semGive(mutex), OK);
    ASSERT_TRUE(eventually([&] { return got.load(); }));

    // Now the waiter owns it: a give by anybody else is refused.
    ASSERT_EQ(vx::semInfoGet(mutex, &info), OK);
    EXPECT_EQ(info.owner, waiter.id());
    EXPECT_EQ(info.numTasks, 0);
    errno = 0;
    EXPECT_EQ(vx::semGive(mutex), ERROR);
    EXPECT_EQ(errno, vx::S_semLib_INVALID_OPERATION);
    // Lets the waiter give the mutex back. Only after the join is it certain to be free for the
    // take without waiting.
    release = true;
    waiter.join();
    EXPECT_EQ(vx::semTake(mutex, NO_WAIT), OK);
    EXPECT_EQ(vx::semGive(mutex), OK);
    EXPECT_EQ(vx::semDelete(mutex), OK);
}

// A semaphore that the calling task cannot take now, and the call that
// tries.
struct Unavailable {
    const char* name;
    // Called once for each test, so no test sees a semaphore that another one has used.
    SEM_ID (*make)();
    bool heldByOther; // a helper task must hold it
    // The call under test. For a reader/writer semaphore it selects the reading or the writing
    // side.
    STATUS (*take)(SEM_ID, int);
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const Unavailable& param, std::ostream* os) { *os << param.name; }

// The binary and counting kinds start without a token and need no helper. The others start free,
// so somebody has to hold them.
const Unavailable kUnavailable[] = {
    {"binary", [] { return vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY); }, false, vx::semTake},
    {"counting", [] { return vx::semCCreate(vx::SEM_Q_PRIORITY, 0); }, false, vx::semTake},
    {"mutex", [] { return vx::semMCreate(vx::SEM_Q_PRIORITY); }, true, vx::semTake},
    {"rwRead", [] { return vx::semRWCreate(vx::SEM_Q_PRIORITY, 4); }, true, vx::semRTake},
    {"rwWrite", [] { return vx::semRWCreate(vx::SEM_Q_PRIORITY, 4); }, true, vx::semWTake},
};

// Makes the semaphore of the current parameter unavailable before the test body runs and undoes it
// afterwards. The test body runs in a task that holds nothing itself.
class SemUnavailable : public ::testing::TestWithParam<Unavailable> {
protected:
    void SetUp() override
    {
        mSem = GetParam().make();
        ASSERT_NE(mSem, nullptr);
        if (GetParam().heldByOther) {
            // Another task must be the holder, because a mutex lets its own owner take it again.
            // On a reader/writer semaphore semTake takes the writing side, which shuts out readers
            // as well as writers.
            mHolder = std::make_unique<TestTask>("tHolder", 100, [this] {
                EXPECT_EQ(vx::semTake(mSem, WAIT_FOREVER), OK);
                mHeld = true;
                while (!mDone) {
                    vx::taskDelay(1);
                }
                EXPECT_EQ(vx::semGive(mSem), OK);
            });
            // Without this wait the test body could reach the semaphore before the holder does and
            // get it.
            ASSERT_TRUE(eventually([this] { return mHeld.load(); }));
        }
    }
    void TearDown() override
    {
        // The order matters: the flag ends the holder's loop, the reset then disposes of the task,
        // and the semaphore goes last because the holder still gives it on its way out. For kinds
        // without a holder the reset does nothing.
        mDone = true;
        mHolder.reset();
        vx::semDelete(mSem);
    }

    SEM_ID mSem = nullptr;
    std::unique_ptr<TestTask> mHolder;
    std::atomic<bool> mHeld{false};
    std::atomic<bool> mDone{false};
};

TEST_P(SemUnavailable, NoWaitFailsAtOnce)
{
    errno = 0;
    EXPECT_EQ(GetParam().take(mSem, NO_WAIT), ERROR);
    EXPECT_EQ(errno, vx::S_objLib_OBJ_UNAVAILABLE);
}

TEST_P(SemUnavailable, TimeOutNeverEndsBeforeItsTicks)
{
    // Read before the take, so the measured span includes the whole wait. There is no upper bound,
    // since a busy machine may wake the task late.
    _Vx_ticks_t start = vx::tickGet();
    errno = 0;
    EXPECT_EQ(GetParam().take(mSem, 10), ERROR);
    EXPECT_EQ(errno, vx::S_objLib_OBJ_TIMEOUT);
    EXPECT_GE(vx::tickGet() - start, 10u);
    EXPECT_EQ(blockedOn(mSem), 0) << "a timed-out waiter stayed queued";
}

// Timed waiters that have gone to sleep still wake at their deadlines,
// each on its own, and leave nothing queued.
TEST_P(SemUnavailable, SeveralTimedWaitersEachTimeOut)
{
    constexpr int kWaiters = 3;
    std::atomic<int> timedOut{0};
    std::vector<std::unique_ptr<TestTask>> waiters;
    _Vx_ticks_t start = vx::tickGet();
    for (int i = 0; i < kWaiters; ++i) {
        waiters.push_back(std::make_unique<TestTask>("tTimed", 100, [&] {
            // errno belongs to the task, so it must be checked here and not by the test after the
            // join.
            if (GetParam().take(mSem, 10) == ERROR && errno == vx::S_objLib_OBJ_TIMEOUT) {
                ++timedOut;
            }
        }));
    }
    // The tasks use locals of this test by reference, so they must be finished before those are
    // read for the last time and go out of scope.
    for (auto& waiter : waiters) {
        waiter->join();
    }
    EXPECT_EQ(timedOut, kWaiters);
    EXPECT_GE(vx::tickGet() - start, 10u);
    EXPECT_EQ(blockedOn(mSem), 0) << "a timed-out waiter stayed queued";
}

INSTANTIATE_TEST_SUITE_P(Kinds, SemUnavailable, ::testing::ValuesIn(kUnavailable),
                         [](const auto& info) { return std::string(info.param.name); });

// A waiter that gave up leaves the mutex marked as waited for: the owner's
// give must still leave it free for the next taker, and a take that finds
// it held must still wait for it.
TEST(SemLib, MutexIsFreeAgainOnceItsWaitersHaveTimedOut)
{
    SEM_ID mutex = vx::semMCreate(vx::SEM_Q_PRIORITY);
    ASSERT_EQ(vx::semTake(mutex, WAIT_FOREVER), OK);
    STATUS timedOut = OK;
    // The temporary task is joined within the same statement, so `timedOut` can be a plain
    // variable.
    TestTask("tGivesUp", 100, [&] { timedOut = vx::semTake(mutex, 2); }).join();
    EXPECT_EQ(timedOut, ERROR);
    ASSERT_EQ(vx::semGive(mutex), OK);

    STATUS taken = ERROR;
    TASK_ID taker = 0;
    vx::SEM_INFO info{};
    // Taken by a different task without waiting, which succeeds only if the give really left the
    // mutex free. The state is read while the taker still holds it, hence owner `taker` and count
    // 1.
    TestTask("tTaker", 100, [&] {
        taker = vx::taskIdSelf();
        taken = vx::semTake(mutex, NO_WAIT);
        EXPECT_EQ(vx::semInfoGet(mutex, &info), OK);
        vx::semGive(mutex);
    }).join();
    EXPECT_EQ(taken, OK);
    EXPECT_EQ(info.owner, taker);
    EXPECT_EQ(info.count, 1);

    // Second half of the test: with the mutex held again, a new waiter has to queue and may get
    // through only after the give.
    ASSERT_EQ(vx::semTake(mutex, WAIT_FOREVER), OK);
    std::atomic<bool> got{false};
    TestTask waiter("tWaits", 100, [&] {
        got = vx::semTake(mutex, WAIT_FOREVER) == OK;
        vx::semGive(mutex);
    });
    ASSERT_TRUE(eventually([&] { return blockedOn(mutex) == 1; }));
    EXPECT_FALSE(got);
    ASSERT_EQ(vx::semGive(mutex), OK);
    waiter.join();
    EXPECT_TRUE(got);
    vx::semDelete(mutex);
}

TEST(SemLib, TimedTakeEndsWithTheGive)
{
    SEM_ID sem = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    // Gives only once the test's task is queued, so the token has to end a wait in progress and
    // cannot simply be found lying there.
    TestTask giver("tGiver", 100, [&] {
        ASSERT_TRUE(eventually([&] { return blockedOn(sem) == 1; }));
        vx::semGive(sem);
    });
    // Thirty seconds' worth of ticks, an upper limit that is reached only if the wake-up is lost.
    EXPECT_EQ(vx::semTake(sem, 30 * vx::sysClkRateGet()), OK);
    giver.join();
    EXPECT_EQ(vx::semTake(sem, NO_WAIT), ERROR) << "the given token was not consumed";
    vx::semDelete(sem);
}

// Tasks hand a semaphore used as a lock back and forth many times; a lost
// wake-up hangs them, a broken exclusion loses counts.
struct Contention {
    const char* name;
    SEM_ID (*make)();
    // WAIT_FOREVER or a limit in ticks, so that both the unlimited and the timed way of waiting
    // are put under load.
    int timeout;
};

void PrintTo(const Contention& param, std::ostream* os) { *os << param.name; }

class SemContention : public ::testing::TestWithParam<Contention> {};

TEST_P(SemContention, ExcludesAndLosesNoWakeUp)
{
    constexpr int kTasks = 4;
    constexpr int kRounds = 5000;
    SEM_ID sem = GetParam().make();
    // Deliberately not atomic: the semaphore alone must keep the updates apart. Volatile makes
    // each round a real read and a real write.
    volatile long counter = 0;
    std::atomic<int> failures{0};
    std::vector<std::unique_ptr<TestTask>> tasks;
    for (int t = 0; t < kTasks; ++t) {
        tasks.push_back(std::make_unique<TestTask>("tContend", 100, [&] {
            for (int i = 0; i < kRounds; ++i) {
                // A failed take does not hold the semaphore, so the round is skipped without a
                // give.
                if (vx::semTake(sem, GetParam().timeout) != OK) {
                    ++failures;
                    continue;
                }
                long seen = counter;
                // Every 64th round yields between the read and the write, which gives the other
                // tasks a chance to break in. If two tasks held the semaphore together, both could
                // read 41 and both write 42, and the final sum would fall short of 4 * 5000 =
                // 20000.
                if ((i & 0x3F) == 0) {
                    vx::taskDelay(0);
                }
                counter = seen + 1;
                vx::semGive(sem);
            }
        }));
    }
    for (auto& task : tasks) {
        task->join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(counter, static_cast<long>(kTasks) * kRounds);
    vx::semDelete(sem);
}

// The binary semaphores start full, since as locks they have to be free for the first task.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SemContention,
    ::testing::Values(Contention{"mutex", [] { return vx::semMCreate(vx::SEM_Q_PRIORITY); }, WAIT_FOREVER},
                      Contention{"mutexTimed", [] { return vx::semMCreate(vx::SEM_Q_FIFO); }, 10 * 60},
                      Contention{"binary", [] { return vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_FULL); }, WAIT_FOREVER},
                      Contention{"binaryTimed", [] { return vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_FULL); },
                                 10 * 60},
                      Contention{"rwWrite", [] { return vx::semRWCreate(vx::SEM_Q_PRIORITY, 8); }, WAIT_FOREVER}),
    [](const auto& info) { return std::string(info.param.name); });

// Blocks `count` tasks on `sem`, each with its own priority, one after the
// other; records the order in which they get through.
class Contenders {
public:
    // Needs a semaphore that cannot be taken at the moment, because it waits for each task to show
    // up in the queue. The next task starts only after that, so the order of `priorities` is also
    // the order of arrival.
    Contenders(SEM_ID sem, const std::vector<int>& priorities, STATUS (*take)(SEM_ID, int) = vx::semTake)
    {
        for (int priority : priorities) {
            int waitingBefore = blockedOn(sem);
            // The tasks keep a pointer to this object, so it must stay in place until they have
            // finished.
            mTasks.push_back(std::make_unique<TestTask>("tContender", priority, [this, sem, take, priority] {
                STATUS status = take(sem, WAIT_FOREVER);
                // The lock guards the records and comes after the take, so the list gives the
                // order of recording. Tests that compare it let one task through at a time.
                std::lock_guard<std::mutex> lock(mMutex);
                mOrder.push_back(priority);
                mStatus.push_back(status);
                // Copied inside the task, since each task has its own errno.
                mErrno.push_back(errno);
            }));
            EXPECT_TRUE(eventually([&] { return blockedOn(sem) == waitingBefore + 1; }));
        }
    }
    void join()
    {
        for (auto& task : mTasks) {
            task->join();
        }
    }
    // Every contender sleeps, past its busy-wait.
    bool allAsleep() const
    {
        for (const auto& task : mTasks) {
            if (!vx::detail::taskAsleep(task->id())) {
                return false;
            }
        }
        return true;
    }
    // May be called while contenders are still recording, hence the lock.
    size_t through()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mOrder.size();
    }
    // Returns a copy made under the lock, so the caller can compare it while tasks are still
    // adding entries.
    std::vector<int> order()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mOrder;
    }
    std::vector<STATUS> statuses()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mStatus;
    }
    std::vector<int> errnos()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mErrno;
    }

private:
    std::mutex mMutex;
    std::vector<int> mOrder;
    std::vector<STATUS> mStatus;
    std::vector<int> mErrno;
    // Declared last and so destroyed first, before the lock and the lists that the tasks write to.
    std::vector<std::unique_ptr<TestTask>> mTasks;
};

struct QueueOrder {
    const char* name;
    int options;
    // Priorities in the order in which the waiters should get through. A lower number means a more
    // urgent task.
    std::vector<int> expected;
};

void PrintTo(const QueueOrder& param, std::ostream* os) { *os << param.name; }

class SemQueueOrder : public ::testing::TestWithParam<QueueOrder> {};

TEST_P(SemQueueOrder, GivesServeWaitersInQueueOrder)
{
    SEM_ID sem = vx::semBCreate(GetParam().options, vx::SEM_EMPTY);
    // The two tasks of priority 50 look the same in the record, so their order relative to each
    // other is not checked.
    Contenders contenders(sem, {150, 50, 100, 50});
    for (size_t i = 1; i <= 4; ++i) {
        vx::semGive(sem);
        // A binary semaphore holds at most one token, so a second give before the first was used
        // up could be lost. Waiting also keeps the recorded order the same as the wake-up order.
        ASSERT_TRUE(eventually([&] { return contenders.through() == i; }));
    }
    contenders.join();
    EXPECT_EQ(contenders.order(), GetParam().expected);
    vx::semDelete(sem);
}

INSTANTIATE_TEST_SUITE_P(Options, SemQueueOrder,
                         ::testing::Values(QueueOrder{"fifo", vx::SEM_Q_FIFO, {150, 50, 100, 50}},
                                           QueueOrder{"priority", vx::SEM_Q_PRIORITY, {50, 50, 100, 150}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each give wakes one sleeper, the first in queue order, and no other.
TEST_P(SemQueueOrder, EachGiveWakesOneSleeper)
{
    // A counting semaphore keeps each surplus token, so the final take would find one if a give
    // were counted twice.
    SEM_ID sem = vx::semCCreate(GetParam().options, 0);
    Contenders contenders(sem, {150, 50, 100, 50});
    ASSERT_TRUE(eventually([&] { return contenders.allAsleep(); }));
    for (size_t i = 1; i <= 4; ++i) {
        vx::semGive(sem);
        ASSERT_TRUE(eventually([&] { return contenders.through() == i; }));
        // One waiter fewer after each give: 3 are left after the first and 0 after the fourth.
        EXPECT_EQ(blockedOn(sem), static_cast<int>(4 - i));
    }
    contenders.join();
    EXPECT_EQ(contenders.order(), GetParam().expected);
    EXPECT_EQ(vx::semTake(sem, NO_WAIT), ERROR) << "a give woke more than one waiter";
    vx::semDelete(sem);
}

// The priorities of the tasks through a mutex, in the order they held it.
std::mutex gHoldersMutex;
// Shared by the contenders and guarded by gHoldersMutex. It outlives a test, so the test that uses
// it clears it first.
std::vector<int> gHolders;

// Has the signature of a take so that Contenders can run it. The priority is recorded while the
// mutex is still held, which makes gHolders the true order of ownership; Contenders' own record is
// written after the give and could come out differently.
STATUS takeRecordGive(SEM_ID mutex, int timeout)
{
    STATUS status = vx::semTake(mutex, timeout);
    if (status == OK) {
        int priority = 0;
        vx::taskPriorityGet(0, &priority);
        {
            std::lock_guard<std::mutex> lock(gHoldersMutex);
            gHolders.push_back(priority);
        }
        vx::semGive(mutex);
    }
    return status;
}

// The owner's give hands a mutex to the first of its sleeping waiters, and
// each new owner's give to the next.
TEST(SemLib, MutexPassesThroughItsSleepersInPriorityOrder)
{
    SEM_ID mutex = vx::semMCreate(vx::SEM_Q_PRIORITY | vx::SEM_INVERSION_SAFE);
    gHolders.clear();
    ASSERT_EQ(vx::semTake(mutex, WAIT_FOREVER), OK);
    Contenders contenders(mutex, {150, 50, 100}, takeRecordGive);
    // Once they all sleep, each give has to pass the mutex to a sleeper and not to a task that is
    // spinning for it.
    ASSERT_TRUE(eventually([&] { return contenders.allAsleep(); }));
    ASSERT_EQ(vx::semGive(mutex), OK);
    // The test gives once; the contenders' own gives carry the mutex through the rest of the
    // queue, so a lost hand-over would hang this join.
    contenders.join();
    EXPECT_EQ(contenders.statuses(), (std::vector<STATUS>{OK, OK, OK}));
    EXPECT_EQ(gHolders, (std::vector<int>{50, 100, 150}));
    EXPECT_EQ(vx::semTake(mutex, NO_WAIT), OK) << "the last holder's give left the mutex owned";
    vx::semGive(mutex);
    vx::semDelete(mutex);
}

TEST(SemLib, FlushReleasesEveryWaiterAndLeavesTheStateAlone)
{
    SEM_ID binary = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_EMPTY);
    SEM_ID counting = vx::semCCreate(vx::SEM_Q_FIFO, 0);
    for (SEM_ID sem : {binary, counting}) {
        Contenders contenders(sem, {100, 90, 80});
        // A flushed waiter returns OK just as if it had been given a token, although the semaphore
        // itself stays empty.
        ASSERT_EQ(vx::semFlush(sem), OK);
        contenders.join();
        EXPECT_EQ(contenders.statuses(), (std::vector<STATUS>{OK, OK, OK}));
        EXPECT_EQ(vx::semTake(sem, NO_WAIT), ERROR) << "flush left a token behind";
        vx::semDelete(sem);
    }
    SEM_ID mutex = vx::semMCreate(vx::SEM_Q_PRIORITY);
    errno = 0;
    // A mutex refuses a flush, as releasing all its waiters together would leave several tasks
    // believing they own it.
    EXPECT_EQ(vx::semFlush(mutex), ERROR);
    EXPECT_EQ(errno, vx::S_semLib_INVALID_OPERATION);
    vx::semDelete(mutex);
}

TEST(SemLib, CountingSemaphoreCountsGivesAndTakes)
{
    SEM_ID sem = vx::semCCreate(vx::SEM_Q_FIFO, 2);
    vx::SEM_INFO info{};
    // Nobody is waiting, so each give adds to the count: the initial 2 and 3 gives make 5, and
    // exactly 5 takes succeed.
    for (int i = 0; i < 3; ++i) {
        vx::semGive(sem);
    }
    ASSERT_EQ(vx::semInfoGet(sem, &info), OK);
    EXPECT_EQ(info.semType, vx::SEM_TYPE_COUNTING);
    EXPECT_EQ(info.count, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(vx::semTake(sem, NO_WAIT), OK) << i;
    }
    EXPECT_EQ(vx::semTake(sem, NO_WAIT), ERROR);
    vx::semDelete(sem);
}

TEST(SemLib, ReaderWriterAdmitsManyReadersButOneWriter)
{
    // The limit of 3 readers is what the fourth reader runs into below.
    SEM_ID rw = vx::semRWCreate(vx::SEM_Q_PRIORITY | vx::SEM_INVERSION_SAFE, 3);
    ASSERT_NE(rw, nullptr);
    std::atomic<int> reading{0};
    std::atomic<bool> leave{false};
    std::vector<std::unique_ptr<TestTask>> readers;
    for (int i = 0; i < 3; ++i) {
        readers.push_back(std::make_unique<TestTask>("tReader", 100, [&] {
            ASSERT_EQ(vx::semRTake(rw, NO_WAIT), OK);
            ++reading;
            while (!leave) {
                vx::taskDelay(1);
            }
            // Counted down before the give, so a writer admitted after the last give is certain to
            // read 0.
            --reading;
            EXPECT_EQ(vx::semGive(rw), OK);
        }));
    }
    ASSERT_TRUE(eventually([&] { return reading == 3; }));
    // A fourth reader is over the limit; a writer must wait for all three.
    EXPECT_EQ(vx::semRTake(rw, NO_WAIT), ERROR);
    EXPECT_EQ(vx::semWTake(rw, NO_WAIT), ERROR);

    std::atomic<bool> writing{false};
    // Starts at -1 so that the 0 expected later must come from the writer itself.
    std::atomic<int> readersSeenByWriter{-1};
    TestTask writer("tWriter", 100, [&] {
        ASSERT_EQ(vx::semWTake(rw, WAIT_FOREVER), OK);
        readersSeenByWriter = reading.load();
        writing = true;
        // Holds the writing side for two ticks so that the test can look at the owner and try a
        // read meanwhile.
        vx::taskDelay(2);
        // Cleared before the give, so the test's waiting read can succeed only after the flag is
        // down.
        writing = false;
        EXPECT_EQ(vx::semGive(rw), OK);
    });
    ASSERT_TRUE(eventually([&] { return blockedOn(rw) == 1; }));
    leave = true;
    ASSERT_TRUE(eventually([&] { return writing.load(); }));
    EXPECT_EQ(readersSeenByWriter, 0);
    vx::SEM_INFO info{};
    ASSERT_EQ(vx::semInfoGet(rw, &info), OK);
    EXPECT_EQ(info.owner, writer.id());
    // While it writes nobody reads.
    EXPECT_EQ(vx::semRTake(rw, NO_WAIT), ERROR);
    ASSERT_EQ(vx::semRTake(rw, WAIT_FOREVER), OK);
    EXPECT_FALSE(writing);
    EXPECT_EQ(vx::semGive(rw), OK);
    errno = 0;
    // The test's read hold was given back just above, so this give has nothing to release.
    EXPECT_EQ(vx::semGive(rw), ERROR) << "gave a reader/writer semaphore the caller does not hold";
    EXPECT_EQ(errno, vx::S_semLib_INVALID_OPERATION);
    vx::semDelete(rw);
}

TEST(SemLib, WaitingWriterHoldsBackNewReadersButNotThoseReading)
{
    SEM_ID rw = vx::semRWCreate(vx::SEM_Q_FIFO, vx::kSemRWMaxReaders);
    // The test's own read hold is what makes the writer queue up in the next step.
    ASSERT_EQ(vx::semRTake(rw, NO_WAIT), OK);
    Contenders writer(rw, {100}, vx::semWTake);
    std::atomic<STATUS> newReader{OK - 1};
    // There is room for more readers, so it is the queued writer alone that makes this take fail.
    TestTask reader("tLateReader", 100, [&] { newReader = vx::semRTake(rw, NO_WAIT); });
    reader.join();
    EXPECT_EQ(newReader, ERROR);
    // The caller already reads, so it may read again.
    EXPECT_EQ(vx::semRTake(rw, NO_WAIT), OK);
    // Gives back the nested read. One hold of the caller remains, so the writer must still be
    // waiting.
    EXPECT_EQ(vx::semGive(rw), OK);
    EXPECT_EQ(writer.through(), 0u);
    // The last read hold goes, and now the writer may pass.
    EXPECT_EQ(vx::semGive(rw), OK);
    ASSERT_TRUE(eventually([&] { return writer.through() == 1; }));
    writer.join();
    vx::semDelete(rw);
}

struct DeletedWhileWaiting {
    const char* name;
    SEM_ID (*make)();
    STATUS (*take)(SEM_ID, int);
};

void PrintTo(const DeletedWhileWaiting& param, std::ostream* os) { *os << param.name; }

class SemDelete : public ::testing::TestWithParam<DeletedWhileWaiting> {};

TEST_P(SemDelete, WakesEveryWaiterWithAnError)
{
    SEM_ID sem = GetParam().make();
    ASSERT_NE(sem, nullptr);
    std::atomic<bool> held{false};
    std::atomic<bool> done{false};
    // Make the semaphore unavailable to the contenders.
    TestTask holder("tHolder", 100, [&] {
        // One take exhausts each of the kinds below, as they start full, with a count of 1, or
        // with room for a single reader. The holder never gives it back, so only the delete can
        // release the contenders.
        EXPECT_EQ(vx::semTake(sem, NO_WAIT), OK);
        held = true;
        while (!done) {
            vx::taskDelay(1);
        }
    });
    ASSERT_TRUE(eventually([&] { return held.load(); }));
    Contenders contenders(sem, {100, 100, 100}, GetParam().take);
    // Makes sure that the delete has to wake sleeping tasks and not merely be noticed by spinning
    // ones.
    ASSERT_TRUE(eventually([&] { return contenders.allAsleep(); }));
    ASSERT_EQ(vx::semDelete(sem), OK);
    contenders.join();
    EXPECT_EQ(contenders.statuses(), (std::vector<STATUS>{ERROR, ERROR, ERROR}));
    EXPECT_EQ(contenders.errnos(),
              (std::vector<int>{vx::S_objLib_OBJ_DELETED, vx::S_objLib_OBJ_DELETED, vx::S_objLib_OBJ_DELETED}));
    // The holder stays alive until here, so the semaphore is deleted while another task still
    // holds it.
    done = true;
    holder.join();

    errno = 0;
    // The id is dead after the delete: a take and a second delete must both be refused.
    EXPECT_EQ(vx::semTake(sem, NO_WAIT), ERROR);
    EXPECT_EQ(errno, vx::S_objLib_OBJ_ID_ERROR);
    EXPECT_EQ(vx::semDelete(sem), ERROR);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SemDelete,
    ::testing::Values(DeletedWhileWaiting{"binary", [] { return vx::semBCreate(0, vx::SEM_FULL); }, vx::semTake},
                      DeletedWhileWaiting{"counting", [] { return vx::semCCreate(0, 1); }, vx::semTake},
                      DeletedWhileWaiting{"mutex", [] { return vx::semMCreate(0); }, vx::semTake},
                      DeletedWhileWaiting{"rwRead", [] { return vx::semRWCreate(0, 1); }, vx::semRTake},
                      DeletedWhileWaiting{"rwWrite", [] { return vx::semRWCreate(0, 1); }, vx::semWTake}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SemLib, DeletedTaskDoesNotSwallowAGive)
{
    SEM_ID sem = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    // semTake itself is the task's entry point, with the semaphore and the time-out as its first
    // two arguments, so the task is deleted in the middle of the wait.
    TASK_ID victim = vx::taskSpawn("tVictim", 100, 0, 64 * 1024, reinterpret_cast<FUNCPTR>(&vx::semTake),
                                   reinterpret_cast<_Vx_usr_arg_t>(sem), WAIT_FOREVER);
    ASSERT_NE(victim, TASK_ID_ERROR);
    ASSERT_TRUE(eventually([&] { return blockedOn(sem) == 1; }));
    ASSERT_EQ(vx::taskDelete(victim), OK);
    // Deleting the task must also take it out of the queue. If it stayed there, the give below
    // could go to a task that no longer exists and the following take would find nothing.
    EXPECT_EQ(blockedOn(sem), 0);
    ASSERT_EQ(vx::semGive(sem), OK);
    EXPECT_EQ(vx::semTake(sem, NO_WAIT), OK);
    vx::semDelete(sem);
}

TEST(SemLib, RejectsBadOptionsAndStates)
{
    errno = 0;
    // Inversion safety is an option for semaphores with an owner, so a binary one refuses it.
    EXPECT_EQ(vx::semBCreate(vx::SEM_INVERSION_SAFE, vx::SEM_FULL), nullptr);
    EXPECT_EQ(errno, vx::S_semLib_INVALID_OPTION);
    // 2 is neither SEM_EMPTY nor SEM_FULL; the cast is needed to get it past the compiler.
    EXPECT_EQ(vx::semBCreate(0, static_cast<vx::SEM_B_STATE>(2)), nullptr);
    EXPECT_EQ(errno, vx::S_semLib_INVALID_STATE);
    EXPECT_EQ(vx::semCCreate(0, -1), nullptr);
    // Inversion safety needs priority queueing.
    EXPECT_EQ(vx::semMCreate(vx::SEM_INVERSION_SAFE), nullptr);
    EXPECT_EQ(errno, vx::S_semLib_INVALID_OPTION);
    EXPECT_EQ(vx::semRWCreate(vx::SEM_Q_PRIORITY, 0), nullptr);
    // The limit itself is valid, as an earlier test creates a semaphore with it; one more is
    // refused, and so is 0.
    EXPECT_EQ(vx::semRWCreate(vx::SEM_Q_PRIORITY, vx::kSemRWMaxReaders + 1), nullptr);
    EXPECT_EQ(vx::semTake(nullptr, NO_WAIT), ERROR);
    EXPECT_EQ(errno, vx::S_objLib_OBJ_ID_ERROR);
}

TEST(SemLib, InterruptHandlersMayGiveAndTryButNeverWait)
{
    SEM_ID binary = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    SEM_ID mutex = vx::semMCreate(vx::SEM_Q_FIFO);
    {
        // For the length of this block the calls count as made by an interrupt handler. The
        // deletes come after it, back in task context.
        vx::detail::IntContextScope atInterrupt;
        EXPECT_EQ(vx::semGive(binary), OK);
        EXPECT_EQ(vx::semTake(binary, NO_WAIT), OK);
        errno = 0;
        // The semaphore is empty again by now, so even one tick would mean waiting. The error is
        // about the context and not about the missing token.
        EXPECT_EQ(vx::semTake(binary, 1), ERROR);
        EXPECT_EQ(errno, vx::S_semLib_NOT_ISR_CALLABLE);
        // The mutex is free and no waiting is asked for, yet an interrupt handler may not take it,
        // because it is not a task that could own it.
        EXPECT_EQ(vx::semTake(mutex, NO_WAIT), ERROR);
        EXPECT_EQ(errno, vx::S_semLib_NOT_ISR_CALLABLE);
    }
    vx::semDelete(binary);
    vx::semDelete(mutex);
}

TEST(SemLib, NamedSemaphoreIsSharedUntilItsLastClose)
{
    const int createMode = vx::OM_CREATE | vx::OM_DELETE_ON_LAST_CLOSE;
    SEM_ID first =
        vx::semOpen("/semLibTest", vx::SEM_TYPE_BINARY, vx::SEM_FULL, vx::SEM_Q_PRIORITY, createMode, nullptr);
    ASSERT_NE(first, nullptr);
    // Opens without OM_CREATE, so it must find the existing semaphore. It counts as a second open,
    // which has to be closed separately.
    SEM_ID second = vx::semOpen("/semLibTest", vx::SEM_TYPE_BINARY, vx::SEM_EMPTY, vx::SEM_Q_PRIORITY, 0, nullptr);
    EXPECT_EQ(second, first);
    // Created full; the second open's initial state does not apply.
    EXPECT_EQ(vx::semTake(second, NO_WAIT), OK);
    EXPECT_EQ(vx::semTake(first, NO_WAIT), ERROR);

    errno = 0;
    EXPECT_EQ(vx::semOpen("/semLibTest", vx::SEM_TYPE_BINARY, 0, 0, vx::OM_CREATE | vx::OM_EXCL, nullptr), nullptr);
    EXPECT_EQ(errno, vx::S_objLib_OBJ_NAME_CLASH);
    // The name exists with another type, so the open fails even though OM_EXCL is not set.
    EXPECT_EQ(vx::semOpen("/semLibTest", vx::SEM_TYPE_MUTEX, 0, 0, vx::OM_CREATE, nullptr), nullptr);

    EXPECT_EQ(vx::semClose(second), OK);
    EXPECT_EQ(vx::semGive(first), OK) << "closed before the last close";
    // Balances the first open and is the last close. With OM_DELETE_ON_LAST_CLOSE it removes both
    // the name and the semaphore, so the open by name and the give by id below must fail.
    EXPECT_EQ(vx::semClose(first), OK);
    errno = 0;
    EXPECT_EQ(vx::semOpen("/semLibTest", vx::SEM_TYPE_BINARY, 0, 0, 0, nullptr), nullptr);
    EXPECT_EQ(errno, vx::S_objLib_OBJ_NOT_FOUND);
    EXPECT_EQ(vx::semGive(first), ERROR);
}

TEST(SemLib, UnlinkedSemaphoreLivesUntilClosed)
{
    SEM_ID sem = vx::semOpen("/semLibUnlink", vx::SEM_TYPE_COUNTING, 3, 0, vx::OM_CREATE, nullptr);
    ASSERT_NE(sem, nullptr);
    // Takes away the name at once but leaves the semaphore usable through the id that is still
    // open.
    ASSERT_EQ(vx::semUnlink("/semLibUnlink"), OK);
    EXPECT_EQ(vx::semOpen("/semLibUnlink", vx::SEM_TYPE_COUNTING, 0, 0, 0, nullptr), nullptr);
    EXPECT_EQ(vx::semTake(sem, NO_WAIT), OK);
    // The name is free for a new semaphore meanwhile.
    SEM_ID other = vx::semOpen("/semLibUnlink", vx::SEM_TYPE_COUNTING, 0, 0, vx::OM_CREATE | vx::OM_EXCL, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, sem);
    // The last close of an unlinked semaphore destroys it, so its id is refused in the next step
    // while `other`, under the same name, lives on.
    EXPECT_EQ(vx::semClose(sem), OK);
    EXPECT_EQ(vx::semTake(sem, NO_WAIT), ERROR);
    EXPECT_EQ(vx::semUnlink("/semLibUnlink"), OK);
    EXPECT_EQ(vx::semClose(other), OK);
    // The name was removed two steps earlier, so there is nothing left to unlink.
    EXPECT_EQ(vx::semUnlink("/semLibUnlink"), ERROR);
}

// A task that readied another bound to its own core sleeps at its next
// wait without spinning first, since the other runs only once it waits;
// one that readied a task anywhere else still spins.
TEST(SemLib, AWaiterSpinsUnlessItJustReadiedATaskOfItsOwnCore)
{
    // A set of cores with one bit for each: 1u << 1 is core 1 alone.
    constexpr cpuset_t kGiverCore = 1u << 1;
    struct Case {
        const char* what;
        // Bound to the giver's core, to a different core, or to none; only the first of these
        // should keep the giver from spinning.
        cpuset_t waiterCores; // 0: no binding
        bool byEvent;
        bool spins;
    };
    const Case cases[] = {
        {"an event to a task of the same core", kGiverCore, true, false},
        {"a semaphore given to a task of the same core", kGiverCore, false, false},
        {"an event to a task of another core", 1u << 2, true, true},
        {"a semaphore given to an unbound task", 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SEM_ID sem = vx::semCCreate(vx::SEM_Q_FIFO, 0);
        ASSERT_NE(sem, nullptr);
        TestTask waiter("tHandWait", 100, [&] {
            UINT32 got = 0;
            (void)(c.byEvent ? vx::eventReceive(1, vx::EVENTS_WAIT_ANY, WAIT_FOREVER, &got)
                             : vx::semTake(sem, WAIT_FOREVER));
        });
        ASSERT_EQ(vx::taskCpuAffinitySet(waiter.id(), c.waiterCores), OK);
        // The waiter has to be asleep, or the give would not ready it and would leave no mark on
        // the giver.
        ASSERT_TRUE(eventually([&] { return vx::detail::taskAsleep(waiter.id()); }));
        std::atomic<int> first{-1};
        std::atomic<int> second{-1};
        TestTask giver("tHandGive", 100, [&] {
            (void)vx::taskCpuAffinitySet(vx::taskIdSelf(), kGiverCore);
            (void)(c.byEvent ? vx::eventSend(waiter.id(), 1) : vx::semGive(sem));
            // Both calls come from the task that did the giving, straight after it. The first
            // reports the mark and uses it up, so the second must say that spinning is worthwhile
            // again.
            first = vx::detail::spinWorthIt();
            second = vx::detail::spinWorthIt();
        });
        giver.join();
        waiter.join();
        EXPECT_EQ(first.load(), int(c.spins));
        EXPECT_EQ(second.load(), 1) << "the mark lasts for one wait";
        EXPECT_EQ(vx::semDelete(sem), OK);
    }
}

TEST(SemLib, TypeNames)
{
    const char* expected[] = {"SEM_B", "SEM_M", "SEM_C", "SEM_O", "SEM_SB", "SEM_SC", "SEM_RW"};
    for (int type = 0; type < 7; ++type) {
        EXPECT_STREQ(vx::semTypeStrGet(type), expected[type]);
    }
    // One past the last type and one before the first give null instead of reading outside the
    // table of names.
    EXPECT_EQ(vx::semTypeStrGet(7), nullptr);
    EXPECT_EQ(vx::semTypeStrGet(-1), nullptr);
}

} // namespace
