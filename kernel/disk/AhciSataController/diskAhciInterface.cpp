#include "kernel/disk/AhciSataController/diskAhciInterface.h"

#include <cerrno>

#include "kernel/base/oxaPrintf.h"
#include "kernel/disk/AhciSataController/diskOxaAhciCommand.h"
#include "kernel/disk/AhciSataController/diskOxaAhciSetup.h"
#include "kernel/disk/AhciSataController/diskOxaAhciStorage.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskShow.h"
#include "platform/vx/msgQLib.h"

const DiskFunctionMethods diskAhciMethodTable = {
    .diskControllerRegister = diskAhciControllerRegister,
    .diskSendScsiCommand = diskAhciSendCommand,
    .diskSetSectorSize = diskAhciSetSectorSize,
    .diskUpdateAdapterFirmware = diskAhciUpdateAdapterFirmware,
};

int diskAhciControllerRegister(DiskAdapterInstance* adapter, DiskSlotData* slotInstance)
{
    if (adapter->controllerDataPointer == nullptr) {
        diskOxaAhciStorageRegister();
        showDiskTbs();
    }
    auto* pCtrl = static_cast<diskOxaAhciDrvCtrl*>(adapter->controllerDataPointer);
    if (pCtrl != nullptr && pCtrl->initialised != 0) {
        slotInstance->initialised = 1;
    }
    return slotInstance->initialised;
}

DiskInterfaceReturnCode diskAhciSetSectorSize(void* data, UINT32 channel, UINT32 sectorSize, int trace)
{
    if (trace != 0) {
        OxaPrintf("%s\n", __func__);
    }
    auto* pCtrl = static_cast<diskOxaAhciDrvCtrl*>(data);
    if (pCtrl == nullptr || channel >= UINT32(pCtrl->numImpPorts)) {
        return DISK_ERROR_COMMAND_BAD_PARAMS; // no drive record to hold the size
    }
    if (sectorSize != 512 && sectorSize != 4096) {
        OxaPrintf("WARNING: %u byte sector size is invalid!\n", sectorSize);
    }
    diskOxaAhciDrive* pDrive = &pCtrl->drives[channel];
    pDrive->bytes = int(sectorSize);
    if (trace != 0) {
        OxaPrintf("In slot %u, pDrive->bytes = %u\n", unsigned(getSlotFromAdapterDataAndChannel(data, channel)),
                  unsigned(pDrive->bytes));
    }
    return DISK_OK;
}

int diskAhciUpdateAdapterFirmware(void*, int)
{
    OxaPrintf("%s: Marvell ACHI IC does not have firmware to update\n", __func__);
    return 0;
}

void diskAhciTriggerAttached(UINT32 slot)
{
    if (diskOxaAhciMonQueue == nullptr) {
        OxaPrintf("%s: diskOxaAhciMonQueue not initialised!\n", __func__);
        return;
    }
    void* adapterData = nullptr;
    UINT32 channel = 0;
    if (diskGetAdapterDataAndChannelFromSlot(slot, &adapterData, &channel) != 0 || adapterData == nullptr) {
        OxaPrintf("%s: Error!\n", __func__);
        return;
    }
    OxaPrintf("%s: slot = %u, adapter = 0x%08X, channel = %u\n", __func__, slot,
              unsigned(reinterpret_cast<uintptr_t>(adapterData)), channel);
    vxbAhciMsg message{static_cast<diskOxaAhciDrvCtrl*>(adapterData), UINT8(channel), kAhciMsgAttach};
    if (vx::msgQSend(diskOxaAhciMonQueue, reinterpret_cast<const char*>(&message), sizeof(message), NO_WAIT,
                     vx::MSG_PRI_NORMAL) != OK) {
        const int error = errno;
        OxaPrintf("%s: Post to message queue failed with errno 0x%08X\n", __func__, unsigned(error));
    }
}
