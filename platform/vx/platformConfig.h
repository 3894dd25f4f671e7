// Where the simulated board keeps what survives a power cycle (the state
// folder) and where the kernel's ROMFS lies, and how this boot began.
// The launcher and tests set it before the platform is used; otherwise it
// comes from ZELKO_STATE and ZELKO_ROMFS, or ./zelko-state and ./romfs.
#pragma once

#include <string>

#include "platform/vx/vxTypes.h"

namespace vx {

struct PlatformConfig {
    std::string stateDir;
    std::string romfsDir;
    // The board lost power since the last boot (not a warm restart): memory
    // without a battery behind it comes back empty.
    bool powerCycled = false;
    // The bytes the flash disk "/bd0" holds (0: as many as the host takes).
    UINT64 bd0Capacity = 0;
};

void platformConfigSet(const PlatformConfig& config);
const PlatformConfig& platformConfig();

// A path inside the state folder ("bd0", "nvram.img", "disks/slot01.img").
std::string statePath(const std::string& relative);

} // namespace vx
