// The board's fine time base ("fast ticks"): CPU timer 0, which counts down
// once per system clock tick, read together with the tick count, so that the
// count runs at the timer's input frequency and never goes back.
#pragma once

#include "abi/ixoRegisterRecords.h"
#include "kernel/base/fastTicks.h"
#include "platform/vx/vxTypes.h"

// The timer's input frequency: fast ticks per second.
extern UINT32 fastTicksPerSecond;
// Fast ticks per system clock tick.
extern UINT64 tickShiftValue;

void initFastTickCounter();
// bspGetFastTicks, this counter's reading, is declared with the kernel's
// time base, which reads it.
// Console check: `n` times, the counter read 30 ticks apart, the pair
// printed when the counter moved more than it should in that time.
void timeTest(int n);
