// The bring-down of the unit, run by the hibernation task for every
// request: it stops the storage process when the journal memory is live,
// saves that memory to the flash disk against the PMU's deadline, sets the
// battery by the outcome and resets, powers off or halts the unit.
#pragma once

#include "platform/vx/vxTypes.h"

// Test hook: when non-zero it stands for the measured CPU temperature.
extern int forceCPUTemp;
// The save's deadline and the extension one snooze of the PMU adds (ticks).
extern _Vx_ticks_t tickArmageddon;
extern _Vx_ticks_t tickSnooze;
// 1 once the storage process has been stopped.
extern int rtpKilled;

// The bring-down sequence for one request word; returns (0) only after a
// forced shutdown has asked the PMU to cut the power.
int bspHibernate(UINT32 request);
// The CPU temperature; forces a shutdown when it is too hot, and extends
// the deadline when it is close.
int bspHibCheckClock();
// Stops every task of the storage process.
void bringDownRTP();
