// The unit's USB side in one process, for the host's tests: the PLX driver
// on the controller model, the target layer and the mass-storage function,
// with the storage process's rings and management queues answered in
// memory. Brought up once per program (the function initialises once per
// process); hosts plug into its cable in turn.
#pragma once

#include "platform/vx/vxTypes.h"
#include "tests/support/usb3/PlxOnModel.h"

namespace hosttest {

// The LUNs the process publishes (0 to kUnitLuns - 1), each of
// kUnitLunBlocks blocks.
constexpr UINT32 kUnitLuns = 2;
constexpr UINT64 kUnitLunBlocks = 4096;

// The unit, brought up at the first call.
usb3test::PlxOnModel& usbUnit();

// A register of the unit's controller.
UINT32 usbUnitReg(UINT32 offset);

} // namespace hosttest
