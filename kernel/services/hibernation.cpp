#include "kernel/services/hibernation.h"

#include <cerrno>
#include <cstdio>

#include "kernel/board/pmuStatus.h"
#include "kernel/services/diagReroute.h"
#include "kernel/services/hibernationRegions.h"

int bringDownReason = kBringDownReasonNone;
int AClossHib = 0;
int hibernationDone = 0;
int earlyHibernation = 0;
MSG_Q_ID HibTaskMsgQ = nullptr;

void setHibernationDone(int done) { __atomic_store_n(&hibernationDone, done, __ATOMIC_SEQ_CST); }

int getHibernationDone() { return __atomic_load_n(&hibernationDone, __ATOMIC_SEQ_CST); }

int hibSetForROMode()
{
    if (bspWipePSRAMOnBootup() == 0) {
        return hibSetAllDirty();
    }
    if (getHibernationDone() == 0) {
        return 0;
    }
    HibHdrLock lock;
    if (lock.timedOut()) {
        return -1;
    }
    hibHdr.regionInfo[kHibRegionJ2].isDirty = 1;
    hibHdr.regionInfo[kHibRegionJ2].isComplete = 0;
    return hibHdrWrite();
}

int hibTaskMsgQSend(int acLoss, UINT32 request)
{
    enableForcePollPrint();
    if (acLoss != 0) {
        AClossHib = 1;
    }
    MSG_Q_ID queue = __atomic_load_n(&HibTaskMsgQ, __ATOMIC_ACQUIRE);
    if (queue == nullptr) {
        earlyHibernation = 1;
        return 0;
    }
    // A full queue holds a bring-down already: this one is dropped.
    (void)vx::msgQSend(queue, reinterpret_cast<const char*>(&request), sizeof(request), NO_WAIT, vx::MSG_PRI_NORMAL);
    return 0;
}

void bringDownRunTime(int reason)
{
    bringDownReason = reason;
    (void)hibTaskMsgQSend(0, kHibRequestRunTime); // it always answers 0
}

void bringDownAcLoss() { (void)hibTaskMsgQSend(1, kHibRequestRunTime); }

int hibTaskMsgQCreate()
{
    if (HibTaskMsgQ == nullptr) {
        MSG_Q_ID queue = vx::msgQCreate(1, sizeof(UINT32), vx::MSG_Q_FIFO);
        if (queue == nullptr) {
            printf("CANNOT Create Hibernation Task MsgQ ... Proceeding at Risk 0x%8.8lx\n", long(errno));
            return -1;
        }
        __atomic_store_n(&HibTaskMsgQ, queue, __ATOMIC_RELEASE);
    }
    if (earlyHibernation != 0) {
        printf("Early hibernation event detected - bringDownReason = %u\n", unsigned(bringDownReason));
        hibTaskMsgQSend(AClossHib, kHibRequestRunTime);
    }
    return 0;
}

int hibTaskMsgQWait(int timeout)
{
    if (HibTaskMsgQ == nullptr) {
        return -1;
    }
    UINT32 request = 0;
    if (vx::msgQReceive(HibTaskMsgQ, reinterpret_cast<char*>(&request), sizeof(request), timeout) !=
        ssize_t(sizeof(request))) {
        return -1;
    }
    return int(request);
}
