// The operating system's start-up skeleton: what the boot loader and the
// OS's generated start-up code (usrInit, usrRoot) do on the board, with the
// kernel's and the board support's routines called at their fixed points.
// The kernel executable's main hands its routines over in a
// KernelEntryPoints and calls kernelBoot; a null entry is skipped.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

struct KernelEntryPoints {
    // usrInit, on the boot thread, in this order.
    void (*sysHwInit0)();
    void (*sysHwInit)();
    void (*initGroupUsrInit)(); // the kernel's early init group

    // usrRoot, on the root task "tRootTask", in this order.
    // Loads the boot line from non-volatile memory when the boot loader left
    // none: called with sysBootLine(), BOOT_LINE_SIZE and offset 0.
    STATUS (*sysNvRamGet)(char* string, int length, int offset);
    void (*sysHwInit2)();   // at the system clock's first connection
    void (*sysClkEnable)(); // then starts the system clock's timer
    void (*edrStubInit)();
    void (*oxProcfsInit)(); // the product's procfs node, with the I/O system's start-up
    void (*drDrvLaunch)();
    void (*usrExtraIoInit)();                        // the extra kernel and I/O components
    void (*qvRegisterSysCalls)(int j1BatteryBacked); // ends the system-call set-up
    // The SMP step starts CPUs 1 to 3 through it, one at a time, each with
    // the OS's entry routine for a started CPU and a stack of its own.
    STATUS (*sysCpuEnable)(unsigned cpu, void (*entry)(), char* stackTop);
    void (*usrBootlineNetIfInit)();
    void (*usrShellCmdInit)();  // the kernel shell's own commands
    void (*initGroupUsrRoot)(); // the kernel's root-task init group
    void (*usrAppInit)();
    void (*initGroupUsrAppInit)(); // the kernel's application init group
    void (*usrRtpAppInit)();
    // The USB device drivers: the target layer, the controller driver, then
    // the functions on it.
    void (*usrUsbTgtInit)();
    void (*usrUsbPlxTcdInit)();
    void (*usrUsbTgtMscInit)();

    // reboot()'s last step: restarts the board; does not return.
    void (*sysToMonitor)(int startType);
};

// The launcher's options:
//   --state DIR        the state folder
//   --romfs DIR        the ROMFS folder
//   --power-cycled     the board lost power since the last boot
//   --start-type N     the boot type (BOOT_NORMAL, BOOT_CLEAR, ...; decimal or
//                      0x-hexadecimal); without it BOOT_CLEAR after a power
//                      cycle, else BOOT_NORMAL
// Sets the platform configuration and the start type; ERROR (with a message
// on standard error) for an option it does not know or a missing value.
STATUS kernelOptionsParse(int argc, char** argv, int* startType);

// Boots: the boot loader's step (the boot line into RAM), usrInit on the
// calling thread, then usrRoot on a new root task, whose id it returns. One
// boot at a time: a test boots again only once the root task has ended.
TASK_ID kernelStart(const KernelEntryPoints& entries, int startType);

// The kernel executable's whole life: options, boot, the console shell, and
// then it keeps the kernel running until the board restarts or powers off.
// Returns only for bad options, with exit status 2. Board time runs at host
// speed, or kClockScaleVariable times faster when the environment sets it.
int kernelBoot(int argc, char** argv, const KernelEntryPoints& entries);

// The environment variable that speeds up a booted unit's board time (a
// positive factor, e.g. "10"), for tests that need long board periods.
constexpr const char* kClockScaleVariable = "ZELKO_CLOCK_SCALE";

// Where the launcher leaves the boot line for the boot loader's step: one
// line of text in the state folder.
constexpr const char* kBootLineFile = "bootline";

} // namespace vx
