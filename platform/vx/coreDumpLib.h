// Core-dump memory filters: ranges a process core dump leaves out. The
// platform writes no core dumps, so a filter has nothing to act on; adding
// and removing one are accepted and succeed.
#pragma once

#include <cstddef>

#include "platform/vx/vxTypes.h"

namespace vx {

STATUS coreDumpMemFilterAdd(void* address, size_t size);
STATUS coreDumpMemFilterDelete(void* address, size_t size);

} // namespace vx
