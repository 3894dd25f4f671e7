// The USB mass-storage function as a host interface of the kernel's
// registry: its descriptor, the enable and disable operations that switch
// the device controller on and soft-connect it or switch it off, the state
// changes that log the LUNs in and out with the storage process, and the
// reactions to the bus's sleep, wake, reset and take-down.
#pragma once

#include "kernel/services/hostInterfaceRegistry.h"
#include "kernel/transport/usb3/massStorage/usbMsc.h"

// The highest LUN the host sees and the login covers: the function holds
// kUsbMscLunCount LUN records, whatever the process publishes.
constexpr UINT32 kUsbMaxLun = kUsbMscLunCount - 1;
constexpr int kUsbLunRecords = int(kUsbMscLunCount);

constexpr UINT32 kUsbLoginFlags = 0x100;
constexpr UINT32 kUsbLogoutFlags = 0x200;

struct _usbLunInfo {
    int loggedIn;
    int possibleMgmt; // a WRITE(6/12/16) at LBA 32 was seen
    int mgmtPending;  // a tunnelled management answer is staged
};

extern intf_descriptor usbInterfaceDescriptor;
extern _Interface_State usb_state;
extern int usbIsLoggedIn;
extern int usbFirstEnable;
extern _usbLunInfo usbLunInfo[kUsbLunRecords];

// The published maximum LUN, bounded by the LUN records.
UINT32 usbMaxLun();

// Fills the descriptor, clears the LUN records and registers with the
// registry; ERROR when the registry refuses.
STATUS usbLunAndInterfaceInit();
void hookUSBTransportInitRoutine();

// Registry callbacks; 1.
int usbEnableInterface();
int usbDisableInterface();
int usbChangeInterfaceState(int state, int reserved = 0);
int usbExposeNewLUN(int lunCount);
void usbScanJ1Buffers(void* buffer, UINT32 size);
void usbJ1BufferFree(void* buffer, UINT32 size);

// Bus events, from the function's management callback.
void usbBringUpInterface();
void usbInterfaceSleep();
void usbInterfaceWake();
void usbTakeDownInterface();

// Logs LUNs 0 to the maximum in (1) or out (0) with the storage process.
void usbTargZelkoLogin(int login);
