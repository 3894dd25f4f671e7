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
// just issued holding interrupts off), carried by the calling thread once
// it has left the code that gave it: when it next enters a platform wait
// that may block (the moment a processor leaves the device to work while
// it waits), or when the device's model sees it read the device with
// interrupts on (deviceWorkDue). So the work never ends before the giver
// has finished giving it, and the interrupt it raises is taken on the same
// thread, with no host thread woken for either. False, keeping nothing, in
// interrupt context: the device's own thread does the work then.
[[nodiscard]] bool deviceWorkAdd(std::function<void()> work);

} // namespace vx::detail
