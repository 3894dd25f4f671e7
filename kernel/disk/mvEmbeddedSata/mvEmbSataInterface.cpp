#include "kernel/disk/mvEmbeddedSata/mvEmbSataInterface.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "kernel/base/oxaPrintf.h"
#include "kernel/base/rtpEvent.h"
#include "kernel/board/bspCore.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/mvEmbeddedSata/mvSataAdapter.h"
#include "kernel/disk/mvEmbeddedSata/vxwSataIAL.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

const DiskFunctionMethods mvSataMethodTable = {
    .diskControllerRegister = mvSataControllerRegister,
    .diskSendScsiCommand = mvSataSendCommand,
    .diskSetSectorSize = mvSataSetSectorSize,
    .diskUpdateAdapterFirmware = mvSataUpdateAdapterFirmware,
};

mvEmbSataEventThreadData mvEmbSataEventThread = {0, nullptr, 0};

namespace {

constexpr UINT32 kSectorSize512 = 512;
constexpr UINT32 kSectorSize4096 = 4096;

// The adapters handed out so far, and the units found with the system
// adapter number the first registration gave them.
UINT32 adaptersHandedOut = 0;
UINT32 integratedUnits = 0;
UINT32 integratedSystemAdapter = 0;

UINT32 printAddress(const void* address) { return UINT32(reinterpret_cast<uintptr_t>(address)); }

bool postMessage(const MvEmbSataEventMessage& message)
{
    MSG_Q_ID queue = mvEmbSataEventThread.QId;
    return queue != nullptr && vx::msgQSend(queue, reinterpret_cast<const char*>(&message), sizeof message, NO_WAIT,
                                            vx::MSG_PRI_NORMAL) == OK;
}

// A start that fails is retried once a second until its time is up.
void startDrive(const MvEmbSataEventMessage& message)
{
    if (message.slot >= diskSlotTotalCount || mvSataCheckForDriveStart(message.slot, message.trace) != 0) {
        return;
    }
    UINT32 allowance = kMvEmbSataStartRetrySeconds * UINT32(vx::sysClkRateGet());
    if (UINT32(vx::tickGet()) - message.startInTicks >= allowance) {
        return;
    }
    vx::taskDelay(vx::sysClkRateGet());
    (void)postMessage(message); // a full queue drops the retry as it drops any event
}

bool inFlushTest(UINT32 slot)
{
    const DiskDriveInformationStructure* info = diskGetDriveInfo(slot, 0);
    return info != nullptr && info->flush.inProgress != 0;
}

void removeDrive(const MvEmbSataEventMessage& message)
{
    (void)mvSataClearPendingCommand(message.slot); // an unknown slot has nothing pending
    if (inFlushTest(message.slot) || rtpEventNotifyDiskRemove(0, message.slot) != 1) {
        return;
    }
    diskChangeDiskFlags(message.slot, DISK_FLAG_DRIVE_REMOVAL_PENDING, DISK_FLAG_DRIVE_READY | DISK_FLAG_INIT_ERROR);
    vx::taskDelay(kMvEmbSataRemoveSettleTicks);
}

int mvEmbSataEventThreadEntry()
{
    OxaPrintf("%s: Starting thread\n", "mvEmbSataEventThread");
    for (;;) {
        MvEmbSataEventMessage message{};
        if (vx::msgQReceive(mvEmbSataEventThread.QId, reinterpret_cast<char*>(&message), sizeof message,
                            WAIT_FOREVER) != ssize_t(sizeof message)) {
            continue;
        }
        if (message.event == MV_EMBED_SATA_EVENT_START_DRIVE) {
            startDrive(message);
        } else if (message.event == MV_EMBED_SATA_EVENT_REMOVE_DRIVE) {
            removeDrive(message);
        }
    }
}

bool registerFirstSlot(const char* caller, DiskAdapterInstance* adapter, DiskSlotData* slot)
{
    OxaPrintf("%s: Initialising Marvell Embedded SATA adapter\n", caller);
    UINT32 internalAdapter = 0;
    UINT32 channels = 0;
    UINT32 systemAdapter = 0;
    MV_SATA_ADAPTER* core = nullptr;
    sata_info* info = nullptr;
    if (mvSataInterfaceGetAdapaterData(slot->instanceIndex, &internalAdapter, &channels, &core, &info,
                                       &systemAdapter) == 0) {
        OxaPrintf("%s: mvSataInterfaceGetAdapaterData returned failure\n", caller);
        return false;
    }
    OxaPrintf("%s: Initialising Embedded adapter %u (system adapter %u), channel %u of %u\n", caller, internalAdapter,
              systemAdapter, slot->channel, channels);
    auto* data = static_cast<MvSataInterfaceData*>(calloc(1, sizeof(MvSataInterfaceData)));
    if (data == nullptr) {
        OxaPrintf("%s: Error allocating MvSataInterfaceData space\n", caller);
        return false;
    }
    data->mvSataChannelSemaphores = static_cast<SEM_ID*>(calloc(channels == 0 ? 1 : channels, sizeof(SEM_ID)));
    if (data->mvSataChannelSemaphores == nullptr) {
        OxaPrintf("%s: Error allocating channel semaphores\n", caller);
        free(data);
        return false;
    }
    data->adapterDataPointer = core;
    data->adapterInfoPointer = info;
    data->internalAdapterNumber = internalAdapter;
    data->systemAdapterNumber = systemAdapter;
    data->channels = channels;
    OxaPrintf("%s: data @ 0x%08X, adapter @ 0x%08X, channels @ %u, semaphores @ 0x%08X\n", caller, printAddress(data),
              printAddress(core), channels, printAddress(data->mvSataChannelSemaphores));
    for (UINT32 c = 0; c < channels; ++c) {
        osISemPtrInit(&data->mvSataChannelSemaphores[c]);
    }
    adapter->controllerDataPointer = data;
    return true;
}

} // namespace

int mvSataControllerRegister(DiskAdapterInstance* adapter, DiskSlotData* slotInstance)
{
    const char* caller = __func__;
    if (adapter->controllerDataPointer == nullptr) {
        if (!registerFirstSlot(caller, adapter, slotInstance)) {
            return 0;
        }
        slotInstance->initialised = 1;
        return mvEmbSataEventThreadInit();
    }
    const auto* data = static_cast<const MvSataInterfaceData*>(adapter->controllerDataPointer);
    if (slotInstance->channel >= data->channels) {
        OxaPrintf("%s: Channel number (%u) on Embedded adapter %u (system adapter %u) is out of range (max %u)\n",
                  caller, slotInstance->channel, data->internalAdapterNumber, data->systemAdapterNumber,
                  data->channels);
        return 0;
    }
    OxaPrintf("%s: Initialising Embedded adapter %u (system adapter %u), channel %u of %u\n", caller,
              data->internalAdapterNumber, data->systemAdapterNumber, slotInstance->channel, data->channels);
    slotInstance->initialised = 1;
    return 1;
}

DiskInterfaceReturnCode mvSataSetSectorSize(void* data, UINT32 channel, UINT32 sectorSize, int trace)
{
    const auto* interfaceData = static_cast<const MvSataInterfaceData*>(data);
    if (sectorSize != kSectorSize512 && sectorSize != kSectorSize4096) {
        OxaPrintf("WARNING: %u byte sector size is invalid!\n", sectorSize);
    }
    MV_SATA_CHANNEL* ch = interfaceData != nullptr && channel < interfaceData->channels
                              ? interfaceData->adapterDataPointer->sataChannel[channel]
                              : nullptr;
    if (ch == nullptr) {
        return DISK_ERROR_COMMAND_BAD_PARAMS;
    }
    ch->sectorSize = sectorSize;
    if (trace) {
        OxaPrintf("%s\n", __func__);
        OxaPrintf(
            "In slot %u, pSataChannel->bytes = %u\n",
            unsigned(diskMvSataInterfaceGetSlotFromAdapterDataAndChannel(interfaceData->adapterDataPointer, channel)),
            ch->sectorSize);
    }
    return DISK_OK;
}

int mvSataUpdateAdapterFirmware(void*, int)
{
    OxaPrintf("%s: Marvell Embedded SATA IC does not have firmware to update\n", __func__);
    return 0;
}

void mvEmbSataPostEvent(MvEmbSataEvent event, UINT32 slot)
{
    MvEmbSataEventMessage message{UINT32(event), slot, UINT32(vx::tickGet()), 0};
    if (mvEmbSataEventThread.initialised == 0) {
        OxaPrintf("%s: no SATA event thread: event %u for slot %u dropped\n", __func__, unsigned(event), slot);
        return;
    }
    (void)postMessage(message); // never waits: a full queue loses the event
}

int mvEmbSataEventThreadInit()
{
    const char* caller = __func__;
    if (mvEmbSataEventThread.initialised != 0) {
        return 1;
    }
    mvEmbSataEventThread.QId =
        vx::msgQCreate(int(deviceSlotTotalCount * 2), sizeof(MvEmbSataEventMessage), vx::MSG_Q_FIFO);
    if (mvEmbSataEventThread.QId == nullptr) {
        OxaPrintf("%s: Failed to created new disk message Q: Errno 0x%08X\n", caller, unsigned(errno));
        return 0;
    }
    if (osThreadCreate(&mvEmbSataEventThread.threadId, "Sata Evnt",
                       reinterpret_cast<OS_THREAD_ENTRY>(mvEmbSataEventThreadEntry), 0,
                       kMvEmbSataEventThreadPriority) == 0) {
        OxaPrintf("%s: Failed to create Embedded SATA event thread: Errno 0x%08X\n", caller, unsigned(errno));
        (void)vx::msgQDelete(mvEmbSataEventThread.QId);
        mvEmbSataEventThread.QId = nullptr;
        return 0;
    }
    mvEmbSataEventThread.initialised = 1;
    return 1;
}

// --- The core's adapters and their slots ---

int mvSataInterfaceGetAdapaterData(UINT32 instanceIndex, UINT32* adapterNumber, UINT32* channels,
                                   MV_SATA_ADAPTER** adapter, sata_info** sataInfo, UINT32* systemAdapter)
{
    const char* caller = __func__;
    OxaPrintf("%s:\n", caller);
    if (integratedUnits == 0) {
        if (mvEmbSataInitItegratedSata(instanceIndex, &integratedUnits, mvEmbSataEventNotify) == 0) {
            integratedUnits = 0;
            return 0;
        }
        integratedSystemAdapter = instanceIndex;
    }
    if (adaptersHandedOut >= integratedUnits) {
        OxaPrintf("%s: Adapater Index %u out range (max value %u)\n", caller, adaptersHandedOut, integratedUnits);
        return 0;
    }
    sata_info& unit = sataDevices[adaptersHandedOut];
    MV_SATA_ADAPTER& core = unit.mvSataAdapter;
    for (UINT32 c = 0; c < core.numberOfChannels && c < MV_SATA_CHANNELS_NUM; ++c) {
        core.sataChannel[c] = &unit.mvChannelData[c].mvSataChannel;
    }
    *adapterNumber = adaptersHandedOut;
    *channels = core.numberOfChannels;
    *adapter = &core;
    *sataInfo = &unit;
    *systemAdapter = integratedSystemAdapter + adaptersHandedOut;
    ++adaptersHandedOut;
    return 1;
}

int diskMvSataInterfaceGetSlotFromAdapterDataAndChannel(MV_SATA_ADAPTER* adapter, UINT32 channel)
{
    for (UINT32 i = 0; i < diskSlotTotalCount; ++i) {
        const DiskSlotData& entry = diskSlotTable[i];
        if (entry.instanceIndex >= MAX_POSSIBLE_SATA_ADAPTERS) {
            continue;
        }
        const DiskAdapterInstance& instance = diskAdapterTable[entry.instanceIndex];
        const auto* data = static_cast<const MvSataInterfaceData*>(instance.controllerDataPointer);
        if (instance.functions == &mvSataMethodTable && data != nullptr && data->adapterDataPointer == adapter &&
            entry.channel == channel) {
            return int(entry.slot);
        }
    }
    return -1;
}

// --- The core's events ---

namespace {

int slotOf(MV_SATA_ADAPTER* adapter, MV_U32 channel)
{
    return diskMvSataInterfaceGetSlotFromAdapterDataAndChannel(adapter, channel);
}

void cableEvent(MV_SATA_ADAPTER* adapter, MV_U32 param1, MV_U32 channel)
{
    int slot = slotOf(adapter, channel);
    int id = int(adapter->adapterId);
    if (param1 == MV_SATA_CABLE_EVENT_DISCONNECT) {
        if (vx::mvSataIsStorageDeviceConnected(adapter, MV_U8(channel), nullptr)) {
            OxaPrintf("[%d, slot %d]: device disconnected event ignored.\n", id, slot);
            return;
        }
        OxaPrintf("[%d, slot %d]: device disconnected event received \n", id, slot);
        if (slot >= 0) {
            mvEmbSataPostEvent(MV_EMBED_SATA_EVENT_REMOVE_DRIVE, UINT32(slot));
        }
        return;
    }
    if (param1 != MV_SATA_CABLE_EVENT_CONNECT && param1 != MV_SATA_CABLE_EVENT_PM_HOT_PLUG) {
        OxaPrintf("illegal value for param1(%d) at connect/disconect event, host=%d\n", int(param1), id);
    }
}

void sataErrorEvent(MV_SATA_ADAPTER* adapter, MV_U32 param1, MV_U32 channel)
{
    int slot = slotOf(adapter, channel);
    int id = int(adapter->adapterId);
    auto* info = static_cast<sata_info*>(adapter->IALData);
    switch (param1) {
    case MV_SATA_RECOVERABLE_COMMUNICATION_ERROR:
        OxaPrintf(" [%d slot %d] sata recoverable error occured\n", id, slot);
        return;
    case MV_SATA_UNRECOVERABLE_COMMUNICATION_ERROR: {
        OxaPrintf(" [%d slot %d] sata unrecoverable error occured\n", id, slot);
        if (info == nullptr || channel >= MV_SATA_CHANNELS_NUM) {
            return;
        }
        MvSataChannelData& data = info->mvChannelData[channel];
        if (data.error != 0) {
            OxaPrintf(" [%d slot %d] sata previous error not processed by event handler.\n", id, slot);
        }
        data.error = kMvSataChannelErrorUnrecoverable;
        (void)vx::semGive(info->eventSem); // a counting semaphore takes every give
        return;
    }
    case MV_SATA_DEVICE_ERROR:
        sysLogPoll("slot %d device error occurred\n", slot);
        return;
    default:
        return;
    }
}

} // namespace

MV_BOOLEAN mvEmbSataEventNotify(MV_SATA_ADAPTER* adapter, MV_EVENT_TYPE eventType, MV_U32 param1, MV_U32 param2)
{
    switch (eventType) {
    case MV_EVENT_TYPE_ADAPTER_ERROR:
        OxaPrintf("DEVICE error event received, pci cause reg=%x, don't know how to handle this\n", unsigned(param1));
        break;
    case MV_EVENT_TYPE_SATA_CABLE:
        cableEvent(adapter, param1, param2);
        break;
    case MV_EVENT_TYPE_SATA_ERROR:
        sataErrorEvent(adapter, param1, param2);
        break;
    default:
        OxaPrintf(" adapter %d slot %d unknown event %d param1 = %x param2 = %x\n", int(adapter->adapterId),
                  slotOf(adapter, param2), int(eventType), unsigned(param1), unsigned(param2));
        break;
    }
    return MV_TRUE;
}
