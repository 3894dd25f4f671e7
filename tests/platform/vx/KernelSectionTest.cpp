#include <atomic>
#include <gtest/gtest.h>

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

} // namespace
