#include "ixo/zonemanager/ZoneManager.h"

#include <algorithm>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/memory/DataWindow.h"

ZoneManager* ZoneManager::GetInstance()
{
    // Never destroyed: I/O may still complete while the process exits.
    static ZoneManager* instance = new ZoneManager;
    return instance;
}

ZoneManager::ZoneManager()
{
    mErrorInjection.declareAPIInjectionPoint("LoadDiskPack.BadMetadata", 0, "LDP fails with BadMetadata");
}

StatusCode ZoneManager::enableZoneTableAPIInjectionPoint(const char* module, int argc, char** argv,
                                                         std::ostream& os)
{
    return m_zone_table.GetErrorInjection().enableAPIInjectionPoint(module, argc, argv, os);
}

bool ZoneManager::RangeInZone(unsigned long offset, unsigned long length)
{
    if (!SystemDrivePackInfo.mZoneSet) {
        return true;
    }
    UINT64 end = static_cast<UINT64>(offset) + length;
    return end <= SystemDrivePackInfo.mZoneSize;
}

template <class Fn>
void ZoneManager::ForEachBlock(unsigned long zone, unsigned long offset, unsigned long length, bool create, Fn fn)
{
    std::map<unsigned long, ZoneBlock>& blocks = mZoneData[zone];
    unsigned long done = 0;
    while (done < length) {
        unsigned long at = offset + done;
        unsigned long inBlock = at % kZoneBlockSize;
        unsigned long n = std::min(length - done, kZoneBlockSize - inBlock);
        auto found = blocks.find(at / kZoneBlockSize);
        UINT8* block = found == blocks.end() ? nullptr : found->second.get();
        if (block == nullptr && create) {
            ZoneBlock fresh(new UINT8[kZoneBlockSize]());
            block = fresh.get();
            blocks.emplace(at / kZoneBlockSize, std::move(fresh));
        }
        fn(block, inBlock, done, n);
        done += n;
    }
}

StatusCode ZoneManager::ReadData(unsigned long zone, unsigned long offset, DataWindow& window, IOTracker&, ZMIOType)
{
    if (!RangeInZone(offset, window.GetLength())) {
        return StatusCode::ZoneOverflow;
    }
    std::lock_guard hold(mZoneDataLock);
    ForEachBlock(zone, offset, window.GetLength(), false,
                 [&](const UINT8* block, unsigned long inBlock, unsigned long at, unsigned long n) {
                     static const UINT8 zeros[kZoneBlockSize] = {};
                     DataWindow piece(window, at, n);
                     const UINT8* from = block == nullptr ? zeros : block + inBlock;
                     DataBuffer source{static_cast<UINT32>(n), const_cast<UINT8*>(from)};
                     (void)piece.Write(source); // copying between memories cannot fail
                 });
    return StatusCode::Success;
}

StatusCode ZoneManager::WriteData(unsigned long zone, unsigned long offset, DataWindow& window, IOTracker&, ZMIOType)
{
    if (!RangeInZone(offset, window.GetLength())) {
        return StatusCode::ZoneOverflow;
    }
    std::lock_guard hold(mZoneDataLock);
    ForEachBlock(zone, offset, window.GetLength(), true,
                 [&](UINT8* block, unsigned long inBlock, unsigned long at, unsigned long n) {
                     DataWindow piece(window, at, n);
                     DataBuffer target{static_cast<UINT32>(n), block + inBlock};
                     (void)piece.Read(target); // copying between memories cannot fail
                 });
    return StatusCode::Success;
}

StatusCode ZoneManager::GetPotentialZoneCount(UINT32& count, UINT32, IOTracker&, BgSched::BackgroundProcess*)
{
    count = 0;
    return StatusCode::Success;
}

bool ZoneManager::IsCriticalDisk(UINT16, bool, IOTracker&, bool& examined, BgSched::BackgroundProcess*)
{
    examined = true;
    return false;
}
