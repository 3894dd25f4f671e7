#include "kernel/board/bspGpio.h"

#include "platform/vx/nvram.h"

int gBatteryBackupStatus = 0;

int bspPsramBattery(int on)
{
    vx::nvramBatterySet(on != 0);
    gBatteryBackupStatus = on != 0;
    return 0;
}

// The power controller reports whether the memory kept its content; the
// board model's answer is the journal memory's own.
int bspWipePSRAMOnBootup() { return vx::nvramPreserved() ? 0 : 1; }
