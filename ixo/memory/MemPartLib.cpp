// Memory partitions: best fit by exact size, boundary tags, coalescing on
// free. Every operation runs under the partition's mutex unless partition
// locking has been turned off for the whole process (diagnostics written
// while every other thread is halted).
#include "ixo/memory/MemPartLib.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ixo/foundation/Assert.h"
#include "ixo/memory/MemSizeTree.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/rtpLib.h"
#include "platform/vx/taskLib.h"

UINT32 allocAlignSize = 16;
UINT32 memDefaultAlignment = 16;
UINT32 memPartOptionsDefault = 0x12B0;

const char memMsgBlockTooBig[] = "memPartAlloc: block too big %u bytes (%#x aligned) in partition %#x\n";
const char memMsgBlockError[] = "%s: invalid block %#x in partition %#x\n";

MemPartBlockErrorFunc memPartBlockErrorRtn = memPartBlockError;
MemPartAllocErrorFunc memPartAllocErrorRtn = memPartAllocError;

namespace {

constexpr UINT32 kPrevFree = 1;
constexpr UINT32 kNodesFirstSection = 8;
constexpr UINT32 kNodesLaterSection = 4;
constexpr UINT32 kEnoughSpareNodes = 3;
constexpr UINT32 kSentinelSize = 16;
// Besides its header and node area a section holds its three sentinels and
// at least a free block of this size.
constexpr UINT32 kLeastFreeBlock = 64;
constexpr UINT32 kLeastSectionBlocks = 3 * kSentinelSize + kLeastFreeBlock;
static_assert(kLeastSectionBlocks == 112);
constexpr int kEdrFatalKind = 0x101;
constexpr int kEdrWarningKind = 0x103;
constexpr int kEdrFatalLine = 2723;
constexpr int kEdrWarningLine = 2727;
constexpr int kBlockErrorLine = 2297;

bool gLocksDisabled = false;

UINT32 roundUp(UINT32 value, UINT32 align) { return (value + align - 1) & ~(align - 1); }

bool isPowerOfTwo(UINT32 value) { return value != 0 && (value & (value - 1)) == 0; }

UINT32 smallestFragment() { return roundUp(16, allocAlignSize) + 16; }

// The block size a request of `bytes` needs, or 0 when it does not fit in 32 bits.
UINT32 neededSize(UINT32 bytes)
{
    const UINT64 needed = (static_cast<UINT64>(bytes) + kMemBlockHeaderSize + allocAlignSize - 1) &
                          ~static_cast<UINT64>(allocAlignSize - 1);
    return needed > 0xFFFFFFFFu ? 0 : static_cast<UINT32>(needed);
}

// --- Blocks ---

// A free through the heap's cache checks an allocated block's tag words
// without the lock (memPartFreeAccepts) while an operation on a neighbour
// rewrites them under it: every access of a tag word is atomic, relaxed, as
// the lock orders the rest.
UINT32 tagOf(const UINT32& word) { return __atomic_load_n(&word, __ATOMIC_RELAXED); }
void tagSet(UINT32& word, UINT32 value) { __atomic_store_n(&word, value, __ATOMIC_RELAXED); }

MemBlockHeader* blockAt(char* address) { return reinterpret_cast<MemBlockHeader*>(address); }
char* addressOf(MemBlockHeader* block) { return reinterpret_cast<char*>(block); }
UINT32 sizeOf(const MemBlockHeader* block) { return tagOf(block->sizeWord) & ~kPrevFree; }
bool prevIsFree(const MemBlockHeader* block) { return (tagOf(block->sizeWord) & kPrevFree) != 0; }
MemBlockHeader* nextOf(MemBlockHeader* block) { return blockAt(addressOf(block) + sizeOf(block)); }
MemBlockHeader* prevOf(MemBlockHeader* block) { return blockAt(addressOf(block) - tagOf(block->prevSize)); }
bool isFree(MemBlockHeader* block) { return prevIsFree(nextOf(block)); }
MemBlockHeader* headerOf(char* pBlock) { return blockAt(pBlock - kMemBlockHeaderSize); }
char* userOf(MemBlockHeader* block) { return addressOf(block) + kMemBlockHeaderSize; }

void setSize(MemBlockHeader* block, UINT32 size)
{
    tagSet(block->sizeWord, size | (tagOf(block->sizeWord) & kPrevFree));
}

// Writes the tags that make [block, block + size) one block whose
// follower knows whether it is free.
void markFollower(MemBlockHeader* block, UINT32 size, bool free)
{
    MemBlockHeader* follower = blockAt(addressOf(block) + size);
    tagSet(follower->prevSize, size);
    const UINT32 word = tagOf(follower->sizeWord);
    tagSet(follower->sizeWord, free ? (word | kPrevFree) : (word & ~kPrevFree));
}

// --- Free structures ---

void pushSpare(PART_ID part, MemSizeNode* node)
{
    node->first = reinterpret_cast<MemBlockHeader*>(part->spareNodes);
    part->spareNodes = node;
    ++part->spareCount;
}

MemSizeNode* popSpare(PART_ID part)
{
    MemSizeNode* node = part->spareNodes;
    part->spareNodes = reinterpret_cast<MemSizeNode*>(node->first);
    --part->spareCount;
    return node;
}

void insertFree(PART_ID part, MemBlockHeader* block)
{
    const UINT32 size = sizeOf(block);
    block->next = nullptr;
    MemSizeNode* node = sizeTreeFind(part->sizeTree, size);
    if (node != nullptr) {
        block->prev = node->last;
        node->last->next = block;
        node->last = block;
    } else {
        node = popSpare(part);
        *node = MemSizeNode{nullptr, nullptr, 1, size, block, block};
        block->prev = nullptr;
        part->sizeTree = sizeTreeInsert(part->sizeTree, node);
    }
    ++part->freeBlocks;
    part->freeWords += size / 2;
}

void removeFree(PART_ID part, MemBlockHeader* block, MemSizeNode* node = nullptr)
{
    const UINT32 size = sizeOf(block);
    if (node == nullptr) {
        node = sizeTreeFind(part->sizeTree, size);
    }
    (block->prev != nullptr ? block->prev->next : node->first) = block->next;
    (block->next != nullptr ? block->next->prev : node->last) = block->prev;
    if (node->first == nullptr) {
        part->sizeTree = sizeTreeRemove(part->sizeTree, size);
        pushSpare(part, node);
    }
    --part->freeBlocks;
    part->freeWords -= size / 2;
}

// --- Locking and checks ---

bool isValid(PART_ID part)
{
    return part != nullptr && reinterpret_cast<uintptr_t>(part) % 4 == 0 && part->magic == kMemPartMagic;
}

bool lock(PART_ID part) { return gLocksDisabled || pthread_mutex_lock(&part->lock) == 0; }

void unlock(PART_ID part)
{
    if (!gLocksDisabled) {
        pthread_mutex_unlock(&part->lock);
    }
}

bool createLock(PART_ID part)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    const bool created = pthread_mutex_init(&part->lock, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return created;
}

void suspendSelf() { vx::taskSuspend(vx::taskIdSelf()); }

bool blockIsValid(PART_ID part, MemBlockHeader* block)
{
    const UINT32 size = sizeOf(block);
    if (reinterpret_cast<uintptr_t>(block) % allocAlignSize != 0 || size % allocAlignSize != 0 ||
        size > part->totalWords * 2ull || size <= kMemBlockHeaderSize) {
        return false;
    }
    MemBlockHeader* next = nextOf(block);
    return !prevIsFree(next) && tagOf(next->prevSize) == size && tagOf(block->prevSize) % allocAlignSize == 0;
}

// Called unlocked; fails the operation unless the routine stops the process.
void blockErrorPath(PART_ID part, char* pBlock, const char* label)
{
    errno = S_memLib_BLOCK_ERROR;
    memPartBlockErrorRtn(part, pBlock, label);
    if ((part->options & (MEM_BLOCK_ERROR_EDR_WARN_FLAG | MEM_BLOCK_ERROR_EDR_FATAL_FLAG)) != 0) {
        memPartEdrErrorInject(part, memMsgBlockError, label, pBlock, 0, 0);
    }
    if ((part->options & MEM_BLOCK_ERROR_SUSPEND_FLAG) != 0) {
        suspendSelf();
    }
}

// Called unlocked.
void allocErrorPath(PART_ID part, UINT32 bytes, UINT32 alignment)
{
    memPartAllocErrorRtn(part, bytes, alignment);
    errno = kMemNoRoomErrno;
    if ((part->options & (MEM_ALLOC_ERROR_EDR_WARN_FLAG | MEM_ALLOC_ERROR_EDR_FATAL_FLAG)) != 0) {
        memPartEdrErrorInject(part, memMsgBlockTooBig, nullptr, nullptr, bytes, alignment);
    }
    if ((part->options & MEM_ALLOC_ERROR_SUSPEND_FLAG) != 0) {
        suspendSelf();
    }
}

bool failsBlockCheck(PART_ID part, MemBlockHeader* block)
{
    return (part->options & MEM_BLOCK_CHECK) != 0 && !blockIsValid(part, block);
}

// Either the block check or the owner check refuses the block: false, with
// the lock given back and the error reported.
bool checkBlock(PART_ID part, char* pBlock, const char* label)
{
    MemBlockHeader* block = headerOf(pBlock);
    if (failsBlockCheck(part, block)) {
        unlock(part);
        blockErrorPath(part, pBlock, label);
        return false;
    }
    if (block->owner != part) {
        unlock(part);
        errno = S_memLib_WRONG_PART_ID;
        return false;
    }
    return true;
}

void notePeak(PART_ID part) { part->peakWords = std::max(part->peakWords, part->allocWords + part->overheadWords); }

// --- Internal steps, run locked ---

// Carves a block of `needed` bytes aligned to `alignment` out of the best
// fit for `searchSize`; null when no free block is large enough.
char* memPartBlkAlignedAlloc(PART_ID part, UINT32 needed, UINT32 searchSize, UINT32 alignment)
{
    MemSizeNode* node = sizeTreeLowerBound(part->sizeTree, searchSize);
    if (node == nullptr) {
        return nullptr;
    }
    MemBlockHeader* block = node->first;
    removeFree(part, block, node);
    const UINT32 fragment = smallestFragment();
    if (alignment != allocAlignSize && reinterpret_cast<uintptr_t>(userOf(block)) % alignment != 0) {
        // The leading stretch stays where it is, as a free block of its own.
        const UINT32 aligned = roundUp(reinterpret_cast<uintptr_t>(userOf(block)) + fragment, alignment);
        MemBlockHeader* moved = blockAt(reinterpret_cast<char*>(aligned) - kMemBlockHeaderSize);
        const UINT32 leading = addressOf(moved) - addressOf(block);
        const UINT32 rest = sizeOf(block) - leading;
        setSize(block, leading);
        insertFree(part, block);
        tagSet(moved->prevSize, leading);
        tagSet(moved->sizeWord, rest | kPrevFree);
        block = moved;
    }
    const UINT32 available = sizeOf(block);
    if (available >= needed + fragment) {
        MemBlockHeader* tail = blockAt(addressOf(block) + needed);
        tagSet(tail->prevSize, needed);
        tagSet(tail->sizeWord, available - needed);
        tagSet(nextOf(tail)->prevSize, available - needed);
        setSize(block, needed);
        insertFree(part, tail);
    } else {
        markFollower(block, available, false);
    }
    block->owner = part;
    ++part->cumBlocks;
    part->cumWords += sizeOf(block) / 2;
    return userOf(block);
}

STATUS sizeNodesAlloc(PART_ID part, char* area, UINT32 count)
{
    if (part->spareCount > kEnoughSpareNodes) {
        return OK;
    }
    if (count == 0) {
        count = kNodesFirstSection;
    }
    if (area == nullptr) {
        const UINT32 bytes = count * kMemSizeNodeSize;
        const UINT32 needed = neededSize(bytes);
        area = memPartBlkAlignedAlloc(part, needed, needed, allocAlignSize);
        if (area == nullptr) {
            return ERROR;
        }
        ++part->overheadBlocks;
        part->overheadWords += sizeOf(headerOf(area)) / 2;
    }
    auto* nodes = reinterpret_cast<MemSizeNode*>(area);
    for (UINT32 i = 0; i < count; ++i) {
        pushSpare(part, &nodes[i]);
    }
    return OK;
}

STATUS memPartAddToPoolInternal(PART_ID part, char* base, UINT32 length)
{
    const uintptr_t start = roundUp(reinterpret_cast<uintptr_t>(base), allocAlignSize);
    const UINT32 skipped = start - reinterpret_cast<uintptr_t>(base);
    const UINT32 sectionHeader = std::max<UINT32>(allocAlignSize, sizeof(MemPartSection));
    const UINT32 nodes = part->totalWords == 0 ? kNodesFirstSection : kNodesLaterSection;
    const UINT32 nodeArea = nodes * kMemSizeNodeSize;
    const UINT32 usable = length >= skipped ? (length - skipped) & ~(allocAlignSize - 1) : 0;
    if (usable < sectionHeader + kLeastSectionBlocks + nodeArea) {
        errno = S_memLib_INVALID_NBYTES;
        return ERROR;
    }
    char* cursor = reinterpret_cast<char*>(start);
    auto* section = reinterpret_cast<MemPartSection*>(cursor);
    *section = MemPartSection{nullptr, usable};
    cursor += sectionHeader;
    sizeNodesAlloc(part, cursor, nodes);
    cursor += nodeArea;

    MemBlockHeader* startSentinel = blockAt(cursor);
    *startSentinel = MemBlockHeader{0, kSentinelSize, {part}, nullptr};
    MemBlockHeader* free = blockAt(cursor + kSentinelSize);
    char* end = reinterpret_cast<char*>(start) + usable;
    const UINT32 freeSize = (end - 2 * kSentinelSize) - addressOf(free);
    *free = MemBlockHeader{kSentinelSize, freeSize, {nullptr}, nullptr};
    MemBlockHeader* endSentinel = blockAt(end - 2 * kSentinelSize);
    *endSentinel = MemBlockHeader{freeSize, kSentinelSize | kPrevFree, {part}, nullptr};
    MemBlockHeader* lastSentinel = blockAt(end - kSentinelSize);
    *lastSentinel = MemBlockHeader{kSentinelSize, kSentinelSize, {part}, nullptr};

    ++part->overheadBlocks;
    part->overheadWords += (nodeArea + sectionHeader) / 2;
    insertFree(part, free);
    part->totalWords += freeSize / 2;
    MemPartSection** link = &part->sections;
    while (*link != nullptr) {
        link = &(*link)->next;
    }
    *link = section;
    return OK;
}

void* memPartAlignedAllocInternal(PART_ID part, UINT32 bytes, UINT32 alignment)
{
    if (sizeNodesAlloc(part, nullptr, 0) != OK) {
        return nullptr;
    }
    alignment = std::max(alignment, memDefaultAlignment);
    const UINT32 needed = neededSize(bytes);
    const UINT64 search =
        alignment == allocAlignSize ? needed : static_cast<UINT64>(needed) + alignment + smallestFragment();
    if (needed == 0 || search > 0xFFFFFFFFu) {
        return nullptr;
    }
    char* pBlock = memPartBlkAlignedAlloc(part, needed, static_cast<UINT32>(search), alignment);
    if (pBlock == nullptr) {
        return nullptr;
    }
    ++part->allocBlocks;
    part->allocWords += sizeOf(headerOf(pBlock)) / 2;
    notePeak(part);
    return pBlock;
}

STATUS memPartFreeInternal(PART_ID part, char* pBlock)
{
    if (sizeNodesAlloc(part, nullptr, 0) != OK) {
        return ERROR;
    }
    MemBlockHeader* block = headerOf(pBlock);
    const UINT32 freed = sizeOf(block);
    MemBlockHeader* merged = block;
    UINT32 size = freed;
    if (prevIsFree(block)) {
        merged = prevOf(block);
        removeFree(part, merged);
        size += sizeOf(merged);
    }
    MemBlockHeader* next = nextOf(block);
    if (isFree(next)) {
        removeFree(part, next);
        size += sizeOf(next);
        tagSet(next->sizeWord, 0);
    }
    // A header left inside the joined block would pass the block check on
    // a second free; cleared, it fails it.
    tagSet(block->sizeWord, 0);
    tagSet(merged->sizeWord, size);
    markFollower(merged, size, true);
    insertFree(part, merged);
    --part->allocBlocks;
    part->allocWords -= freed / 2;
    return OK;
}

// Gives the bytes from `keep` on back as a free block, joined with the
// block after when that one is free.
void releaseTail(PART_ID part, MemBlockHeader* block, UINT32 keep)
{
    const UINT32 size = sizeOf(block);
    MemBlockHeader* tail = blockAt(addressOf(block) + keep);
    UINT32 tailSize = size - keep;
    MemBlockHeader* next = nextOf(block);
    if (isFree(next)) {
        removeFree(part, next);
        tailSize += sizeOf(next);
    }
    setSize(block, keep);
    tagSet(tail->prevSize, keep);
    tagSet(tail->sizeWord, tailSize);
    markFollower(tail, tailSize, true);
    insertFree(part, tail);
}

void* memPartReallocInternal(PART_ID part, char* pBlock, UINT32 needed)
{
    MemBlockHeader* block = headerOf(pBlock);
    const UINT32 size = sizeOf(block);
    const UINT32 fragment = smallestFragment();
    if (needed <= size) {
        if (size > needed + fragment) {
            releaseTail(part, block, needed);
            part->allocWords -= (size - needed) / 2;
        }
        return pBlock;
    }
    MemBlockHeader* next = nextOf(block);
    if (!isFree(next) || size + sizeOf(next) < needed) {
        return nullptr;
    }
    const UINT32 merged = size + sizeOf(next);
    removeFree(part, next);
    part->allocWords += sizeOf(next) / 2;
    part->cumWords += sizeOf(next) / 2;
    setSize(block, merged);
    markFollower(block, merged, false);
    if (merged >= needed + fragment) {
        releaseTail(part, block, needed);
        part->allocWords -= (merged - needed) / 2;
        part->cumWords -= (merged - needed) / 2;
    }
    notePeak(part);
    return pBlock;
}

void printMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

void printMessage(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fputs(text, stdout);
    fflush(stdout);
}

unsigned wordOf(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

} // namespace

void memAllocAlignSizeInit()
{
    UINT32 align = 0;
    allocAlignSize = vx::rtpAuxValueGet(vx::RTP_AUX_ALLOC_ALIGN, &align) == OK && isPowerOfTwo(align) ? align : 16;
}

void ZelkoMemPartLibInit() { memDefaultAlignment = allocAlignSize; }

STATUS memPartInit(PART_ID partId, char* base, UINT32 length)
{
    *partId = MemPartition{};
    partId->options = memPartOptionsDefault;
    if (!createLock(partId)) {
        return ERROR;
    }
    if (base != nullptr && memPartAddToPoolInternal(partId, base, length) != OK) {
        pthread_mutex_destroy(&partId->lock);
        return ERROR;
    }
    partId->magic = kMemPartMagic;
    return OK;
}

STATUS memPartAddToPool(PART_ID partId, char* base, UINT32 length)
{
    if (!isValid(partId)) {
        return ERROR;
    }
    if (base == nullptr) {
        errno = S_memLib_INVALID_ADDRESS;
        return ERROR;
    }
    if (!lock(partId)) {
        return ERROR;
    }
    const STATUS status = memPartAddToPoolInternal(partId, base, length);
    unlock(partId);
    return status;
}

void* memPartAlignedAlloc(PART_ID partId, UINT32 bytes, UINT32 alignment)
{
    if (!isValid(partId)) {
        return nullptr;
    }
    if (alignment != 0 && !isPowerOfTwo(alignment)) {
        errno = S_memLib_INVALID_ALIGNMENT;
        return nullptr;
    }
    bytes = std::max<UINT32>(bytes, 1);
    if (!lock(partId)) {
        return nullptr;
    }
    void* pBlock = memPartAlignedAllocInternal(partId, bytes, alignment);
    unlock(partId);
    if (pBlock == nullptr) {
        allocErrorPath(partId, bytes, std::max(alignment, memDefaultAlignment));
    }
    return pBlock;
}

void* memPartAlloc(PART_ID partId, UINT32 bytes) { return memPartAlignedAlloc(partId, bytes, memDefaultAlignment); }

STATUS memPartFree(PART_ID partId, char* pBlock)
{
    if (!isValid(partId)) {
        return ERROR;
    }
    if (pBlock == nullptr) {
        return OK;
    }
    if (!lock(partId)) {
        return ERROR;
    }
    if (!checkBlock(partId, pBlock, "memPartFree")) {
        return ERROR;
    }
    const STATUS status = memPartFreeInternal(partId, pBlock);
    unlock(partId);
    return status;
}

void* memPartRealloc(PART_ID partId, char* pBlock, UINT32 bytes)
{
    if (!isValid(partId)) {
        return nullptr;
    }
    if (pBlock == nullptr) {
        return memPartAlloc(partId, bytes);
    }
    if (bytes == 0) {
        (void)memPartFree(partId, pBlock); // a bad block is reported there
        return nullptr;
    }
    const UINT32 needed = neededSize(bytes);
    if (needed == 0) {
        errno = kMemNoRoomErrno;
        return nullptr;
    }
    if (!lock(partId)) {
        return nullptr;
    }
    if (!checkBlock(partId, pBlock, "memPartRealloc")) {
        return nullptr;
    }
    if (sizeNodesAlloc(partId, nullptr, 0) != OK) {
        unlock(partId);
        return nullptr;
    }
    void* inPlace = memPartReallocInternal(partId, pBlock, needed);
    const UINT32 oldUsable = sizeOf(headerOf(pBlock)) - kMemBlockHeaderSize;
    unlock(partId);
    if (inPlace != nullptr) {
        return inPlace;
    }
    void* moved = memPartAlloc(partId, bytes);
    if (moved == nullptr) {
        return nullptr;
    }
    memcpy(moved, pBlock, std::min(bytes, oldUsable));
    (void)memPartFree(partId, pBlock); // checked above
    return moved;
}

STATUS memPartInfoGet(PART_ID partId, MEM_PART_STATS* stats)
{
    if (!isValid(partId) || !lock(partId)) {
        return ERROR;
    }
    MemSizeNode* largest = sizeTreeMax(partId->sizeTree);
    stats->numBytesFree = partId->freeWords * 2;
    stats->numBlocksFree = partId->freeBlocks;
    stats->maxBlockSizeFree = largest != nullptr ? largest->key - kMemBlockHeaderSize : 0;
    stats->numBytesAlloc = partId->allocWords * 2;
    stats->numBlocksAlloc = partId->allocBlocks;
    stats->maxBytesAlloc = partId->peakWords * 2;
    unlock(partId);
    return OK;
}

UINT32 memPartFindMax(PART_ID partId)
{
    MEM_PART_STATS stats;
    return memPartInfoGet(partId, &stats) == OK ? stats.maxBlockSizeFree : 0;
}

STATUS memPartOptionsSet(PART_ID partId, UINT32 options)
{
    if ((options & ~kMemPartOptionsMask) != 0) {
        return ERROR;
    }
    // The older forms of the option bits.
    if ((options & 0x1) != 0) {
        options |= 0x20;
    }
    if ((options & 0x2) != 0) {
        options |= 0x60;
    }
    if ((options & 0x4) != 0) {
        options |= 0x80;
    }
    if ((options & 0x8) != 0) {
        options |= 0x180;
    }
    if ((options & (MEM_BLOCK_ERROR_LOG_FLAG | MEM_BLOCK_ERROR_SUSPEND_FLAG | MEM_BLOCK_ERROR_EDR_WARN_FLAG |
                    MEM_BLOCK_ERROR_EDR_FATAL_FLAG)) != 0) {
        options |= MEM_BLOCK_CHECK;
    }
    if (!isValid(partId)) {
        return ERROR;
    }
    partId->options = options;
    return OK;
}

STATUS memPartOptionsGet(PART_ID partId, UINT32* pOptions)
{
    if (!isValid(partId)) {
        return ERROR;
    }
    *pOptions = partId->options & kMemPartOptionsMask;
    return OK;
}

void memPartDisableLocks() { gLocksDisabled = true; }

void memPartEnableLocks() { gLocksDisabled = false; }

void memPartBlockError(PART_ID partId, char* pBlock, const char* label)
{
    if ((partId->options & MEM_BLOCK_ERROR_LOG_FLAG) != 0) {
        printMessage(memMsgBlockError, label, wordOf(pBlock), wordOf(partId));
    }
    reportUnaryAssertion("memPartLib", kBlockErrorLine, "memPartBlockError", "0");
}

void memPartAllocError(PART_ID partId, unsigned bytes, unsigned alignment)
{
    if ((partId->options & MEM_ALLOC_ERROR_LOG_FLAG) != 0) {
        printMessage(memMsgBlockTooBig, bytes, alignment, wordOf(partId));
    }
}

void memPartEdrErrorInject(PART_ID partId, const char* format, const char* label, char* pBlock, unsigned bytes,
                           unsigned alignment)
{
    const int savedErrno = errno;
    char text[256];
    const bool blockError = format == memMsgBlockError;
    if (blockError) {
        snprintf(text, sizeof text, memMsgBlockError, label, wordOf(pBlock), wordOf(partId));
    } else {
        snprintf(text, sizeof text, memMsgBlockTooBig, bytes, alignment, wordOf(partId));
    }
    const UINT32 fatalBit = blockError ? MEM_BLOCK_ERROR_EDR_FATAL_FLAG : MEM_ALLOC_ERROR_EDR_FATAL_FLAG;
    const bool fatal = (partId->options & fatalBit) != 0;
    vx::edrErrorInject(fatal ? kEdrFatalKind : kEdrWarningKind, "memPartLib", fatal ? kEdrFatalLine : kEdrWarningLine,
                       nullptr, nullptr, nullptr, text);
    errno = savedErrno;
}

UINT32 memPartBlockUsableSize(const void* pBlock)
{
    return sizeOf(headerOf(static_cast<char*>(const_cast<void*>(pBlock)))) - kMemBlockHeaderSize;
}

UINT32 memPartBlockSize(UINT32 bytes) { return neededSize(std::max<UINT32>(bytes, 1)); }

bool memPartFreeAccepts(PART_ID partId, char* pBlock)
{
    MemBlockHeader* block = headerOf(pBlock);
    return isValid(partId) && !failsBlockCheck(partId, block) && block->owner == partId;
}

void memPartBlockErrorReport(PART_ID partId, char* pBlock, const char* label) { blockErrorPath(partId, pBlock, label); }
