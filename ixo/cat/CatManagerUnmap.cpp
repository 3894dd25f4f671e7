// The CAT manager's unmap of one host request and the forms of the lookup
// table's reclaim through which the unmap and the scavenger give clusters
// back. Only whole clusters inside an unmapped range are reclaimed: the
// sectors of a partly covered cluster at either end keep their cluster.
#include <algorithm>

#include "ixo/cat/CATManager.h"
#include "ixo/cat/CatNeighbours.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/PerfSamplerLimitForced.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/rangecache/ClientRequest.h"

StatusCode CATManager::ClusterRangeReclaim(UINT32 lun, UINT64& lba, UINT32 numSectors, UINT32& emptyCount,
                                           bool checkAge, UINT8 tick, UINT32& youngCount,
                                           CATLookupTable::ReclaimMethod method)
{
    // TODO(pagecache): for ReclaimedByHost, BFC::zeroOut of the range's bytes
    // in the host data cache's page cache (data type 2), in a write
    // transaction dropped uncommitted, its answer ignored.
    return mLookupTable.ClusterRangeReclaim(lun, lba, numSectors, emptyCount, checkAge, tick, youngCount, method);
}

StatusCode CATManager::ClusterRangeReclaim(UINT32 lun, UINT64& lba, UINT32 numSectors, UINT8 tick, UINT32& youngCount,
                                           UINT32& emptyCount, CATLookupTable::ReclaimMethod method)
{
    const bool checkAge = method == CATLookupTable::ReclaimedAsFree;
    return ClusterRangeReclaim(lun, lba, numSectors, emptyCount, checkAge, checkAge ? tick : 0, youngCount, method);
}

StatusCode CATManager::ClusterRangeReclaim(UINT32 lun, UINT64& lba, UINT32 numSectors, UINT32& emptyCount)
{
    UINT32 young = 0;
    return ClusterRangeReclaim(lun, lba, numSectors, emptyCount, false, 0, young, CATLookupTable::ReclaimedAsFree);
}

StatusCode CATManager::ReclaimHostClusters(UINT32 lun, UINT64 first, UINT64 end)
{
    // Chunks of the table's limit per reclaim, counted in whole clusters so
    // that no chunk ends inside a cluster.
    const UINT64 chunk = UINT64{CATLookupTable::kMaxReclaimClusters} << SystemDrivePackInfo.mClusterSectorBits;
    StatusCode result = StatusCode::Success;
    for (UINT64 at = first; at < end; at += chunk) {
        UINT64 lba = at;
        const auto sectors = static_cast<UINT32>(std::min(chunk, end - at));
        UINT32 empty = 0;
        UINT32 young = 0;
        const StatusCode reclaimed =
            ClusterRangeReclaim(lun, lba, sectors, empty, false, 0, young, CATLookupTable::ReclaimedByHost);
        // A failed chunk keeps its clusters; the next ones are still given back.
        if (result.ok()) {
            result = reclaimed;
        }
    }
    return result;
}

StatusCode CATManager::UnmapData(ClientRequest& request, bool, bool unlockInterlock)
{
    const PerfSamplerLimitForced sample(&mTimings[kWriteData], "Long CATM unmap detected (Single request), duration",
                                        kUnmapLimitUs, 0);
    const CATMWriteDataContext context(request);
    const UINT64 cluster = UINT64{1} << SystemDrivePackInfo.mClusterSectorBits;
    const UINT64 first = (request.lba + cluster - 1) & ~(cluster - 1);
    const UINT64 end = (request.lba + request.length) & ~(cluster - 1);
    const StatusCode result = end > first ? ReclaimHostClusters(request.lun, first, end) : StatusCode::Success;
    CacheRangeTracker* cache = catNeighbours().HostLbaCache();
    if (request.pCto != nullptr) {
        cache->UnlockRange(request.pCto, false);
        request.pCto = nullptr;
    }
    if (unlockInterlock) {
        RangeInterlockRange range{request.lun, request.lba, request.length};
        cache->UnlockWriteWorkerInterlock(range);
    }
    request.status = result;
    return result;
}
