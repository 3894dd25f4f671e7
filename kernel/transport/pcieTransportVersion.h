// The PCIe transport's interface version number, which the host reads back
// from the boot register list in the endpoint's revision field (the board
// asks it through pcieTransportVersion).
// TODO(transport): the PCIe transport, whose version this is.
#pragma once

#include "platform/vx/vxTypes.h"

extern UINT32 currentPCIeTransportVersionNumber;
