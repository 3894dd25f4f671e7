// The kernel's start-up sequence and its small board hooks. For now: the
// PCIe burst-size hook, which this board does not need.
#pragma once

#include "platform/vx/vxTypes.h"

// No effect on this board; 0.
int setPCIBurstSize(UINT32 burstSize);
