#include "kernel/transport/usb3/massStorage/usbMscRtp.h"

#include <cerrno>

#include "kernel/base/oxaPrintf.h"
#include "kernel/board/boardLeds.h"
#include "kernel/disk/diskByteOrder.h"
#include "kernel/services/kernelRtpInterface.h"
#include "kernel/transport/usb3/massStorage/usbMsc.h"
#include "kernel/transport/usb3/massStorage/usbMscBot.h"
#include "kernel/transport/usb3/massStorage/usbMscRequestState.h"
#include "platform/vx/errnoLib.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/tickLib.h"

namespace {

constexpr UINT8 kRead6 = 0x08, kRead10 = 0x28, kRead12 = 0xA8, kRead16 = 0x88;
constexpr UINT8 kWrite6 = 0x0A, kWrite10 = 0x2A, kWrite12 = 0xAA, kWrite16 = 0x8A;

int stepTicks() { return kUsbMscRtpWaitStepSeconds * vx::sysClkRateGet(); }

// Takes the responses published since the wait woke, skipping empty slots
// and other requests' answers.
bool takeAnswer(UINT32 reqID, UsbMscRingAnswer* answer)
{
    _qvCmdResp* response = nullptr;
    UINT32 size = 0;
    while (UsbQueueGetNextResponse(gUsbResponseQ, &response, &size)) {
        if (response == nullptr || response->reqID != reqID) {
            continue;
        }
        *answer = {UsbMscRingEnd::Answered, response->status, size};
        return true;
    }
    return false;
}

UsbMscRingAnswer awaitAnswer(UINT32 reqID)
{
    for (;;) {
        (void)usbMscWaitForRtpResponse(); // OK, or the unit reboots
        if ((usbMscGetReqFlags() & kUsbMscReqFlagAbort) != 0) {
            usbMscSetReqState(kUsbMscReqResponse);
            (void)usbRbcSendAbortCommand(reqID); // the process may be gone: nothing more to do
            return {UsbMscRingEnd::Aborted, 0, 0};
        }
        UsbMscRingAnswer answer{};
        if (takeAnswer(reqID, &answer)) {
            usbMscSetReqState(kUsbMscReqResponse);
            return answer;
        }
    }
}

} // namespace

STATUS usbMscWaitForRtpResponse()
{
    for (;;) {
        if (vx::semTake(SharedResponseSem, stepTicks()) == OK) {
            return OK;
        }
        if (errno != vx::S_objLib_OBJ_TIMEOUT) {
            usbMscReboot("usbMscWaitForRtpResponse: unexpected semTake return");
        }
        usbMscCheckForResetSpamReboot();
    }
}

ssize_t usbMscRecvFromRtp(void* buffer, size_t maxBytes)
{
    for (;;) {
        ssize_t got = vx::msgQReceive(qvFromRtpQ, static_cast<char*>(buffer), maxBytes, stepTicks());
        if (got >= 0 || errno != vx::S_objLib_OBJ_TIMEOUT) {
            return got;
        }
        usbMscCheckForResetSpamReboot();
    }
}

UsbMscRingAnswer usbMscRingCommand(qvCmdBlock& command, UINT16 waitState)
{
    usbMscSetReqState(kUsbMscReqPosting);
    qvCmdBlock* slot = nullptr;
    if (!UsbQueueGetNextRequestInsertPoint(gUsbRequestQ, &slot)) {
        return {UsbMscRingEnd::NoSlot, 0, 0};
    }
    command.reqID = ixoGetNextRequestID();
    *slot = command;
    // Only a response given after this point may wake the wait.
    UsbQueueDrainResponseQueue(gUsbResponseQ);
    (void)vx::semTake(SharedResponseSem, NO_WAIT);
    if (!UsbQueueFinishRequestInsert(gUsbRequestQ)) {
        return {UsbMscRingEnd::InsertFailed, 0, 0};
    }
    vx::semGive(SharedCommandSem);
    usbMscSetReqState(waitState);
    return awaitAnswer(command.reqID);
}

bool usbMscDecodeBlockRange(const UINT8* cdb, UINT64* startLBA, UINT32* numBlks)
{
    switch (cdb[0]) {
    case kRead6:
    case kWrite6:
        *startLBA = UINT64(cdb[1] & 0x1F) << 16 | getBe16(cdb + 2);
        *numBlks = cdb[4];
        return true;
    case kRead10:
    case kWrite10:
        *startLBA = getBe32(cdb + 2);
        *numBlks = getBe16(cdb + 7);
        return true;
    case kRead12:
    case kWrite12:
        *startLBA = getBe32(cdb + 2);
        *numBlks = getBe32(cdb + 6);
        return true;
    case kRead16:
    case kWrite16:
        *startLBA = getBe64(cdb + 2);
        *numBlks = getBe32(cdb + 10);
        return true;
    default:
        return false;
    }
}

STATUS usbMscRefuseTransfer(usb_tgt_msc_dev* pDev, UINT16 pid)
{
    const UINT32 hn = usbTgtMscCbw(pDev)->dCBWDataTransferLength;
    if (hn != 0) {
        usbTgtMscPipeHalt(pDev, pid);
    }
    usbTgtMscCsw(pDev)->dCSWDataResidue = hn;
    return ERROR;
}

UsbMscActivity::UsbMscActivity()
{
    if (bspGetHDActivity() == 0) {
        bspSetHDActivity(1);
    }
}

UsbMscActivity::~UsbMscActivity() { bspSetHDActivity(0); }
