#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "platform/vx/Futex.h"
#include "platform/vx/KernelSection.h"
#include "platform/vx/syscallLib.h"
#include "platform/vx/taskLib.h"
#include "tests/support/TestTask.h"

namespace {

using test::eventually;
using test::StoppableTask;

constexpr int kGroup = 21;

// Routines running, and calls finished, of the task below.
std::atomic<int> gInside{0};
std::atomic<long> gCalls{0};

int busyRoutine(void*)
{
    gInside.fetch_add(1);
    for (int i = 0; i < 200; ++i) {
        asm volatile("" ::: "memory");
    }
    gInside.fetch_sub(1);
    gCalls.fetch_add(1);
    return 0;
}

// A task that does little but make system calls is stopped and resumed
// again and again: it always stops outside them, stops every time, and
// runs on after every resume; at the end it ends outside them too.
TEST(KernelSection, RepeatedStopsOfATaskThatLoopsOnSystemCallsTakeEffectBetweenThem)
{
    vx::SYSCALL_RTN_TBL_ENTRY table[] = {{busyRoutine, 0, "busy", 0}};
    ASSERT_EQ(vx::syscallGroupRegister(kGroup, "busy", 1, table, TRUE), OK);
    StoppableTask looping([] {
        for (;;) {
            vx::syscall(0, 0, 0, 0, 0, 0, 0, 0, vx::syscallNumber(kGroup, 0));
        }
    });
    ASSERT_TRUE(eventually([] { return gCalls.load() > 0; }));

    constexpr int kRounds = 2000;
    for (int round = 0; round < kRounds; ++round) {
        vx::detail::taskStopSafe(looping.id());
        ASSERT_TRUE(looping.waitStopped()) << "round " << round;
        ASSERT_EQ(gInside.load(), 0) << "stopped inside a system call in round " << round;
        long calls = gCalls.load();
        if (round % 200 == 0) {
            vx::taskDelay(1);
            ASSERT_EQ(gCalls.load(), calls) << "ran on while stopped in round " << round;
        }
        ASSERT_EQ(vx::taskResume(looping.id()), OK);
        ASSERT_TRUE(eventually([calls] { return gCalls.load() > calls; })) << "not resumed in round " << round;
    }

    vx::detail::taskEndSafe(looping.id());
    ASSERT_TRUE(eventually([&] { return vx::taskIdVerify(looping.id()) != OK; }));
    long calls = gCalls.load();
    vx::taskDelay(2);
    EXPECT_EQ(gCalls.load(), calls);
    EXPECT_EQ(gInside.load(), 0);
}

// The task makes its system calls holding one of the platform's locks, as a
// process's console write does. A stop that finds it inside a call, or
// outside one holding the lock, takes effect once it lets go, and the
// stopper returns.
TEST(KernelSection, AStopOfATaskEnteringASystemCallWithAPlatformLockHeldTakesEffectOnceItLetsGo)
{
    vx::SYSCALL_RTN_TBL_ENTRY table[] = {{busyRoutine, 0, "busy", 0}};
    ASSERT_EQ(vx::syscallGroupRegister(kGroup + 1, "lockedBusy", 1, table, TRUE), OK);
    vx::detail::FutexLock lock;
    std::atomic<long> calls{0};
    StoppableTask looping([&] {
        for (;;) {
            std::lock_guard<vx::detail::FutexLock> held(lock);
            vx::syscall(0, 0, 0, 0, 0, 0, 0, 0, vx::syscallNumber(kGroup + 1, 0));
            calls.fetch_add(1);
        }
    });
    ASSERT_TRUE(eventually([&] { return calls.load() > 0; }));

    // The stops run on a thread of their own: a stop that never returns
    // must fail the test, not hang it.
    constexpr int kRounds = 2000;
    std::atomic<int> rounds{0};
    std::atomic<bool> fault{false};
    std::thread stopper([&] {
        for (int round = 0; round < kRounds && !fault; ++round) {
            vx::detail::taskStopSafe(looping.id());
            bool free = looping.waitStopped() && lock.try_lock();
            if (free) {
                lock.unlock();
            }
            long seen = calls.load();
            fault = !free || vx::taskResume(looping.id()) != OK || !eventually([&] { return calls.load() > seen; });
            rounds.fetch_add(1);
        }
    });
    const bool ended = eventually([&] { return rounds.load() == kRounds || fault; }, std::chrono::seconds(120));
    if (!ended) {
        stopper.detach(); // stuck in the stop; the process's end takes it
        FAIL() << "a stop never returned after " << rounds.load() << " rounds";
    }
    stopper.join();
    EXPECT_FALSE(fault) << "stopped holding the lock, or not resumed, in round " << rounds.load();
}

} // namespace
