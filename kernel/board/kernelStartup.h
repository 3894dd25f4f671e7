// The kernel's start-up sequence and its small board hooks. For now: the
// PCIe burst-size hook, which this board does not need.
#pragma once

#include "platform/vx/vxTypes.h"

// No effect on this board; 0.
int setPCIBurstSize(UINT32 burstSize);

// The clear-disk button as sampled at start-up (1 = pressed) and the tick
// count at that moment; read by the register device.
extern int gbClearDiskButtonStatus1;
extern int gbClearDiskButtonTick1;
