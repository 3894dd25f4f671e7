// The CAT lookup table: per LUN, which zones hold its CAT entries. Here it
// holds its error-injection points and the CAT's geometry; there are no
// LUNs and so no CAT zones yet.
// TODO(cat): the table itself.
#pragma once

#include "ixo/debug/ManagerBase.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/zonetable/HotZoneNeighbours.h"

class CATLookupTable : public ManagerBase {
public:
    CATLookupTable();

    StatusCode Initialize() override { return StatusCode::Success; }
    StatusCode LoadDiskPack() override { return StatusCode::Success; }
    StatusCode UnloadDiskPack() override { return StatusCode::Success; }

    // Sectors of one CAT chunk of the loaded pack, shared by every table;
    // the value lives with the range caches, which keep widened ranges
    // inside a chunk. 1 until a pack is loaded.
    // TODO(cat): set from the pack's zone size and chunks per zone.
    static inline UINT32& numberOfSectorsPerChunk = CacheRangeTracker::catChunkSectors;

    // A CAT entry maps one cluster in 7 bytes; a sector holds whole entries.
    static constexpr UINT32 kCatEntryBytes = 7;
    static constexpr UINT32 kCatEntriesPerSector = 512 / kCatEntryBytes;
    // The loaded pack's cluster, in 512-byte sectors (0 until it is set).
    static UINT64 SectorsPerCluster() { return SystemDrivePackInfo.mClusterSectors; }

    using PopulateBfcLookup_t = HotZoneNeighbours::PopulateBfcLookup_t;
    // One record per CAT zone of every LUN, sorted by zone, in a table the
    // caller frees: none until the CAT exists.
    // TODO(cat): the LUNs' CAT zones, their LBA = CAT zone x sectors per
    // cluster x CAT entries per zone.
    void PopulateBfcSetup(PopulateBfcLookup_t*& table, unsigned long& count)
    {
        table = nullptr;
        count = 0;
    }
};
static_assert(sizeof(CATLookupTable::PopulateBfcLookup_t) == 20, "zone, LUN, CAT zone and LBA, unpadded");
