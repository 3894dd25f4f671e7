// The CAT lookup table on a real pack: clusterpack::onLoadedPack's system
// pack, the CAT manager's embedded table loaded afresh from what zone 0
// holds, and what a test reads and writes of the Zone-0 areas itself.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ixo/cat/CATLookupTable.h"
#include "ixo/cat/CATManager.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"
#include "tests/ixo/clustermanager/CmPackSupport.h"

namespace cltload {

constexpr UINT32 kMargin = 128;
// Host sectors of one TiB.
constexpr UINT64 kTiB = 1ull << 31;
constexpr UINT32 kUpgradeIndex = 19;

inline CATLookupTable& table() { return CATManager::GetInstance()->GetCATLookupTable(); }

// The table unloaded and loaded again from the pack, a disk clear in
// progress or not.
inline StatusCode reload(bool clearDisk)
{
    CATLookupTable& clt = table();
    EXPECT_EQ(clt.UnloadDiskPack().value, StatusCode::Success);
    EXPECT_EQ(clt.Initialize(CATLookupTable::kCLTZone0Index, CATLookupTable::CLTSignature).value, StatusCode::Success);
    SystemManager::GetInstance()->setClearDiskRequested(clearDisk);
    const StatusCode status = clt.LoadDiskPack(kMargin);
    SystemManager::GetInstance()->setClearDiskRequested(false);
    return status;
}

inline Zone0UserInfo& entry(UINT32 index) { return *Zone0InfoTable::GetInstance().GetEntry(index); }

inline void eraseEntry(UINT32 index)
{
    if (entry(index).length == 0) {
        return;
    }
    IOTracker iot(IOTracker::WRITE);
    EXPECT_EQ(Zone0InfoTable::GetInstance().EraseEntry(index, iot).value, StatusCode::Success);
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
}

// A new pack's table: its area made afresh, as on a disk clear.
inline void freshTable()
{
    eraseEntry(CATLookupTable::kCLTZone0Index);
    ASSERT_EQ(reload(true).value, StatusCode::Success);
}

inline ZoneMetaDataTracker& cache() { return *SystemManager::GetInstance()->pMetaDataTracker; }

// `length` bytes (a multiple of 512) of the entry's area from `offset`.
inline std::vector<UINT8> readArea(UINT32 index, UINT32 offset, UINT32 length)
{
    const Zone0UserInfo& info = entry(index);
    std::vector<UINT8> bytes(length);
    IOTracker iot(IOTracker::READ);
    EXPECT_EQ(cache().ReadThroughCache(bytes.data(), length / 512, info.zone, info.startOffset + offset, iot).value,
              StatusCode::Success);
    return bytes;
}

inline void writeArea(UINT32 index, UINT32 offset, const std::vector<UINT8>& bytes)
{
    const Zone0UserInfo& info = entry(index);
    IOTracker iot(IOTracker::WRITE);
    EXPECT_EQ(
        cache().WriteThroughCache(bytes.data(), bytes.size() / 512, info.zone, info.startOffset + offset, iot).value,
        StatusCode::Success);
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
}

inline CATZoneInfoHeader headerOnDisk()
{
    CATZoneInfoHeader header;
    const std::vector<UINT8> bytes = readArea(CATLookupTable::kCLTZone0Index, 0, sizeof header);
    std::memcpy(&header, bytes.data(), sizeof header);
    return header;
}

// The header's CRC as the table computes it.
inline void sealHeader(CATZoneInfoHeader& header)
{
    InitCRC();
    header.CRC = 0;
    header.CRC = GetCRC(&header, header.size);
}

// A committed LUN of the loaded table.
inline UINT32 createLun(UINT64 maxLba, UINT16 uniqueId = 0, bool backup = false)
{
    UINT32 lun = 0;
    IOTracker iot(IOTracker::WRITE);
    EXPECT_EQ(table().createLun(lun, maxLba, uniqueId, iot, false, backup).value, StatusCode::Success);
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
    return lun;
}

// LUN 0 as a new pack's first load made it, of the pack's default size;
// its number.
inline UINT32 defaultLun()
{
    EXPECT_TRUE(table().HasLunBeenUsed(0, true));
    EXPECT_EQ(table().GetMaxLbaSupported(0), SystemDrivePackInfo.mMaxDefaultLBA);
    return 0;
}

// A data zone of the pack's, for no owner.
inline UINT32 newZone()
{
    UINT32 zone = 0;
    IOTracker iot(IOTracker::WRITE);
    EXPECT_EQ(ZoneManager::GetInstance()->AllocateZone(zone, iot, false).value, StatusCode::Success);
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
    return zone;
}

} // namespace cltload
