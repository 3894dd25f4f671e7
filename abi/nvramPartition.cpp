#include "abi/nvramPartition.h"

#include <algorithm>

namespace {

template <typename T>
T load(const T& field)
{
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

struct DataArea {
    uintptr_t start;
    uintptr_t end;

    explicit DataArea(const _SharedPartitionInfoStruct* p)
        : start(uintptr_t(load(p->SharedPartitionDataStart))), end(start + load(p->SharedPartitionDataRegionSize))
    {
    }

    // A run the list may name: on a block boundary, wholly inside the area.
    bool holdsRun(uintptr_t at, UINT32 blocks) const
    {
        return at >= start && at < end && (at - start) % kNvramBlockSize == 0 && blocks != 0 &&
               blocks <= (end - at) / kNvramBlockSize;
    }
};

// Visits the free runs in list order while they can be trusted; visit
// returns false to stop early. False when a run could not be trusted.
template <typename Visit>
bool walkFreeRuns(const _SharedPartitionInfoStruct* p, Visit visit)
{
    DataArea area(p);
    uintptr_t previous = 0;
    for (const _SharedPartitionHeader* run = load(p->SharedPartitionFreeList); run != nullptr; run = load(run->next)) {
        uintptr_t at = uintptr_t(run);
        UINT32 blocks = area.holdsRun(at, 1) ? load(run->num_blocks_in_list) : 0;
        if (!area.holdsRun(at, blocks) || (previous != 0 && at <= previous)) {
            return false;
        }
        if (!visit(run, blocks)) {
            return true;
        }
        previous = at;
    }
    return true;
}

UINT8* bytesOf(_SharedPartitionHeader* h) { return reinterpret_cast<UINT8*>(h); }

_SharedPartitionHeader* headerAt(UINT8* at) { return reinterpret_cast<_SharedPartitionHeader*>(at); }

bool adjoins(_SharedPartitionHeader* lower, _SharedPartitionHeader* upper)
{
    return bytesOf(lower) + lower->num_blocks_in_list * kNvramBlockSize == bytesOf(upper);
}

// The link that points at the first free run above `h` (or at the list's end).
_SharedPartitionHeader** linkAbove(_SharedPartitionInfoStruct* p, _SharedPartitionHeader* h,
                                   _SharedPartitionHeader** below)
{
    _SharedPartitionHeader** link = &p->SharedPartitionFreeList;
    *below = nullptr;
    walkFreeRuns(p, [&](const _SharedPartitionHeader* run, UINT32) {
        if (run > h) {
            return false;
        }
        *below = const_cast<_SharedPartitionHeader*>(run);
        link = &(*below)->next;
        return true;
    });
    return link;
}

} // namespace

void nvramPartitionSetup(_SharedPartitionInfoStruct* p)
{
    auto* first = headerAt(reinterpret_cast<UINT8*>(p) + kNvramPartitionHeaderSize);
    p->SharedPartitionDataStart = first;
    UINT32 size = p->SharedPartitionSize;
    p->SharedPartitionDataRegionSize = size > kNvramPartitionHeaderSize ? size - kNvramPartitionHeaderSize : 0;
    p->SharedPartitionDataRegionNumBlocks = p->SharedPartitionDataRegionSize / kNvramBlockSize;
    p->SharedPartitionBlocksUsed = 0;
    p->allocFailedCount = 0;
    *first = _SharedPartitionHeader{};
    first->num_blocks_in_list = p->SharedPartitionDataRegionNumBlocks;
    p->SharedPartitionFreeList = p->SharedPartitionDataRegionNumBlocks != 0 ? first : nullptr;
}

void* nvramPartitionAllocate(_SharedPartitionInfoStruct* p, UINT32 bytes)
{
    UINT32 need = nvramBlocksFor(bytes);
    _SharedPartitionHeader** link = &p->SharedPartitionFreeList;
    _SharedPartitionHeader* found = nullptr;
    walkFreeRuns(p, [&](const _SharedPartitionHeader* run, UINT32 blocks) {
        if (blocks >= need) {
            found = const_cast<_SharedPartitionHeader*>(run);
            return false;
        }
        link = &const_cast<_SharedPartitionHeader*>(run)->next;
        return true;
    });
    if (found == nullptr) {
        return nullptr;
    }
    _SharedPartitionHeader* h = found;
    if (found->num_blocks_in_list == need) {
        *link = found->next;
    } else {
        found->num_blocks_in_list -= need;
        h = headerAt(bytesOf(found) + found->num_blocks_in_list * kNvramBlockSize);
        h->num_blocks_in_list = need;
    }
    h->alloc_size = bytes;
    h->next = nullptr;
    h->allocated = 1;
    p->SharedPartitionBlocksUsed += need;
    return bytesOf(h) + kNvramBlockSize;
}

bool nvramPartitionContains(const _SharedPartitionInfoStruct* p, const void* address)
{
    DataArea area(p);
    return uintptr_t(address) >= area.start && uintptr_t(address) < area.end;
}

bool nvramPartitionFree(_SharedPartitionInfoStruct* p, void* address, UINT32 bytes)
{
    auto* h = headerAt(static_cast<UINT8*>(address) - kNvramBlockSize);
    DataArea area(p);
    if (!area.holdsRun(uintptr_t(h), 1) || !area.holdsRun(uintptr_t(h), h->num_blocks_in_list) ||
        h->alloc_size != bytes || h->allocated != 1) {
        return false;
    }
    UINT32 blocks = h->num_blocks_in_list;
    h->allocated = 0;
    h->alloc_size = 0;
    _SharedPartitionHeader* below = nullptr;
    _SharedPartitionHeader** link = linkAbove(p, h, &below);
    _SharedPartitionHeader* above = *link;
    if (below != nullptr && adjoins(below, h)) {
        below->num_blocks_in_list += blocks;
        h = below;
    } else {
        h->next = above;
        *link = h;
    }
    if (above != nullptr && adjoins(h, above)) {
        h->num_blocks_in_list += above->num_blocks_in_list;
        h->next = above->next;
    }
    p->SharedPartitionBlocksUsed -= std::min(blocks, p->SharedPartitionBlocksUsed);
    return true;
}

NvramFreeSummary nvramPartitionFreeSummary(const _SharedPartitionInfoStruct* p)
{
    NvramFreeSummary s{0, 0, 0, true};
    s.complete = walkFreeRuns(p, [&](const _SharedPartitionHeader*, UINT32 blocks) {
        UINT32 bytes = blocks * kNvramBlockSize;
        s.totalBytes += bytes;
        s.runs += 1;
        s.largestBytes = std::max(s.largestBytes, bytes);
        return true;
    });
    return s;
}

bool nvramPartitionCanAllocate(const _SharedPartitionInfoStruct* p, UINT32 count, UINT32 bytes)
{
    UINT32 need = nvramBlocksFor(bytes);
    UINT32 fits = 0;
    walkFreeRuns(p, [&](const _SharedPartitionHeader*, UINT32 blocks) {
        if (blocks > 2 * need) {
            fits += 2;
        } else if (blocks > need) {
            fits += 1;
        }
        return fits < count;
    });
    return fits >= count;
}

void nvramPartitionLargestN(const _SharedPartitionInfoStruct* p, UINT32* sizes, UINT32 n)
{
    std::fill(sizes, sizes + n, 0u);
    walkFreeRuns(p, [&](const _SharedPartitionHeader*, UINT32 blocks) {
        UINT32 payload = (blocks - 1) * kNvramBlockSize;
        UINT32* at = std::find_if(sizes, sizes + n, [&](UINT32 s) { return payload > s; });
        if (at != sizes + n) {
            std::copy_backward(at, sizes + n - 1, sizes + n);
            *at = payload;
        }
        return true;
    });
}
