// The USB support library's start-up. The USB stacks call it before they
// use the library. On the host the library keeps no state that would need
// setting up (its descriptor copies are usbDescrLib's), so it cannot fail.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

[[nodiscard]] STATUS ossInitialize();

} // namespace vx
