// The disk driver's entry for raw requests from the storage process: one
// command on one slot's disk device. Every slot is empty and answers that
// no drive is present.
// TODO(disk): the SATA drivers and their slot devices.
#pragma once

#include "abi/diskRawPacket.h"

using zelko::abi::DiskRawPacket;

constexpr int kDiskSlotsMax = 8;
constexpr int DISK_ERROR_DISK_NOT_PRESENT = 7;

// A slot's disk device; null while the slot has none.
struct DiskSlotData {
    void* device;
};
extern DiskSlotData diskSlotTable[kDiskSlotsMax];

// The driver's status for the request (also left in the packet's status):
// DISK_IO_PENDING when it completes later by message.
int diskDriverIoctl(void* device, int request, DiskRawPacket* packet);
