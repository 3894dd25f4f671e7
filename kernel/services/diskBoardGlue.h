// The disk interface's view of the board: how many drive slots it drives.
#pragma once

#include "platform/vx/vxTypes.h"

// The number of drive slots the power loops cover.
// TODO(disk): set by the disk table configuration (bspDiskConfigureDiskTable).
extern UINT32 diskSlotTotalCount;
