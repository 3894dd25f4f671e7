// The kernel services' console listings, registered with the kernel shell
// under the topic "services": the shared memory regions, the host
// interfaces and the J1 buffer pools.
#include "kernel/board/shellRoutine.h"
#include "kernel/services/hostInterfaceRegistry.h"
#include "kernel/services/j1BufferPools.h"
#include "kernel/services/sharedMemoryRegions.h"
#include "platform/vx/shellLib.h"

namespace {

// Reachable from the kernel console, as every global routine is on the board.
const bool registered = [] {
    const vx::SHELL_CMD commands[] = {
        {"smShow", shellRoutine(smShow), nullptr, "List the shared memory regions",
         "List every shared memory region created, with its size and addresses, then those that failed.", "%s"},
        {"interfacesShow", shellRoutine(interfacesShow), nullptr, "List the host interfaces",
         "List the registered host interfaces, their states and the active J1 manager.", "%s"},
        {"j1Show", shellRoutine(j1Show), "i", "Show the J1 buffer pools",
         "Show both J1 buffer pools; with a non-zero argument, every descriptor too.", "%s [descriptors]"},
    };
    shellCommandsAdd("services", "Kernel service listings.", commands);
    return true;
}();

} // namespace
