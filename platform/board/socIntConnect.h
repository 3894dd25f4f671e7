// The SoC vendor's interrupt cause connectors: GPIO pins, and the per-cause
// interrupts of the IDMA and XOR engine channels. Each cause has a vector
// of its own above the SoC's lines and at most one routine, which is called
// as routine(parameter, cause). Device models raise a cause with
// vx::intRaise on the vector these functions name.
#pragma once

#include "platform/vx/intLib.h"

namespace vx {

constexpr int kGppPins = 67;
constexpr int kIdmaChannels = 4;
constexpr int kIdmaCauses = 8;
constexpr int kXorChannels = 4;
constexpr int kXorCauses = 16;

// The vector of a cause, or -1 when there is no such cause.
int gppIntVector(int gpio);
int idmaIntVector(int channel, int cause);
int xorIntVector(int channel, int cause);

STATUS vxGppIntConnect(int gpio, VOIDFUNCPTR routine, _Vx_usr_arg_t parameter);
STATUS vxGppIntEnable(int gpio);
STATUS vxGppIntDisable(int gpio);

STATUS vxIdmaIntConnect(int channel, int cause, VOIDFUNCPTR routine, _Vx_usr_arg_t parameter);
STATUS vxIdmaIntEnable(int channel, int cause);
STATUS vxIdmaIntDisable(int channel, int cause);

STATUS vxXorIntConnect(int channel, int cause, VOIDFUNCPTR routine, _Vx_usr_arg_t parameter);
STATUS vxXorIntEnable(int channel, int cause);
STATUS vxXorIntDisable(int channel, int cause);

} // namespace vx
