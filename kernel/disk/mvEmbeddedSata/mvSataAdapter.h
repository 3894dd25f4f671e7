// The glue between the disk interface and the SoC's SATA core: one command
// at a time per channel (the core's command description, its PRD table, the
// wait for the completion callback and the mapping of the result), the
// drive start check, the end of a removed drive's command, the adapter's
// controller data and the dump of a transfer packet.
#pragma once

#include "kernel/disk/diskTypes.h"
#include "platform/board/mvSataCore.h"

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

// One command on the slot's channel, waiting for its completion.
DiskInterfaceReturnCode mvSataSendCommand(void* data, DiskIoTransferPacket* txPacket, int trace);
// The command's completion, at interrupt level: the result for the waiter,
// whose semaphore is the command id.
MV_BOOLEAN mvSataSendCommandCB(MV_SATA_ADAPTER* adapter, MV_U8 channel, MV_COMPLETION_TYPE completionType,
                               void* commandId, MV_U32 eDmaErrorCause, MV_U32 timeStamp,
                               MV_STORAGE_DEVICE_REGISTERS* registerStruct);

// A command's PRD table: at most 512 entries of 64 KiB each.
constexpr UINT32 kMvSataPrdTableBytes = 8192;
constexpr UINT32 kMvSataPrdTableAlignment = 16;
static_assert(kMvSataPrdTableBytes / sizeof(mvSataEdmaPRDEntry) == kMvPrdMaxEntries);

// Fills `prdTable` from the SGL, entries of at most 64 KiB; 1, or 0 when
// the list needs more entries than the table's 512.
int mvEmbSataConvertTdSglToPrdList(mvSataEdmaPRDEntry* prdTable, UINT32 numSglElements, const DiskSglElement* sglList,
                                   UINT32 sectorSize);

// 1 when a connected drive was started and handed to the new-disk
// configuration, else 0.
int mvSataCheckForDriveStart(UINT32 slot, int verbose);
// Ends the slot's command in progress with DISK_ERROR_DISK_NOT_PRESENT and
// wakes its waiter; 1, or 0 when the slot is unknown.
int mvSataClearPendingCommand(UINT32 slot);
// Prints the fields of a transfer packet (a command's, when sataTrace is set).
void dumpTxPacket(const DiskIoTransferPacket* txPacket);

// --- Switches of the glue ---

extern int sataTrace; // one-shot: traces the next command
// Marks read buffers and checks the marks went; one switch for both
// adapters, kept with the AHCI driver's globals.
extern int readVerifyEnabled;
extern UINT32 forceSataError; // one-shot: error-register bits the next completion reports
extern int callBackActivated;
extern UINT32 unexpSemTake; // stale completions seen
extern UINT64 lastSataLBA;
