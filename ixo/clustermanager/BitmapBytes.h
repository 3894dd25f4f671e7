// The bytes of a loaded bitmap window that hold a run's bits, visited a
// byte at a time with the mask of the run's bits in each, and the run's
// allocated clusters counted that way.
#pragma once

#include <algorithm>
#include <bit>

#include "ixo/clustermanager/BitmapSegmentLoader.h"
#include "ixo/clustermanager/ClusterBitmaps.h"
#include "ixo/clustermanager/ClusterRun.h"
#include "ixo/foundation/Assert.h"

// Calls visit(byte, mask, firstClusterOfByte) for the bytes holding the
// run's bits. Within one 512-byte sector the window's bytes are
// contiguous, so the window is searched once per sector.
template <typename Visit>
void forEachRunByte(BitmapSegmentLoader& loader, const ClusterRun& run, Visit&& visit)
{
    constexpr UINT32 kClustersPerSector = CMClusterBitmapManager::kClustersPerSector;
    const UINT32 zone = run.startCluster.zone;
    const UINT32 end = run.startCluster.cluster + run.numberOfClusters;
    for (UINT32 cluster = run.startCluster.cluster; cluster < end;) {
        UINT8* byte = loader.GetAddress(zone, cluster);
        IXO_ASSERT("address", byte != nullptr);
        const UINT32 sectorEnd = std::min(end, (cluster / kClustersPerSector + 1) * kClustersPerSector);
        for (; cluster < sectorEnd; ++byte) {
            const UINT32 shift = cluster % 8;
            const UINT32 bits = std::min(8 - shift, sectorEnd - cluster);
            visit(*byte, static_cast<UINT8>(((1u << bits) - 1) << shift), cluster - shift);
            cluster += bits;
        }
    }
}

// The clusters of the run whose bits are set in the loaded window.
inline UINT32 allocatedClusters(BitmapSegmentLoader& loader, const ClusterRun& run)
{
    UINT32 set = 0;
    forEachRunByte(loader, run, [&](UINT8& byte, UINT8 mask, UINT32) {
        set += static_cast<UINT32>(std::popcount(static_cast<unsigned>(byte & mask)));
    });
    return set;
}
