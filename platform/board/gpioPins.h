// The SoC's GPIO block: 67 pins in three groups of 32 (group 2 holds pins
// 64-66). Per group: data out, output enable (a set bit makes the pin an
// input), blink, data-in polarity, data in, interrupt cause and the two
// cause masks, and the set/clear forms of output enable and data out.
//
// Data in reads a pin's level (the level a model drives on an input, the
// driven level on an output) XOR its polarity bit. A pin's cause is
// asserted while its data-in bit is 1, and it is a level on the pin's
// interrupt vector (gppIntVector), so a routine that disables its cause and
// is re-armed later fires again only if the condition still holds. As the
// SoC's cause register latches a change, an assertion while the vector is
// enabled is delivered even when it is gone before the interrupt thread
// reaches the vector: an expander's interrupt output (GPIO 29) clears as
// soon as anyone reads its port, a presence check after a failed disk
// command included.
#pragma once

#include <functional>

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr UINT32 kGpioBase = 0xD0018100;
constexpr UINT32 kGpioGroupStride = 0x40;
constexpr UINT32 kGpioGroups = 3;

// Register offsets within a group.
constexpr UINT32 kGpioDataOut = 0x00;
constexpr UINT32 kGpioOutputEnable = 0x04;
constexpr UINT32 kGpioBlink = 0x08;
constexpr UINT32 kGpioPolarity = 0x0C;
constexpr UINT32 kGpioDataIn = 0x10;
constexpr UINT32 kGpioCause = 0x14;
constexpr UINT32 kGpioEdgeMask = 0x18;
constexpr UINT32 kGpioLevelMask = 0x1C;

constexpr UINT32 gpioRegister(UINT32 group, UINT32 offset) { return kGpioBase + kGpioGroupStride * group + offset; }

// The set/clear forms: group 2's lie one word lower than the others'.
constexpr UINT32 gpioOutputEnableSet(UINT32 group) { return gpioRegister(group, group == 2 ? 0x24 : 0x28); }
constexpr UINT32 gpioOutputEnableClear(UINT32 group) { return gpioOutputEnableSet(group) + 4; }
constexpr UINT32 gpioDataOutSet(UINT32 group) { return gpioRegister(group, group == 2 ? 0x2C : 0x30); }
constexpr UINT32 gpioDataOutClear(UINT32 group) { return gpioDataOutSet(group) + 4; }

// Drives input pin `pin`'s level (what data in reads while it is an input).
void gpioInputSet(int pin, bool level);
// The level last driven on input pin `pin` (rest levels at power-up).
bool gpioInputGet(int pin);
// The level the firmware drives on `pin`: its data-out bit while it is an
// output; false while it is an input.
bool gpioOutputGet(int pin);
// Calls `watcher` with the new level each time gpioOutputGet(pin) changes,
// outside the model's lock (a watcher may drive pins itself).
void gpioOutputWatch(int pin, std::function<void(bool level)> watcher);

// A board power-up: registers back to reset (every pin an input, outputs 0,
// polarity normal) and inputs at rest; watchers stay.
void gpioPinsReset();

namespace detail {
void gpioPinsAttach();
} // namespace detail

} // namespace vx
