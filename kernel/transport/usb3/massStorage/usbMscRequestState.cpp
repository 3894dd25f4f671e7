#include "kernel/transport/usb3/massStorage/usbMscRequestState.h"

#include <cstdio>
#include <ctime>

#include "abi/kernelRtpRecords.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/board/bspCore.h"
#include "kernel/board/bspEventFlags.h"
#include "kernel/services/fatalErrorPolicy.h"
#include "kernel/services/hostInterfaceRegistry.h"
#include "kernel/services/kernelRtpInterface.h"
#include "platform/vx/intLib.h"
#include "platform/vx/semLib.h"

_usbMscControl gUsbMscControl = {};

namespace {

template <typename T>
T loadField(const T& field)
{
    return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}

template <typename T>
void storeField(T& field, T value)
{
    __atomic_store_n(&field, value, __ATOMIC_RELEASE);
}

void stampStart() { storeField(gUsbMscControl.newCBWTime, static_cast<UINT32>(time(nullptr))); }

// The count is changed under the interrupt lock: the controller's interrupt
// side and its task both change it.
UINT32 changePendingResets(int delta)
{
    int key = vx::intLock();
    UINT32 now = gUsbMscControl.numPendingSRR + static_cast<UINT32>(delta);
    storeField(gUsbMscControl.numPendingSRR, now);
    vx::intUnlock(key);
    return now;
}

} // namespace

void usbMscControlInit()
{
    storeField(gUsbMscControl.requestState, kUsbMscReqIdle);
    stampStart();
}

void usbMscSetReqState(UINT16 state)
{
    if (state == kUsbMscReqNewCbw) {
        storeField(gUsbMscControl.requestFlags, UINT16{0});
        stampStart();
    }
    storeField(gUsbMscControl.requestState, state);
}

UINT16 usbMscGetReqState() { return loadField(gUsbMscControl.requestState); }

void usbMscAddReqFlag(UINT16 flag) { __atomic_fetch_or(&gUsbMscControl.requestFlags, flag, __ATOMIC_ACQ_REL); }

void usbMscClearReqFlag(UINT16 flag)
{
    __atomic_fetch_and(&gUsbMscControl.requestFlags, static_cast<UINT16>(~flag), __ATOMIC_ACQ_REL);
}

UINT16 usbMscGetReqFlags() { return loadField(gUsbMscControl.requestFlags); }

void usbMscPrintReqTimestamp()
{
    static char message[kOxaMessageSize];
    time_t started = static_cast<time_t>(loadField(gUsbMscControl.newCBWTime));
    tm local{};
    localtime_r(&started, &local);
    char stamp[kOxaTimeStampSize];
    if (strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S ", &local) == 0) {
        stamp[0] = '\0';
    }
    snprintf(message, sizeof(message), "Request started at: %s", stamp);
    OxaPrintf("%s\n", message);
}

void __usbMscRecordReset(const char* file, int line)
{
    UINT32 now = changePendingResets(1);
    OxaPrintf("%s: %s:%d (SRR at %x now %u)\n", __func__, file, line,
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(&gUsbMscControl.numPendingSRR)), now);
}

void __usbMscClearReset(const char* file, int line)
{
    UINT32 now = changePendingResets(-1);
    OxaPrintf("%s: %s:%d (SRR at %x now %u)\n", __func__, file, line,
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(&gUsbMscControl.numPendingSRR)), now);
}

BOOL usbMscIsTherePendingReset() { return usbMscNumPendingSRR() != 0 ? TRUE : FALSE; }

UINT32 usbMscNumPendingSRR() { return loadField(gUsbMscControl.numPendingSRR); }

void usbMscRequestResetSpamReboot() { storeField(gUsbMscControl.resetSpamReboot, UINT16{1}); }

void usbMscClearResetSpamReboot() { storeField(gUsbMscControl.resetSpamReboot, UINT16{0}); }

BOOL usbMscRequestResetSpamRebootRequested() { return loadField(gUsbMscControl.resetSpamReboot) != 0 ? TRUE : FALSE; }

void usbMscCheckForResetSpamReboot()
{
    if (usbMscRequestResetSpamRebootRequested()) {
        usbMscReboot(kUsbMscResetSpamRebootReason);
    }
}

void usbMscReboot(const char* reason, std::source_location where)
{
    kernelFatalError(reason, where.file_name(), static_cast<int>(where.line()));
    sysToMonitor(kUsbMscRebootStartType);
}

void usbMscAbortPendingRequest()
{
    OxaPrintf("%s: reqState upon entry = %u; returning without doing anything.\n", __func__, usbMscGetReqState());
}

STATUS usbRbcSendAbortCommand(UINT32 reqID)
{
    if (globalRTPReady == 0 || globalUseUSBAsMgmtOnlyLun != 0) {
        return ERROR;
    }
    qvCmdBlock* slot = nullptr;
    if (!UsbQueueGetNextRequestInsertPoint(gUsbRequestQ, &slot)) {
        return ERROR;
    }
    *slot = qvCmdBlock{};
    slot->flags = kUsbMscAbortCmdFlags;
    slot->reqID = reqID;
    if (!UsbQueueFinishRequestInsert(gUsbRequestQ)) {
        return ERROR;
    }
    return vx::semGive(SharedCommandSem);
}
