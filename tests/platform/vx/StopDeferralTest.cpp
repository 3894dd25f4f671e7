// The platform's own locks and another task's stop or deletion of their
// holder: the holder is stopped or deleted only once it lets go, and a task
// waiting for a lock can still be stopped by the lock's holder.
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/vx/Futex.h"
#include "platform/vx/intLib.h"
#include "platform/vx/spinLockLib.h"
#include "platform/vx/taskLib.h"
#include "tests/support/TestTask.h"

namespace {

using test::eventually;
using test::StoppableTask;

// A SoC line no board model raises.
constexpr int kLine = 202;

std::atomic<int> gDelivered{0};
void countDelivery(_Vx_usr_arg_t) { ++gDelivered; }

// An interrupt raised now still reaches its handler: nobody sits in intLock.
bool interruptsRun()
{
    int before = gDelivered.load();
    vx::intRaise(kLine);
    return eventually([before] { return gDelivered.load() > before; }, std::chrono::seconds(5));
}

// One kind of lock: how a task takes and gives it, and whether it is free.
struct LockKind {
    std::string name;
    std::function<void()> take;
    std::function<void()> give;
    std::function<bool()> free;
};

vx::spinlockIsr_t gIsrSpin;
vx::spinlockTask_t gTaskSpin;
vx::detail::FutexLock gFutexLock;
int gIntKey = 0;

std::vector<LockKind> lockKinds()
{
    vx::spinLockIsrInit(&gIsrSpin, 0);
    vx::spinLockTaskInit(&gTaskSpin, 0);
    return {
        {"IsrSpinlock", [] { vx::spinLockIsrTake(&gIsrSpin); }, [] { vx::spinLockIsrGive(&gIsrSpin); },
         [] { return std::atomic_ref<UINT32>(gIsrSpin.word).load() == 0; }},
        {"TaskSpinlock", [] { vx::spinLockTaskTake(&gTaskSpin); }, [] { vx::spinLockTaskGive(&gTaskSpin); },
         [] { return std::atomic_ref<UINT32>(gTaskSpin.word).load() == 0; }},
        {"FutexLock", [] { gFutexLock.lock(); }, [] { gFutexLock.unlock(); },
         [] {
             if (!gFutexLock.try_lock()) {
                 return false;
             }
             gFutexLock.unlock();
             return true;
         }},
        {"IntLock", [] { gIntKey = vx::intLock(); }, [] { vx::intUnlock(gIntKey); }, interruptsRun},
    };
}

class StopDeferral : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(vx::intConnect(INUM_TO_IVEC(kLine), reinterpret_cast<VOIDFUNCPTR>(countDelivery), 0), OK);
        ASSERT_EQ(vx::intEnable(kLine), OK);
    }
    void TearDown() override
    {
        vx::intDisable(kLine);
        vx::intDisconnect(INUM_TO_IVEC(kLine), reinterpret_cast<VOIDFUNCPTR>(countDelivery), 0);
    }
};

// A task that holds the lock nearly all the time is stopped again and
// again: each time the lock is free while it stays stopped, and it goes on
// after each resume.
TEST_F(StopDeferral, AHolderIsStoppedOnlyOnceItLetsGo)
{
    for (const LockKind& kind : lockKinds()) {
        SCOPED_TRACE(kind.name);
        std::atomic<long> rounds{0};
        StoppableTask holder([&] {
            for (;;) {
                kind.take();
                for (int i = 0; i < 20000; ++i) {
                    asm volatile("" ::: "memory");
                }
                kind.give();
                ++rounds;
            }
        });
        ASSERT_TRUE(eventually([&] { return rounds.load() > 0; }));
        for (int round = 0; round < 200; ++round) {
            ASSERT_EQ(vx::taskSuspend(holder.id()), OK);
            ASSERT_TRUE(holder.waitStopped());
            ASSERT_TRUE(kind.free()) << "stopped holding the lock in round " << round;
            long seen = rounds.load();
            ASSERT_EQ(vx::taskResume(holder.id()), OK);
            ASSERT_TRUE(eventually([&] { return rounds.load() > seen; })) << "not resumed in round " << round;
        }
    }
}

// The same holder deleted: once the deletion returns the lock is free, and
// the holder never takes it again while the test takes it a thousand times.
TEST_F(StopDeferral, AHolderIsDeletedOnlyOnceItLetsGo)
{
    for (const LockKind& kind : lockKinds()) {
        SCOPED_TRACE(kind.name);
        for (int round = 0; round < 20; ++round) {
            auto rounds = std::make_shared<std::atomic<long>>(0);
            StoppableTask holder([&kind, rounds] {
                for (;;) {
                    kind.take();
                    for (int i = 0; i < 20000; ++i) {
                        asm volatile("" ::: "memory");
                    }
                    kind.give();
                    ++*rounds;
                }
            });
            ASSERT_TRUE(eventually([&] { return rounds->load() > 0; }));
            ASSERT_EQ(vx::taskDelete(holder.id()), OK);
            ASSERT_TRUE(kind.free()) << "deleted holding the lock in round " << round;
            const long last = rounds->load();
            for (int i = 0; i < 1000; ++i) {
                kind.take();
                kind.give();
            }
            ASSERT_EQ(rounds->load(), last) << "ran after its deletion in round " << round;
        }
    }
}

// The stopper holds the lock its target waits for: the stop still takes
// effect, and the target takes the lock once resumed and the lock given.
TEST_F(StopDeferral, ATaskWaitingForALockIsStoppedByItsHolder)
{
    for (const LockKind& kind : lockKinds()) {
        SCOPED_TRACE(kind.name);
        std::atomic<bool> took{false};
        kind.take();
        StoppableTask waiter([&] {
            kind.take();
            took = true;
            kind.give();
        });
        vx::taskDelay(2);
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        std::thread([stopped, id = waiter.id()] {
            vx::taskSuspend(id);
            *stopped = true;
        }).detach();
        bool stoppedInTime = eventually([&] { return stopped->load(); }, std::chrono::seconds(10));
        kind.give();
        ASSERT_TRUE(stoppedInTime);
        vx::taskDelay(2);
        EXPECT_FALSE(took.load());
        ASSERT_EQ(vx::taskResume(waiter.id()), OK);
        EXPECT_TRUE(waiter.waitFinished());
        EXPECT_TRUE(took.load());
    }
}

} // namespace
