// The disk interface's adapter for the SATA unit integrated in the SoC: its
// method table, its registration per slot with the hand-out of the core's
// adapters, the sector size and firmware methods, the slot of a core
// channel, the core's event callback, and the "Sata Evnt" thread that starts
// inserted drives and reports removed ones.
#pragma once

#include <cstddef>

#include "kernel/base/osShims.h"
#include "kernel/disk/diskTypes.h"
#include "platform/board/mvSataCore.h"
#include "platform/vx/msgQLib.h"

struct sata_info;

extern const DiskFunctionMethods mvSataMethodTable;

int mvSataControllerRegister(DiskAdapterInstance* adapter, DiskSlotData* slotInstance);
DiskInterfaceReturnCode mvSataSetSectorSize(void* data, UINT32 channel, UINT32 sectorSize, int trace);
int mvSataUpdateAdapterFirmware(void* data, int force);

// Hands out the next SoC SATA adapter: its internal number, channel count,
// core record, unit record and system adapter number (the adapter table's
// index). The integrated unit is set up, as system adapter `instanceIndex`,
// on the first call. 1, or 0 when there is none (left).
int mvSataInterfaceGetAdapaterData(UINT32 instanceIndex, UINT32* adapterNumber, UINT32* channels,
                                   MV_SATA_ADAPTER** adapter, sata_info** sataInfo, UINT32* systemAdapter);
// The slot served by this core adapter's channel, or -1.
int diskMvSataInterfaceGetSlotFromAdapterDataAndChannel(MV_SATA_ADAPTER* adapter, UINT32 channel);

// The core's events: cable events (a disconnected drive's removal goes to
// the event thread) and SATA errors (an unrecoverable one for the unit's
// error handling); each is reported with the slot of its channel.
MV_BOOLEAN mvEmbSataEventNotify(MV_SATA_ADAPTER* adapter, MV_EVENT_TYPE eventType, MV_U32 param1, MV_U32 param2);

// --- The event thread ---

enum MvEmbSataEvent : UINT32 {
    MV_EMBED_SATA_EVENT_START_DRIVE = 0,
    MV_EMBED_SATA_EVENT_REMOVE_DRIVE = 1,
};

struct MvEmbSataEventMessage {
    UINT32 event; // MvEmbSataEvent
    UINT32 slot;
    UINT32 startInTicks; // tick count when first posted
    int trace;
};
static_assert(sizeof(MvEmbSataEventMessage) == 16);
static_assert(offsetof(MvEmbSataEventMessage, slot) == 4 && offsetof(MvEmbSataEventMessage, startInTicks) == 8 &&
              offsetof(MvEmbSataEventMessage, trace) == 12);

struct mvEmbSataEventThreadData {
    int initialised;
    MSG_Q_ID QId; // deviceSlotTotalCount x 2 messages
    OS_THREAD_ID threadId;
};
extern mvEmbSataEventThreadData mvEmbSataEventThread;

constexpr int kMvEmbSataEventThreadPriority = 49;
// How long a drive that will not start is retried, once a second.
constexpr UINT32 kMvEmbSataStartRetrySeconds = 40;
// Ticks the thread rests after a removal reached the storage process.
constexpr int kMvEmbSataRemoveSettleTicks = 100;

// Hands an event for the slot to the SATA event thread without waiting.
void mvEmbSataPostEvent(MvEmbSataEvent event, UINT32 slot);
// Creates the event queue and starts "Sata Evnt"; 1 on success.
int mvEmbSataEventThreadInit();
