// The models that are part of every board: attached to the register bus and
// the TWSI buses when those are first used, so that no start-up call is
// needed before a driver touches the hardware.
#pragma once

#include "platform/board/regBus.h"
#include "platform/board/twsiBus.h"

namespace vx::detail {

void boardRegisterModelsAttach();
void boardTwsiDevicesAttach();

// Attach without waiting for the built-in models (used while attaching them).
STATUS regBusAttachBuiltin(const RegModel& model);
STATUS twsiDeviceAttachBuiltin(unsigned channel, int addressType, UINT32 firstAddress, UINT32 count,
                               const TwsiDevice& device);

} // namespace vx::detail
