// The CAT manager's own lookup table on a loaded pack with its cluster
// pools, for the tests of what moves clusters between the CAT and the pools
// (reclaim, population): the system manager loads a new pack of small
// disks (clusterpack::onLoadedPack), the embedded table is set up as
// cltpack::setUp does with a new area in zone 0, and LUN 0 gets one CAT
// zone. Entries are placed and read back through plain lookups, the
// clusters behind them allocated from the pools first:
//
//     cltrange::onTable([](CATLookupTable& table) {
//         const clusterpack::Runs runs = cltrange::allocated(3);
//         cltrange::mapTo(table, 0, runs, cltrange::kOld);
//         ... table.ClusterRangeReclaim(...) ...
//     });
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ixo/cat/CATManager.h"
#include "ixo/cat/CatNeighbours.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/rangecache/RangeInterlockRange.h"
#include "ixo/reclaim/ScavengerTicker.h"
#include "tests/ixo/cat/CltPackFixture.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"

namespace cltrange {

constexpr UINT32 kLun = 0;
constexpr UINT32 kSectorsPerCluster = 8;

inline void setTick(UINT8 tick) { ScavengerTicker::GetInstance()->setTick8(tick); }

inline void onTable(const std::function<void(CATLookupTable&)>& body)
{
    clusterpack::onLoadedPack([&] {
        CATLookupTable& table = CATManager::GetInstance()->GetCATLookupTable();
        SystemManager::GetInstance()->setClearDiskRequested(true);
        ASSERT_NO_FATAL_FAILURE(cltpack::setUp(table));
        Zone0UserInfo* entry = nullptr;
        ASSERT_EQ(table.GetCLTZone0InfoTable(true, entry).value, StatusCode::Success);
        SystemManager::GetInstance()->setClearDiskRequested(false);
        cltpack::addLun(table, kLun, 1);
        body(table);
    });
}

// `count` clusters allocated from the BULK pool, one after another.
inline std::vector<ClusterRun> allocated(unsigned long count)
{
    const clusterpack::Allocation allocation = clusterpack::allocate(count);
    EXPECT_EQ(allocation.status.value, StatusCode::Success);
    std::vector<ClusterRun> clusters;
    for (const ClusterRun& run : allocation.runs) {
        for (UINT32 i = 0; i < run.numberOfClusters; ++i) {
            clusters.push_back(clusterpack::run(run.startCluster.zone, run.startCluster.cluster + i, 1));
        }
    }
    return clusters;
}

// One host cluster's entry as a test places it: a cluster (a run of one,
// or unmapped when its count is 0), the write's tick and hash key.
struct Placed {
    ClusterRun cluster;
    UINT8 timestamp = 0;
    UINT8 hash = CATEntry::Allocated;
};

inline Placed unmapped() { return Placed{clusterpack::run(0, 0, 0), 0, CATEntry::NeverUsed}; }

// The entries of the host clusters from `firstCluster` on written as placed.
inline void place(CATLookupTable& table, UINT64 firstCluster, const std::vector<Placed>& entries)
{
    cltpack::lookUp(table, kLun, firstCluster * kSectorsPerCluster, static_cast<UINT32>(entries.size()),
                    CATLookupTable::CLT_WRITE, [&](CATEntries& found) {
                        for (UINT32 i = 0; i < entries.size(); ++i) {
                            CATEntry& entry = found.Entry(i);
                            entry.SetZoneNumber(entries[i].cluster.startCluster.zone);
                            entry.SetClusterNumber(entries[i].cluster.startCluster.cluster);
                            entry.SetTimestamp(entries[i].timestamp);
                            entry.SetHashKey(entries[i].hash);
                        }
                    });
}

// The entries of `count` host clusters from `firstCluster` on, as stored.
inline std::vector<CATEntry> stored(CATLookupTable& table, UINT64 firstCluster, UINT32 count)
{
    return cltpack::lookUp(table, kLun, firstCluster * kSectorsPerCluster, count, CATLookupTable::CLT_READ);
}

// A reclaim of `sectors` from `lba` of `lun` as its callers make it: under
// the host data cache's write-worker interlock on the range.
inline StatusCode reclaimInterlocked(CATLookupTable& table, UINT32 lun, UINT64& lba, UINT32 sectors, UINT32& empty,
                                     bool checkAge, UINT8 tick, UINT32& young, CATLookupTable::ReclaimMethod method)
{
    CacheRangeTracker* cache = catNeighbours().HostLbaCache();
    RangeInterlockRange range{lun, lba, sectors};
    if (cache != nullptr) {
        cache->LockWriteWorkerInterlock(range);
    }
    const StatusCode status = table.ClusterRangeReclaim(lun, lba, sectors, empty, checkAge, tick, young, method);
    if (cache != nullptr) {
        cache->UnlockWriteWorkerInterlock(range);
    }
    return status;
}

inline ClusterRun clusterOf(const CATEntry& entry)
{
    return clusterpack::run(entry.GetZoneNumber(), entry.GetClusterNumber(), entry.IsUnmapped() ? 0 : 1);
}

} // namespace cltrange
