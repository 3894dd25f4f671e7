// The alignment manager over a real zone 0 (a new pack per test, in a
// child): its tables read back as plain tuples, its store's area and slots
// read and written as bytes through the zone metadata cache.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "ixo/alignment/AlignmentManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "tests/ixo/zonetable/ZoneZeroOnPack.h"

namespace alignmenttest {

using Store = AlignmentManager::OnDiskStore;
// start, numBlocks, adjustment
using Record = std::tuple<UINT64, UINT64, UINT32>;
using Records = std::vector<Record>;

constexpr UINT64 kSpace = 1ULL << 37;
constexpr UINT64 kMaxLba = kSpace - 1;
constexpr UINT32 kSlotBytes = 2560;
// Where a new pack's first area goes: just after the Zone-0 info table.
constexpr UINT32 kAreaStart = 4096;
constexpr UINT32 kAreaBytes = 86016;

inline AlignmentManager& am() { return *AlignmentManager::GetInstance(); }

inline Records recordsOf(const AlignmentManager::AdjustmentTable& table)
{
    Records records;
    for (const AlignmentManager::AdjustmentRecord& r : table.records) {
        records.emplace_back(r.lbaRange.start, r.lbaRange.numBlocks, r.adjustment);
    }
    return records;
}

inline Records tableOf(UINT32 lun) { return recordsOf(am().adjustmentTableSet.at(lun)); }

inline void load() { ASSERT_EQ(am().LoadDiskPack().value, StatusCode::Success); }

inline Zone0UserInfo& entry() { return *Zone0InfoTable::GetInstance().GetEntry(Store::kZone0Entry); }

// The records of a version-2 slot as stored, to the first of 0 blocks.
inline Records storedSlot(UINT32 lun)
{
    const std::vector<UINT8> slot =
        zonezero::readZone(entry().zone, entry().startOffset + 512 + kSlotBytes * lun, kSlotBytes);
    Records records;
    for (UINT32 i = 0; i < Store::kMaxRecords; ++i) {
        const UINT8* at = slot.data() + i * 20;
        LE64 start;
        LE64 blocks;
        LE32 adjustment;
        memcpy(&start, at, 8);
        memcpy(&blocks, at + 8, 8);
        memcpy(&adjustment, at + 16, 4);
        if (blocks.Get() == 0) {
            break;
        }
        records.emplace_back(start.Get(), blocks.Get(), adjustment.Get());
    }
    return records;
}

} // namespace alignmenttest
