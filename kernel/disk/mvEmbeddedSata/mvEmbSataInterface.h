// The disk interface's adapter for the SATA unit integrated in the SoC: its
// registration per slot, the sector size and firmware methods, and the
// "Sata Evnt" thread that starts inserted drives and reports removed ones.
#pragma once

#include <cstddef>

#include "kernel/base/osShims.h"
#include "kernel/disk/diskTypes.h"
#include "platform/board/mvSataCore.h"
#include "platform/vx/msgQLib.h"

struct sata_info;

// The adapter's controller data, allocated on its first slot's registration.
struct MvSataInterfaceData {
    SEM_ID* mvSataChannelSemaphores; // one per channel, created empty
    MV_SATA_ADAPTER* adapterDataPointer;
    sata_info* adapterInfoPointer;
    UINT32 internalAdapterNumber;
    UINT32 systemAdapterNumber;
    UINT32 channels;
};

int mvSataControllerRegister(DiskAdapterInstance* adapter, DiskSlotData* slotInstance);
DiskInterfaceReturnCode mvSataSetSectorSize(void* data, UINT32 channel, UINT32 sectorSize, int trace);
int mvSataUpdateAdapterFirmware(void* data, int force);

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
