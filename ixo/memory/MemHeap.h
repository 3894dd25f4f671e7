// The storage process's own heap: four memory partitions, one per core,
// each laid in a private mapping made once at start-up and never grown. An
// allocation is served by the calling core's partition and falls back to the
// others only when that one cannot serve it; a 12-byte header below every
// pointer names the owning partition, so a block returns to its owner from
// any core. Small blocks freed with the default alignment wait in a
// lock-free cache of their owner's, still allocated in its partition, for
// the owner's next request of their size. The process image binds its
// malloc family to the heap* functions below (ProcessHeap.cpp); other
// programs keep the C library's.
#pragma once

#include <cstddef>

#include "ixo/foundation/IdleMonitor.h"
#include "ixo/memory/MemPartLib.h"
#include "platform/vx/vxTypes.h"

// The least alignment of every block: what malloc and new must give on this
// host's ABI (the board's is 4); a smaller one would misalign 64-bit
// atomics and the language's own types.
constexpr UINT32 kHeapMinAlignment = alignof(std::max_align_t);

// Stored immediately below the user pointer.
struct ZelkoHeapHeader {
    UINT32 extraAndCore; // bits 0..27: alignment + 12 reserved; bits 28..31: owner's core index
    PART_ID partId;      // the owning partition
    char* ourPtr;        // the block the partition returned
};
static_assert(sizeof(ZelkoHeapHeader) == 12);

enum HeapCall : unsigned {
    kHeapCallMalloc,
    kHeapCallMemalign,
    kHeapCallFree,
    kHeapCallRealloc,
    kHeapCallValloc,
    kHeapCallCalloc,
    kHeapCallCfree,
    kHeapCallHeapCreate,
    kHeapCallAddToPool,
    kHeapCallFindMax,
    kHeapCallHeapGrow,
    kHeapCallFailedGrow,
    kHeapCallCount
};

// The counters' labels as the diagnostics print them.
extern const char* const kHeapCallLabels[kHeapCallCount];

constexpr unsigned kHeapHistogramBuckets = 32;

// Each core's on cache lines of its own: the cores count without sharing one.
struct alignas(64) HeapCoreStats {
    UINT32 calls[kHeapCallCount];
    UINT32 mallocSize[kHeapHistogramBuckets];
    UINT32 memalignSize[kHeapHistogramBuckets];
    UINT32 memalignAlign[kHeapHistogramBuckets];
    // The core's share of "ExpectedHeap" (memHeapExpectedCount).
    UINT32 expectedHeap;
};

// Plain counters, updated without a lock: diagnostics only.
struct HeapStats {
    HeapCoreStats core[kNumCores];
    UINT32 crossHeap;
    UINT32 failures;
};

extern HeapStats gHeapStats;

// "ExpectedHeap": allocations served by the calling core's own partition.
UINT32 memHeapExpectedCount();

extern MemPartition heapPartition[kNumCores];
extern PART_ID heapPartIdByCore[kNumCores];
extern PART_ID heapPartId;
extern UINT32 heapTotalBytes[kNumCores];
extern UINT32 heapPageSize;
extern UINT32 gEnvInitHeapSize;
extern UINT32 gEnvMinHeapSize;
extern UINT32 gEnvMaxHeapSize;
extern UINT32 gEnvIncrHeapSize;
extern UINT32 gEnvHeapOptions;

// Zeroes every counter and histogram, "HeapCreate()" included.
void memHeapStatsReset();

UINT32 memUintEnvGet(const char* name, UINT32 defaultValue);
// The bytes mapped for `core` out of a heap of `total` bytes; 0 when the
// share does not fit in 32 bits.
UINT32 memHeapCoreSize(unsigned core, UINT32 total, UINT32 pageSize);
[[nodiscard]] int memHeapCreate();
// Creates the heap or ends the process.
void ZelkoMemHeapInit();

// The calling core's index, 0 to kNumCores - 1.
unsigned GetCoreIdxForHeap();
void* GetOurHeapMem(unsigned core, UINT64 size, UINT32 alignment);
// Whether `p` lies in memory that the heap mapped.
bool memHeapOwns(const void* p);

void* heapMalloc(size_t size);
void* heapCalloc(size_t count, size_t size);
void* heapMemalign(size_t alignment, size_t size);
void* heapRealloc(void* p, size_t size);
void heapFree(void* p);

// One core's partition as the heap's reports show it: the blocks in the
// core's cache count as free (peak bytes as the partition has them).
[[nodiscard]] int memHeapCoreInfoGet(unsigned core, MEM_PART_STATS* stats);
[[nodiscard]] int memInfoGet(MEM_PART_STATS* stats);
int memOptionsSet(UINT32 options);
[[nodiscard]] int memOptionsGet(UINT32* pOptions);
