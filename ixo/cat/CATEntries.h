// What a CAT lookup hands its caller. WriteCATEntries is the pooled entry
// buffer, room for the most entries one lookup may ask for; several lookups
// may share one at different bases. CATEntries describes one lookup: where
// its entries go in the buffer, which of them came from the cache, the range
// locks on the CAT sectors and the window onto them, held until the lookup
// is completed. ActiveCATEntries is the cursor of a search for runs of
// initialised CAT chunks.
#pragma once

#include <cstddef>
#include <ostream>

#include "ixo/cat/CATEntry.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/memory/ObjectPool.h"
#include "platform/vx/vxTypes.h"

class CacheTrackerObject;

struct WriteCATEntries : public ObjectPool<WriteCATEntries> {
    // ((4 journal tags of 576 KiB in 4 KiB clusters) + 2) x 8.
    static constexpr UINT32 kMaxEntries = ((4 * (576 * 1024 / 512)) / (4096 / 512) + 2) * 8;
    // Objects of the pool, on the heap.
    static constexpr unsigned long kPoolEntries = 28;

    static void InitPool() { (void)SetPoolSize(kPoolEntries, nullptr); }

    // With the pool's link word, the 8-byte header the lookup table leaves alone.
    UINT8 header[8 - sizeof(LockFreeStackElement)];
    CATEntry entries[kMaxEntries];
};
static_assert(WriteCATEntries::kMaxEntries == 4624);
static_assert(sizeof(WriteCATEntries) == 32376 && sizeof(LockFreeStackElement) + sizeof(WriteCATEntries::header) == 8);

class CATEntries {
public:
    // Entry i of this lookup (relative to catEntryBase).
    CATEntry& Entry(UINT32 i) { return pWriteCATEntries->entries[catEntryBase + i]; }

    UINT32 catEntryBase = 0;
    // Entries (73 to a sector) from the window's start to the first copied.
    UINT32 catEntryOffset = 0;
    // The first entry copied from the cache, relative to catEntryBase, and
    // how many were.
    UINT32 firstCATEntry = 0;
    UINT32 numCATEntries = 0;
    // The range locks on the first and on the second CAT zone's sectors.
    CacheTrackerObject* pCacheTrackerObject = nullptr;
    CacheTrackerObject* pCacheTrackerObject2 = nullptr;
    // The locked sectors, the first zone's first.
    DataWindow catEntryWindow;
    // The window's block being copied.
    UINT8* pCacheAddr = nullptr;
    UINT32 blockLen = 0;
    WriteCATEntries* pWriteCATEntries = nullptr;
    bool catEntriesCrossZones = false;
    bool catEntriesInProgress = false;
    // For callers that walk the entries.
    UINT32 currentEntryNumber = 0;
    CATEntry* pCurrentEntry = nullptr;
    UINT32 lun = 0;
    // Bytes of the range in the second CAT zone (512 x its sectors).
    UINT32 clt2Size = 0;
    // The first CAT sector read in the first zone, the range's sectors in
    // it, and the first zone's CAT zone index.
    UINT32 catSector = 0;
    UINT32 nsectors = 0;
    UINT32 cat_zone = 0;
};

// The descriptor's fields, one per line, then the window.
std::ostream& operator<<(std::ostream& os, CATEntries& entries);

struct ActiveCATEntries {
    UINT32 lun = 0;
    UINT64 startLba = 0;
    UINT32 length = 0;
};
