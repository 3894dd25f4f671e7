// The disk interface's start-up, above the tables it fills: the slot and
// adapter tables with a device record for every slot, the sense log, the New
// Disk Thread, the slot devices' driver and the adapters taking over their
// slots; then the kernel's start-up over it, with "/disk", the event channel
// to the storage process and the enumeration of the drives.
#pragma once

#include "kernel/disk/diskInterface.h"

// Sets up every slot of the tables `fill` provides; 1 on success.
int diskInterfaceInitialise(DiskTableFill fill);

// The kernel's start-up of the disk interface over the board's tables:
// the interface, "/disk", the event channel to the storage process, then
// the enumeration with `spinupTime` seconds per drive. `powerOnInterval` is
// not used.
void diskInterfacePostInit(int powerOnInterval, int spinupTime);
// The same over the tables `fill` provides.
void diskInterfacePostInitWithTables(DiskTableFill fill, int powerOnInterval, int spinupTime);
