// Memory partitions: variable-size blocks served best fit from the sections
// handed to a partition, with boundary tags that coalesce free neighbours.
// Free blocks are indexed by exact size in a balanced tree; blocks of one
// size queue oldest first. The per-core heap is built of four of them.
#pragma once

#include <pthread.h>

#include "ixo/memory/MemSizeTree.h"
#include "platform/vx/errnoLib.h"
#include "platform/vx/vxTypes.h"

static_assert(sizeof(void*) == 4, "block headers are four 32-bit words");

constexpr int S_memLib_INVALID_NBYTES = vx::errnoModule(vx::M_memLib, 2);
constexpr int S_memLib_BLOCK_ERROR = vx::errnoModule(vx::M_memLib, 3);
constexpr int S_memLib_WRONG_PART_ID = vx::errnoModule(vx::M_memLib, 6);
constexpr int S_memLib_INVALID_ADDRESS = vx::errnoModule(vx::M_memLib, 7);
constexpr int S_memLib_INVALID_ALIGNMENT = vx::errnoModule(vx::M_memLib, 8);
constexpr int kMemNoRoomErrno = 12;

// Option bits.
constexpr UINT32 MEM_BLOCK_CHECK = 0x0010;
constexpr UINT32 MEM_ALLOC_ERROR_LOG_FLAG = 0x0020;
constexpr UINT32 MEM_ALLOC_ERROR_SUSPEND_FLAG = 0x0040;
constexpr UINT32 MEM_BLOCK_ERROR_LOG_FLAG = 0x0080;
constexpr UINT32 MEM_BLOCK_ERROR_SUSPEND_FLAG = 0x0100;
constexpr UINT32 MEM_ALLOC_ERROR_EDR_WARN_FLAG = 0x0200;
constexpr UINT32 MEM_ALLOC_ERROR_EDR_FATAL_FLAG = 0x0400;
constexpr UINT32 MEM_BLOCK_ERROR_EDR_WARN_FLAG = 0x0800;
constexpr UINT32 MEM_BLOCK_ERROR_EDR_FATAL_FLAG = 0x1000;
constexpr UINT32 kMemPartOptionsMask = 0x1FFF;

constexpr UINT32 kMemPartMagic = 0xA4E49A17;
constexpr UINT32 kMemBlockHeaderSize = 16;

// Four words at the start of every block; the caller's memory follows it.
struct MemBlockHeader {
    UINT32 prevSize; // size of the block before this one
    UINT32 sizeWord; // this block's size, header included; bit 0: the block before is free
    union {
        struct MemPartition* owner; // allocated
        MemBlockHeader* next;       // free: next block of the same size
    };
    MemBlockHeader* prev; // free: previous block of the same size
};
static_assert(sizeof(MemBlockHeader) == kMemBlockHeaderSize);

struct MemPartSection {
    MemPartSection* next;
    UINT32 length;
};

struct MemPartition {
    UINT32 magic;
    MemSizeNode* sizeTree;
    MemSizeNode* spareNodes;
    UINT32 spareCount;
    // Priority-inheriting; a host mutex so that blocks can still be freed
    // while the Linux process exits and the platform has let its tasks go.
    pthread_mutex_t lock;
    UINT32 totalWords;
    UINT32 options;
    MemPartSection* sections;
    UINT32 freeBlocks;
    UINT32 freeWords;
    UINT32 allocBlocks;
    UINT32 allocWords;
    UINT64 cumBlocks;
    UINT64 cumWords;
    UINT32 peakWords;
    UINT32 overheadBlocks;
    UINT32 overheadWords;
};

using PART_ID = MemPartition*;

struct MEM_PART_STATS {
    UINT32 numBytesFree;
    UINT32 numBlocksFree;
    UINT32 maxBlockSizeFree;
    UINT32 numBytesAlloc;
    UINT32 numBlocksAlloc;
    UINT32 maxBytesAlloc;
};

// Set once at start-up, before any partition exists.
extern UINT32 allocAlignSize;
extern UINT32 memDefaultAlignment;
extern UINT32 memPartOptionsDefault;

extern const char memMsgBlockTooBig[];
extern const char memMsgBlockError[];

using MemPartBlockErrorFunc = void (*)(PART_ID partId, char* pBlock, const char* label);
using MemPartAllocErrorFunc = void (*)(PART_ID partId, unsigned bytes, unsigned alignment);
extern MemPartBlockErrorFunc memPartBlockErrorRtn;
extern MemPartAllocErrorFunc memPartAllocErrorRtn;

// The allocation alignment the operating system gives the process.
void memAllocAlignSizeInit();
void ZelkoMemPartLibInit();

[[nodiscard]] STATUS memPartInit(PART_ID partId, char* base, UINT32 length);
[[nodiscard]] STATUS memPartAddToPool(PART_ID partId, char* base, UINT32 length);
void* memPartAlignedAlloc(PART_ID partId, UINT32 bytes, UINT32 alignment);
void* memPartAlloc(PART_ID partId, UINT32 bytes);
[[nodiscard]] STATUS memPartFree(PART_ID partId, char* pBlock);
void* memPartRealloc(PART_ID partId, char* pBlock, UINT32 bytes);
[[nodiscard]] STATUS memPartInfoGet(PART_ID partId, MEM_PART_STATS* stats);
UINT32 memPartFindMax(PART_ID partId);
[[nodiscard]] STATUS memPartOptionsSet(PART_ID partId, UINT32 options);
[[nodiscard]] STATUS memPartOptionsGet(PART_ID partId, UINT32* pOptions);
void memPartDisableLocks();
void memPartEnableLocks();

// The default error routines.
void memPartBlockError(PART_ID partId, char* pBlock, const char* label);
void memPartAllocError(PART_ID partId, unsigned bytes, unsigned alignment);
void memPartEdrErrorInject(PART_ID partId, const char* format, const char* label, char* pBlock, unsigned bytes,
                           unsigned alignment);

// The usable size of an allocated block as its header records it.
UINT32 memPartBlockUsableSize(const void* pBlock);
// The size of the block a request of `bytes` takes, header included; 0 when
// it does not fit in 32 bits.
UINT32 memPartBlockSize(UINT32 bytes);
// Whether memPartFree would take the allocated block back without an error.
// Read without the lock, each tag word atomically: while the block is
// allocated, of the tags the checks read only its previous-size word may
// change under another operation, and that stays a multiple of the
// alignment.
bool memPartFreeAccepts(PART_ID partId, char* pBlock);
// The invalid-block path of a free or resize (label "memPartFree" or
// "memPartRealloc"), for a block found invalid outside the partition: one
// that the heap's cache already holds.
void memPartBlockErrorReport(PART_ID partId, char* pBlock, const char* label);
