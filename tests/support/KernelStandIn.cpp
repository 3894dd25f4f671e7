// The kernel stand-in, in place before any test of the program runs.
#include "tests/support/KernelStandIn.h"

#include <cstdlib>

#include "kernel/services/fatalErrorPolicy.h"

// The kernel's fatal path, for the kernel code linked below the process (the
// XOR offload). The real one reboots the unit through the hibernation task,
// which the test programs do not carry. A program that links the kernel's
// disk interface (tests/support/DiskStack.h) links the kernel's own.
__attribute__((weak)) void kernelFatalError(const char* reason, const char* fileName, int lineNumber)
{
    printf("[kernel] kernelFatalError <%s> at %s:%d\n", reason, fileName, lineNumber);
    fflush(stdout);
    abort();
}

namespace {

const bool standIn = (kernelstandin::install(), true);

} // namespace
