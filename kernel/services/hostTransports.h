// What the kernel services ask of the host transports above them (the USB
// mass-storage target, the PCIe transport), which implement it.
#pragma once

#include "platform/vx/vxTypes.h"

// Cuts the host off the storage process: the PCIe endpoint disabled, then
// the USB device controller disconnected. The bring-down goes on whatever
// each leaves the link as.
void hostTransportsDisconnect();
// The lanes of the PCIe link to the host; 0 while it is down.
int hostTransportPcieLinkWidth();
// The bare management command to the storage process through the PCIe
// transport, waiting for its answer; 0 when it succeeded, 1 when it failed.
int hostTransportManagementCommand(UINT32 command);
