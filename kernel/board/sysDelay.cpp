#include "kernel/board/sysDelay.h"

#include <cstdio>

#include "platform/board/cpuTimer.h"
#include "platform/board/regBus.h"
#include "platform/board/socHal.h"
#include "platform/vx/intLib.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr UINT32 kTimer = 0;

// Counts of the down-counting timer between two readings; a reading above
// the previous one means the counter reloaded in between.
UINT32 elapsedCounts(UINT32 previous, UINT32 current, UINT32 reload)
{
    return current <= previous ? previous - current : previous + reload - current;
}

} // namespace

void sysUsDelay(int microseconds)
{
    if (microseconds <= 0) {
        return;
    }
    UINT64 countsPerUs = vx::vxCntmrSysTimerFrqGet() / 1000000;
    UINT64 wanted = countsPerUs * static_cast<UINT64>(microseconds);
    UINT32 reload = vx::read32(vx::cpuTimerReload(kTimer));
    UINT32 previous = vx::read32(vx::cpuTimerValue(kTimer));
    for (UINT64 passed = 0; passed < wanted;) {
        UINT32 current = vx::read32(vx::cpuTimerValue(kTimer));
        passed += elapsedCounts(previous, current, reload);
        previous = current;
    }
}

void sysMsDelay(int milliseconds)
{
    for (; milliseconds > 0; --milliseconds) {
        sysUsDelay(1000);
    }
}

void sysUsDelayTest(int microseconds, int percent)
{
    printf("Each \"*\" stands for more than %d percent accuracy:\n", percent);
    UINT64 expected = static_cast<UINT64>(vx::mvBoardTclkGet() / 1000000) * static_cast<UINT64>(microseconds);
    UINT64 tolerance = expected * static_cast<UINT64>(percent) / 100;
    for (;;) {
        int key = vx::intLock();
        vx::write32(vx::cpuTimerValue(kTimer), 0xFFFFFFFF);
        sysUsDelay(microseconds);
        UINT64 counted = 0xFFFFFFFFu - vx::read32(vx::cpuTimerValue(kTimer));
        vx::intUnlock(key);
        if (counted > expected + tolerance) {
            printf("*");
        } else if (counted + tolerance < expected) {
            printf("!");
        }
        fflush(stdout);
        vx::taskDelay(1);
    }
}
