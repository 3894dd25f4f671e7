// Captures the calling thread's registers, for the error records that the
// failure reports hand to the kernel.
#pragma once

#include "platform/vx/regs.h"
#include "platform/vx/vxTypes.h"

// The registers at the call; pc is the address just after it. ERROR for a
// null set.
STATUS saveRegs(REG_SET* regs);
