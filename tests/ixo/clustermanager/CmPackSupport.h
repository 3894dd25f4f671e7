// The cluster manager's parts on a real pack: zonezero::onPack with the
// pack's 4 KiB clusters set, and what a test reads back of what they wrote:
// whole sectors of a zone through the zone-metadata cache, little-endian
// words of a record, the owner and flags of a segment zone.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "tests/ixo/zonetable/ZoneZeroOnPack.h"

namespace cmpack {

inline std::string onPack(const std::function<void()>& body)
{
    return zonezero::onPack([&] {
        SystemDrivePackInfo.SetClusterSizeBits(12);
        body();
    });
}

inline UINT32 wordAt(const std::vector<UINT8>& bytes, size_t offset)
{
    return UINT32{bytes[offset]} | UINT32{bytes[offset + 1]} << 8 | UINT32{bytes[offset + 2]} << 16 |
           UINT32{bytes[offset + 3]} << 24;
}

inline void setWord(std::vector<UINT8>& bytes, size_t offset, UINT32 value)
{
    for (size_t i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<UINT8>(value >> (8 * i));
    }
}

struct ZoneOwner {
    UINT32 kind = 0;
    UINT32 number = 0;
    bool transactional = false;
};

// The owner record in the recovery block of the zone's first region.
inline ZoneOwner ownerOf(UINT32 zone)
{
    ZoneManager& zones = *ZoneManager::GetInstance();
    ZoneTable::ZoneTableEntry entry;
    EXPECT_EQ(zones.GetZoneTable().LookupZone(zone, entry).value, StatusCode::Success) << "zone " << zone;
    RecoveryBlock::_ZISRecovery::_ZoneOwnership record{};
    IOTracker iot(IOTracker::READ);
    EXPECT_EQ(RegionManager::GetInstance()
                  ->GetZoneOwnership(entry.mLogicalDisk[0], entry.mRegionNumber[0], record, iot)
                  .value,
              StatusCode::Success);
    return {record.owner.Get(), record.words[0].Get(), zones.IsTransactional(zone, iot)};
}

} // namespace cmpack
