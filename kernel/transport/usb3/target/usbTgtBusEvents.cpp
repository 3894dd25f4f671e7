// Bus events from a controller driver, relayed to its functions.
#include "kernel/transport/usb3/target/usbTgtBusEvents.h"

#include "kernel/base/oxaPrintf.h"
#include "kernel/transport/usb3/target/usbTgtControl.h"
#include "kernel/transport/usb3/target/usbTgtFuncAttach.h"
#include "kernel/transport/usb3/target/usbTgtLock.h"
#include "kernel/transport/usb3/target/usbTgtLog.h"
#include "kernel/transport/usb3/target/usbTgtPipe.h"

namespace {

// More functions than one controller ever carries.
constexpr size_t kMostFuncsTold = 8;

// Tells every function of the TCD, in order; one that fails only warns.
// `perFunc` runs for each function after its notification. The list is
// read under tcdMutex but the functions are told without it: a function
// reacts to a bus event through the host interface registry, whose lock
// is taken before tcdMutex when the registry enables the interface.
template <class PerFunc>
void notifyEveryFunc(usbtgt_tcd* pTcd, UINT16 mngmtCode, void* pContext, PerFunc perFunc)
{
    usbtgt_func_driver* funcs[kMostFuncsTold];
    size_t count = 0;
    usbTgtForEachFunc(pTcd, [&](usbtgt_func_driver* pFunc) {
        funcs[count++] = pFunc;
        return count < kMostFuncsTold;
    });
    for (size_t i = 0; i < count; ++i) {
        if (usbTgtFuncMngmtCallback(funcs[i], mngmtCode, pContext) != OK) {
            USBTGT_WARN("Notify the function one Reset info 0x%X error",
                        static_cast<UINT32>(reinterpret_cast<uintptr_t>(funcs[i])));
        }
        perFunc(funcs[i]);
    }
}

void notifyEveryFunc(usbtgt_tcd* pTcd, UINT16 mngmtCode)
{
    notifyEveryFunc(pTcd, mngmtCode, nullptr, [](usbtgt_func_driver*) {});
}

const char* notifyName(usbtgt_notify_code notifyCode)
{
    switch (notifyCode) {
    case USBTGT_NOTIFY_RESET_EVENT:
        return "USBTGT_NOTIFY_RESET_EVENT";
    case USBTGT_NOTIFY_DISCONNECT_EVENT:
        return "USBTGT_NOTIFY_DISCONNECT_EVENT";
    case USBTGT_NOTIFY_SUSPEND_EVENT:
        return "USBTGT_NOTIFY_SUSPEND_EVENT";
    default:
        return "USBTGT_NOTIFY_RESUME_EVENT";
    }
}

} // namespace

void usbTgtTcdEventNotify(usbtgt_tcd* pTcd, usbtgt_notify_code notifyCode)
{
    if (pTcd == nullptr || notifyCode == USBTGT_NOTIFY_UNKNOWN) {
        USBTGT_ERR("%s: invalid parameter %s", __func__, pTcd == nullptr ? "pTcd is NULL" : "Unknown NotifyCode");
        return;
    }
    if (notifyCode < USBTGT_NOTIFY_RESET_EVENT || notifyCode > USBTGT_NOTIFY_RESUME_EVENT) {
        USBTGT_ERR("Unknown NotifyCode %d", static_cast<int>(notifyCode));
        return;
    }
    USBTGT_DBG("usbTgtTcdEventNotify %s", notifyName(notifyCode));
    // The dispatcher has no one to report to: each handler logs its failure.
    switch (notifyCode) {
    case USBTGT_NOTIFY_RESET_EVENT:
        (void)usbTgtResetEventHandler(pTcd);
        break;
    case USBTGT_NOTIFY_DISCONNECT_EVENT:
        (void)usbTgtDisconnectEventHandler(pTcd);
        break;
    case USBTGT_NOTIFY_SUSPEND_EVENT:
        (void)usbTgtSuspendEventHandler(pTcd);
        break;
    default:
        (void)usbTgtResumeEventHandler(pTcd);
        break;
    }
}

STATUS usbTgtResetEventHandler(usbtgt_tcd* pTcd)
{
    if (pTcd == nullptr || pTcd->pTcdFuncs == nullptr || pTcd->pTcdFuncs->pTcdDeletePipe == nullptr ||
        pTcd->pTcdFuncs->pTcdCreatePipe == nullptr) {
        USBTGT_ERR("Invalid parameter %s is NULL", pTcd == nullptr ? "pTcd" : "pTcd->pTcdFuncs");
        return ERROR;
    }
    pTcd->uCurrentConfig = 0;
    usbTgtTcdInfoUpdate(pTcd);
    // The speed travels as the context's value, not through a pointer.
    void* speed = reinterpret_cast<void*>(static_cast<uintptr_t>(pTcd->uSpeed));
    notifyEveryFunc(pTcd, TARG_MNGMT_BUS_RESET, speed, [](usbtgt_func_driver* pFunc) {
        pFunc->uCurrentConfig = 0;
        usbTgtFuncDescUpdate(pFunc);
    });
    OxaPrintf("%s: about to reset control pipe\n", __func__);
    if (usbTgtDefaultPipeReset(pTcd) != OK) {
        USBTGT_ERR("usbTgtResetEventHandler() reset the pipe fail");
        return ERROR;
    }
    OxaPrintf("%s: done resetting control pipe\n", __func__);
    return OK;
}

STATUS usbTgtDisconnectEventHandler(usbtgt_tcd* pTcd)
{
    if (pTcd == nullptr || pTcd->pTcdFuncs == nullptr || pTcd->pTcdFuncs->pTcdDeletePipe == nullptr) {
        USBTGT_ERR("Invalid parameter %s is NULL", pTcd == nullptr ? "pTcd" : "pTcd->pTcdFuncs");
        return ERROR;
    }
    if (pTcd->controlPipe != nullptr) {
        (void)pTcd->pTcdFuncs->pTcdDeletePipe(pTcd, pTcd->controlPipe); // the pipe is gone either way
        pTcd->controlPipe = nullptr;
    }
    pTcd->uCurrentConfig = 0;
    notifyEveryFunc(pTcd, TARG_MNGMT_DISCONNECT);
    return OK;
}

STATUS usbTgtSuspendEventHandler(usbtgt_tcd* pTcd)
{
    if (pTcd == nullptr) {
        USBTGT_ERR("Invalid parameter %s is NULL", "pTcd");
        return ERROR;
    }
    {
        UsbTgtLock lock(pTcd->tcdMutex);
        OxaPrintf("%s: Took tcdMutex, status %x\n", __func__, lock.held() ? OK : ERROR);
        if (vx::dllEmpty(&pTcd->funcList)) {
            USBTGT_ERR("%s: pNode is NULL on suspend", __func__);
        }
    }
    notifyEveryFunc(pTcd, TARG_MNGMT_SUSPEND);
    return OK;
}

STATUS usbTgtResumeEventHandler(usbtgt_tcd* pTcd)
{
    if (pTcd == nullptr) {
        USBTGT_ERR("Invalid parameter %s is NULL", "pTcd");
        return ERROR;
    }
    {
        UsbTgtLock lock(pTcd->tcdMutex);
        if (vx::dllEmpty(&pTcd->funcList)) {
            USBTGT_ERR("%s: pNode is NULL on resume", __func__);
        }
    }
    notifyEveryFunc(pTcd, TARG_MNGMT_RESUME);
    return OK;
}
