// The emergency stop that hibernation calls once the journal memory is
// safe: device interrupts off, drives unpowered, the LEDs in their fixed
// states, the SoC's power management at its lowest and CPUs 1-3 parked in
// wait-for-interrupt, leaving the calling task to run alone.
#pragma once

#include "platform/vx/vxTypes.h"

constexpr int kWfiTaskPriority = 31;
constexpr size_t kWfiTaskStackSize = 8192;
constexpr UINT32 kPowerMngCtrlReg = 0xD0018220;

// Disables the SoC interrupt lines of the board's devices.
void bspDisableDeviceInterrupts();
// Mode 1 leaves the LEDs as they are. Refused at interrupt level; 0.
int bspScuttle(int mode);
// Parks the core it runs on; never returns.
int wfiTask(int cpu);
