/*
 * Checks the lower bounds of the kernel's waits; a busy machine can stretch them, so no upper
 * bound is tested.
 */
#include <gtest/gtest.h>

#include "kernel/services/kernelWait.h"
#include "platform/vx/tickLib.h"

namespace {

TEST(KernelWait, BusyWaitsLastAtLeastTheirTime)
{
    UINT64 start = vx::timeBaseGet();
    waitnus(2000);
    EXPECT_GE(vx::timeBaseGet() - start, 2000000u);
    start = vx::timeBaseGet();
    waitnms(3);
    EXPECT_GE(vx::timeBaseGet() - start, 3000000u);
}

TEST(KernelWait, SleepRoundsUpToWholeTicksPlusOne)
{
    // Ends just after a tick, so the measurement starts on a fresh one.
    msleep(0);
    _Vx_ticks_t start = vx::tickGet();
    msleep(50); // 3 ticks of 60 a second, and one more
    EXPECT_GE(vx::tickGet() - start, 4u);
}

} // namespace
