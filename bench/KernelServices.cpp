#include "bench/KernelServices.h"

#include <cstdio>
#include <cstdlib>

#include "kernel/board/fastTickCounter.h"
#include "kernel/services/customSystemCalls.h"
#include "platform/board/cpuTimer.h"
#include "tests/support/KernelStandIn.h"

namespace benchkernel {

void install()
{
    // The first caller runs the lambda while concurrent callers wait; a failed registration
    // aborts, so install() returns only with the group registered.
    static const bool installed = [] {
        kernelstandin::install();
        vx::sysClkTimerStart();
        initFastTickCounter();
        // The stand-in's group goes: the kernel's own replaces it whole.
        if (vx::syscallGroupRegister(zelko::abi::kIxoSyscallGroup, zelko::abi::kIxoSyscallGroupName, kIxoSyscallSlots,
                                     sysCallsRtnTbl.data(), TRUE) != OK) {
            fprintf(stderr, "the kernel's system-call group could not be registered\n");
            abort();
        }
        return true;
    }();
    (void)installed;
}

namespace {

// The comma gives the void call a value, so a namespace-scope initializer can run it.
const bool installedBeforeTheBenchmarks = (install(), true);

} // namespace
} // namespace benchkernel
