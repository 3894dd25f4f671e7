// The kernel's copy of the journal-memory block allocator of the storage
// process. The process places its write-buffer partition and publishes it
// through the shared region "/allocator"; once the process is ready the
// kernel reads the partition's free list (never changing it) so that a host
// transport can see whether the journal has room before it accepts a large
// write, and wait a bounded time for room when it has not. The kernel's
// lock is its own: the process changes the list under the process's lock,
// so every kernel walk is bounded (abi/nvramPartition.h).
//
// Also the start-up wipe of the metadata journal J2 when its contents
// cannot be trusted.
#pragma once

#include "abi/nvramPartition.h"
#include "platform/vx/semLib.h"

// The address of "/allocator", recorded before the process is launched.
extern UINT32 nvramAllocatorInfo;
extern _SharedPartitionInfoStruct* SharedPartitionInfo;
extern void* SharedOtherPartitionPtr;
extern SEM_ID SharedPartitionSemaphore;
extern SEM_ID SharedPartitionSpaceWaitSem;
extern int forceWakeup;
// Writes that waited for room for one more buffer (1x) and for a second (2x).
extern UINT32 numWaitTimes[2];
extern UINT32 UncachedPartitionPtr;
extern UINT32 UncachedPartitionLength;
extern UINT32 ReadbufferPartitionPtr;
extern UINT32 ReadbufferPartitionLength;

// Fewer free blocks than this: the journal is almost full.
constexpr UINT32 kWriteJournalAlmostFullBlocks = 387;
constexpr int kAllocationRetryTicks = 60;

// The partition mutex and the space-wait semaphore; 1, or 0 on failure.
[[nodiscard]] int CreateSharedRegionSemaphore();
// Picks up the partition the process published (it declared itself ready).
void enableNVRAMAllocator();

// Publishes a partition in "/allocator" and records it; 0 or -1.
[[nodiscard]] int SetWPartitionStart(void* partition, UINT32 size, void* otherMapping);
[[nodiscard]] int InitializeBuffer(void* partition, UINT32 size);
// Formats the recorded partition as one free run.
void SetupBuffer();
void SetUncachedPartitionInfo(UINT32 start, UINT32 length);
void SetReadbufferPartitionInfo(UINT32 start, UINT32 length);
bool IsPointerInWriteJournal(const void* address);

// Waits (in steps of 60 ticks) until room is found; null when woken by force.
void* AllocateBuffer(UINT32 bytes);
// The same; returns the other mapping's address and the own one in *own.
void* AllocateBufferAcrossPartition(UINT32 bytes, void** own);
void FreeBuffer(void* address, UINT32 bytes);

bool canAllocate(UINT32 count, UINT32 bytes);
// The largest free run less its header.
UINT32 LargestBuffer();
void LargestNBuffers(UINT32* sizes, UINT32 n);
// All free blocks, in bytes.
UINT32 TotalBuffers();
// Free-list summary; 0 when the list could not be walked (the process is
// changing it).
[[nodiscard]] int WriteJournalFreeBufferInfo(UINT32* total, UINT32* count, UINT32* largest);
bool WriteJournalIsAlmostFull();
// Called by a transport before it takes a write: 1 to go ahead (at once,
// once room appeared, or after 7 or 9 seconds), 0 when woken by force.
int WriteJournalWaitForSpace();
void WriteJournalFreeBufferAndSignalSpace(void* address, UINT32 bytes);
void WriteJournalForceWakeupFromSpaceWait();
void WriteJournalClearWaitTimes();
void WriteJournalPrintInfo();

// 1 when J2 ("/nvramPSRAM") was wiped at this start-up, else 0.
int j2Init();
