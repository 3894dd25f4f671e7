// "/romfs": the kernel image's read-only file system, which is the build's
// install folder (the platform configuration's romfsDir). Opening for
// writing, creating, removing and renaming fail with EROFS.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr const char* kRomfsName = "/romfs";

STATUS romfsMount();

} // namespace vx
