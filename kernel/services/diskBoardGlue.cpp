#include "kernel/services/diskBoardGlue.h"

UINT32 diskSlotTotalCount = 0;
