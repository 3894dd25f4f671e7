#include "kernel/disk/AhciSataController/diskAhciInterface.h"

#include <cerrno>

#include "kernel/base/oxaPrintf.h"
#include "kernel/disk/AhciSataController/diskOxaAhciCommand.h"
#include "kernel/disk/AhciSataController/diskOxaAhciStorage.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskShow.h"
#include "platform/vx/msgQLib.h"

const DiskFunctionMethods diskAhciMethodTable = {
    diskAhciControllerRegister,
    diskAhciSendCommand,
    diskAhciSetSectorSize,
    diskAhciUpdateAdapterFirmware,
};

namespace {

constexpr UINT8 kAtaIdentifyDevice = 0xEC;
constexpr UINT8 kPassThrough12Length = 12;
constexpr UINT8 kPassThrough16Length = 16;

UINT64 cdbByte(const UINT8* cdb, int index, int shift) { return UINT64(cdb[index]) << shift; }

// The task file of the packet: its own fields, or those an ATA PASS-THROUGH
// CDB carries. False for a CDB length the adapter does not know.
bool taskFileFromPacket(const DiskIoTransferPacket* txPacket, diskOxaAhciAtaCmd* ata)
{
    const UINT8* cdb = txPacket->cdb;
    switch (txPacket->cdbLength) {
    case 0:
        ata->ataFeature = txPacket->feature;
        ata->ataCount = txPacket->count;
        ata->ataLba = txPacket->lba;
        ata->ataCommand = txPacket->command;
        return true;
    case kPassThrough12Length:
        ata->ataFeature = cdb[3];
        ata->ataCount = cdb[4];
        ata->ataLba = cdbByte(cdb, 5, 0) | cdbByte(cdb, 6, 8) | cdbByte(cdb, 7, 16);
        ata->ataCommand = cdb[9];
        return true;
    case kPassThrough16Length:
        ata->ataFeature = UINT16(cdb[3] << 8 | cdb[4]);
        ata->ataCount = UINT16(cdb[5] << 8 | cdb[6]);
        // Bytes 7-8, 9-10 and 11-12 are big-endian pieces of the LBA, low piece first.
        ata->ataLba = cdbByte(cdb, 8, 0) | cdbByte(cdb, 7, 8) | cdbByte(cdb, 10, 16) | cdbByte(cdb, 9, 24) |
                      cdbByte(cdb, 12, 32) | cdbByte(cdb, 11, 40);
        ata->ataCommand = cdb[14];
        return true;
    default:
        return false;
    }
}

AhciDirection directionOf(DiskDmaDataDir dir)
{
    switch (dir) {
    case DMA_TO_DEVICE:
    case PIO_TO_DEVICE:
        return AHCI_OUT_DATA;
    case DMA_FROM_DEVICE:
    case PIO_FROM_DEVICE:
        return AHCI_IN_DATA;
    default:
        return AHCI_NON_DATA;
    }
}

} // namespace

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

DiskInterfaceReturnCode diskAhciSendCommand(void* data, DiskIoTransferPacket* txPacket, int)
{
    diskOxaAhciCmd cmd{};
    if (!taskFileFromPacket(txPacket, &cmd.cmd.ata)) {
        OxaPrintf("%s: Invalid cdbLength: %u\n", __func__, unsigned(txPacket->cdbLength));
        return DISK_ERROR_COMMAND_BAD_PARAMS;
    }
    cmd.direction = directionOf(txPacket->dir);
    cmd.flags = cmd.cmd.ata.ataCommand == kAtaIdentifyDevice ? AHCI_NON_SEC_DATA : 0;
    cmd.bufLength = txPacket->dataLengthInBytes;
    cmd.data = nullptr; // the data always travels in the SGL
    return diskOxaAhciCommandAsync(static_cast<diskOxaAhciDrvCtrl*>(data), int(txPacket->channel), &cmd,
                                   txPacket->sglList, txPacket->numSglElements, int(txPacket->timeout),
                                   txPacket->txPacket_queueId, txPacket->txPacket_seqNo);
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
