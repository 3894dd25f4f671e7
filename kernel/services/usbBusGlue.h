// The bus access glue that the operating system's USB host and device
// controller drivers call through their configuration interface: register
// access, address conversion and interrupt connection for the SoC's
// on-chip controllers and PCI ones.
#pragma once

#include "platform/vx/vxTypes.h"

constexpr int kUsbLegacyIntLines = 16;

UINT8 usbPciByteIn(UINT32 address);
UINT16 usbPciWordIn(UINT32 address);
UINT32 usbPciDwordIn(UINT32 address);
void usbPciByteOut(UINT32 address, UINT8 value);
void usbPciWordOut(UINT32 address, UINT16 value);
void usbPciDwordOut(UINT32 address, UINT32 value);

// Memory and bus addresses are the same on this board.
UINT32 usbPciMemioOffset();
void* usbMemToPci(void* address);
void* usbPciToMem(void* address);
void* usbVirtToPhysAddrMap(void* address);
UINT32 usb32bitSwap(UINT32 value);
void pciAssignResources(int bus, int device, int function);

// Connects and enables a PCI interrupt; lines below 16 are shared and
// counted. 0 or -1.
[[nodiscard]] int usbPciIntConnect(VOIDFUNCPTR handler, _Vx_usr_arg_t parameter, int line);
// Disconnects; a shared line is disabled when its last user goes.
void usbPciIntRestore(VOIDFUNCPTR handler, _Vx_usr_arg_t parameter, int line);
// An on-chip controller's interrupt: connect and enable, or disable.
[[nodiscard]] int usbNonPciIntConnect(VOIDFUNCPTR handler, _Vx_usr_arg_t parameter, int vector);
int usbNonPciIntDisconnect(VOIDFUNCPTR handler, _Vx_usr_arg_t parameter, int vector);
