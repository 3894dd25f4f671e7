// How the kernel ends and tells the launcher what the board does next. The
// launcher reads the kernel's exit status: a reboot (warm, the start type in
// the low bits) starts the kernel again with that start type; a board reset
// and a hardware watchdog expiry start it again cold; a power-off stops.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr int kBootExitReboot = 0x40; // | start type
constexpr int kBootStartTypeMask = 0x0F;
constexpr int kBootExitBoardReset = 0x50;
constexpr int kBootExitPowerOff = 0x51;
constexpr int kBootExitWatchdog = 0x52;

constexpr int bootExitReboot(int startType) { return kBootExitReboot | (startType & kBootStartTypeMask); }
constexpr bool bootExitIsReboot(int status) { return (status & ~kBootStartTypeMask) == kBootExitReboot; }
constexpr int bootExitStartType(int status) { return status & kBootStartTypeMask; }

// Each ends the Linux process after running the exit hooks and flushing the
// standard streams.
[[noreturn]] void boardReboot(int startType);
[[noreturn]] void boardReset();
[[noreturn]] void boardPowerOff();
[[noreturn]] void boardWatchdogReset();

// Runs just before the process ends, with the exit status (for parts of the
// platform that hold output of their own).
using BoardExitHook = void (*)(int status);
STATUS boardExitHookAdd(BoardExitHook hook);

// What the board really does when the kernel ends with `status` (a board
// whose power supply has gone down cannot come back up through a reset):
// the status the launcher sees. One filter; null removes it.
using BoardExitFilter = int (*)(int status);
void boardExitFilterSet(BoardExitFilter filter);

} // namespace vx
