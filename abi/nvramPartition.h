// The journal-memory block allocator that the storage process places its
// write buffers with, compiled into both programs so that both sides read
// the partition alike. A partition is a 512-byte header block, then
// 512-byte blocks; every allocation and every free run starts with a
// 512-byte header, and the free runs form one list ordered by address.
// These functions take no lock: each side wraps them in its own.
//
// Walks that may run against the other side's changes (the kernel reads the
// process's list without the process's lock) are bounded: they follow the
// list only while every run lies in the data area, on a block boundary and
// above the one before it, and report the walk as cut otherwise.
#pragma once

#include "abi/abiTypes.h"

constexpr UINT32 kNvramBlockSize = 512;
constexpr UINT32 kNvramPartitionHeaderSize = 512;

// The three words of the shared region "/allocator".
struct NvramAllocatorRegion {
    UINT32 partition;    // address of the partition's header
    UINT32 size;         // bytes
    UINT32 otherMapping; // the partition as the other side maps it; 0 when none
};
static_assert(sizeof(NvramAllocatorRegion) == 12);

struct _SharedPartitionHeader {
    UINT32 alloc_size;            // bytes asked for; 0 when free
    UINT32 num_blocks_in_list;    // blocks of the run, this header included
    _SharedPartitionHeader* next; // next free run (free runs only)
    UINT32 allocated;             // 1 allocated, 0 free
    UINT32 NotUsed;
    UINT8 space[492];
};
static_assert(sizeof(_SharedPartitionHeader) == kNvramBlockSize);
static_assert(offsetof(_SharedPartitionHeader, next) == 8 && offsetof(_SharedPartitionHeader, allocated) == 12);

struct _SharedPartitionInfoStruct {
    _SharedPartitionHeader* SharedPartitionDataStart; // partition + 512
    _SharedPartitionHeader* SharedPartitionFreeList;  // lowest free run
    UINT32 SharedPartitionSize;
    UINT32 SharedPartitionDataRegionSize;
    UINT32 SharedPartitionDataRegionNumBlocks;
    UINT32 SharedPartitionBlocksUsed; // headers included
    UINT32 allocFailedCount;
    UINT8 core0private[72];
    UINT8 core1private[100];
};
static_assert(sizeof(_SharedPartitionInfoStruct) == 200 &&
              sizeof(_SharedPartitionInfoStruct) <= kNvramPartitionHeaderSize);
static_assert(offsetof(_SharedPartitionInfoStruct, SharedPartitionSize) == 8);
static_assert(offsetof(_SharedPartitionInfoStruct, allocFailedCount) == 24);
static_assert(offsetof(_SharedPartitionInfoStruct, core0private) == 28 &&
              offsetof(_SharedPartitionInfoStruct, core1private) == 100);

// Blocks an allocation of `bytes` takes: its data rounded up, and its header.
constexpr UINT32 nvramBlocksFor(UINT32 bytes) { return (bytes + kNvramBlockSize - 1) / kNvramBlockSize + 1; }

// Formats the partition (its size already stored) as one free run.
void nvramPartitionSetup(_SharedPartitionInfoStruct* partition);

// First fit in address order, carved from the end of the run; the caller's
// data address, or null when no run is large enough.
void* nvramPartitionAllocate(_SharedPartitionInfoStruct* partition, UINT32 bytes);

// Frees an allocation of `bytes` at `address`, merging it with the free
// runs it touches. False (and nothing changed) when the header there does
// not describe such an allocation inside the data area.
bool nvramPartitionFree(_SharedPartitionInfoStruct* partition, void* address, UINT32 bytes);

// Whether the address lies in the partition's data area.
bool nvramPartitionContains(const _SharedPartitionInfoStruct* partition, const void* address);

struct NvramFreeSummary {
    UINT32 totalBytes; // all free blocks, headers included
    UINT32 runs;
    UINT32 largestBytes; // the largest run, header included
    bool complete;       // false: the walk was cut by a run it could not trust
};
NvramFreeSummary nvramPartitionFreeSummary(const _SharedPartitionInfoStruct* partition);

// Room for `count` buffers of `bytes`: a run of more than the blocks one
// needs counts once, of more than twice that twice.
bool nvramPartitionCanAllocate(const _SharedPartitionInfoStruct* partition, UINT32 count, UINT32 bytes);

// The n largest free payload sizes (run minus its header), largest first;
// the rest of the n entries 0.
void nvramPartitionLargestN(const _SharedPartitionInfoStruct* partition, UINT32* sizes, UINT32 n);
