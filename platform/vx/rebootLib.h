// Rebooting the board: the reboot hooks that drivers add (they quiesce their
// devices first), then the board's restart routine, which never returns.
// A reboot leaves its start type where the boot monitor finds it after the
// board resets, so the restart is warm; a board reset without a reboot is
// a cold start.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

// A hook receives the start type of the reboot.
using RebootHook = STATUS (*)(int startType);
using BoardRestart = void (*)(int startType);

// Hooks run in the order they were added.
STATUS rebootHookAdd(RebootHook hook);

// Runs the reboot hooks, then the board restart routine with the start type
// (BOOT_NORMAL, BOOT_CLEAR, ...). Does not return: without a restart routine,
// or should it return, the calling task stops for good.
[[noreturn]] void reboot(int startType);

namespace detail {
// Installed by the boot with the board's restart routine.
void rebootBoardRestartSet(BoardRestart restart);
// The start type of the reboot under way, or -1 when none is.
int rebootStartTypePending();
} // namespace detail

} // namespace vx
