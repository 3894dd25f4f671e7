// The interrupt controller's door for the SoC vendor's cause connectors,
// which keep one routine per cause and tell it which cause fired.
#pragma once

#include "platform/vx/intLib.h"

namespace vx::detail {

// Makes `routine` the vector's only routine, called as
// routine(parameter, cause).
STATUS intConnectCause(int vector, VOIDFUNCPTR routine, _Vx_usr_arg_t parameter, int cause);

} // namespace vx::detail
