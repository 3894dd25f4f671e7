// The board's 16-bit I2C I/O expanders (PCA9555 kind) on TWSI bus 1: two
// 8-bit ports of pins 0-7 and 8-15, each with an input, output, polarity
// inversion and configuration register (a set configuration bit makes the
// pin an input, as at power-up). A transfer's offset is the command byte:
// 0/1 input, 2/3 output, 4/5 polarity, 6/7 configuration; bytes after the
// first go to the other register of the pair, back and forth.
//
// An input pin that changes asserts the expander's interrupt output until
// the port it changed on is read or the pin returns to the level last
// read. The board wires the interrupt outputs of 0x23 and 0x22 together to
// GPIO 29 (active low).
#pragma once

#include <functional>

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr unsigned kI2cExpanderChannel = 1;
constexpr UINT32 kI2cExpanderLeds = 0x20;     // drive LEDs
constexpr UINT32 kI2cExpanderBackSlot = 0x22; // one platform's back slot
constexpr UINT32 kI2cExpanderDrives = 0x23;   // drive power and presence
constexpr int kI2cExpanderPins = 16;
constexpr int kI2cExpanderIntGpio = 29;

// Command bytes of the register pairs (port 0; port 1 is one above).
constexpr UINT8 kI2cExpanderInput = 0;
constexpr UINT8 kI2cExpanderOutput = 2;
constexpr UINT8 kI2cExpanderPolarity = 4;
constexpr UINT8 kI2cExpanderConfig = 6;

// Drives input pin `pin` (0-15) of the expander at `address`; pins start
// high (the part's pull-ups).
void i2cExpanderInputSet(UINT32 address, int pin, bool level);
// The level last driven on input pin `pin`.
bool i2cExpanderInputGet(UINT32 address, int pin);
// The pin's level as the expander drives it: its output bit while it is an
// output, high (pulled up) while it is an input.
bool i2cExpanderOutputGet(UINT32 address, int pin);
// Calls `watcher` with the new level each time i2cExpanderOutputGet changes,
// outside the model's lock.
void i2cExpanderOutputWatch(UINT32 address, int pin, std::function<void(bool level)> watcher);

// A board power-up: every expander's registers to their power-up values
// (all pins inputs, outputs high, no inversion) and its interrupt clear;
// driven inputs and watchers stay.
void i2cExpandersReset();

namespace detail {
void i2cExpandersAttach();
} // namespace detail

} // namespace vx
