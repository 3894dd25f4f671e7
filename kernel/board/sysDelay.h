// Busy-wait delays on CPU timer 0 (the system clock's counter), usable
// before the operating system's clock runs and with interrupts locked; the
// bus layer's delay routines.
#pragma once

#include "platform/vx/vxTypes.h"

// At least the given time passes before they return.
void sysUsDelay(int microseconds);
void sysMsDelay(int milliseconds);

// Shell check of the delay's accuracy against timer 0; never returns.
void sysUsDelayTest(int microseconds, int percent);
