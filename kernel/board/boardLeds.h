// The front panel's LEDs: a bicolour LED per drive slot on the ports of the
// drive-bay I/O expanders, the bicolour power LED and the host-activity LED
// on SoC GPIO lines, the ten-segment capacity meter on its own I2C LED
// controller, and the brightness that the PMU holds.
#pragma once

#include "platform/vx/vxTypes.h"

constexpr int kDriveLedSlotsMax = 5;
constexpr int kCapacitySegments = 10;
constexpr UINT32 kAllCapacitySegments = 0x3FF;

// Last colour written per slot (-1 before the first write).
extern int driveLEDColor[kDriveLedSlotsMax];
// Segments lit by the last percentage request; -1 after a direct write.
extern int litSegmentsCachedCopy;
extern UINT8 gUsbActivityLedStatus;

// Power LED: bit 0 of the state on GPIO 28, bit 1 on GPIO 35; 0.
int bspSetPowerLED(int state);
void bspResetPowerLED();
// Host-activity LED (GPIO 26).
void bspSetHDActivity(int on);
int bspGetHDActivity();

// 4 on the Nubo and Mirosk platforms, 5 on every other.
int bspGetNumDiskLEDSlots();
// Two bits a drive LED slot.
UINT32 bspGetLEDMask();
// The colour for 0-3, else 0.
int getColorMask(int colour);
// Colour bit 0 on the slot's green pin, bit 1 on its red pin; 0, or -1 for
// a slot without a drive LED.
int bspSetDriveLEDColor(int slot, int colour);
// Slot n takes bits 2n..2n+1; 0.
int bspSetEachDriveLEDColors(UINT32 bits);
void bspSetAllDriveLEDColors(int colour);
void bspShowDriveLEDState();
// Console demonstration: lights sweeping over the drive LEDs.
void bspShowCylon(int passes);

// Capacity meter.
void bspBlueLedCharWrite(UINT8 reg, UINT8 value);
// All outputs low, every pin an output.
void bspBlueLedI2CInit();
void bspCapacityLEDSet(UINT8 low, UINT8 high);
void bspSetCapacityOff();
// Segments 0-9 of the mask take their bit; the others go off.
void bspSetCapacityLEDs(UINT32 mask, UINT32 bits);
// The meter as a bar graph of the percentage (at most 100).
void bspSetCapacity(UINT32 percent);
// Every segment from its bit; 0.
int bspSetCapLED(int bits);

// Brightness: with bit 0x1000 the PMU fades to (state & 31), else jumps to it.
int bspSetDim(int state);
