// The CAT lookup table: per LUN, which zones hold its CAT entries. Here it
// holds its error-injection points.
// TODO(cat): the table itself.
#pragma once

#include "ixo/debug/ManagerBase.h"
#include "ixo/rangecache/CacheRangeTracker.h"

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
};
