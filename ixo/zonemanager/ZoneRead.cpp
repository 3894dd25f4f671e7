#include "ixo/memory/DataWindow.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonemanager/ZoneMemoryStore.h"

StatusCode ZoneManager::ReadData(unsigned long zone, unsigned long offset, DataWindow& window, IOTracker&, ZMIOType)
{
    if (!zonememory::RangeInZone(offset, window.GetLength())) {
        return StatusCode::ZoneOverflow;
    }
    std::lock_guard hold(zonememory::store().lock);
    zonememory::ForEachBlock(
        zone, offset, window.GetLength(), false,
        [&](const UINT8* block, unsigned long inBlock, unsigned long at, unsigned long n) {
            static const UINT8 zeros[zonememory::kBlockSize] = {};
            DataWindow piece(window, at, n);
            const UINT8* from = block == nullptr ? zeros : block + inBlock;
            DataBuffer source{static_cast<UINT32>(n), const_cast<UINT8*>(from)};
            (void)piece.Write(source); // copying between memories cannot fail
        });
    return StatusCode::Success;
}
