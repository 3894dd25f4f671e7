#include "kernel/board/fastTickCounter.h"

#include <cstdio>

#include "kernel/base/shellRoutine.h"
#include "kernel/board/bspShell.h"
#include "platform/board/cpuTimer.h"
#include "platform/board/regBus.h"
#include "platform/vx/taskLib.h"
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

namespace {

constexpr int kTimeTestTicks = 30;
constexpr long long kTimeTestLimit = 18000000;

long long fastTicksNow()
{
    zelko::abi::FastTickCount record{};
    bspGetFastTicks(&record);
    return static_cast<long long>(record.fastTickCount);
}

const bool registered = [] {
    const vx::SHELL_CMD commands[] = {
        {"timeTest", shellRoutine(timeTest), nullptr, "Check the fast tick counter",
         "Read the counter n times 30 ticks apart and print pairs that moved too far.", "%s n"},
    };
    shellCommandsAdd(kBspShellTopic, kBspShellTopicDescription, commands);
    return true;
}();

} // namespace

void timeTest(int n)
{
    printf("regAddr 0x%x  tickift: %d fastTicksPerSecond: %d\n", unsigned(vx::cpuTimerValue(0)), int(tickShiftValue),
           int(fastTicksPerSecond));
    for (int i = 0; i < n; ++i) {
        long long time1 = fastTicksNow();
        vx::taskDelay(kTimeTestTicks);
        long long time2 = fastTicksNow();
        if (time2 - time1 > kTimeTestLimit) {
            printf("time1: %lld  time2: %lld\n", time1, time2);
        }
    }
}
