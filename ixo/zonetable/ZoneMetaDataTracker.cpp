#include "ixo/zonetable/ZoneMetaDataTracker.h"

#include <algorithm>

#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/zonetable/ZoneData.h"

namespace {

// The byte offset of the sector that holds `offset`.
unsigned long SectorStart(unsigned long offset) { return offset / kSectorSize * kSectorSize; }

} // namespace

StatusCode ZoneMetaDataTracker::ReadRangeNotPresent(unsigned long zone, CacheRangeObject& cro, IOTracker& io, bool)
{
    CROContext context("ReadRangeNotPresent(zoneMetaData)", &cro);
    const auto offset = static_cast<unsigned long>(cro.mCoveredBase * kSectorSize);
    return FillRange(cro, io, true,
                     [&](DataWindow& window) { return zoneData().ReadMetadata(zone, offset, window, io); });
}

StatusCode ZoneMetaDataTracker::WriteBackRange(unsigned long zone, UINT64 base, unsigned long, CacheTrackerObject& cto,
                                               IOTracker& io)
{
    CTOContext context("WriteBackRange(zoneMetaData)", &cto);
    const auto offset = static_cast<unsigned long>(base * kSectorSize);
    return WriteBackAsMetaData(cto, io, [&](DataWindow& window, IOTracker& child) {
        return zoneData().WriteMetadata(zone, offset, window, child);
    });
}

StatusCode ZoneMetaDataTracker::ReadThroughCache(void* buffer, unsigned long sectorCount, unsigned long zone,
                                                 unsigned long offset, IOTracker& iot)
{
    unsigned long length = sectorCount * kSectorSize;
    DataWindow window(length, 0, length);
    StatusCode status = zoneData().ReadMetadata(zone, SectorStart(offset), window, iot);
    if (status.ok()) {
        DataBuffer target{static_cast<UINT32>(length), static_cast<UINT8*>(buffer)};
        (void)window.Read(target); // copying between memories cannot fail
    }
    return status;
}

StatusCode ZoneMetaDataTracker::WriteThroughCache(const void* buffer, unsigned long sectorCount, unsigned long zone,
                                                  unsigned long offset, IOTracker& iot)
{
    unsigned long length = sectorCount * kSectorSize;
    DataWindow window(length, 0, length);
    DataBuffer source{static_cast<UINT32>(length), static_cast<UINT8*>(const_cast<void*>(buffer))};
    (void)window.Write(source); // copying between memories cannot fail
    StatusCode status = zoneData().WriteMetadata(zone, SectorStart(offset), window, iot);
    if (status.failed()) {
        return status;
    }
    // The write went past the cache: drop what it holds of the sectors.
    return InvalidateRange(zone, offset / kSectorSize, static_cast<UINT32>(sectorCount), iot);
}

StatusCode ZoneMetaDataTracker::ClearZoneSection(unsigned long zone, UINT64 startSector, unsigned long sectorCount,
                                                 IOTracker& iot, bool)
{
    unsigned long chunkBytes = std::min(sectorCount, kClearChunkSectors) * kSectorSize;
    if (chunkBytes == 0) {
        return StatusCode::Success;
    }
    DataWindow zeros(chunkBytes, 0, chunkBytes);
    zeros.ZeroInit();
    UINT64 sector = startSector;
    unsigned long remaining = sectorCount;
    while (remaining > 0) {
        unsigned long chunk = std::min(remaining, kClearChunkSectors);
        DataWindow piece(zeros, 0, chunk * kSectorSize);
        StatusCode status =
            zoneData().WriteMetadata(zone, static_cast<unsigned long>(sector * kSectorSize), piece, iot);
        if (status.failed()) {
            return status;
        }
        sector += chunk;
        remaining -= chunk;
    }
    return InvalidateRange(zone, startSector, static_cast<UINT32>(sectorCount), iot);
}
