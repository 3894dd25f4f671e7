// The SoC's integrated SATA unit's entry of the adapter table, and the
// events that start and remove its drives.
#pragma once

#include "kernel/disk/diskTypes.h"

extern const DiskFunctionMethods mvSataMethodTable;

int mvSataControllerRegister(DiskAdapterInstance* adapter, DiskSlotData* slotInstance);
DiskInterfaceReturnCode mvSataSendCommand(void* data, DiskIoTransferPacket* txPacket, int trace);
DiskInterfaceReturnCode mvSataSetSectorSize(void* data, UINT32 channel, UINT32 sectorSize, int trace);
int mvSataUpdateAdapterFirmware(void* data, int force);

enum MvEmbSataEvent : UINT32 {
    MV_EMBED_SATA_EVENT_START_DRIVE = 0,
    MV_EMBED_SATA_EVENT_REMOVE_DRIVE = 1,
};

// Hands an event for the slot to the SATA event thread without waiting.
void mvEmbSataPostEvent(MvEmbSataEvent event, UINT32 slot);
