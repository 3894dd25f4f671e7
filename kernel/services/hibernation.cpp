#include "kernel/services/hibernation.h"

#include <atomic>

#include "kernel/board/bspGpio.h"
#include "kernel/services/customSystemCalls.h"
#include "platform/board/socHal.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/tickLib.h"
#include "platform/vx/wdLib.h"

int bringDownReason = kBringDownReasonNone;
int AClossHib = 0;
int hibernationDone = 0;

namespace {

// The poster goes on with its own policy (stopping a task, deleting the
// process) before the bring-down takes the unit.
constexpr int kBringDownDelayDivisor = 10;

std::atomic<int>& headerClean()
{
    static std::atomic<int> clean{0};
    return clean;
}

std::atomic<bool>& requestPending()
{
    static std::atomic<bool> pending{false};
    return pending;
}

int bringDown(_Vx_usr_arg_t)
{
    // A request ends as its reboot does.
    // TODO(hibernation): save the journal memory and do the PMU's part.
    vx::mvBoardReset(0);
}

} // namespace

int hibTaskMsgQSend(int acLoss, UINT32 request)
{
    (void)request;
    if (acLoss != 0) {
        AClossHib = 1;
    }
    if (requestPending().exchange(true)) {
        return 0;
    }
    WDOG_ID timer = vx::wdCreate();   // one request ever gets this far
    int delay = vx::sysClkRateGet() / kBringDownDelayDivisor;
    if (timer == nullptr || vx::wdStart(timer, delay, reinterpret_cast<FUNCPTR>(bringDown), 0) != OK) {
        bringDown(0);
    }
    return 0;
}

void setHibernationDone(int done) { __atomic_store_n(&hibernationDone, done, __ATOMIC_SEQ_CST); }

int getHibernationDone() { return __atomic_load_n(&hibernationDone, __ATOMIC_SEQ_CST); }

int hibSetAllDirty()
{
    headerClean().store(0);
    return 0;
}

int hibForceAllClean()
{
    headerClean().store(1);
    return 0;
}

int hibSetForROMode()
{
    // Memory that survived keeps the journals: they must be saved again.
    if (bspWipePSRAMOnBootup() == 0) {
        return hibSetAllDirty();
    }
    return 0;
}

int hibHeaderIsClean() { return headerClean().load(); }

int hibFilesCleanUp(int)
{
    vx::remove(kRebootReasonFile);
    return 0;
}
