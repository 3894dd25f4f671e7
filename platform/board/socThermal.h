// The SoC's thermal sensor register: bits 1-9 hold the sensor value of the
// junction temperature, temperature = (3153000 - 10000 x value) / 13825
// degrees Celsius; the other bits keep what was written.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr UINT32 kSocThermalRegister = 0xD00184C4;
constexpr UINT32 kSocThermalValueShift = 1;
constexpr UINT32 kSocThermalValueMask = 0x1FF;
constexpr int kSocJunctionDefaultCelsius = 50;

// The junction temperature the sensor reads from now on.
void socJunctionTempSet(int celsius);

namespace detail {
void socThermalAttach();
} // namespace detail

} // namespace vx
