#include "kernel/board/fastTickCounter.h"

#include "platform/board/cpuTimer.h"
#include "platform/board/regBus.h"
#include "platform/vx/tickLib.h"

UINT32 fastTicksPerSecond = 0;
UINT64 tickShiftValue = 0;

void initFastTickCounter()
{
    fastTicksPerSecond = vx::vxCntmrSysTimerFrqGet();
    tickShiftValue = static_cast<UINT64>(fastTicksPerSecond) / static_cast<UINT64>(vx::sysClkRateGet());
}

void bspGetFastTicks(zelko::abi::FastTickCount* record)
{
    // The timer reloads at every tick: a pair is consistent when the timer
    // has not been reloaded and the tick has not moved between two reads.
    // Each tick count is the one of the moment its timer value was read.
    UINT32 timer = vx::read32(vx::cpuTimerValue(0));
    UINT64 tick = vx::cpuTimerTickOfLastRead();
    for (;;) {
        UINT32 timerAgain = vx::read32(vx::cpuTimerValue(0));
        UINT64 tickAgain = vx::cpuTimerTickOfLastRead();
        bool consistent = timerAgain <= timer && tickAgain == tick;
        timer = timerAgain;
        tick = tickAgain;
        if (consistent) {
            break;
        }
    }
    record->fastTickCount = (tick + 1) * tickShiftValue - timer;
    record->fastTicksPerSecond = fastTicksPerSecond;
}
