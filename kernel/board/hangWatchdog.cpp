#include "kernel/board/hangWatchdog.h"

#include <cstdio>

#include "platform/board/cpuTimer.h"
#include "platform/board/regBus.h"
#include "platform/vx/tickLib.h"

WDOG_ID hardwareWd = nullptr;
UINT32 hardwareWatchdogTimeout = 0;

namespace {

constexpr unsigned kHangTimer = vx::kWatchdogTimer;

int reloadRoutine(_Vx_usr_arg_t)
{
    resetHardwareWatchdogTimer();
    return 0;
}

STATUS reloadLater()
{
    return vx::wdStart(hardwareWd, hardwareWatchdogResetPeriod * vx::sysClkRateGet(),
                       reinterpret_cast<FUNCPTR>(reloadRoutine), 0);
}

// Counting down once from the timeout on the 25 MHz clock, undivided.
void hangTimerStart()
{
    vx::write32(vx::cpuTimerValue(kHangTimer), hardwareWatchdogTimeout);
    UINT32 control = vx::read32(vx::kCpuTimerControl);
    control &=
        ~(vx::cpuTimerAutoReloadBit(kHangTimer) | (vx::kCpuTimerRatioMask << vx::cpuTimerRatioShift(kHangTimer)));
    control |= vx::cpuTimerEnableBit(kHangTimer) | vx::cpuTimer25MHzBit(kHangTimer);
    vx::write32(vx::kCpuTimerControl, control);
}

int hangWatchdogEnable(int seconds)
{
    if (hardwareWd != nullptr) { // enabled again: one reload routine only
        vx::wdDelete(hardwareWd);
    }
    hardwareWd = vx::wdCreate();
    if (hardwareWd == nullptr) {
        printf("ERROR: Hardware watchdog failed to be enabled (wdCreate failed)\n");
        return -1;
    }
    hardwareWatchdogTimeout = hardwareWatchdogFrequency * static_cast<UINT32>(seconds);
    if (reloadLater() != OK) {
        printf("ERROR: Hardware watchdog failed to be enabled (wdStart failed)\n");
        return -1;
    }
    hangTimerStart();
    vx::write32(vx::kRstoutMask, vx::read32(vx::kRstoutMask) | vx::kRstoutWatchdogBit);
    printf("Hardware watchdog enabled : expiry time = %d seconds\n", seconds);
    return 0;
}

int hangWatchdogDisable()
{
    vx::write32(vx::kRstoutMask, vx::read32(vx::kRstoutMask) & ~vx::kRstoutWatchdogBit);
    vx::write32(vx::kCpuTimerControl, vx::read32(vx::kCpuTimerControl) & ~vx::cpuTimerEnableBit(kHangTimer));
    if (hardwareWd != nullptr) {
        vx::wdDelete(hardwareWd);
        hardwareWd = nullptr;
    }
    printf("Hardware watchdog disabled\n");
    return 0;
}

} // namespace

int bspSetHangWatchdog(int enable, int seconds)
{
    return enable != 0 ? hangWatchdogEnable(seconds) : hangWatchdogDisable();
}

void resetHardwareWatchdogTimer()
{
    vx::write32(vx::cpuTimerValue(kHangTimer), hardwareWatchdogTimeout);
    (void)reloadLater(); // a failed restart lets the watchdog reset the board, as a hang would
}
