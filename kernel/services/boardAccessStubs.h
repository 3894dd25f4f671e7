// Small board-specific functions through which generic kernel components
// reach the board: the top of memory below which the shared regions are
// carved, and the board's microsecond clock. (The serial EEPROM, UART, USB
// bus access and the PCIe transport's board access of the same kind have
// files of their own.)
#pragma once

#include "platform/vx/vxTypes.h"

// The address below which the shared regions are carved: the top of
// memory less 8 KiB.
UINT32 smStubFixupRegionTable();

// Microseconds of board time since start-up.
UINT64 getCurrentTimeInus();
