// The disk interface's slot and adapter tables and what every other part of
// it uses of them: the flag and attribute operations, the slot lookups, the
// time-out record, adapter firmware and the slots' device records.
#pragma once

#include "kernel/disk/diskTypes.h"

extern DiskAdapterInstance diskAdapterTable[MAX_POSSIBLE_SATA_ADAPTERS];
extern DiskSlotData diskSlotTable[kDiskDeviceSlotsMax];
extern UINT32 diskSlotTotalCount;
extern UINT32 deviceSlotTotalCount;
extern UINT32 diskAdapterTotalCount;
extern int diskSystemInitialised;

// --- Flags and attributes (each under the slot's flag semaphore) ---

DiskFlags diskGetDiskFlags(UINT32 slot);
int diskClearDiskFlags(UINT32 slot);
bool diskCheckAllDiskFlags(UINT32 slot, DiskFlags mask);
bool diskCheckAnyDiskFlags(UINT32 slot, DiskFlags mask);
DiskFlags diskChangeDiskFlags(UINT32 slot, DiskFlags setMask, DiskFlags clearMask);
DiskAttribCapabilities diskGetDiskAttributes(UINT32 slot);
DiskAttribCapabilities diskChangeDiskAttributes(UINT32 slot, DiskAttribCapabilities setMask,
                                                DiskAttribCapabilities clearMask);
bool diskCheckDrivePresent(UINT32 slot);
bool diskCheckDriveReadyBySlot(UINT32 slot);
bool diskCheckDriveEnumeratedBySlot(UINT32 slot);
const char* getDiskFlagsAsString(DiskFlags flags);
const char* getDiskAttribAsString(DiskAttribCapabilities attribs);
const char* getDriveTypeAsString(UINT32 slot);

// --- Slot lookups (0 and the outputs set, or -1 and the outputs untouched) ---

int diskGetSlotTableIndexFromSlot(UINT32 slot, UINT32* index);
int diskGetAdapterAndChannelFromSlot(UINT32 slot, DiskAdapterInstance** adapter, UINT32* channel);
int diskGetAdapterDataAndChannelFromSlot(UINT32 slot, void** adapterData, UINT32* channel);
int diskGetAdapterDataAdapterNumberAndChannelFromSlot(UINT32 slot, void** adapterData, UINT32* adapter,
                                                      UINT32* channel);
int getSlotFromAdapterDataAndChannel(void* adapterData, UINT32 channel);
DiskDriveInformationStructure* diskGetDriveInfo(UINT32 slot, int clear);
DiskSataSmartData* diskGetSmartInfoStruct(UINT32 slot);
// The slot's device record, or null for a slot outside the table.
DiskDeviceStructure* diskGetDevice(UINT32 slot);

// --- Time-out record ---

UINT32 diskStartTimeout(DiskTimeout* timeout, UINT32 requestedTimeoutInSeconds,
                        UINT32 timeoutGranularityInMilliSeconds);
UINT32 diskCheckTimeout(DiskTimeout* timeout);
UINT32 diskTestTimeout(DiskTimeout* timeout);

// --- Adapters ---

int diskCheckAdapterFirmwareUpdates(int force);
void flashAdapter(int adapterNumber);
DiskInterfaceReturnCode diskSetSectorSizeBySlot(UINT32 slot, UINT32 sectorSize, int trace);

// Stops the calling task when an element's buffer is not on a cache line.
void checkDiskIoTransferPacket(const DiskIoTransferPacket* txPacket);
// A caller broke an invariant of the disk interface: prints `text`, records
// it as a fatal kernel error at `address` and stops the calling task as a
// faulting one (kept for the debugger in lab mode).
void diskAssertionFault(const char* text, void* address);

// --- Device records and the start-up's tables ---

// Fills the slot and adapter tables; the board's table configuration by
// default, a test's own tables otherwise.
using DiskTableFill = void (*)();
// A new device record for the slot: zeroed, cache-line aligned, its
// semaphores made; null (reported) when it cannot be made.
DiskDeviceStructure* diskInitDeviceHeader(UINT32 slot);
// Gives back a record of diskInitDeviceHeader, with the buffers of a flush
// test under way; nothing may use it any more.
void diskFreeDeviceHeader(DiskDeviceStructure* device);
int diskInterfaceIsInitialised();
