#include "ixo/memory/DataWindow.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonemanager/ZoneMemoryStore.h"

// TODO(zonemanager): the write path over the regions replaces this file.
StatusCode ZoneManager::WriteData(unsigned long zone, unsigned long offset, DataWindow& window, IOTracker&, ZMIOType)
{
    if (!zonememory::RangeInZone(offset, window.GetLength())) {
        return StatusCode::ZoneOverflow;
    }
    std::lock_guard hold(zonememory::store().lock);
    zonememory::ForEachBlock(zone, offset, window.GetLength(), true,
                             [&](UINT8* block, unsigned long inBlock, unsigned long at, unsigned long n) {
                                 DataWindow piece(window, at, n);
                                 DataBuffer target{static_cast<UINT32>(n), block + inBlock};
                                 (void)piece.Read(target); // copying between memories cannot fail
                             });
    return StatusCode::Success;
}
