// Waits of the kernel drivers: busy waits on the fast tick counter, which
// never give up the processor, and a millisecond sleep on the system clock.
#pragma once

#include "platform/vx/vxTypes.h"

// Spins until n microseconds of fast ticks have passed.
void waitnus(UINT32 n);
void wait1us();
void waitnms(UINT32 n);
void wait1s();
// n seconds.
void waitns(UINT32 n);

// Sleeps ms * ticks per second / 1000 + 1 system clock ticks; 0 gives up
// the processor once.
void msleep(UINT32 ms);
