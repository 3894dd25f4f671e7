#include "kernel/disk/mvEmbeddedSata/mvSataAdapter.h"

#include "kernel/board/oxaPrintf.h"

const DiskFunctionMethods mvSataMethodTable = {
    mvSataControllerRegister,
    mvSataSendCommand,
    mvSataSetSectorSize,
    mvSataUpdateAdapterFirmware,
};

// TODO(disk II): initialise the integrated SATA unit on the adapter's first
// slot, check the slot's channel and start the event thread.
int mvSataControllerRegister(DiskAdapterInstance*, DiskSlotData* slotInstance)
{
    OxaPrintf("%s: no embedded SATA driver: slot %u not registered\n", __func__,
              slotInstance != nullptr ? slotInstance->slot : 0);
    return 0;
}

// TODO(disk II): run the packet on the SATA core, one command per channel.
DiskInterfaceReturnCode mvSataSendCommand(void*, DiskIoTransferPacket*, int) { return DISK_ERROR_ADAPTER; }

// TODO(disk II): store the sector size in the core's channel record.
DiskInterfaceReturnCode mvSataSetSectorSize(void*, UINT32, UINT32, int) { return DISK_ERROR_ADAPTER; }

// TODO(disk II): say the unit has no firmware to update.
int mvSataUpdateAdapterFirmware(void*, int) { return 0; }

// TODO(disk II): post {event, slot, tick, 0} on the event thread's queue.
void mvEmbSataPostEvent(MvEmbSataEvent event, UINT32 slot)
{
    OxaPrintf("%s: no SATA event thread: event %u for slot %u dropped\n", __func__, unsigned(event), slot);
}
