/*
 * Holds a piece of one on-disk copy in memory and serves entries from it, going to the region
 * metadata cache only when the wanted entry runs past that piece. Construction reads nothing: the
 * window starts with length 0, which makes the first ReadEntry load it.
 */
#include "ixo/zonetable/ZoneTableWindow.h"

#include <algorithm>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/regionmanager/RegionMetaDataTracker.h"
#include "ixo/regionmanager/StorageSystem.h"
#include "ixo/zonetable/ZoneInfoLayouts.h"
#include "ixo/zonetable/ZoneTraces.h"

ZoneTableWindow::ZoneTableWindow(UINT16 ld, UINT32 region, UINT32 version, UINT32 size)
    : mCache(storageSystem().RegionMetaDataCache()), mLD(ld), mRegion(region), mVersion(version),
      mEntrySize(zis::EntrySize(version)), mRegionSize(SystemDrivePackInfo.mRegionSize), mSize(size), mBytes(size)
{
}

StatusCode ZoneTableWindow::ReadEntry(UINT64 at, ZoneTable::ZoneTableEntry& entry, IOTracker& iot)
{
    // Only the window's end is tested, so a walk must go upward through the copy.
    if (mLength == 0 || at + mEntrySize > mStart + mLength) {
        constexpr UINT32 kBlock = ZoneTable::ZoneInfoStructureHeader::kBlockSize;
        // Rounded down to a block: 5000 gives 4096. Near the region's end the window is cut to
        // what is left.
        mStart = static_cast<UINT32>(at / kBlock * kBlock);
        mLength = std::min(mSize, mRegionSize - mStart);
        DataWindow piece(mLength, 0, mLength);
        const StatusCode status = mCache->ReadThroughCache(mLD, mRegion, mStart, piece, iot);
        if (status.failed()) {
            tracef(zoneTraceErrorFlow, "%s:%u Error during cache lookup of ZoneTable segment - %s\n", __FILE__,
                   __LINE__, status.Dump().c_str());
            return status;
        }
        DataBuffer target{mLength, mBytes.data()};
        (void)piece.Read(target); // copying between memories cannot fail
    }
    (void)zis::ConvertEntry(mVersion, mBytes.data() + (at - mStart), entry); // the version is known
    return StatusCode::Success;
}
