// The front panel's LEDs as the register device drives them: a bicolour LED
// per drive slot, the host-activity LED and the ten-segment capacity meter.
// The states are kept and not yet shown.
// TODO(leds): the I2C expanders, the capacity LED controller and the GPIO
// lines behind them.
#pragma once

#include "platform/vx/vxTypes.h"

constexpr int kDriveLedSlotsMax = 5;
constexpr int kCapacitySegments = 10;

// Last colour written per slot (-1 before the first write).
extern int driveLEDColor[kDriveLedSlotsMax];
// Segments lit by the last percentage request; -1 after a direct write.
extern int litSegmentsCachedCopy;
extern UINT8 gUsbActivityLedStatus;
// The capacity controller's 16 output bits (register 2 the low byte,
// register 3 the high byte).
extern UINT16 capacityLedOutputs;
// The front panel's dimming default state, as the LED sequencer will run it.
extern int dimmingDefaultState;

// 4 on the Nubo and Mirosk platforms, 5 on every other.
int bspGetNumDiskLEDSlots();
// Two bits a drive LED slot.
UINT32 bspGetLEDMask();
// 0, or -1 for a slot without a drive LED.
int bspSetDriveLEDColor(int slot, int colour);
// Slot n takes bits 2n..2n+1; 0.
int bspSetEachDriveLEDColors(UINT32 bits);
void bspSetHDActivity(int on);
int bspGetHDActivity();

void bspCapacityLEDSet(UINT8 low, UINT8 high);
void bspSetCapacityOff();
// Segments 0-9 of the mask take their bit; the others go off.
void bspSetCapacityLEDs(UINT32 mask, UINT32 bits);
// The meter as a bar graph of the percentage (at most 100).
void bspSetCapacity(UINT32 percent);

// The host's dimming level as the dimming group's default state; 0.
int sendPmuDimming(int level);
