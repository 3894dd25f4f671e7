// The single-issue transport's data intake, thread USBtxData: every read,
// write, unmap and write-same of the request ring becomes a request for the
// host request manager. Write data is never copied: the request wraps the
// journal buffer the kernel filled.
#include <atomic>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BaseHooks.h"
#include "ixo/hostrequest/HRMTraces.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/transport/USBHostRequest.h"
#include "ixo/transport/USBTransport.h"
#include "ixo/transport/USBTransportLock.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"

namespace {

// How long a command waits between looks at the media's readiness.
constexpr int kNotReadyTicks = 6;
constexpr UINT32 kAbortLastRead = QV_CMD_RESET_RECV | QV_CMD_CONTROL;

USBTransport& transport() { return *USBTransport::GetInstance(); }

void setPaused(bool paused) { HRManager::GetInstance()->hrmPaused.store(paused, std::memory_order_seq_cst); }

// The ring's consumer: the slot stays the intake's until its next take.
const qvCmdBlock& takeCommand()
{
    qvCmdBlock* slot = nullptr;
    while (!UsbQueueGetNextRequest(transport().requestRing(), &slot)) {
        (void)vx::semTake(writebuffer::SharedCommandSem, WAIT_FOREVER);
    }
    return *slot;
}

void waitForMedia()
{
    HRManager& hrm = *HRManager::GetInstance();
    while (!hrm.mediaReady.load() || baseHooks().inStandby()) {
        (void)vx::taskDelay(kNotReadyTicks);
    }
}

} // namespace

int USBTransport::usbTxFastPathThreadEntry()
{
    USBHostRequest::bindIntakeThread();
    (void)vx::semTake(writebuffer::SharedResponseSem, WAIT_FOREVER);
    for (;;) {
        (new USBHostRequest)->rxDataCmd();
    }
}

void USBHostRequest::rxDataCmd()
{
    flags |= DOLOCKS | FASTPATH;
    view = 0;
    resid = 0;
    setPaused(true);
    const qvCmdBlock& cmd = takeCommand();
    waitForMedia();
    setPaused(false);
    if ((cmd.flags & QV_CMD_WRITESAME0) != 0) {
        HRMTraceAllInfo << "HRM:USB:rxDataCmd: command from kernel with WRITESAME0 set." << std::endl;
    }
    IXO_ASSERT("cmd.flags & (QV_CMD_WRITE | QV_CMD_READ | QV_CMD_RESET_RECV)",
               (cmd.flags & (QV_CMD_WRITE | QV_CMD_READ | QV_CMD_RESET_RECV)) != 0);
    if ((cmd.flags & kAbortLastRead) == kAbortLastRead) {
        {
            USBTransportLock lock;
            abortLastRead();
        }
        delete this; // an abort is never answered
        return;
    }
    copyCommand(cmd, "USBHostRequest: rxDataCmd: ");
    if ((cmd.flags & (QV_CMD_WRITESAME0 | QV_CMD_UNMAP | QV_CMD_WRITE)) != 0) {
        if (!setUpWriter(cmd)) {
            return;
        }
        replayTag = J1Replay::GetInstance()->allocateTag(*this);
        if (mayAcknowledgeEarly()) {
            flags |= RESP;
            protoFastPathResponse(true);
        }
    } else {
        readSampler.start();
        readHRHPickupSampler.start();
        flags |= READER;
        {
            USBTransportLock lock;
            dropLastRead("USBHostRequest::rxDataCmd");
            becomeLastRead();
        }
        if (!admitRange(cmd)) {
            return;
        }
    }
    flags |= VALID;
    if (isWrite()) {
        TopEnd::GetInstance()->CheckSyncTransitionMode();
    }
    if (putRequest()) {
        return;
    }
    HRMTraceErrorFlow << "USBHostRequest::rxDataCmd: I/O rejected by scheduler " << status << std::endl;
    answerRefused();
}
