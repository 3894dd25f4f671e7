// File utilities of the operating system's shell library, used by firmware
// that keeps copies of its files.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

// Copies a file (across devices too); the destination is created or
// truncated.
STATUS cp(const char* source, const char* destination);

} // namespace vx
