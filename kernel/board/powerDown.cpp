#include "kernel/board/powerDown.h"

#include <cstdio>

#include "kernel/board/kernelStartup.h"
#include "kernel/services/hibernation.h"
#include "platform/vx/intLib.h"

int bspForceSystemShutdown()
{
    vx::intDisable(kPowerDownRequestCause);
    bringDownReason = kBringDownReasonForceDown;
    hibTaskMsgQSend(0, kHibRequestRunTime);
    return 0;
}

int reportOverTempToRtp()
{
    printf("System over temperature.\n");
    printf("Message queue not ready yet, save overtemp status.\n");
    gOverTempNotReported = 1;
    return -1;
}
