// The board's side of the disk interface: which controller and port serve
// each drive slot, drive presence and power by slot, and system shutdown.
// TODO(disk): bspDiskConfigureDiskTable and the slot operations.
#pragma once

#include "kernel/disk/diskInterface.h"
