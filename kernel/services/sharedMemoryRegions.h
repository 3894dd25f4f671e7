// The large shared memory regions of the kernel and the storage process
// (journal memory, read cache, metadata caches, buffer pools), created by
// the kernel at start-up from one configured table. Each absolute row
// without a physical address is carved downward from just below the top of
// RAM, so the same region lies at the same physical place at every boot.
#pragma once

#include "abi/sharedMemoryIds.h"
#include "platform/vx/physMem.h"

struct SharedRegionTableEntry {
    SharedMemoryBufferId id;
    int absolute; // placed at a physical address
    UINT32 sizeInBytes;
    UINT32 virtualAddress;  // filled at creation
    UINT32 physicalAddress; // given, or filled at creation (0: carve)
    UINT32 alignment;       // bytes
    MMU_ATTR attributes;
    UINT32 options; // of the shared-data region
    int zero;       // clear the region after creation
};

extern SharedRegionTableEntry sharedMemoryRegionTable[];
extern const int sharedMemoryRegionCount;

// Memory attribute words of the table.
constexpr MMU_ATTR kSmAttrUncached = 731;           // 0x2DB
constexpr MMU_ATTR kSmAttrCopyBack = 859;           // 0x35B
constexpr MMU_ATTR kSmAttrWriteThrough = 987;       // 0x3DB
constexpr MMU_ATTR kSmAttrCopyBackNoCoherent = 347; // 0x15B

// Creates every region of the configured table; 1 when all were created.
[[nodiscard]] int smInitSharedMemoryRegions();
// The creation passes over a table, carving below `top`; 1 when all were created.
[[nodiscard]] int smCreateSharedMemoryRegions(SharedRegionTableEntry* rows, int count, UINT32 top);
// Creates one region and fills the row's addresses; 0 or -1.
[[nodiscard]] int smCreateSharedMemoryRegion(SharedRegionTableEntry* row);

// The first row with that id; 0 when there is none.
UINT32 smGetVirtAddr(int id);
UINT32 smGetPhysAddr(int id);
UINT32 smGetSize(int id);

// True when [address, address + length) lies inside one created region of
// the configured table.
bool smRegionHolds(const void* address, UINT32 length);

void smShow();
void smShowTable(const SharedRegionTableEntry* rows, int count);
void PrintSdAttr();
