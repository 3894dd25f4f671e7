#include "platform/vx/pmLib.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/vx/errnoLib.h"
#include "platform/vx/nvram.h"

namespace vx {
namespace {

static_assert(sizeof(PmArenaHeader) <= kPmDataStart && kPmDataStart < kPmArenaSize);

struct Arena {
    std::mutex mutex;
    unsigned bootGeneration = 0; // the journal memory's boot last checked
};

Arena& arena()
{
    static Arena* a = new Arena;
    return *a;
}

PmArenaHeader& header() { return *reinterpret_cast<PmArenaHeader*>(detail::mapVirt(kPmArenaBase)); }

char* arenaBase() { return detail::mapVirt(kPmArenaBase); }

UINT32 checksumOf(const PmArenaHeader& h)
{
    PmArenaHeader copy = h;
    copy.checksum = 0;
    UINT32 hash = 2166136261u;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&copy);
    for (size_t i = 0; i < sizeof copy; ++i) {
        hash = (hash ^ bytes[i]) * 16777619u;
    }
    return hash;
}

bool intact(const PmArenaHeader& h)
{
    return h.magic == kPmArenaMagic && h.version == kPmArenaVersion && h.arenaSize == kPmArenaSize &&
           h.regionCount <= PM_REGION_MAX && h.used >= kPmDataStart && h.used <= kPmArenaSize &&
           h.checksum == checksumOf(h);
}

void seal(PmArenaHeader& h) { h.checksum = checksumOf(h); }

void layOut(PmArenaHeader& h)
{
    h = PmArenaHeader{};
    h.magic = kPmArenaMagic;
    h.version = kPmArenaVersion;
    h.arenaSize = kPmArenaSize;
    h.used = kPmDataStart;
    seal(h);
}

UINT32 alignUp(UINT32 v) { return (v + kPmAlign - 1) & ~(kPmAlign - 1); }

UINT32 freeSpace(const PmArenaHeader& h) { return kPmArenaSize - std::min(alignUp(h.used), kPmArenaSize); }

// Reaches the arena, checking it once per boot of the journal memory.
// Caller holds the mutex.
bool reach()
{
    if (!detail::nvramAttach()) {
        errno = S_pmLib_NO_ARENA;
        return false;
    }
    unsigned boot = detail::nvramGeneration();
    if (arena().bootGeneration != boot) {
        arena().bootGeneration = boot;
        if (!intact(header())) {
            layOut(header());
        }
    }
    return true;
}

// Reaches a valid arena. Caller holds the mutex.
bool reachValid()
{
    if (!reach()) {
        return false;
    }
    if (!intact(header())) {
        errno = S_pmLib_NOT_VALID;
        return false;
    }
    return true;
}

int findRegion(const PmArenaHeader& h, const char* name)
{
    for (UINT32 i = 0; i < h.regionCount; ++i) {
        if (strncmp(h.regions[i].name, name, sizeof h.regions[i].name) == 0) {
            return static_cast<int>(i);
        }
    }
    return ERROR;
}

bool validName(const char* name) { return name != nullptr && name[0] != '\0' && strlen(name) <= PM_NAME_MAX; }

const PmRegionEntry* regionEntry(int region)
{
    if (!reachValid()) {
        return nullptr;
    }
    if (region < 0 || UINT32(region) >= header().regionCount) {
        errno = S_pmLib_REGION_NOT_FOUND;
        return nullptr;
    }
    return &header().regions[region];
}

} // namespace

STATUS pmValidate()
{
    std::lock_guard<std::mutex> lock(arena().mutex);
    return reachValid() ? OK : ERROR;
}

STATUS pmInvalidate()
{
    std::lock_guard<std::mutex> lock(arena().mutex);
    if (!reach()) {
        return ERROR;
    }
    header().magic = 0;
    seal(header());
    return OK;
}

int pmFreeSpace()
{
    std::lock_guard<std::mutex> lock(arena().mutex);
    if (!reachValid()) {
        return ERROR;
    }
    return static_cast<int>(freeSpace(header()));
}

int pmArenaSize()
{
    std::lock_guard<std::mutex> lock(arena().mutex);
    return reach() ? static_cast<int>(kPmArenaSize) : ERROR;
}

int pmRegionCreate(const char* name, int size, int mode)
{
    std::lock_guard<std::mutex> lock(arena().mutex);
    if (!validName(name) || size <= 0) {
        return errorWith(S_pmLib_INVALID_ARGUMENT);
    }
    if (!reachValid()) {
        return ERROR;
    }
    PmArenaHeader& h = header();
    if (findRegion(h, name) != ERROR) {
        return errorWith(S_pmLib_NAME_EXISTS);
    }
    UINT32 offset = alignUp(h.used);
    if (h.regionCount == PM_REGION_MAX || offset > kPmArenaSize || UINT32(size) > kPmArenaSize - offset) {
        return errorWith(S_pmLib_NO_SPACE);
    }
    memset(arenaBase() + offset, 0, size);
    PmRegionEntry& e = h.regions[h.regionCount];
    e = PmRegionEntry{};
    strncpy(e.name, name, PM_NAME_MAX);
    e.offset = offset;
    e.size = UINT32(size);
    e.mode = UINT32(mode);
    h.used = offset + UINT32(size);
    ++h.regionCount;
    seal(h);
    return static_cast<int>(h.regionCount - 1);
}

int pmRegionOpen(const char* name)
{
    std::lock_guard<std::mutex> lock(arena().mutex);
    if (!validName(name)) {
        return errorWith(S_pmLib_INVALID_ARGUMENT);
    }
    if (!reachValid()) {
        return ERROR;
    }
    int region = findRegion(header(), name);
    return region != ERROR ? region : errorWith(S_pmLib_REGION_NOT_FOUND);
}

void* pmRegionAddr(int region)
{
    std::lock_guard<std::mutex> lock(arena().mutex);
    const PmRegionEntry* e = regionEntry(region);
    return e == nullptr ? nullptr : arenaBase() + e->offset;
}

int pmRegionSize(int region)
{
    std::lock_guard<std::mutex> lock(arena().mutex);
    const PmRegionEntry* e = regionEntry(region);
    return e == nullptr ? ERROR : static_cast<int>(e->size);
}

STATUS pmShow()
{
    std::lock_guard<std::mutex> lock(arena().mutex);
    if (!reach()) {
        return ERROR;
    }
    const PmArenaHeader& h = header();
    bool valid = intact(h);
    printf("Arena base address: %p\n", static_cast<void*>(arenaBase()));
    printf("Arena size:         0x%08x\n", kPmArenaSize);
    printf("Arena state:        %s\n", valid ? "valid" : "INVALID");
    if (!valid) {
        return OK;
    }
    printf("Arena free space:   0x%08x\n", freeSpace(h));
    printf("Region  Name              Address     Size        Mode\n");
    for (UINT32 i = 0; i < h.regionCount; ++i) {
        const PmRegionEntry& e = h.regions[i];
        printf("%-6u  %-16.16s  %p  0x%08x  %u\n", i, e.name, static_cast<void*>(arenaBase() + e.offset), e.size,
               e.mode);
    }
    return OK;
}

} // namespace vx
