// The cores' wait-for-interrupt instruction. A core that executes it with
// every device interrupt off sleeps until the power goes: here the calling
// thread stops for good, and its core counts as parked.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

// Parks the calling task's core; never returns.
[[noreturn]] void cpuWaitForInterrupt();
// The cores parked so far, bit n = core n.
cpuset_t cpusParked();

} // namespace vx
