// The CAT manager's host write paths: a write worker's post-write element,
// one request whose range its caller locked, and the add-lock-write of
// journal replay, the partition writer and the formatter. The data lands
// in the host LBA cache first; the cache writes it back through the write
// services registered here, which give it the CAT's clusters (cluster
// population) and the zone writes.
#include <algorithm>
#include <limits>
#include <new>
#include <ostream>
#include <sstream>

#include "ixo/cat/CATManager.h"
#include "ixo/cat/CatNeighbours.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/clustermanager/ClusterRun.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/PerfSamplerLimitForced.h"
#include "ixo/foundation/Registration.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/HostLbaWriteServices.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/zonemanager/ZoneManager.h"

// The CAT manager's diagnostic handler (CatManagerScans.cpp).
extern DiagnosticHandler CATManagerDiagnosticsHandler;

namespace {

constexpr UINT32 kSectorBytes = 512;
constexpr UINT64 kMicrosecondsPerMillisecond = 1000;

CATManager& catm() { return *CATManager::GetInstance(); }

HostLbaTracker& hostCache()
{
    CacheRangeTracker* cache = catNeighbours().HostLbaCache();
    IXO_ASSERT("pHostLbaCacheTracker", cache != nullptr);
    return static_cast<HostLbaTracker&>(*cache);
}

// What the host LBA cache's write-back asks of the CAT, the cluster
// manager and the zone manager.
class CatWriteServices : public Registration<HostLbaWriteServices> {
public:
    bool IsRangeAddressable(UINT32 lun, UINT64 lba, UINT32 sectors) override
    {
        UINT64 end = 0;
        UINT64 bound = 0;
        return catm().GetCATLookupTable().IsRangeAddressable(lun, lba, sectors, end, bound);
    }
    StatusCode ClusterRangeCheck(UINT32 lun, UINT64& lba, UINT32 sectors, ClusterRun* runs, UINT32& numberOfRuns,
                                 UINT32& newClusters) override
    {
        return catm().ClusterRangeCheck(lun, lba, sectors, runs, numberOfRuns, newClusters);
    }
    StatusCode ClusterRangePopulate(PostWriteElem& pwe, UINT32& numClusters, ClusterRun* runs, UINT32& numberOfRuns,
                                    ClusterRun* extraRuns) override
    {
        return catm().ClusterRangePopulate(pwe, numClusters, runs, numberOfRuns, extraRuns);
    }
    // The allocation fills the runs it reports and nothing reads past them:
    // the room (4,624 runs, 55 KiB, at every write-back) is left uncleared.
    ClusterRun* NewRuns(UINT32 count) override
    {
        return static_cast<ClusterRun*>(::operator new[](sizeof(ClusterRun) * count));
    }
    void DeleteRuns(ClusterRun* runs) override { ::operator delete[](runs); }
    RunPlace PlaceOf(const ClusterRun* runs, UINT32 index) override
    {
        const ClusterRun& run = runs[index];
        return {run.startCluster.zone, ClusterManager::GetInstance()->LocateCluster(run.startCluster.cluster),
                run.numberOfClusters};
    }
    StatusCode UnmapHostClusters(UINT32 lun, UINT64 lba, UINT64 sectors) override
    {
        return catm().ReclaimHostClusters(lun, lba, lba + sectors);
    }
    StatusCode WriteZone(UINT32 zone, UINT64 offset, DataWindow& window, IOTracker& iot) override
    {
        return ZoneManager::GetInstance()->WriteData(zone, static_cast<unsigned long>(offset), window, iot,
                                                     ZoneManager::ZMIOUserData);
    }
};

// Never destroyed: write workers may still write back while the process exits.
CatWriteServices* const writeServices = new CatWriteServices;

// The disk-error warning of a write-back, at most once a minute across
// all write workers.
void warnDiskError(CATManager& manager, StatusCode status)
{
    ReentrantLockObject::LockInstance hold(&manager.mWarningLock);
    if (manager.mWarnLimiter.warnNowDefault()) {
        std::ostringstream name;
        name << status;
        tracef(CATMTraceErrorFlow, "%s:%u CATManager::WriteData error writing to disk (%s) \n", __FILE__, __LINE__,
               name.str().c_str());
    }
}

// Releases every entry's cached ranges that the write-back left locked.
void releaseRanges(HostLbaTracker& cache, PostWriteElem& pwe)
{
    for (UINT32 i = 0; i < pwe.numEntries; ++i) {
        PostWriteElem::Entry& entry = pwe.entries[i];
        if (pwe.hasUnlocked) {
            IXO_ASSERT("pwe.mayUnlock", pwe.mayUnlock);
            IXO_ASSERT("!pwe.writeRequest[set].pCto", entry.cto == nullptr);
        } else if (entry.cto != nullptr) {
            cache.UnlockRange(entry.cto, false);
            entry.cto = nullptr;
        }
    }
}

// Every entry's handle looked up; the first failure stops it.
StatusCode lookUpAll(HostLbaTracker& cache, PostWriteElem& pwe)
{
    for (UINT32 i = 0; i < pwe.numEntries; ++i) {
        const StatusCode status = cache.LookupRange(*pwe.entries[i].cto, *pwe.setIot, 0);
        if (status.failed()) {
            std::ostringstream name;
            name << status;
            tracef(CATMTraceErrorFlow, "%s:%u CATManager::WriteData error during LookupRange (%s) \n", __FILE__,
                   __LINE__, name.str().c_str());
            return status;
        }
    }
    return StatusCode::Success;
}

UINT64 clusterSectors() { return UINT64{1} << SystemDrivePackInfo.mClusterSectorBits; }

} // namespace

CATManager::CATMWriteDataContext::CATMWriteDataContext(const ClientRequest& request)
    : mRequest(request), mLun(request.lun), mLba(request.lba), mLength(request.length)
{
    CATManagerDiagnosticsHandler.RegisterContext(this);
}

void CATManager::CATMWriteDataContext::DisplayContext(std::ostream& os)
{
    os << "CATManager::WriteData() context" << std::endl
       << "ClientRequest = " << hex(&mRequest) << ", LUN = " << mLun << ", LBA = " << HexPrint{mLba, 4}
       << ", length = " << mLength << ", transId = " << HexPrint{mRequest.iot.getID(), 4} << std::endl
       << std::endl;
}

StatusCode CATManager::WriteData(PostWriteElem& pwe, bool unlockInterlock)
{
    const UINT64 start = getTimebase();
    StatusCode result = StatusCode::Success;
    {
        const PerfSamplerLimitForced sample(&mTimings[kWriteData], "Long CATM write detected (PWE request), duration",
                                            kWriteLimitUs, 0);
        HostLbaTracker& cache = hostCache();
        result = lookUpAll(cache, pwe);
        if (result.ok()) {
            pwe.mayUnlock = true;
            result = cache.WriteRangeMultiple(pwe);
            if (result.failed()) {
                warnDiskError(*this, result);
            }
        }
        releaseRanges(cache, pwe);
        for (UINT32 i = 0; i < pwe.numEntries; ++i) {
            if (pwe.entries[i].status.ok()) {
                pwe.entries[i].status = result;
            }
        }
        if (unlockInterlock) {
            cache.UnlockPweInterlock(pwe);
        }
    }
    const UINT64 us = ticksToUs(getTimebase() - start);
    catNeighbours().RecordLatency(static_cast<unsigned long>(us / kMicrosecondsPerMillisecond));
    mWriteStats.record(UINT64{pwe.totalLength} * kSectorBytes, us);
    return result;
}

StatusCode CATManager::WriteData(ClientRequest& request, bool, bool unlockInterlock)
{
    const PerfSamplerLimitForced sample(&mTimings[kWriteData], "Long CATM write detected (Single request), duration",
                                        kWriteLimitUs, 0);
    const CATMWriteDataContext context(request);
    HostLbaTracker& cache = hostCache();
    StatusCode result = cache.LookupRange(*request.pCto, request.iot, 0);
    if (result.ok()) {
        result = cache.WriteRange(*request.pCto, request.iot);
    }
    cache.UnlockRange(request.pCto, false);
    request.pCto = nullptr;
    if (unlockInterlock) {
        RangeInterlockRange range{request.lun, request.lba, request.length};
        cache.UnlockWriteWorkerInterlock(range);
    }
    request.status = result;
    return result;
}

StatusCode CATManager::LockAndWriteData(ClientRequest& request)
{
    HostLbaTracker& cache = hostCache();
    const bool unmap = (request.flags & ClientRequest::UNMAP) != 0;
    const UINT64 lba = request.lba;
    const UINT32 length = request.length;
    const UINT64 first = lba & ~(clusterSectors() - 1);
    const UINT64 wide = UINT64{CATLookupTable::HostClustersOf(lba, length)} * clusterSectors();
    // An unmap of nearly 2^32 sectors: its whole clusters reach past what
    // one cache range can hold.
    StatusCode result =
        wide > std::numeric_limits<UINT32>::max() ? StatusCode::CACHE_InvalidLength : StatusCode::Success;
    // An unmap writes nothing back: its data in the cache would stand in for
    // another request's pending data in the clusters it covers in part, and
    // go again with the invalidation, leaving the zones' older data there.
    if (!unmap && result.ok()) {
        result = cache.AddRange(request.lun, request.lba, request.length, *request.writeStore, request.iot);
    }
    // The caller's reference on the store is handed over whatever the
    // outcome: one the cache does not keep is given back here.
    if (unmap || result.failed()) {
        request.writeStore->DecRef();
    }
    if (result.failed()) {
        return result;
    }
    const auto rounded = static_cast<UINT32>(wide);
    RangeInterlockRange interlock{request.lun, first, rounded};
    cache.LockWriteWorkerInterlock(interlock);
    result = cache.LockRange(request.lun, first, rounded, request.pCto, request.iot, 0, true, false, 0);
    if (result.ok()) {
        // An unmap drops only the whole clusters it gives back.
        UINT64 dropFirst = lba;
        UINT64 dropEnd = lba + length;
        if (unmap) {
            result = UnmapData(request, false, false);
            // Newer than any range read in before the clusters went.
            request.iot.renewID();
            dropFirst = (lba + clusterSectors() - 1) & ~(clusterSectors() - 1);
            dropEnd = std::max(dropFirst, (lba + length) & ~(clusterSectors() - 1));
        } else {
            request.lba = first;
            request.length = rounded;
            result = WriteData(request, false, false);
            request.lba = lba;
            request.length = length;
        }
        const StatusCode invalidated =
            dropEnd > dropFirst
                ? cache.InvalidateRange(request.lun, dropFirst, static_cast<UINT32>(dropEnd - dropFirst), request.iot)
                : StatusCode(StatusCode::Success);
        if (result.ok()) {
            result = invalidated;
        }
    }
    cache.UnlockWriteWorkerInterlock(interlock);
    return result;
}
