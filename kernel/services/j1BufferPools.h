// The J1 write-buffer pools in "/SHJ1": the kernel transports allocate the
// journal buffers that host write data is DMAed into before the storage
// process hears of the write. Two pools (Trans: 16 KiB buffers for writes
// up to 32 KiB; Bulk: 256 KiB buffers), each with a list of free pairs of
// neighbouring buffers and a list of lone free buffers, so that two buffers
// handed out together are contiguous. The process marks buffers released in
// their descriptors; a scan then files them back into the free lists.
#pragma once

#include "abi/j1PartitionLayout.h"
#include "kernel/services/managementExchange.h"
#include "platform/vx/semLib.h"

struct BufferDescListLocked {
    _WriteBufferDescriptor* ListHead;
    SEM_ID ListSem;
    UINT32 NumElements;
};

struct PoolAllocatorPrivateInfo {
    BufferDescListLocked FreeListSingle;
    BufferDescListLocked FreeListDouble;
    SEM_ID PoolSem;      // the pool lock
    SEM_ID noFreeSingle; // space waits
    SEM_ID noFreeDouble;
    UINT64 numJ1Allocations;
    UINT64 totalJ1AllocationFastTicks;
};

extern _J1SharedPartitionInfoStruct* j1;
extern int gAbortAllocation;
// Suppresses the free scan; nothing in the kernel sets it.
extern int gSkipRescan;

void j1Init();
void j1DualPoolInit(void* region, UINT32 size);
void wbJ1PoolInit(_WriteBufferPoolInfo* pool, UINT8* dataStart, UINT32 bufferStartOffset, UINT32 descStartOffset,
                  UINT32 bufferSize, UINT32 count, WriteBufferType type);

// One or two buffers (contiguous) for `bytes`, waiting for space; null for
// a size no allocation can serve, or when aborted.
void* j1Allocate(UINT32 bytes);
// A transport's release of a buffer that never reached the process.
void j1MarkReleased(void* buffer, UINT32 bytes);
// Rescans the pool that serves `bytes`.
void freeScanJ1(UINT32 bytes);
void j1FreeScanPool(_WriteBufferPoolInfo* pool, bool lockHeld);
bool j1CheckIfCanSkipScan(_WriteBufferPoolInfo* pool, bool lockHeld);
// Makes waiting allocations give up.
void j1AbortAllocation();
// The largest single allocation.
UINT32 j1GetMaxBufferSize();

[[nodiscard]] int j1SendMsgToRTP(UINT32 flags, UINT8 lun, _interfaceThreadCurrentCmdState commandState,
                                 _interfaceThreadCurrentWaitState waitState);
[[nodiscard]] int j1SendFlushDiskToRTP();
// Asks the process to drain its J1 tags and waits for the answer; 0 on success.
[[nodiscard]] int j1SendFlushCacheToRTP();

void j1Show(int showDescriptors);
void j1PrintPoolInfo(const _WriteBufferPoolInfo* pool);
void j1ShowDescriptors(const _WriteBufferPoolInfo* pool);
void j1ShowDesc(const _WriteBufferDescriptor* desc, UINT32 index);
// The allocation statistics text of the diagnostic file "perf/j1" (which
// resets the counters); its length.
int zelkoPerfShowJ1(char* text, size_t size);
