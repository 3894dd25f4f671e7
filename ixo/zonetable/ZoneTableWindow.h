// A window on one on-disk copy of the zone table, read through the region
// metadata cache in whole 4096-byte blocks and moved on as a walk over the
// copy's entries passes its end; the entries come out converted from the
// copy's layout version.
#pragma once

#include <vector>

#include "ixo/foundation/StatusCode.h"
#include "ixo/zonetable/ZoneTable.h"
#include "platform/vx/vxTypes.h"

class IOTracker;
class RegionMetaDataTracker;

class ZoneTableWindow {
public:
    // A window of up to `size` bytes of region `region` of disk `ld`, whose
    // entries have the layout of `version` (one the readers know).
    ZoneTableWindow(UINT16 ld, UINT32 region, UINT32 version, UINT32 size);

    // The entry record at region offset `at`, which must lie within the
    // region; when it runs past the window, the window is read again from
    // the block holding `at`. A failed read is traced and returned.
    StatusCode ReadEntry(UINT64 at, ZoneTable::ZoneTableEntry& entry, IOTracker& iot);

private:
    RegionMetaDataTracker* mCache;
    UINT16 mLD;
    UINT32 mRegion;
    UINT32 mVersion;
    UINT32 mEntrySize;
    UINT32 mRegionSize;
    UINT32 mSize;
    std::vector<UINT8> mBytes;
    UINT32 mStart = 0;
    UINT32 mLength = 0;
};
