// The disk driver's entry for raw requests from the storage process: one
// command on one slot's disk device.
// TODO(disk): the slot devices; every slot answers that no drive is present.
#pragma once

#include "kernel/disk/diskInterface.h"

using zelko::abi::DiskRawPacket;

// The driver's status for the request (also left in the packet's status):
// DISK_IO_PENDING when it completes later by message.
int diskDriverIoctl(void* device, int request, DiskRawPacket* packet);
