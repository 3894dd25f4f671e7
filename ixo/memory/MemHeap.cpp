// The per-core heap: creation over four private mappings, the common
// allocation path with its fallback to the other cores, the caches of freed
// small blocks in front of the partitions, and the malloc family on top of
// it with its call statistics.
#include "ixo/memory/MemHeap.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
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
    "malloc()  ", "memalign()",   "free()    ",   "realloc() ",   "valloc()  ",   "calloc()  ",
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

// A block freed with the default alignment whose size is at most that of a
// 4 KiB request waits in one of its owner's cache slots for its size, still
// allocated in the owner's partition, for the owner's next request of a
// block of exactly its size; the heap's reports count it as free. Each
// cache holds at most kCacheBytesPerCore and gives everything back to its
// partition when the partition cannot serve a request.
constexpr UINT32 kCacheLargestBlock = (4096 + kHeaderSize + kMinAlignment + kMemBlockHeaderSize + 15) & ~15u;
constexpr UINT32 kCacheSizeStep = 4;
constexpr unsigned kCacheSizes = kCacheLargestBlock / kCacheSizeStep + 1;
constexpr unsigned kCacheSlots = 8;
constexpr UINT32 kCacheBytesPerCore = 64 * 1024;
// Word 0 of a cached block's header: core bits that name no core, so that
// a second free of the block is seen.
constexpr UINT32 kCachedMark = 0xFu << kCoreShift;

// Each slot holds a block's user pointer or null, taken and filled with one
// atomic exchange or compare-and-swap: no lock, so a thread halted anywhere
// leaves every cache whole.
struct alignas(64) CoreCache {
    std::atomic<char*> slots[kCacheSizes][kCacheSlots];
    // Partition bytes of the blocks in the slots, counted before a block
    // goes in and after it comes out.
    std::atomic<UINT32> bytes;
};

// Constant, so that it is in place before the heap's first block.
constinit CoreCache gCaches[kNumCores];

// A small block freed on its owner's core waits first in the freeing
// task's own record for that task's next request of its size there: only
// the task holding a record fills and empties it, so a pair takes no locked
// instruction. The records are a fixed table, so that the heap's reports
// (which count kept blocks as free) and a core that runs dry read them
// without the tasks' thread-local storage.
constexpr unsigned kTaskRecords = 256;
constexpr unsigned kKeptPerTask = 8;

struct KeptBlock {
    std::atomic<char*> usrPtr; // null when the place is empty
    std::atomic<UINT32> size;  // partition bytes
    std::atomic<UINT32> core;  // the owner's index
};

struct alignas(64) TaskHeapRecord {
    // Taken by a task at its first allocation, given up when its thread
    // ends; kept blocks of a record no task holds go back to their
    // partitions when a dry core or the record's next task takes them.
    std::atomic<bool> held;
    KeptBlock kept[kKeptPerTask];
};

constinit TaskHeapRecord gTaskRecords[kTaskRecords];

UINT32 auxValue(int key, UINT32 defaultValue)
{
    UINT32 value = 0;
    return vx::rtpAuxValueGet(key, &value) == OK ? value : defaultValue;
}

UINT64 roundUp64(UINT64 value, UINT32 align) { return (value + align - 1) / align * align; }

HeapCoreStats& statsOf(unsigned core) { return gHeapStats.core[core]; }

// Whether a free may ask for the calling thread's core: once the thread has
// allocated, which makes its task, until its thread-local storage ends. The
// thread that ends the Linux process frees the image's file-scope blocks
// after that, when its task is already gone.
enum class CoreQuery : unsigned char { NotYet, Allowed, Ended };
thread_local CoreQuery tCoreQuery = CoreQuery::NotYet;
// The heap's record of the thread's task; null when it holds none.
thread_local TaskHeapRecord* tRecord = nullptr;

ZelkoHeapHeader* headerOf(void* p) { return static_cast<ZelkoHeapHeader*>(p) - 1; }

// Gives a kept block back to its partition; checked before it was kept.
void returnKept(KeptBlock& place)
{
    char* usrPtr = place.usrPtr.load(std::memory_order_acquire);
    if (usrPtr == nullptr) {
        return;
    }
    place.usrPtr.store(nullptr, std::memory_order_relaxed);
    const ZelkoHeapHeader* header = headerOf(usrPtr);
    (void)memPartFree(header->partId, header->ourPtr);
}

// Kept blocks of `core` (every core's when kNumCores) in `record`.
void returnRecord(TaskHeapRecord& record, unsigned core)
{
    for (KeptBlock& place : record.kept) {
        if (core == kNumCores || place.core.load(std::memory_order_relaxed) == core) {
            returnKept(place);
        }
    }
}

// A record no task holds; its leftovers go back first.
TaskHeapRecord* claimRecord()
{
    for (TaskHeapRecord& record : gTaskRecords) {
        bool held = false;
        if (!record.held.load(std::memory_order_relaxed) &&
            record.held.compare_exchange_strong(held, true, std::memory_order_acquire)) {
            returnRecord(record, kNumCores);
            return &record;
        }
    }
    return nullptr;
}

struct CoreQueryEnd {
    ~CoreQueryEnd()
    {
        tCoreQuery = CoreQuery::Ended;
        if (tRecord != nullptr) {
            tRecord->held.store(false, std::memory_order_release);
            tRecord = nullptr;
        }
    }
};
// Made after the thread's task record, so it ends before that record.
thread_local CoreQueryEnd tCoreQueryEnd;

unsigned allocatingCore()
{
    const unsigned core = GetCoreIdxForHeap();
    if (tCoreQuery == CoreQuery::NotYet) {
        static_cast<void>(&tCoreQueryEnd);
        tCoreQuery = CoreQuery::Allowed;
        tRecord = claimRecord();
    }
    return core;
}

void countCall(HeapCall call) { ++statsOf(allocatingCore()).calls[call]; }

void countBucket(UINT32* histogram, UINT64 value)
{
    if (value == 0) {
        return;
    }
    const unsigned bucket = 63 - __builtin_clzll(value);
    ++histogram[std::min(bucket, kHeapHistogramBuckets - 1)];
}

UINT32 blockSizeOf(const ZelkoHeapHeader* header)
{
    return memPartBlockUsableSize(header->ourPtr) + kMemBlockHeaderSize;
}

bool cacheable(UINT32 blockSize)
{
    return blockSize != 0 && blockSize <= kCacheLargestBlock && blockSize % kCacheSizeStep == 0;
}

std::atomic<char*>* slotsOf(CoreCache& cache, UINT32 blockSize) { return cache.slots[blockSize / kCacheSizeStep]; }

bool isHeapPartition(PART_ID part)
{
    return part != nullptr &&
           std::find(std::begin(heapPartIdByCore), std::end(heapPartIdByCore), part) != std::end(heapPartIdByCore);
}

// The raw block of one of `core`'s that the caller's record keeps for a
// block of `size` bytes; null when it keeps none.
char* takeKept(unsigned core, UINT32 size)
{
    if (tRecord == nullptr) {
        return nullptr;
    }
    for (KeptBlock& place : tRecord->kept) {
        char* usrPtr = place.usrPtr.load(std::memory_order_relaxed);
        if (usrPtr != nullptr && place.size.load(std::memory_order_relaxed) == size &&
            place.core.load(std::memory_order_relaxed) == core) {
            place.usrPtr.store(nullptr, std::memory_order_relaxed);
            return headerOf(usrPtr)->ourPtr;
        }
    }
    return nullptr;
}

// The raw block of one that the caller's record or `core`'s cache holds for
// a request of `reserve` bytes; null when neither holds one of that size.
char* takeCached(unsigned core, UINT32 reserve, UINT32 alignment)
{
    const UINT32 size = memPartBlockSize(reserve);
    if (alignment != kMinAlignment || !cacheable(size)) {
        return nullptr;
    }
    if (char* kept = takeKept(core, size)) {
        return kept;
    }
    CoreCache& cache = gCaches[core];
    std::atomic<char*>* slots = slotsOf(cache, size);
    for (unsigned i = 0; i < kCacheSlots; ++i) {
        if (slots[i].load(std::memory_order_relaxed) == nullptr) {
            continue;
        }
        if (char* usrPtr = slots[i].exchange(nullptr, std::memory_order_acquire)) {
            cache.bytes.fetch_sub(size, std::memory_order_relaxed);
            return headerOf(usrPtr)->ourPtr;
        }
    }
    return nullptr;
}

// A free of a block that waits in a cache, or that a cache gave back: to
// the partition's block check the block is free.
void refuseCachedFree(const ZelkoHeapHeader* header)
{
    if ((header->partId->options & MEM_BLOCK_CHECK) != 0) {
        memPartBlockErrorReport(header->partId, header->ourPtr, "memPartFree");
    }
}

bool fillSlot(std::atomic<char*>* slots, char* usrPtr)
{
    for (unsigned i = 0; i < kCacheSlots; ++i) {
        char* empty = nullptr;
        if (slots[i].load(std::memory_order_relaxed) == nullptr &&
            slots[i].compare_exchange_strong(empty, usrPtr, std::memory_order_release)) {
            return true;
        }
    }
    return false;
}

// A free of a block that waits in a record or a cache: refused here.
bool refusedAsCached(const ZelkoHeapHeader* header)
{
    if ((header->extraAndCore & ~kExtraMask) == kCachedMark && isHeapPartition(header->partId)) {
        refuseCachedFree(header);
        return true;
    }
    return false;
}

// The partition bytes of a freed block that a record or a cache may keep:
// of the default alignment, small, and one its partition would take back;
// 0 otherwise.
UINT32 keepableSize(const ZelkoHeapHeader* header)
{
    const UINT32 word = header->extraAndCore;
    const unsigned owner = word >> kCoreShift;
    if (owner >= kNumCores || header->partId != heapPartIdByCore[owner] ||
        (word & kExtraMask) != kMinAlignment + kHeaderSize || !memPartFreeAccepts(header->partId, header->ourPtr)) {
        return 0;
    }
    const UINT32 size = blockSizeOf(header);
    return cacheable(size) ? size : 0;
}

// Keeps a block of the caller's core in the caller's record when a place
// is free; true when kept.
bool keepBlock(ZelkoHeapHeader* header, unsigned core, UINT32 size)
{
    if (tRecord == nullptr || header->extraAndCore >> kCoreShift != core) {
        return false;
    }
    for (KeptBlock& place : tRecord->kept) {
        if (place.usrPtr.load(std::memory_order_relaxed) == nullptr) {
            header->extraAndCore |= kCachedMark;
            place.size.store(size, std::memory_order_relaxed);
            place.core.store(core, std::memory_order_relaxed);
            place.usrPtr.store(reinterpret_cast<char*>(header + 1), std::memory_order_release);
            return true;
        }
    }
    return false;
}

// Takes a freed block into its owner's cache when it has room; true when
// taken.
bool cacheBlock(ZelkoHeapHeader* header, UINT32 size)
{
    const UINT32 word = header->extraAndCore;
    const unsigned owner = word >> kCoreShift;
    CoreCache& cache = gCaches[owner];
    if (cache.bytes.fetch_add(size, std::memory_order_relaxed) + size > kCacheBytesPerCore) {
        cache.bytes.fetch_sub(size, std::memory_order_relaxed);
        return false;
    }
    header->extraAndCore = word | kCachedMark;
    if (!fillSlot(slotsOf(cache, size), reinterpret_cast<char*>(header + 1))) {
        header->extraAndCore = word;
        cache.bytes.fetch_sub(size, std::memory_order_relaxed);
        return false;
    }
    return true;
}

// Gives `core`'s cached blocks back to its partition; false when it held none.
bool emptyCache(unsigned core)
{
    CoreCache& cache = gCaches[core];
    if (cache.bytes.load(std::memory_order_relaxed) == 0) {
        return false;
    }
    bool emptied = false;
    for (auto& slots : cache.slots) {
        for (std::atomic<char*>& slot : slots) {
            char* usrPtr = slot.load(std::memory_order_relaxed) != nullptr
                               ? slot.exchange(nullptr, std::memory_order_acquire)
                               : nullptr;
            if (usrPtr == nullptr) {
                continue;
            }
            const ZelkoHeapHeader* header = headerOf(usrPtr);
            const UINT32 size = blockSizeOf(header);
            (void)memPartFree(header->partId, header->ourPtr); // checked before it was cached
            cache.bytes.fetch_sub(size, std::memory_order_relaxed);
            emptied = true;
        }
    }
    return emptied;
}

// A new heap's caches hold nothing of an earlier one.
void forgetCaches()
{
    for (CoreCache& cache : gCaches) {
        for (auto& slots : cache.slots) {
            for (std::atomic<char*>& slot : slots) {
                slot.store(nullptr);
            }
        }
        cache.bytes.store(0);
    }
    for (TaskHeapRecord& record : gTaskRecords) {
        for (KeptBlock& place : record.kept) {
            place.usrPtr.store(nullptr);
        }
    }
}

struct CacheContents {
    UINT32 bytes;
    UINT32 blocks;
    UINT32 largestUsable;
};

// Read slot by slot while others may take and fill them: a snapshot.
CacheContents contentsOf(CoreCache& cache)
{
    CacheContents contents{0, 0, 0};
    for (unsigned index = 0; index < kCacheSizes; ++index) {
        for (std::atomic<char*>& slot : cache.slots[index]) {
            if (slot.load(std::memory_order_relaxed) != nullptr) {
                const UINT32 size = index * kCacheSizeStep;
                contents.bytes += size;
                ++contents.blocks;
                contents.largestUsable = size - kMemBlockHeaderSize;
            }
        }
    }
    return contents;
}

// Gives back `core`'s kept blocks of the caller's record and of the
// records no task holds; false when there were none.
bool returnKeptOf(unsigned core)
{
    bool returned = false;
    const auto giveBack = [&](TaskHeapRecord& record) {
        for (KeptBlock& place : record.kept) {
            if (place.usrPtr.load(std::memory_order_relaxed) != nullptr &&
                place.core.load(std::memory_order_relaxed) == core) {
                returnKept(place);
                returned = true;
            }
        }
    };
    if (tRecord != nullptr) {
        giveBack(*tRecord);
    }
    for (TaskHeapRecord& record : gTaskRecords) {
        bool held = false;
        if (!record.held.load(std::memory_order_relaxed) &&
            record.held.compare_exchange_strong(held, true, std::memory_order_acquire)) {
            giveBack(record);
            record.held.store(false, std::memory_order_release);
        }
    }
    return returned;
}

// The blocks of `core` that the task records keep, added to `contents`.
void addKept(unsigned core, CacheContents& contents)
{
    for (const TaskHeapRecord& record : gTaskRecords) {
        for (const KeptBlock& place : record.kept) {
            if (place.usrPtr.load(std::memory_order_relaxed) != nullptr &&
                place.core.load(std::memory_order_relaxed) == core) {
                const UINT32 size = place.size.load(std::memory_order_relaxed);
                contents.bytes += size;
                ++contents.blocks;
                contents.largestUsable = std::max(contents.largestUsable, size - kMemBlockHeaderSize);
            }
        }
    }
}

// A block of `core`'s partition, which takes back the core's kept and
// cached blocks first when it cannot serve the request without them.
char* partitionBlock(unsigned core, UINT32 reserve, UINT32 alignment)
{
    PART_ID part = heapPartIdByCore[core];
    char* start = static_cast<char*>(memPartAlignedAlloc(part, reserve, alignment));
    if (start == nullptr && (returnKeptOf(core) | emptyCache(core))) {
        start = static_cast<char*>(memPartAlignedAlloc(part, reserve, alignment));
    }
    return start;
}

// `core`'s cache and partition serve first, then the other partitions in
// ascending order; null when none can.
char* reserveBlock(unsigned core, UINT32 reserve, UINT32 alignment, unsigned* owner)
{
    char* start = takeCached(core, reserve, alignment);
    if (start == nullptr) {
        start = partitionBlock(core, reserve, alignment);
    }
    if (start != nullptr) {
        ++statsOf(core).expectedHeap;
        *owner = core;
        return start;
    }
    for (unsigned other = 0; other < kNumCores; ++other) {
        if (other == core) {
            continue;
        }
        if (char* start = partitionBlock(other, reserve, alignment)) {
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

UINT32 memHeapExpectedCount()
{
    UINT32 sum = 0;
    for (const HeapCoreStats& core : gHeapStats.core) {
        sum += core.expectedHeap;
    }
    return sum;
}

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
    forgetCaches();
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
    const unsigned core = allocatingCore();
    HeapCoreStats& stats = statsOf(core);
    ++stats.calls[kHeapCallMalloc];
    countBucket(stats.mallocSize, size);
    return GetOurHeapMem(core, size, 0);
}

void* heapCalloc(size_t count, size_t size)
{
    const UINT64 bytes = static_cast<UINT64>(count) * size;
    const unsigned core = allocatingCore();
    ++statsOf(core).calls[kHeapCallCalloc];
    void* p = GetOurHeapMem(core, bytes, 0);
    if (p != nullptr) {
        memset(p, 0, bytes);
    }
    return p;
}

void* heapMemalign(size_t alignment, size_t size)
{
    const unsigned core = allocatingCore();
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
    ZelkoHeapHeader* header = headerOf(p);
    // In the owner's record where the thread's core cannot be asked for.
    unsigned core = header->extraAndCore >> kCoreShift;
    if (tCoreQuery == CoreQuery::Allowed) {
        core = GetCoreIdxForHeap();
    }
    ++statsOf(core < kNumCores ? core : 0).calls[kHeapCallFree];
    if (refusedAsCached(header)) {
        return;
    }
    const UINT32 size = keepableSize(header);
    if (size == 0 || !(keepBlock(header, core, size) || cacheBlock(header, size))) {
        (void)memPartFree(header->partId, header->ourPtr); // a block that fails the check is reported there
    }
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

int memHeapCoreInfoGet(unsigned core, MEM_PART_STATS* stats)
{
    const int status = memPartInfoGet(heapPartIdByCore[core], stats);
    if (status != OK) {
        return status;
    }
    // Read apart from the partition's counts, so kept in range.
    CacheContents cached = contentsOf(gCaches[core]);
    addKept(core, cached);
    const UINT32 bytes = std::min(cached.bytes, stats->numBytesAlloc);
    const UINT32 blocks = std::min(cached.blocks, stats->numBlocksAlloc);
    stats->numBytesFree += bytes;
    stats->numBlocksFree += blocks;
    stats->maxBlockSizeFree = std::max(stats->maxBlockSizeFree, cached.largestUsable);
    stats->numBytesAlloc -= bytes;
    stats->numBlocksAlloc -= blocks;
    return OK;
}

int memInfoGet(MEM_PART_STATS* stats)
{
    *stats = MEM_PART_STATS{};
    int result = 0;
    for (unsigned core = 0; core < kNumCores; ++core) {
        MEM_PART_STATS part;
        const int status = memHeapCoreInfoGet(core, &part);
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
