// Small board-specific functions through which generic kernel components
// reach the board.
#pragma once

#include "platform/vx/vxTypes.h"

// The address below which the shared regions are carved: the top of RAM
// less 8 KiB.
UINT32 smStubFixupRegionTable();
