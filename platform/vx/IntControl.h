// The interrupt controller's doors for the board's models: the SoC
// vendor's cause connectors, which keep one routine per cause and tell it
// which cause fired, and the device models that carry their work on the
// thread that gave it.
#pragma once

#include <functional>

#include "platform/vx/intLib.h"

namespace vx::detail {

// Makes `routine` the vector's only routine, called as
// routine(parameter, cause).
STATUS intConnectCause(int vector, VOIDFUNCPTR routine, _Vx_usr_arg_t parameter, int cause);

// The calling thread could take an interrupt now: it is outside interrupt
// context, intLock and every ISR spinlock.
bool interruptibleHere();

// Work that a device does meanwhile on the board (a command the driver
// just issued), carried by the calling thread at the first moment it could
// take an interrupt: at once, or when it gives its last ISR spinlock or
// leaves intLock, before it can be stopped. The interrupt the work raises
// is then taken on the same thread, with no host thread woken for either.
// False, keeping nothing, in interrupt context: the device's own thread
// does the work then.
[[nodiscard]] bool interruptibleWorkAdd(std::function<void()> work);

} // namespace vx::detail
