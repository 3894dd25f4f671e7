// The kernel services' console listings, registered with the kernel shell
// under the topic "services": the shared memory regions, the host
// interfaces, the J1 buffer pools, the console re-route driver and its
// crash-log test.
#include "kernel/base/shellRoutine.h"
#include "kernel/services/crashLogs.h"
#include "kernel/services/diagReroute.h"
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
        {"drDrvShow", shellRoutine(drDrvShow), nullptr, "Show the console re-route driver",
         "Show the console ring's headers, the re-routed descriptors and the device's state.", "%s"},
        {"clearDumpIXO", shellRoutine(clearDumpIXO), nullptr, "Clear the console ring",
         "Stop copying the console into the persistent ring and empty it.", "%s"},
        {"simulateCrash", shellRoutine(simulateCrash), nullptr, "Simulate a fatal kernel error",
         "Record a fatal kernel error for the first task and apply the fatal-error policy: a crash log follows.", "%s"},
    };
    shellCommandsAdd("services", "Kernel service listings.", commands);
    return true;
}();

} // namespace
