// The kernel's side of the host channel below a process-side test program
// that links the kernel: the stand-in's system calls with the kernel's own
// routines for the LUN count and sizes and the reboot-required word, which
// the transport's controls reach (KernelChannelEnvironment.cpp registers
// them once the channel is made).
#pragma once

#include "kernel/services/customSystemCalls.h"
#include "tests/support/KernelStandIn.h"

namespace kernelchannel {

inline kernelstandin::SystemCallTable systemCalls()
{
    using namespace zelko::abi;
    kernelstandin::SystemCallTable table = kernelstandin::systemCallTable();
    for (int slot : {kSetMaxLunsScSlot, kSetMaxLbaScSlot, kGetRebootRequiredStateScSlot}) {
        table[slot] = sysCallsRtnTbl[slot];
    }
    return table;
}

} // namespace kernelchannel
