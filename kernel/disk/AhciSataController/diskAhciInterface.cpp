#include "kernel/disk/AhciSataController/diskAhciInterface.h"

#include "kernel/board/oxaPrintf.h"

const DiskFunctionMethods diskAhciMethodTable = {
    diskAhciControllerRegister,
    diskAhciSendCommand,
    diskAhciSetSectorSize,
    diskAhciUpdateAdapterFirmware,
};

// TODO(disk II): register the AHCI driver on the first slot of an adapter and
// bind the slot to its controller's drive.
int diskAhciControllerRegister(DiskAdapterInstance*, DiskSlotData* slotInstance)
{
    OxaPrintf("%s: no AHCI driver: slot %u not registered\n", __func__,
              slotInstance != nullptr ? slotInstance->slot : 0);
    return 0;
}

// TODO(disk II): translate the packet into an AHCI command and run it.
DiskInterfaceReturnCode diskAhciSendCommand(void*, DiskIoTransferPacket*, int) { return DISK_ERROR_ADAPTER; }

// TODO(disk II): record the drive's sector size in its drive record.
DiskInterfaceReturnCode diskAhciSetSectorSize(void*, UINT32, UINT32, int) { return DISK_ERROR_ADAPTER; }

// TODO(disk II): say the controller has no firmware to update.
int diskAhciUpdateAdapterFirmware(void*, int) { return 0; }
