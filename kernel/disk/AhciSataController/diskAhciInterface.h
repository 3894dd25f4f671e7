// The AHCI controllers' entry of the adapter table: the methods through
// which the disk interface registers slots, sends commands, records sector
// sizes and asks about adapter firmware, and the request that the port
// monitor treat a slot's drive as newly attached.
#pragma once

#include "kernel/disk/diskTypes.h"

extern const DiskFunctionMethods diskAhciMethodTable;

// The slot's `initialised` flag: 1 once its adapter has an initialised
// controller. The first call of an adapter registers the AHCI driver.
int diskAhciControllerRegister(DiskAdapterInstance* adapter, DiskSlotData* slotInstance);
DiskInterfaceReturnCode diskAhciSetSectorSize(void* data, UINT32 channel, UINT32 sectorSize, int trace);
// The AHCI controllers have no firmware of their own: 0 (no reboot needed).
int diskAhciUpdateAdapterFirmware(void* data, int force);
// Asks the port monitor, without waiting, to (re)initialise the slot's drive.
void diskAhciTriggerAttached(UINT32 slot);
