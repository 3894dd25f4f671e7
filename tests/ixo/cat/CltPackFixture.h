// A CAT lookup table of its own on a real pack, for the lookup table's
// tests: zone 0 of a new two-disk pack with 4 KiB clusters
// (cmpack::onPack), the table given the system's Zone-0 entry and
// signature, the pack's geometry with the default chunks per zone, and a
// new area made in zone 0 as on a fresh pack. A LUN gets CAT zones in
// memory (addLun); zones, chunks and entries come from the table itself.
//
//     cltpack::onTable([](CATLookupTable& table) {
//         cltpack::addLun(table, 0, 2);
//         ... table.GetCATEntry(...) ...
//     });
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "ixo/cat/CATLookupTable.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "tests/ixo/clustermanager/CmPackSupport.h"

namespace cltpack {

inline void setUp(CATLookupTable& table, UINT32 chunks = CATLookupTable::kDefaultChunksPerZone)
{
    ASSERT_EQ(table.Initialize(CATLookupTable::kCLTZone0Index, CATLookupTable::CLTSignature).value,
              StatusCode::Success);
    table.pMetaDataTracker = SystemManager::GetInstance()->pMetaDataTracker;
    table.SetGeometry(chunks);
    ASSERT_EQ(table.AllocateCATZoneInfoData().value, StatusCode::Success);
}

// Runs `body` in the pack's child with the table's area made.
inline std::string onTable(const std::function<void(CATLookupTable&)>& body)
{
    return cmpack::onPack([&] {
        SystemManager::GetInstance()->setClearDiskRequested(true);
        CATLookupTable table;
        ASSERT_NO_FATAL_FAILURE(setUp(table));
        Zone0UserInfo* entry = nullptr;
        ASSERT_EQ(table.GetCLTZone0InfoTable(true, entry).value, StatusCode::Success);
        ASSERT_NE(entry->length, 0u);
        SystemManager::GetInstance()->setClearDiskRequested(false);
        body(table);
        (void)table.UnloadDiskPack(); // nothing of the pack outlives the test's child
    });
}

// The LUN in use with `zones` CAT zones, none created, addressable to its last.
inline void addLun(CATLookupTable& table, UINT32 lun, UINT32 zones)
{
    CATZoneInfoHeader& header = table.Header();
    header.lunInfo[lun].numberOfZones = zones;
    header.maxLuns = std::max(header.maxLuns, lun + 1);
    table.MaxAddressableLba[lun] = static_cast<UINT64>(zones) * table.clustersPerCATZone * table.sectorsPerCluster;
    header.SetMaxLba(lun, table.MaxAddressableLba[lun] - 1);
}

// The host LBA of entry `entry` of CAT sector `sector` of CAT zone `zoneIndex`.
inline UINT64 lbaOf(const CATLookupTable& table, UINT32 zoneIndex, UINT32 sector, UINT32 entry = 0)
{
    const UINT64 cluster = static_cast<UINT64>(zoneIndex) * table.clustersPerCATZone +
                           static_cast<UINT64>(sector) * CATLookupTable::kCatEntriesPerSector + entry;
    return cluster * table.sectorsPerCluster;
}

// A lookup's descriptor over a buffer of its own.
struct Lookup {
    Lookup() { entries.pWriteCATEntries = buffer.get(); }

    std::unique_ptr<WriteCATEntries> buffer = std::make_unique<WriteCATEntries>();
    CATEntries entries;
};

// A lookup and its completion in one committed transaction, with the
// entries as they came out and as `change` left them written back.
inline std::vector<CATEntry> lookUp(CATLookupTable& table, UINT32 lun, UINT64 hlba, UINT32 count, UINT32 ioType,
                                    const std::function<void(CATEntries&)>& change = nullptr)
{
    Lookup lookup;
    IOTracker iot(ioType == CATLookupTable::CLT_WRITE ? IOTracker::WRITE : IOTracker::READ);
    EXPECT_EQ(table.GetCATEntry(lookup.entries, lun, hlba, count, ioType, iot).value, StatusCode::Success);
    std::vector<CATEntry> found(lookup.buffer->entries, lookup.buffer->entries + count);
    if (change) {
        change(lookup.entries);
    }
    EXPECT_EQ(table.Complete(lookup.entries, iot, static_cast<bool>(change)).value, StatusCode::Success);
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
    return found;
}

} // namespace cltpack
