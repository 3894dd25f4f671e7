#include "kernel/disk/mvEmbeddedSata/mvSataAdapter.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kernel/base/osShims.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/disk/diskAtaCommands.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskNames.h"
#include "kernel/disk/diskNewDisk.h"
#include "kernel/disk/diskTurnTime.h"
#include "kernel/disk/mvEmbeddedSata/mvSataBoardSupport.h"
#include "kernel/disk/mvEmbeddedSata/vxwSataIAL.h"
#include "platform/board/regBus.h"
#include "platform/vx/tickLib.h"

int sataTrace = 0;
UINT32 forceSataError = 0;
int callBackActivated = 0;
UINT32 unexpSemTake = 0;
UINT64 lastSataLBA = 0;

namespace {

constexpr UINT32 kSectorBytes = 512;
constexpr UINT32 kCacheLineBytes = 32;
// The SATA unit's main and EDMA interrupt-enable registers.
constexpr UINT32 kMvSataMainIntEnableReg = 0xD00A0024;
constexpr UINT32 kMvSataEdmaIntEnableReg = 0xD00A400C;
// Written at the start of each read buffer when read verify is on.
constexpr UINT8 kReadVerifyMarker[4] = {0x11, 0x22, 'V', 'x'};

// One mutex per channel, serialising the channel's commands; made on first use.
SEM_ID lockThisRoutine[MV_SATA_CHANNELS_NUM];
std::mutex lockCreation;
// Whether the core completed the channel's command in progress (rather than
// the removal path waking its waiter).
std::atomic<bool> completedByCore[MV_SATA_CHANNELS_NUM];

UINT32 physicalOf(const void* address) { return osVirt32ToPhys32(UINT32(reinterpret_cast<uintptr_t>(address))); }

SEM_ID channelLock(const char* caller, UINT32 slot, UINT32 channel)
{
    std::lock_guard<std::mutex> guard(lockCreation);
    if (lockThisRoutine[channel] == nullptr) {
        lockThisRoutine[channel] = vx::semMCreate(vx::SEM_Q_PRIORITY | vx::SEM_DELETE_SAFE | vx::SEM_INVERSION_SAFE);
        if (lockThisRoutine[channel] == nullptr) {
            OxaPrintf("%s: Error - Fail to create single access mutex for slot %u, chan %u\n", caller, slot, channel);
            return nullptr;
        }
        OxaPrintf("%s: Created single access mutex for slot %u, chan %u\n", caller, slot, channel);
    }
    return lockThisRoutine[channel];
}

// The protocol and 48-bit form of the commands sent without DMA; false for
// one the glue does not run.
bool nonDmaProtocol(const DiskIoTransferPacket& packet, MV_NON_UDMA_PROTOCOL* protocol, MV_BOOLEAN* extended)
{
    *extended = MV_FALSE;
    switch (packet.command) {
    case ATA_CMD_READ_LOG_EXT:
        *protocol = MV_NON_UDMA_PROTOCOL_PIO_DATA_IN;
        *extended = MV_TRUE;
        return true;
    case ATA_CMD_DOWNLOAD_MICROCODE:
        *protocol = MV_NON_UDMA_PROTOCOL_PIO_DATA_OUT;
        return true;
    case ATA_CMD_SMART:
        *protocol = packet.feature == SATA_FEATURE_SMART_READ_DATA || packet.feature == SATA_FEATURE_SMART_READ_LOG
                        ? MV_NON_UDMA_PROTOCOL_PIO_DATA_IN
                    : packet.feature == SATA_FEATURE_SMART_WRITE_LOG ? MV_NON_UDMA_PROTOCOL_PIO_DATA_OUT
                                                                     : MV_NON_UDMA_PROTOCOL_NON_DATA;
        return true;
    case ATA_CMD_STANDBY_IMMEDIATE:
    case ATA_CMD_IDLE_IMMEDIATE:
    case ATA_CMD_FLUSH_CACHE:
    case ATA_CMD_SET_FEATURES:
        *protocol = MV_NON_UDMA_PROTOCOL_NON_DATA;
        return true;
    case ATA_CMD_FLUSH_CACHE_EXT:
        *protocol = MV_NON_UDMA_PROTOCOL_NON_DATA;
        *extended = MV_TRUE;
        return true;
    case ATA_CMD_IDENTIFY_DEVICE:
        *protocol = MV_NON_UDMA_PROTOCOL_PIO_DATA_IN;
        return true;
    default:
        return false;
    }
}

DiskInterfaceReturnCode buildUdmaCommand(const DiskIoTransferPacket& packet, SEM_ID completion,
                                         MV_QUEUE_COMMAND_INFO* info, mvSataEdmaPRDEntry** prdTable)
{
    auto* prd = static_cast<mvSataEdmaPRDEntry*>(mallocAligned(kMvSataPrdTableBytes, kMvSataPrdTableAlignment));
    if (prd == nullptr) {
        return DISK_ERROR_ADAPTER;
    }
    *prdTable = prd;
    if (mvEmbSataConvertTdSglToPrdList(prd, packet.numSglElements, packet.sglList, kSectorBytes) == 0) {
        return DISK_ERROR_COMMAND_BAD_PARAMS;
    }
    info->type = MV_QUEUED_COMMAND_TYPE_UDMA;
    MV_UDMA_COMMAND_PARAMS& udma = info->commandParams.udmaCommand;
    udma.readWrite = packet.dir == DMA_TO_DEVICE ? MV_UDMA_TYPE_WRITE : MV_UDMA_TYPE_READ;
    udma.isEXT = MV_TRUE;
    udma.FUA = MV_FALSE;
    udma.lowLBAAddress = UINT32(packet.lba);
    udma.highLBAAddress = UINT16(packet.lba >> 32);
    udma.numOfSectors = packet.count;
    udma.prdLowAddr = physicalOf(prd);
    udma.prdHighAddr = 0;
    udma.callBack = mvSataSendCommandCB;
    udma.commandId = completion;
    return DISK_OK;
}

DiskInterfaceReturnCode buildNonDmaCommand(const DiskIoTransferPacket& packet, SEM_ID completion,
                                           MV_QUEUE_COMMAND_INFO* info, int trace)
{
    const char* caller = "mvSataSendCommand";
    if (packet.cdbLength != 0 && packet.cdbLength != 12 && packet.cdbLength != 16) {
        OxaPrintf("%s: Error: Invalid cdbLength (%u)\n", caller, unsigned(packet.cdbLength));
        return DISK_ERROR_COMMAND_BAD_PARAMS;
    }
    if (trace) {
        OxaPrintf("%s: Non-DMA, cdbLength == %u\n", caller, unsigned(packet.cdbLength));
    }
    MV_NONE_UDMA_COMMAND_PARAMS& pio = info->commandParams.NoneUdmaCommand;
    if (!nonDmaProtocol(packet, &pio.protocolType, &pio.isEXT)) {
        OxaPrintf("%s: DMA SATA Command 0x%x not supported: - Implement me!!", caller, unsigned(packet.command));
        return DISK_ERROR;
    }
    if (pio.protocolType != MV_NON_UDMA_PROTOCOL_NON_DATA && packet.numSglElements != 1) {
        OxaPrintf("%s: Error: Non-DMA SATA Command with multiple SGL Entries: Failing command\n", caller);
        return DISK_ERROR_COMMAND_BAD_PARAMS;
    }
    info->type = MV_QUEUED_COMMAND_TYPE_NONE_UDMA;
    pio.bufPtr = packet.numSglElements > 0 ? static_cast<MV_U16*>(packet.sglList[0].buffer) : nullptr;
    pio.count = packet.dataLengthInBytes / 2;
    pio.features = packet.feature;
    pio.sectorCount = packet.count;
    pio.lbaLow = UINT16(packet.lba);
    pio.lbaMid = UINT16(packet.lba >> 16);
    pio.lbaHigh = UINT16(packet.lba >> 32);
    pio.device = packet.device;
    pio.command = packet.command;
    pio.callBack = mvSataSendCommandCB;
    pio.commandId = completion;
    return DISK_OK;
}

bool isDmaCommand(const DiskIoTransferPacket& packet)
{
    return packet.command == ATA_CMD_READ_DMA_EXT || packet.command == ATA_CMD_WRITE_DMA_EXT;
}

// Buffers on a cache line are made coherent here; others are the caller's.
void cacheMaintenance(const DiskIoTransferPacket& packet)
{
    if ((packet.dir != DMA_TO_DEVICE && packet.dir != DMA_FROM_DEVICE) || packet.sglList == nullptr) {
        return;
    }
    for (UINT32 i = 0; i < packet.numSglElements; ++i) {
        const DiskSglElement& element = packet.sglList[i];
        if (reinterpret_cast<uintptr_t>(element.buffer) % kCacheLineBytes != 0) {
            continue;
        }
        UINT32 bytes = element.count * kSectorBytes;
        if (packet.dir == DMA_TO_DEVICE) {
            mvOsCacheFlush(nullptr, element.buffer, bytes);
        } else {
            mvOsCacheInvalidate(nullptr, element.buffer, bytes);
        }
    }
}

bool readVerifies(const DiskIoTransferPacket& packet)
{
    return readVerifyEnabled != 0 && packet.dir == DMA_FROM_DEVICE && packet.sglList != nullptr;
}

void markReadBuffers(const DiskIoTransferPacket& packet)
{
    for (UINT32 i = 0; i < packet.numSglElements; ++i) {
        memcpy(packet.sglList[i].buffer, kReadVerifyMarker, sizeof kReadVerifyMarker);
    }
}

DiskInterfaceReturnCode checkReadBuffers(const DiskIoTransferPacket& packet)
{
    for (UINT32 i = 0; i < packet.numSglElements; ++i) {
        if (memcmp(packet.sglList[i].buffer, kReadVerifyMarker, sizeof kReadVerifyMarker) == 0) {
            OxaPrintf("%s: Read verify failure for SGL index %d\n", "mvSataSendCommand", int(i));
            return DISK_ERROR_UNDERRUN;
        }
    }
    return DISK_OK;
}

void dumpChannelState(const char* caller, MV_SATA_ADAPTER* adapter, UINT32 channel)
{
    const MV_SATA_CHANNEL* ch = adapter->sataChannel[channel];
    OxaPrintf("%s: adapter %u channel %u: queueCommandsEnabled %d outstandingCommands %u cmdActive 0x%x "
              "diskOpReturnVal %s\n",
              caller, unsigned(adapter->adapterId), unsigned(channel), int(ch->queueCommandsEnabled),
              unsigned(ch->outstandingCommands), unsigned(ch->cmdActive),
              getDiskReturnStatusAsString(UINT32(ch->diskOpReturnVal)));
}

// A command that did not complete may still be in the core, which would
// read its PRD table and move data: stopping the channel's EDMA withdraws it
// before the table is freed. The EDMA is turned back on for the next
// command unless the drive went away (its start turns it on again). When the
// EDMA does not stop, the table is kept for good.
bool withdrawCommand(MV_SATA_ADAPTER* adapter, UINT32 channel, bool restart)
{
    auto ch = MV_U8(channel);
    if (!vx::mvSataDisableChannelDma(adapter, ch)) {
        OxaPrintf("%s: channel %u did not stop: its PRD table is kept\n", "mvSataSendCommand", unsigned(channel));
        return false;
    }
    if (restart) {
        (void)vx::mvSataEnableChannelDma(adapter, ch); // a channel that will not restart fails its next command
    }
    return true;
}

struct QueueOutcome {
    DiskInterfaceReturnCode code;
    bool prdFree; // the core no longer holds the command's PRD table
};

QueueOutcome queueAndWait(MV_SATA_ADAPTER* adapter, MV_SATA_CHANNEL* ch, const DiskIoTransferPacket& packet,
                          SEM_ID completion, MV_QUEUE_COMMAND_INFO* info, int trace)
{
    const char* caller = "mvSataSendCommand";
    UINT32 channel = packet.channel;
    completedByCore[channel] = false;
    diskTurnTimeIn(packet.slot);
    MV_QUEUE_COMMAND_RESULT result = vx::mvSataQueueCommand(adapter, MV_U8(channel), info);
    switch (result) {
    case MV_QUEUE_COMMAND_RESULT_OK:
        break;
    case MV_QUEUE_COMMAND_RESULT_QUEUED_MODE_DISABLED:
        OxaPrintf("%s: MV_QUEUE_COMMAND_RESULT_QUEUED_MODE_DISABLED\n", caller);
        return {DISK_ERROR_CHANNEL_FAILED, true};
    case MV_QUEUE_COMMAND_RESULT_FULL:
        OxaPrintf("%s: MV_QUEUE_COMMAND_RESULT_FULL\n", caller);
        return {DISK_ERROR_CHANNEL_FAILED, true};
    case MV_QUEUE_COMMAND_RESULT_BAD_LBA_ADDRESS:
        OxaPrintf("%s: MV_QUEUE_COMMAND_RESULT_BAD_LBA_ADDRESS\n", caller);
        return {DISK_ERROR_COMMAND_BAD_LBA_ADDRESS, true};
    case MV_QUEUE_COMMAND_RESULT_BAD_PARAMS:
        OxaPrintf("%s: MV_QUEUE_COMMAND_RESULT_BAD_PARAMS\n", caller);
        return {DISK_ERROR_COMMAND_BAD_PARAMS, true};
    default:
        OxaPrintf("%s: Unknown error %d from mvSataQueueCommand()\n", caller, int(result));
        return {DISK_ERROR, true};
    }
    if (trace) {
        OxaPrintf("%s: MV_QUEUE_COMMAND_RESULT_OK  timeout: %d\n", caller, int(packet.timeout));
    }
    if (vx::semTake(completion, int(packet.timeout) * vx::sysClkRateGet()) != OK) {
        OxaPrintf("%s: SemWait TIMEOUT for channel: %d\n", caller, int(channel));
        dumpChannelState(caller, adapter, channel);
        return {DISK_ERROR_CHANNEL_TIMEOUT, withdrawCommand(adapter, channel, true)};
    }
    diskTurnTimeOut(packet.slot);
    auto code = DiskInterfaceReturnCode(ch->diskOpReturnVal);
    bool prdFree = completedByCore[channel] || withdrawCommand(adapter, channel, false);
    if (trace) {
        OxaPrintf("%s: SemWait COMPLETE for channel: %d diskOpReturnVal: %d\n", caller, int(channel), int(code));
        if (code != DISK_OK) {
            OxaPrintf("%s: returning: %s\n", caller, getDiskReturnStatusAsString(code));
            dumpChannelState(caller, adapter, channel);
        }
    }
    return {code, prdFree};
}

DiskInterfaceReturnCode runCommand(MvSataInterfaceData* data, DiskIoTransferPacket* packet, int trace,
                                   mvSataEdmaPRDEntry** prd, bool* prdFree)
{
    UINT32 channel = packet->channel;
    MV_SATA_ADAPTER* adapter = data->adapterDataPointer;
    MV_SATA_CHANNEL* ch = adapter->sataChannel[channel];
    if (ch == nullptr) {
        return DISK_ERROR_ADAPTER;
    }
    for (UINT32 c = 0; c < 2 && c < MV_SATA_CHANNELS_NUM; ++c) {
        if (adapter->sataChannel[c] != nullptr) {
            adapter->sataChannel[c]->queuedDMA = MV_EDMA_MODE_NOT_QUEUED;
        }
    }
    ch->diskOpReturnVal = DISK_ERROR;
    SEM_ID completion = data->mvSataChannelSemaphores[channel];
    MV_QUEUE_COMMAND_INFO info{};
    info.PMPort = 0;
    DiskInterfaceReturnCode built = isDmaCommand(*packet) ? buildUdmaCommand(*packet, completion, &info, prd)
                                                          : buildNonDmaCommand(*packet, completion, &info, trace);
    if (built != DISK_OK) {
        return built;
    }
    if (sataTrace) {
        dumpTxPacket(packet);
    }
    lastSataLBA = packet->lba;
    cacheMaintenance(*packet);
    if (vx::semTake(completion, NO_WAIT) == OK) {
        ++unexpSemTake;
        OxaPrintf("%s: Unexpected semTake success.  chan: %d unexpSemTake: %d\n", "mvSataSendCommand", int(channel),
                  int(unexpSemTake));
    }
    ch->cmdActive = packet->command;
    bool verify = readVerifies(*packet);
    if (verify) {
        markReadBuffers(*packet);
    }
    QueueOutcome outcome = queueAndWait(adapter, ch, *packet, completion, &info, trace);
    *prdFree = outcome.prdFree;
    if (outcome.code == DISK_OK && verify) {
        return checkReadBuffers(*packet);
    }
    return outcome.code;
}

bool validTarget(const MvSataInterfaceData* data, const DiskIoTransferPacket* packet)
{
    return data != nullptr && packet != nullptr && data->adapterDataPointer != nullptr &&
           packet->channel < data->channels && packet->channel < MV_SATA_CHANNELS_NUM;
}

const char* const kLinkDetection[] = {
    "No Communication: No device detected and PHY Communication is not established",
    "No Communication: Device detected but PHY Communication is not established",
    "",
    "Device detected and PHY Communication is established",
    "PHY offline: Interface is disabled or running in loop-back mode",
};
const char* const kLinkSpeed[] = {"No link negotiated", "Link established at 1.5G", "Link established at 3.0G"};

const char* tableText(const char* const* table, UINT32 entries, UINT32 value)
{
    return value < entries ? table[value] : "";
}

const char* powerStateText(UINT32 state)
{
    switch (state) {
    case 0:
        return kLinkDetection[0];
    case 1:
        return "Active";
    case 2:
        return "Partial";
    case 6:
        return "Slumber";
    default:
        return "";
    }
}

void printConnectionState(UINT32 slot, UINT32 status)
{
    UINT32 detection = status & 0xF;
    UINT32 speed = (status >> 4) & 0xF;
    UINT32 power = (status >> 8) & 0xF;
    OxaPrintf("\n\n");
    OxaPrintf("%s: Storage Device Connection State for slot %u:\n", "mvSataCheckForDriveStart", slot);
    OxaPrintf("\tDetection state (%u): %s.\n", detection, tableText(kLinkDetection, 5, detection));
    OxaPrintf("\tLink Speed (%u): %s.\n", speed, tableText(kLinkSpeed, 3, speed));
    OxaPrintf("\tInterface Power Management state (%u): %s.\n", power, powerStateText(power));
}

DiskFlags linkRateFlag(UINT32 status)
{
    switch ((status >> 4) & 0xF) {
    case 1:
        return DISK_FLAG_LINK_RATE_1_5G;
    case 2:
        return DISK_FLAG_LINK_RATE_3_0G;
    default:
        return 0;
    }
}

} // namespace

DiskInterfaceReturnCode mvSataSendCommand(void* data, DiskIoTransferPacket* txPacket, int trace)
{
    const char* caller = __func__;
    auto* interfaceData = static_cast<MvSataInterfaceData*>(data);
    if (!validTarget(interfaceData, txPacket)) {
        return DISK_ERROR_COMMAND_BAD_PARAMS;
    }
    SEM_ID lock = channelLock(caller, txPacket->slot, txPacket->channel);
    if (lock == nullptr) {
        return DISK_ERROR;
    }
    bool locked = vx::semTake(lock, WAIT_FOREVER) == OK;
    if (!locked) {
        OxaPrintf("%s: Error - Fail to take mutex for slot %u.\n", caller, txPacket->slot);
    }
    mvSataEdmaPRDEntry* prd = nullptr;
    bool prdFree = true;
    DiskInterfaceReturnCode code = runCommand(interfaceData, txPacket, trace, &prd, &prdFree);
    MV_SATA_CHANNEL* ch = interfaceData->adapterDataPointer->sataChannel[txPacket->channel];
    if (ch != nullptr) {
        ch->cmdActive = 0;
    }
    sataTrace = 0;
    if (prdFree) {
        free(prd);
    }
    if (trace) {
        OxaPrintf("mvSataSendCommand() returning %d  pSataChannel->queueCommandsEnabled: %d\n", int(code),
                  ch != nullptr ? int(ch->queueCommandsEnabled) : 0);
    }
    if (locked) {
        (void)vx::semGive(lock); // the mutex is this task's
    }
    return code;
}

MV_BOOLEAN mvSataSendCommandCB(MV_SATA_ADAPTER* adapter, MV_U8 channel, MV_COMPLETION_TYPE completionType,
                               void* commandId, MV_U32 eDmaErrorCause, MV_U32,
                               MV_STORAGE_DEVICE_REGISTERS* registerStruct)
{
    callBackActivated = 1;
    // The current value is the register's low byte.
    UINT16 errorRegister = registerStruct != nullptr ? UINT16(registerStruct->errorRegister & 0xFF) : 0;
    if (forceSataError != 0) {
        completionType = MV_COMPLETION_TYPE_ERROR;
        eDmaErrorCause = 1;
        errorRegister = UINT16(errorRegister | forceSataError);
        forceSataError = 0;
    }
    MV_SATA_CHANNEL* ch = channel < MV_SATA_CHANNELS_NUM ? adapter->sataChannel[channel] : nullptr;
    if (ch != nullptr) {
        if (completionType == MV_COMPLETION_TYPE_ERROR) {
            ch->diskOpReturnVal = (errorRegister & kAtaErrorMediaBits) != 0 ? DISK_ERROR_CHANNEL_MEDIA
                                  : (errorRegister & kAtaErrorNm) != 0      ? DISK_ERROR_DISK_NOT_PRESENT
                                                                            : DISK_ERROR_CHANNEL_FAILED;
        } else if (completionType == MV_COMPLETION_TYPE_NORMAL) {
            ch->diskOpReturnVal = DISK_OK;
        }
        // An aborted command did not run, whatever its cause: it keeps the
        // failure set before it was queued.
        completedByCore[channel] = true;
        if (sataTrace) {
            OxaPrintf("%s: chan: %d complType: %d eDmaCause: 0x%x diskOpReturnVal: %d errRegister: 0x%x "
                      "intEnable: 0x%x edmaIntEnable: 0x%x\n",
                      __func__, int(channel), int(completionType), unsigned(eDmaErrorCause), ch->diskOpReturnVal,
                      unsigned(errorRegister), unsigned(vx::read32(kMvSataMainIntEnableReg)),
                      unsigned(vx::read32(kMvSataEdmaIntEnableReg)));
        }
    }
    osSemPost(static_cast<SEM_ID>(commandId));
    return MV_TRUE;
}

int mvEmbSataConvertTdSglToPrdList(mvSataEdmaPRDEntry* prdTable, UINT32 numSglElements, const DiskSglElement* sglList,
                                   UINT32 sectorSize)
{
    if (sectorSize == 0 || sectorSize > kMvPrdMaxBytes || (numSglElements > 0 && sglList == nullptr)) {
        return 0;
    }
    UINT32 sectorsPerEntry = kMvPrdMaxBytes / sectorSize;
    UINT32 entries = 0;
    for (UINT32 i = 0; i < numSglElements; ++i) {
        UINT32 address = physicalOf(sglList[i].buffer);
        for (UINT32 left = sglList[i].count; left > 0;) {
            if (entries == kMvPrdMaxEntries) {
                return 0;
            }
            UINT32 sectors = left < sectorsPerEntry ? left : sectorsPerEntry;
            UINT32 bytes = sectors * sectorSize;
            mvSataEdmaPRDEntry& entry = prdTable[entries++];
            entry = {address, bytes & kMvPrdByteCountMask, 0, 0};
            if (sataTrace) {
                OxaPrintf("%s: prdEntry: 0x%x  lowBaseAddr: 0x%x  highBaseAddr: 0x%x  byteCount: 0x%x  \n", __func__,
                          unsigned(reinterpret_cast<uintptr_t>(&entry)), unsigned(entry.lowBaseAddr),
                          unsigned(entry.highBaseAddr), unsigned(entry.byteCount));
            }
            address += bytes;
            left -= sectors;
        }
    }
    if (entries == 0) {
        return 0;
    }
    mvSataEdmaPRDEntry& last = prdTable[entries - 1];
    last.byteCount |= kMvPrdEndOfTable;
    if (sataTrace) {
        OxaPrintf("PRD-DUMP  lowBaseAddr: 0x%x  highBaseAddr: 0x%x  byteCount: 0x%x \n", unsigned(last.lowBaseAddr),
                  unsigned(last.highBaseAddr), unsigned(last.byteCount));
    }
    return 1;
}

int mvSataCheckForDriveStart(UINT32 slot, int verbose)
{
    const char* caller = __func__;
    if (verbose) {
        OxaPrintf("%s: (slot %u)\n", caller, slot);
    }
    void* adapterData = nullptr;
    UINT32 adapterNumber = 0;
    UINT32 channel = 0;
    if (diskGetAdapterDataAdapterNumberAndChannelFromSlot(slot, &adapterData, &adapterNumber, &channel) != 0 ||
        adapterData == nullptr) {
        OxaPrintf("%s: diskGetAdapterDataAndChannelFromSlot Failed for slot %u\n", caller, slot);
        return 0;
    }
    auto* data = static_cast<MvSataInterfaceData*>(adapterData);
    MV_SATA_ADAPTER* adapter = data->adapterDataPointer;
    if (!vx::mvSataEnableStaggeredSpinUp(adapter, MV_U8(channel))) {
        OxaPrintf("%s: Staggered Spinup Failed for slot %u (adapter %u and channel %u)\n", caller, slot, adapterNumber,
                  channel);
        return 0;
    }
    MV_U32 status = 0;
    bool connected = vx::mvSataIsStorageDeviceConnected(adapter, MV_U8(channel), &status) != MV_FALSE;
    if (verbose) {
        printConnectionState(slot, status);
    }
    if (!connected) {
        return 0;
    }
    if (verbose) {
        OxaPrintf("%s: Drive connected on slot %u (adapter %u and channel %u)\n", caller, slot, adapterNumber, channel);
    }
    diskClearDiskFlags(slot);
    diskChangeDiskFlags(
        slot,
        DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_DRIVE_READY_PENDING | DISK_FLAG_DRIVE_SATA_DRIVE | linkRateFlag(status), 0);
    int insertFail = 0;
    int started = StartChannel(data->adapterInfoPointer, channel, &insertFail);
    if (verbose) {
        OxaPrintf("%s: Completed StartChannel for slot %d startCheck: %d\n", caller, int(slot), started);
    }
    if (started == 0 || diskConfigureNewDisk(slot, verbose, insertFail) != 0) {
        return 0;
    }
    if (verbose) {
        OxaPrintf("%s: Completed diskConfigureNewDisk() for slot %d\n", caller, int(slot));
    }
    return 1;
}

int mvSataClearPendingCommand(UINT32 slot)
{
    OxaPrintf("%s: for slot %d\n", __func__, int(slot));
    void* adapterData = nullptr;
    UINT32 channel = 0;
    if (diskGetAdapterDataAndChannelFromSlot(slot, &adapterData, &channel) != 0 || adapterData == nullptr ||
        channel >= MV_SATA_CHANNELS_NUM) {
        return 0;
    }
    auto* data = static_cast<MvSataInterfaceData*>(adapterData);
    MV_SATA_CHANNEL* ch = data->adapterDataPointer->sataChannel[channel];
    if (ch != nullptr && ch->cmdActive != 0) {
        ch->diskOpReturnVal = DISK_ERROR_DISK_NOT_PRESENT;
        osSemPost(data->mvSataChannelSemaphores[channel]);
    }
    return 1;
}

namespace {

const char* dirName(DiskDmaDataDir dir) { return dir == DMA_TO_DEVICE ? "WRITE" : "READ"; }

void printRule() { OxaPrintf("--------------------------------------------------------------------\n"); }

} // namespace

void dumpTxPacket(const DiskIoTransferPacket* txPacket)
{
    printRule();
    OxaPrintf("Dumping txPacket at: 0x%x\n", unsigned(reinterpret_cast<uintptr_t>(txPacket)));
    OxaPrintf("  slot:              %u\n", txPacket->slot);
    OxaPrintf("  channel:           %u\n", txPacket->channel);
    OxaPrintf("  cdbLength:         %u\n", unsigned(txPacket->cdbLength));
    OxaPrintf("  feature:           0x%x\n", unsigned(txPacket->feature));
    OxaPrintf("  count:             %u\n", unsigned(txPacket->count));
    OxaPrintf("  lba:               0x%llx\n", static_cast<unsigned long long>(txPacket->lba));
    OxaPrintf("  device:            0x%x\n", unsigned(txPacket->device));
    OxaPrintf("  command:           0x%x (%s)\n", unsigned(txPacket->command),
              getSATACommandAsString(txPacket->command));
    OxaPrintf("  dataLengthInBytes: %u\n", txPacket->dataLengthInBytes);
    OxaPrintf("  numSglElements:    %u\n", unsigned(txPacket->numSglElements));
    OxaPrintf("  timeout:           %u\n", txPacket->timeout);
    OxaPrintf("  txNumber:          %u\n", txPacket->txNumber);
    OxaPrintf("  dir:               %s\n", dirName(txPacket->dir));
    if (txPacket->numSglElements > 0 && txPacket->sglList != nullptr) {
        OxaPrintf("  sgl[0]:            count %u buffer 0x%x\n", txPacket->sglList[0].count,
                  unsigned(reinterpret_cast<uintptr_t>(txPacket->sglList[0].buffer)));
    }
    printRule();
}
