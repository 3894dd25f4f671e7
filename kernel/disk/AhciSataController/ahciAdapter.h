// The AHCI controllers' entry of the adapter table: the methods through
// which the disk interface registers slots and sends commands.
#pragma once

#include "kernel/disk/diskTypes.h"

extern const DiskFunctionMethods diskAhciMethodTable;

int diskAhciControllerRegister(DiskAdapterInstance* adapter, DiskSlotData* slotInstance);
DiskInterfaceReturnCode diskAhciSendCommand(void* data, DiskIoTransferPacket* txPacket, int trace);
DiskInterfaceReturnCode diskAhciSetSectorSize(void* data, UINT32 channel, UINT32 sectorSize, int trace);
int diskAhciUpdateAdapterFirmware(void* data, int force);
