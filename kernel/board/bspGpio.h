// The board's GPIO services: for now the journal memory's backup battery
// switch and the start-up question whether that memory must be wiped.
#pragma once

#include "platform/vx/vxTypes.h"

extern int gBatteryBackupStatus;

// Switches the journal memory's backup battery; 0.
int bspPsramBattery(int on);
// 1 when the journal memory lost its content and must be wiped, else 0.
int bspWipePSRAMOnBootup();
