// The board's drive bays: which bay holds a drive (its presence pin, low
// while a drive is in) and whether the bay has power (its power pin, high
// for on). Both pins sit on the I2C expanders (0x23, and 0x22 for one
// platform's back slot), wired as the board type's backplane has them; the
// mSATA module of some boards is a bay on SoC GPIO 56 (presence) and 66
// (power). At power-up a bay holds a drive when its disks/slotNN.img exists
// in the state folder; tests insert and pull drives.
#pragma once

#include <functional>

#include "platform/vx/vxTypes.h"

namespace vx {

// The number of bays of this board's backplane, or of a board type's (the
// mSATA bay included).
int driveBayCount();
int driveBayCountOf(int boardType);
BOOL driveBayPresent(int slot);
// Whether the firmware powers the bay (its power pin high).
BOOL driveBayPowered(int slot);
// A drive put into, or pulled from, the bay: drives its presence pin.
STATUS driveBayInsert(int slot);
STATUS driveBayPull(int slot);
// Calls `watcher` with the bay and its new level each time a bay's power
// pin changes (outside the pin models' locks).
void driveBayPowerWatch(std::function<void(int slot, bool powered)> watcher);
// Presence back to what the state folder holds.
void driveBaysReset();
// A board power-up of every pin model: GPIO and expander registers to their
// reset values, presence from the state folder, no expander interrupt
// pending.
void boardPinsReset();

namespace detail {
void driveBaysAttach();
} // namespace detail

} // namespace vx
