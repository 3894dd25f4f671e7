// The front panel's capacity LED controller: a 16-bit I2C I/O port of the
// PCA9555 kind at 0x21 on TWSI controller 0, whose pins drive the ten blue
// segments of the capacity meter (a pin driven high lights its segment).
// Registers 0-1 read the pin levels, 2-3 hold the outputs, 4-5 the input
// inversion and 6-7 the direction (1 = input); it powers up with every pin
// an input and every output bit set, as the part does.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr unsigned kCapacityLedChannel = 0;
constexpr UINT32 kCapacityLedAddress = 0x21;
constexpr UINT32 kCapacityLedRegisters = 8;

// The pins driven high, bit n = pin n (pins 0-7 on register 2, 8-15 on 3).
UINT16 capacityLedPinsLit();
// The next `count` transfers to the controller are not acknowledged.
void capacityLedFailNext(int count);
// Back to the power-up state.
void capacityLedReset();

namespace detail {
void capacityLedControllerAttach();
} // namespace detail

} // namespace vx
