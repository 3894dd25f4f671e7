#include "kernel/disk/diskInterface.h"

// TODO(disk): the table operations and the start-up.
DiskAdapterInstance diskAdapterTable[MAX_POSSIBLE_SATA_ADAPTERS] = {};
DiskSlotData diskSlotTable[kDiskDeviceSlotsMax] = {};
UINT32 diskSlotTotalCount = 0;
UINT32 deviceSlotTotalCount = 0;
UINT32 diskAdapterTotalCount = 0;
int diskSystemInitialised = 0;
