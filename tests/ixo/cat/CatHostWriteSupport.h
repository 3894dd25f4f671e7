// Host writes and unmaps on a loaded pack as journal replay makes them:
// a request with its data in a store of the host cache's pool, through
// CATManager::LockAndWriteData; and what the zones hold behind a host
// cluster's CAT entry. Sectors carry one byte value each, so that a model
// of one byte per sector says what the LUN must read.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "ixo/cat/CATManager.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataStore.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/MemoryPool.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "tests/ixo/cat/CltPackFixture.h"

namespace hostwrite {

constexpr UINT32 kLun = 0;
constexpr UINT32 kSector = 512;
constexpr UINT64 kClusterSectors = 8;

inline HostLbaTracker& cache() { return *SystemManager::GetInstance()->pHostLbaCacheTracker; }
inline CATManager& catManager() { return *CATManager::GetInstance(); }

// A store of the host cache's pool holding `bytes`.
inline DataStore* storeOf(const std::vector<UINT8>& bytes)
{
    HostLbaTracker& tracker = cache();
    DataStore* store = tracker.GetMemoryPool()->GetBlocks(
        static_cast<UINT32>(tracker.BlocksFor(bytes.size() / kSector)), true, 10, 3600, 1);
    DataWindow window(*store, 0, static_cast<unsigned long>(bytes.size()));
    std::vector<UINT8> copy = bytes;
    DataBuffer buffer{static_cast<UINT32>(copy.size()), copy.data()};
    EXPECT_EQ(window.Write(buffer).value, StatusCode::Success);
    return store;
}

// Sector i of [lba, lba + sectors) filled with values[i].
inline std::vector<UINT8> sectorBytes(const std::vector<UINT8>& values)
{
    std::vector<UINT8> bytes;
    for (const UINT8 v : values) {
        bytes.insert(bytes.end(), kSector, v);
    }
    return bytes;
}

// What the miss fill would read into the cache for a write that covers
// only part of its first or last host cluster: that cluster's sectors as
// `model` (one value per sector of the LUN) says the zones hold them.
inline void primePartialClusters(UINT64 lba, UINT32 sectors, const std::vector<UINT8>& model)
{
    const UINT64 first = lba / kClusterSectors;
    const UINT64 last = (lba + sectors - 1) / kClusterSectors;
    for (const UINT64 cluster : {first, last}) {
        const UINT64 base = cluster * kClusterSectors;
        if (base >= lba && base + kClusterSectors <= lba + sectors) {
            continue;
        }
        IOTracker io(IOTracker::WRITE);
        const std::vector<UINT8> values(model.begin() + base, model.begin() + base + kClusterSectors);
        ASSERT_EQ(cache().AddRange(kLun, base, kClusterSectors, *storeOf(sectorBytes(values)), io).value,
                  StatusCode::Success);
    }
}

// A write (or with UNMAP, an unmap) of [lba, lba + values.size()) through
// LockAndWriteData.
inline StatusCode lockAndWrite(UINT64 lba, const std::vector<UINT8>& values, UINT32 flags = ClientRequest::WRITER)
{
    ClientRequest request(IOTracker::WRITE);
    request.lun = kLun;
    request.lba = lba;
    request.length = static_cast<UINT32>(values.size());
    request.flags = flags;
    request.writeStore = storeOf(sectorBytes(values));
    const StatusCode status = catManager().LockAndWriteData(request);
    EXPECT_EQ(request.lba, lba);
    EXPECT_EQ(request.pCto, nullptr);
    return status;
}

// The entry of one host cluster.
inline CATEntry entryOf(UINT64 hostCluster)
{
    return cltpack::lookUp(catManager().GetCATLookupTable(), kLun, hostCluster * kClusterSectors, 1,
                           CATLookupTable::CLT_READ)[0];
}

// One byte per sector of a host cluster as its zone holds it; zeros for
// an unmapped one.
inline std::vector<UINT8> clusterValues(UINT64 hostCluster)
{
    const CATEntry entry = entryOf(hostCluster);
    if (entry.IsUnmapped()) {
        return std::vector<UINT8>(kClusterSectors, 0);
    }
    const unsigned long bytes = kClusterSectors * kSector;
    DataWindow window(bytes, 0, bytes);
    IOTracker iot(IOTracker::READ);
    const UINT32 offset = ClusterManager::GetInstance()->LocateCluster(entry.GetClusterNumber());
    EXPECT_EQ(ZoneManager::GetInstance()
                  ->ReadData(entry.GetZoneNumber(), offset, window, iot, ZoneManager::ZMIOUserData)
                  .value,
              StatusCode::Success);
    std::vector<UINT8> data(bytes);
    DataBuffer buffer{static_cast<UINT32>(bytes), data.data()};
    EXPECT_EQ(window.Read(buffer).value, StatusCode::Success);
    std::vector<UINT8> values;
    for (UINT64 s = 0; s < kClusterSectors; ++s) {
        const UINT8 v = data[s * kSector];
        // A sector holds one value throughout, or it was torn.
        EXPECT_EQ(std::count(data.begin() + s * kSector, data.begin() + (s + 1) * kSector, v), kSector)
            << "host cluster " << hostCluster << " sector " << s;
        values.push_back(v);
    }
    return values;
}

inline UINT64 clustersInPools()
{
    ClusterManager& manager = *ClusterManager::GetInstance();
    return manager.GetAllocatedClusterCount(ClusterManager::CM_BULK_POOL) +
           manager.GetAllocatedClusterCount(ClusterManager::CM_TRANS_POOL);
}

} // namespace hostwrite
