#include "kernel/services/kernelWait.h"

#include <climits>

#include "kernel/base/fastTicks.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

void waitnus(UINT32 n)
{
    UINT64 start = getFastTicks();
    UINT64 ticks = microSecsToFastTicks(n);
    while (getFastTicks() - start < ticks) {}
}

void wait1us() { waitnus(1); }

void waitnms(UINT32 n)
{
    for (UINT32 i = 0; i < n; ++i) {
        waitnus(1000);
    }
}

void wait1s() { waitnms(1000); }

void waitns(UINT32 n)
{
    for (UINT32 i = 0; i < n; ++i) {
        wait1s();
    }
}

void msleep(UINT32 ms)
{
    static const UINT64 ticksPerSecond = static_cast<UINT64>(vx::sysClkRateGet());
    if (ms == 0) {
        vx::taskDelay(0);
        return;
    }
    UINT64 ticks = static_cast<UINT64>(ms) * ticksPerSecond / 1000 + 1;
    vx::taskDelay(ticks > INT_MAX ? INT_MAX : static_cast<int>(ticks));
}
