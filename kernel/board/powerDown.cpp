#include "kernel/board/powerDown.h"

#include "kernel/services/hibernation.h"
#include "platform/vx/intLib.h"

int bspForceSystemShutdown()
{
    vx::intDisable(kPowerDownRequestCause);
    bringDownReason = kBringDownReasonForceDown;
    hibTaskMsgQSend(0, kHibRequestRunTime);
    return 0;
}
