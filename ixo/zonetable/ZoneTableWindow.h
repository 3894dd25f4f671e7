// A window on one on-disk copy of the zone table, read through the region
// metadata cache in whole 4096-byte blocks and moved on as a walk over the
// copy's entries passes its end.
#pragma once

#include <vector>

#include "ixo/debug/StatusCode.h"
#include "platform/vx/vxTypes.h"

class IOTracker;
class RegionMetaDataTracker;

class ZoneTableWindow {
public:
    // A window of up to `size` bytes of region `region` of disk `ld`.
    ZoneTableWindow(UINT16 ld, UINT32 region, UINT32 size);

    // Points `bytes` at the `length` bytes at region offset `at`, which
    // must lie within the region; when they run past the window, the window
    // is read again from the block holding `at`. A failed read is traced
    // and returned.
    [[nodiscard]] StatusCode Reach(UINT64 at, UINT32 length, const UINT8*& bytes, IOTracker& iot);

private:
    RegionMetaDataTracker* mCache;
    UINT16 mLD;
    UINT32 mRegion;
    UINT32 mRegionSize;
    UINT32 mSize;
    std::vector<UINT8> mBytes;
    UINT32 mStart = 0;
    UINT32 mLength = 0;
};
