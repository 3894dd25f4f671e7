// What the operating system keeps about the current boot: how it started
// (the start type the boot loader passed), the boot line in RAM where the
// boot loader leaves it, and the boot parameters parsed from it.
#pragma once

#include "platform/vx/bootLib.h"
#include "platform/vx/vxTypes.h"

namespace vx {

// Start types (the boot loader's boot type; reboot() takes the same values).
constexpr int BOOT_NORMAL = 0x00;
constexpr int BOOT_NO_AUTOBOOT = 0x01;
constexpr int BOOT_CLEAR = 0x02; // cold start: memory is not kept
constexpr int BOOT_QUICK_AUTOBOOT = 0x04;

int sysStartType();

// The boot line in RAM: BOOT_LINE_SIZE characters and a terminator, with
// room behind it for a writer that terminates after a full line.
char* sysBootLine();
constexpr size_t kSysBootLineBytes = 512;

// The boot parameters of this boot, filled by whoever parses the boot line.
BOOT_PARAMS& sysBootParams();

// The board's model text, as the board support describes the board at
// start; empty until it has. Kernel and process read the same text.
const char* sysModel();
void sysModelSet(const char* model);
constexpr size_t kSysModelBytes = 128;

namespace detail {
// A new boot: the start type it was given, an empty boot line and empty
// parameters.
void sysBootBegin(int startType);
} // namespace detail

} // namespace vx
