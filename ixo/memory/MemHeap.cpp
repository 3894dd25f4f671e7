// The per-core heap: creation over four private mappings, the common
// allocation path with its fallback to the other cores, and the malloc
// family on top of it with its call statistics.
#include "ixo/memory/MemHeap.h"

#include <algorithm>
#include <cstddef>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/OsPrimitives.h"
#include "platform/vx/coreDumpLib.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/mmanLib.h"
#include "platform/vx/rtpLib.h"

const char* const kHeapCallLabels[kHeapCallCount] = {
    "malloc()  ", "memalign()", "free()    ", "realloc() ",   "valloc()  ",   "calloc()  ",
    "cfree()   ", "HeapCreate()", "AddToPool() ", "FindMax()   ", "HeapGrow()  ", "FailedGrow  ",
};

HeapStats gHeapStats;
MemPartition heapPartition[kNumCores];
PART_ID heapPartIdByCore[kNumCores];
PART_ID heapPartId;
UINT32 heapTotalBytes[kNumCores];
UINT32 heapPageSize;
UINT32 gEnvInitHeapSize;
UINT32 gEnvMinHeapSize;
UINT32 gEnvMaxHeapSize;
UINT32 gEnvIncrHeapSize;
UINT32 gEnvHeapOptions;

namespace {

constexpr UINT32 kHeaderSize = sizeof(ZelkoHeapHeader);
constexpr UINT32 kExtraMask = 0x0FFFFFFF;
constexpr unsigned kCoreShift = 28;
constexpr UINT32 kMinAlignment = kHeapMinAlignment;
// Options that only the heap's own failure report may act on.
constexpr UINT32 kAllocErrorOptions = 0x660;
constexpr UINT32 kDefaultSpawnHeapSize = 16384;
constexpr UINT32 kDefaultPageSize = 65536;
constexpr UINT32 kDefaultIncrSize = 0x100000;
constexpr UINT32 kDefaultMaxSize = 0xFFFFFFFF;
constexpr int kEdrFatalKind = 0x101;
constexpr int kCreateFailedLine = 428;

// Mapped ranges, to tell the heap's blocks from the C library's.
char* gHeapBase[kNumCores];

UINT32 auxValue(int key, UINT32 defaultValue)
{
    UINT32 value = 0;
    return vx::rtpAuxValueGet(key, &value) == OK ? value : defaultValue;
}

UINT64 roundUp64(UINT64 value, UINT32 align) { return (value + align - 1) / align * align; }

HeapCoreStats& statsOf(unsigned core) { return gHeapStats.core[core]; }

void countCall(HeapCall call) { ++statsOf(GetCoreIdxForHeap()).calls[call]; }

void countBucket(UINT32* histogram, UINT64 value)
{
    if (value == 0) {
        return;
    }
    const unsigned bucket = 63 - __builtin_clzll(value);
    ++histogram[std::min(bucket, kHeapHistogramBuckets - 1)];
}

ZelkoHeapHeader* headerOf(void* p) { return static_cast<ZelkoHeapHeader*>(p) - 1; }

// The partition that serves `core`'s request first, then the others in
// ascending order; null when none can.
char* reserveBlock(unsigned core, UINT32 reserve, UINT32 alignment, unsigned* owner)
{
    if (char* start = static_cast<char*>(memPartAlignedAlloc(heapPartIdByCore[core], reserve, alignment))) {
        ++gHeapStats.expectedHeap;
        *owner = core;
        return start;
    }
    for (unsigned other = 0; other < kNumCores; ++other) {
        if (other == core) {
            continue;
        }
        if (char* start = static_cast<char*>(memPartAlignedAlloc(heapPartIdByCore[other], reserve, alignment))) {
            ++gHeapStats.crossHeap;
            *owner = other;
            return start;
        }
    }
    return nullptr;
}

// A size beyond 32 bits prints as all bits set.
int printable(UINT64 value) { return static_cast<int>(std::min<UINT64>(value, 0xFFFFFFFFu)); }

void printAllocFailure(unsigned core, UINT64 size, UINT32 alignment, UINT64 reserve)
{
    ++gHeapStats.failures;
    printf("GetOurHeapMem(): ALLOC FAIL, none in other cores: core=%d size=%d alignment=%d ourSize=%d\n",
           static_cast<int>(core), printable(size), static_cast<int>(alignment), printable(reserve));
    fflush(stdout);
}

UINT32 oldUsableSize(void* p)
{
    const ZelkoHeapHeader* header = headerOf(p);
    return memPartBlockUsableSize(header->ourPtr) - (header->extraAndCore & kExtraMask);
}

} // namespace

void memHeapStatsReset() { gHeapStats = HeapStats{}; }

UINT32 memUintEnvGet(const char* name, UINT32 defaultValue)
{
    const char* text = getenv(name);
    if (text == nullptr) {
        return defaultValue;
    }
    const int savedErrno = errno;
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll(text, &end, 0);
    const bool notANumber = end == text || errno != 0 || value > INT32_MAX || value < INT32_MIN;
    errno = savedErrno;
    return notANumber || value < 0 ? defaultValue : static_cast<UINT32>(value);
}

UINT32 memHeapCoreSize(unsigned core, UINT32 total, UINT32 pageSize)
{
    const UINT64 first = roundUp64(UINT64{8} * total / 10, pageSize);
    const UINT64 share = core == 0 ? first : roundUp64((total - first) / (kNumCores - 1), pageSize);
    return share > 0xFFFFFFFFu ? 0 : static_cast<UINT32>(share);
}

int memHeapCreate()
{
    memHeapStatsReset();
    gHeapStats.core[0].calls[kHeapCallHeapCreate] = 1;

    const UINT32 spawnSize = auxValue(vx::RTP_AUX_HEAP_INITIAL_SIZE, kDefaultSpawnHeapSize);
    const UINT32 pageSize = auxValue(vx::RTP_AUX_PAGE_SIZE, kDefaultPageSize);
    const UINT32 initSize = memUintEnvGet("HEAP_INITIAL_SIZE", 0);
    const UINT32 incrSize = memUintEnvGet("HEAP_INCR_SIZE", kDefaultIncrSize);
    const UINT32 maxSize = memUintEnvGet("HEAP_MAX_SIZE", kDefaultMaxSize);
    UINT32 options = memUintEnvGet("HEAP_OPTIONS", memPartOptionsDefault);
    if ((options & ~kMemPartOptionsMask) != 0) {
        options = memPartOptionsDefault;
    }
    options &= ~kAllocErrorOptions;
    memPartOptionsDefault = options;

    const UINT64 total = roundUp64(std::max(spawnSize, initSize), pageSize);
    if (total > 0xFFFFFFFFu) {
        return -1;
    }
    for (unsigned core = 0; core < kNumCores; ++core) {
        const UINT32 size = memHeapCoreSize(core, static_cast<UINT32>(total), pageSize);
        void* base = size == 0 ? MAP_FAILED
                               : vx::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED || base == nullptr) {
            return -1;
        }
        if (memPartInit(&heapPartition[core], static_cast<char*>(base), size) != OK) {
            return -1;
        }
        vx::coreDumpMemFilterAdd(base, size);
        gHeapBase[core] = static_cast<char*>(base);
        heapTotalBytes[core] = size;
        heapPartIdByCore[core] = &heapPartition[core];
    }
    heapPartId = heapPartIdByCore[0];
    heapPageSize = pageSize;
    gEnvInitHeapSize = initSize;
    gEnvMinHeapSize = spawnSize;
    gEnvMaxHeapSize = maxSize;
    gEnvIncrHeapSize = incrSize;
    gEnvHeapOptions = options;
    return 0;
}

void ZelkoMemHeapInit()
{
    if (memHeapCreate() == 0) {
        return;
    }
    vx::edrErrorInject(kEdrFatalKind, "memLib", kCreateFailedLine, nullptr, nullptr, nullptr,
                       "RTP heap creation failed");
    exit(1);
}

unsigned GetCoreIdxForHeap()
{
    const int whichCore = qvGetCpuPhysId();
    IXO_ASSERT_CMP("whichCore", whichCore, !=, "0", 0);
    IXO_ASSERT_CMP("whichCore", whichCore, <=, "((4))", static_cast<int>(kNumCores));
    // Should the report come back, the system partition serves.
    return whichCore >= 1 && whichCore <= static_cast<int>(kNumCores) ? whichCore - 1 : 0;
}

void* GetOurHeapMem(unsigned core, UINT64 size, UINT32 alignment)
{
    // Alignments below 4 get the default; a larger one that is not a power
    // of two stays as asked, and fails.
    const bool notPowerOfTwo = alignment > 3 && (alignment & (alignment - 1)) != 0;
    const UINT32 a = notPowerOfTwo ? alignment : std::max(alignment, kMinAlignment);
    const UINT64 reserve = size + kHeaderSize + a;
    // A reserve that does not fit, or an alignment the header cannot
    // record, would give a block smaller than asked.
    const bool fits = reserve <= 0xFFFFFFFFu && static_cast<UINT64>(a) + kHeaderSize <= kExtraMask;
    unsigned owner = core;
    char* ourPtr = fits ? reserveBlock(core, static_cast<UINT32>(reserve), a, &owner) : nullptr;
    if (ourPtr == nullptr) {
        printAllocFailure(core, size, a, reserve);
        IXO_ASSERT("0", false);
        return nullptr;
    }
    const uintptr_t lowest = reinterpret_cast<uintptr_t>(ourPtr) + kHeaderSize;
    char* usrPtr = reinterpret_cast<char*>((lowest + a - 1) & ~static_cast<uintptr_t>(a - 1));
    ZelkoHeapHeader* header = headerOf(usrPtr);
    header->extraAndCore = ((a + kHeaderSize) & kExtraMask) | (owner << kCoreShift);
    header->partId = heapPartIdByCore[owner];
    header->ourPtr = ourPtr;
    char* end = ourPtr + reserve;
    IXO_ASSERT_CMP("usrPtr", usrPtr, >, "ourPtr", ourPtr);
    IXO_ASSERT_CMP("usrPtr", usrPtr, <, "ourPtr+size+sizeof(ZelkoHeapHeader)+alignment", end);
    IXO_ASSERT_CMP("usrPtr+size", usrPtr + size, <=, "ourPtr+size+sizeof(ZelkoHeapHeader)+alignment", end);
    return usrPtr;
}

bool memHeapOwns(const void* p)
{
    const char* address = static_cast<const char*>(p);
    for (unsigned core = 0; core < kNumCores; ++core) {
        if (gHeapBase[core] != nullptr && address >= gHeapBase[core] &&
            address < gHeapBase[core] + heapTotalBytes[core]) {
            return true;
        }
    }
    return false;
}

// Each call asks for the core once, for its counting and its allocation
// alike: the question is a system call.
void* heapMalloc(size_t size)
{
    const unsigned core = GetCoreIdxForHeap();
    HeapCoreStats& stats = statsOf(core);
    ++stats.calls[kHeapCallMalloc];
    countBucket(stats.mallocSize, size);
    return GetOurHeapMem(core, size, 0);
}

void* heapCalloc(size_t count, size_t size)
{
    const UINT64 bytes = static_cast<UINT64>(count) * size;
    const unsigned core = GetCoreIdxForHeap();
    ++statsOf(core).calls[kHeapCallCalloc];
    void* p = GetOurHeapMem(core, bytes, 0);
    if (p != nullptr) {
        memset(p, 0, bytes);
    }
    return p;
}

void* heapMemalign(size_t alignment, size_t size)
{
    const unsigned core = GetCoreIdxForHeap();
    HeapCoreStats& stats = statsOf(core);
    ++stats.calls[kHeapCallMemalign];
    countBucket(stats.memalignSize, size);
    countBucket(stats.memalignAlign, alignment);
    return GetOurHeapMem(core, size, alignment);
}

void heapFree(void* p)
{
    if (p == nullptr) {
        return;
    }
    // Counted in the owner's record: frees also arrive while the Linux
    // process exits, when asking the kernel for the core is no longer safe.
    const ZelkoHeapHeader* header = headerOf(p);
    const unsigned owner = header->extraAndCore >> kCoreShift;
    ++statsOf(owner < kNumCores ? owner : 0).calls[kHeapCallFree];
    memPartFree(header->partId, header->ourPtr);
}

void* heapRealloc(void* p, size_t size)
{
    countCall(kHeapCallRealloc);
    if (p == nullptr) {
        return size != 0 ? heapMalloc(size) : nullptr;
    }
    if (size == 0) {
        heapFree(p);
        return nullptr;
    }
    void* moved = heapMalloc(size);
    if (moved == nullptr) {
        return nullptr;
    }
    memcpy(moved, p, std::min<size_t>(size, oldUsableSize(p)));
    heapFree(p);
    return moved;
}

int memInfoGet(MEM_PART_STATS* stats)
{
    *stats = MEM_PART_STATS{};
    int result = 0;
    for (unsigned core = 0; core < kNumCores; ++core) {
        MEM_PART_STATS part;
        const int status = memPartInfoGet(heapPartIdByCore[core], &part);
        if (status != OK) {
            result = status;
            continue;
        }
        stats->numBytesFree += part.numBytesFree;
        stats->numBlocksFree += part.numBlocksFree;
        stats->maxBlockSizeFree = std::max(stats->maxBlockSizeFree, part.maxBlockSizeFree);
        stats->numBytesAlloc += part.numBytesAlloc;
        stats->numBlocksAlloc += part.numBlocksAlloc;
        stats->maxBytesAlloc += part.maxBytesAlloc;
    }
    return result;
}

int memOptionsSet(UINT32 options)
{
    int result = 0;
    for (unsigned core = 0; core < kNumCores; ++core) {
        const int status = memPartOptionsSet(heapPartIdByCore[core], options & ~kAllocErrorOptions);
        if (status != OK) {
            result = status;
        }
    }
    return result;
}

int memOptionsGet(UINT32* pOptions) { return memPartOptionsGet(heapPartIdByCore[0], pOptions); }
