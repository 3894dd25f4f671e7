#include "kernel/transport/usb3/massStorage/usbMscHostInterface.h"

#include <algorithm>
#include <cstring>

#include "kernel/base/oxaPrintf.h"
#include "kernel/services/hibernationBringDown.h"
#include "kernel/services/j1BufferPools.h"
#include "kernel/services/managementExchange.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcd.h"
#include "kernel/transport/usb3/massStorage/usbMscLog.h"
#include "kernel/transport/usb3/massStorage/usbMscRequestState.h"
#include "kernel/transport/usb3/target/usbTgt.h"
#include "kernel/transport/usb3/target/usbTgtFuncAttach.h"
#include "kernel/transport/usb3/target/usbTgtPipe.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

constexpr const char* kUsbTcdName = "/usbTgt";
constexpr UINT8 kUsbTcdUnit = 0;
// The controller stays off this long before its first enable.
constexpr int kFirstEnableOffSeconds = 2;

// Interface states reported to the registry: down for good at a
// disconnect, down and up again (no change of interface) across a suspend.
constexpr UINT32 kUsbStackTakenDown = QV_STACK_DOWN;
constexpr UINT32 kUsbStackAsleep = QV_STACK_DOWN_NO_CHANGE;
constexpr UINT32 kUsbStackAwake = QV_STACK_UP_NO_CHANGE;

usbtgt_tcd* usbController() { return usbTgtFindTcdByName(kUsbTcdName, kUsbTcdUnit); }

// One LUN's login message; false when it could not be sent.
bool usbSendLogin(UINT32 lun, int login)
{
    qvCmdBlock cmd = {};
    cmd.flags = login != 0 ? kUsbLoginFlags : kUsbLogoutFlags;
    cmd.lun = UINT8(lun);
    return ixoManagementNotify(&cmd, nullptr) == kMgmtOk;
}

void usbLogOut()
{
    usbIsLoggedIn = 0;
    usbTargZelkoLogin(0);
}

void usbLogIn()
{
    usbIsLoggedIn = 1;
    usbTargZelkoLogin(1);
}

} // namespace

intf_descriptor usbInterfaceDescriptor;
_Interface_State usb_state = INTERFACE_DISABLED;
int usbIsLoggedIn = 0;
int usbFirstEnable = 1;
_usbLunInfo usbLunInfo[kUsbLunRecords];

UINT32 usbMaxLun() { return std::min(msGetMaxLUN(), kUsbMaxLun); }

STATUS usbLunAndInterfaceInit()
{
    OxaPrintf("Function %s called\n", __func__);
    usbInterfaceDescriptor = {};
    usbInterfaceDescriptor.magic = kIntfDescriptorMagic;
    usbInterfaceDescriptor.version = kIntfDescriptorVersion;
    usbInterfaceDescriptor.interface_type = INTERFACE_TYPE_USB;
    usbInterfaceDescriptor.state = INTERFACE_DISABLED;
    usbInterfaceDescriptor.enableInterface = usbEnableInterface;
    usbInterfaceDescriptor.disableInterface = usbDisableInterface;
    usbInterfaceDescriptor.changeInterfaceState = usbChangeInterfaceState;
    usbInterfaceDescriptor.exposeNewLUN = usbExposeNewLUN;
    usbInterfaceDescriptor.freeJ1Buffer = usbScanJ1Buffers;
    memset(usbLunInfo, 0, sizeof(usbLunInfo));
    OxaPrintf("USB: usbLunAndInterfaceInit: Initialised for %d LUNs\n", int(kUsbMscLunCount));
    OxaPrintf("Registering with L&I register routine..\n");
    if (interfaceRegister(&usbInterfaceDescriptor) != 0) {
        OxaPrintf("Failed to register usb Interface with L&I manager\n");
        return ERROR;
    }
    return OK;
}

void hookUSBTransportInitRoutine()
{
    OxaPrintf("Function %s called\n", __func__);
    (void)usbLunAndInterfaceInit(); // a refusal has printed its line; the function runs on unregistered
}

int usbEnableInterface()
{
    OxaPrintf("Function %s called\n", __func__);
    gIgnoreInterrupts = 0;
    usbtgt_tcd* tcd = usbController();
    if (tcd != nullptr) {
        if (usbFirstEnable != 0) {
            usbFirstEnable = 0;
            (void)usbPlxTcdEnable(tcd, 0); // switching off cannot fail
            (void)vx::taskDelay(kFirstEnableOffSeconds * vx::sysClkRateGet());
        }
        (void)usbPlxTcdEnable(tcd, 1); // switching on cannot fail
        if (usbTgtTcdSoftConnect(tcd, TRUE) != OK) {
            USBMSC_ERR("%s: soft connect of %s unit %d failed\n", __func__, kUsbTcdName, kUsbTcdUnit);
            return -1;
        }
        usbTgtTcdInfoUpdate(tcd);
    } else {
        USBMSC_ERR("%s: no controller %s unit %d\n", __func__, kUsbTcdName, kUsbTcdUnit);
    }
    (void)usbChangeInterfaceState(INTERFACE_ENABLED);
    if (tcd != nullptr && usbPlxTcdVbusPresent(tcd) == 1) {
        usbMscControlInit();
        usbBringUpInterface();
    }
    return 1;
}

int usbDisableInterface()
{
    OxaPrintf("Function %s called\n", __func__);
    usbtgt_tcd* tcd = usbController();
    if (tcd != nullptr) {
        (void)usbPlxTcdEnable(tcd, 0); // switching off cannot fail
    } else {
        USBMSC_ERR("%s: no controller %s unit %d\n", __func__, kUsbTcdName, kUsbTcdUnit);
    }
    (void)usbChangeInterfaceState(INTERFACE_DISABLED);
    return 1;
}

int usbChangeInterfaceState(int state, int)
{
    switch (state) {
    case INTERFACE_DISABLED:
        OxaPrintf("*** usb DISABLED\n");
        // Logged out now, so that the next activation logs in again.
        usbLogOut();
        usb_state = INTERFACE_DISABLED;
        break;
    case INTERFACE_ENABLED:
        OxaPrintf("*** usb ENABLED\n");
        usb_state = INTERFACE_ENABLED;
        break;
    case INTERFACE_ACTIVE:
        OxaPrintf("%s: *** usb Active\n", __func__);
        usb_state = INTERFACE_ACTIVE;
        if (usbIsLoggedIn == 0) {
            usbLogIn();
        }
        break;
    default:
        OxaPrintf("><><><> usbChangeInterfaceState: UNKNOWN state = %d<><><><\n", state);
        break;
    }
    return 1;
}

void usbBringUpInterface()
{
    if (usb_state != INTERFACE_ENABLED) {
        return;
    }
    OxaPrintf("Function %s called\n", __func__);
    if (interfaceMakeActive(INTERFACE_TYPE_USB) != 0) {
        OxaPrintf("%s: usb activation allowed\n", __func__);
        (void)usbChangeInterfaceState(INTERFACE_ACTIVE);
    } else {
        OxaPrintf("usb activation denied\n");
        (void)usbChangeInterfaceState(INTERFACE_DISABLED);
    }
    OxaPrintf("Function %s done\n", __func__);
}

int usbExposeNewLUN(int lunCount)
{
    OxaPrintf("USB: exposing new max LUN of %d\n", lunCount);
    return 1;
}

void usbScanJ1Buffers(void*, UINT32 size) { freeScanJ1(size); }

void usbJ1BufferFree(void*, UINT32) {}

void usbInterfaceSleep()
{
    OxaPrintf("%s\n", __func__);
    if (usbIsLoggedIn != 0) {
        usbLogOut();
    }
    (void)interfaceStateChange(INTERFACE_TYPE_USB, kUsbStackAsleep); // the registry's answer is always 0
}

void usbInterfaceWake()
{
    OxaPrintf("%s\n", __func__);
    (void)interfaceStateChange(INTERFACE_TYPE_USB, kUsbStackAwake); // the registry's answer is always 0
    if (usbIsLoggedIn == 0) {
        usbLogIn();
    }
}

void usbTakeDownInterface()
{
    OxaPrintf("Function %s called\n", __func__);
    if (usb_state == INTERFACE_DISABLED) {
        return;
    }
    if (usbIsLoggedIn != 0) {
        usbLogOut();
    }
    (void)interfaceStateChange(INTERFACE_TYPE_USB, kUsbStackTakenDown); // the registry's answer is always 0
}

void usbTargZelkoLogin(int login)
{
    const char* what = login != 0 ? "LOGIN" : "LOGOUT";
    // The bound is read again for every LUN: the process may publish a new one meanwhile.
    for (UINT32 lun = 0; lun <= usbMaxLun(); ++lun) {
        _usbLunInfo& info = usbLunInfo[lun];
        if (login != 0 && info.loggedIn != 0) {
            OxaPrintf("USB: We are already logged in on LUN %d\n", int(lun));
            continue;
        }
        if (login == 0 && info.loggedIn == 0) {
            OxaPrintf("USB: We are already logged out on LUN %d\n", int(lun));
            continue;
        }
        // A killed process hears nothing, but the LUN's state follows.
        if (rtpKilled == 0) {
            if (!usbSendLogin(lun, login)) {
                OxaPrintf("USB: LUN %d FAILED to %s\n", int(lun), what);
                continue;
            }
            OxaPrintf("USB: LUN %d successful %s\n", int(lun), what);
        }
        info.loggedIn = login != 0 ? 1 : 0;
    }
}
