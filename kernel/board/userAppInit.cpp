#include "kernel/board/userAppInit.h"

#include <cstdio>

#include "kernel/board/socRtc.h"
#include "platform/board/socHal.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr size_t kBoardNameSize = 64;

void userConfigShow()
{
    char name[kBoardNameSize];
    vx::mvBoardNameGet(name, sizeof(name));
    printf("Board: %s, Tclk %u Hz, Sysclk %u Hz\n", name, unsigned(vx::mvBoardTclkGet()),
           unsigned(vx::mvBoardSysClkGet()));
}

} // namespace

void userAppInit()
{
    userConfigShow();
    // The operating system's calendar is the host's here, which the kernel
    // does not set; the clock's time is shown as the board shows it.
    SocRtcTime rtc{};
    (void)socRtcTimeGet(&rtc); // the read cannot fail
    printf("RTC time: %02u%02u-%02u-%02u %02u:%02u:%02u\n", unsigned(rtc.century), unsigned(rtc.year),
           unsigned(rtc.month), unsigned(rtc.dayOfMonth), unsigned(rtc.hours), unsigned(rtc.minutes),
           unsigned(rtc.seconds));
    (void)vx::taskDelay(kUserAppInitSettleTicks); // a delay of ticks only ends
}
