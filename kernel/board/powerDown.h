// Bringing the unit down: the PMU's panic, power-down request and
// over-temperature lines turned into a clean shutdown by the storage
// process, or into hibernation of the journal memory when the process is
// not there to do it; the forced shutdown the process asks for; the reboot.
#pragma once

#include "kernel/board/pmuStatus.h"
#include "platform/vx/vxTypes.h"

// Set once a PMU panic was acted on: later power-down requests are ignored.
extern int gPanicReported;
// 1 while a power-down request is still to be posted to the process.
extern int gPowerDownNotReported;

// Each hands a bring-down to the hibernation task; 0.
int bspPowerDown();
// Disables the power-down request interrupt first. Called by the process.
int bspForceSystemShutdown();
int bspSetOverTempComplete(int ignored);
// AC lost: hibernation of the journal memory.
void handlePowerFailure();

// Tells the process (event 3); 0 when posted, else -1 with
// gPowerDownNotReported set for a re-send.
int reportPowerDownToRtp();

// The PMU's shutdown status and reasons; 0 or -1.
int bspPowerDownRequestQuery(PmuShutReason_t* reason);

// No effect on this board.
void bspSystemShutdown(int mode);
void bspHardReset();
void bspSoftReset();
// A quick warm restart; does not return.
[[noreturn]] void bspReboot();
int bspIsSystemImageUpgradeAllowed();
