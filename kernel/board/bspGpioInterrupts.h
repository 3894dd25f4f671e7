// The five GPIO interrupt sources (PMU panic, power-down request, over
// temperature, drive presence change, clear-disk button). Each is one-shot:
// its routine ends by disabling its own cause, and the cause stays off
// until it is re-armed.
#pragma once

#include "platform/vx/vxTypes.h"

// Source bits of bspGPIOInterruptSetup.
constexpr UINT32 kGpioIntPanic = 0x1;
constexpr UINT32 kGpioIntPowerDown = 0x2;
constexpr UINT32 kGpioIntOverTemp = 0x4;
constexpr UINT32 kGpioIntDiskDetected = 0x8;
constexpr UINT32 kGpioIntClearDisk = 0x10;
constexpr UINT32 kPolarityNormal = 0;
constexpr UINT32 kPolarityInverted = 0xFFFFFFFF;
constexpr int kPanicCause = 32;
constexpr int kPowerDownRequestCause = 40;
constexpr int kOverTempCause = 57;
constexpr int kDiskDetectedCause = 29;
constexpr int kClearDiskCause = 65;

// Debug: the drive presence routine never returns.
extern int isrStuckTest;

// Disables the cause; with a routine, makes the masked pins inputs with the
// polarity, connects the routine and enables the cause. 0 or -1.
int bspSetupInterruptMPP(const char* name, UINT32 group, UINT32 mask, UINT32 polarity, int cause, VOIDFUNCPTR isr);
// Connects the sources whose bit is set and disables the others; the OR of
// the five results.
int bspGPIOInterruptSetup(UINT32 bits);
// All but the clear-disk button.
int bspSetupPanicInterrupt();
// Connects that one source again; -1 for a cause that is not a source.
int bspInterruptReArm(int cause);
int bspReArmDiskInterrupt();

// The sources' routines; each ends by disabling its own cause. The PMU's
// three are the power-down paths' (powerDown.cpp).
void isrPanicBit();
void isrPowerDownBit();
void isrStatusBit();
void isrDiskDetectedBit();
void isrClearDiskBit();

// The detected and powered bitmaps, then the drive presence interrupt
// armed again; 0. The process asks for them after event 4.
[[nodiscard]] int getDisksDetected(UINT32* detected, UINT32* powered);
