// The CAT manager's host read path: a request's range read through the host
// data cache, whose misses come back down here through the answers this
// file registers for the cache (the CAT's read lookup, the zone reads and
// the defragmenter), and the read-ahead entry. Each read is timed, counted
// and shown in the diagnostics while it runs.
#include <memory>
#include <ostream>

#include "ixo/cat/CATEntries.h"
#include "ixo/cat/CATManager.h"
#include "ixo/cat/CatNeighbours.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/IdleMonitor.h"
#include "ixo/foundation/ManualPerfSampler.h"
#include "ixo/foundation/PerfSampling.h"
#include "ixo/foundation/Registration.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/layout/Defragmenter.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/MissFillNeighbours.h"
#include "ixo/zonemanager/ZoneManager.h"

namespace {

// A request in CATManager::ReadData, for the diagnostics.
class CATMReadDataContext : public DiagnosticContext {
public:
    explicit CATMReadDataContext(ClientRequest& request)
        : mRequest(request), mLun(request.lun), mLba(request.lba), mLength(request.length)
    {
        CATManagerDiagnosticsHandler.RegisterContext(this);
    }
    // Gone from the list before this part of it is destroyed.
    ~CATMReadDataContext() override { Unregister(); }

    void DisplayContext(std::ostream& os) override
    {
        os << "CATManager::ReadData() context" << std::endl
           << "ClientRequest = " << HexPrint{reinterpret_cast<uintptr_t>(&mRequest), 2} << ", LUN = " << mLun
           << ", LBA = " << HexPrint{mLba, 4} << ", length = " << mLength
           << ", transId = " << HexPrint{mRequest.iot.getID(), 4} << std::endl
           << std::endl;
    }

private:
    ClientRequest& mRequest;
    const UINT32 mLun;
    const UINT64 mLba;
    const UINT32 mLength;
};

CacheRangeTracker& hostDataCache()
{
    CacheRangeTracker* cache = catNeighbours().HostLbaCache();
    IXO_ASSERT("hostLbaCache", cache != nullptr);
    return *cache;
}

// The host data cache's misses, answered by the CAT, the zones and the
// defragmenter.
class CatMissFillNeighbours : public Registration<MissFillNeighbours> {
public:
    StatusCode LookUpClusters(UINT32 lun, UINT64 lba, UINT32 sectors, ClusterRuns& runs, IOTracker& io) override
    {
        runs.clear();
        const std::unique_ptr<WriteCATEntries> buffer(new WriteCATEntries);
        CATEntries entries;
        entries.pWriteCATEntries = buffer.get();
        CATManager& manager = *CATManager::GetInstance();
        UINT64 first = lba;
        UINT32 count = 0;
        const StatusCode found = manager.GetCATLookupTable().ClusterRangeGet(lun, first, sectors, entries, count,
                                                                             CATLookupTable::CLT_READ, io);
        if (found.failed()) {
            return found;
        }
        // The entries stay in the buffer once the lookup's locks are gone.
        const StatusCode completed = manager.CATEntryComplete(entries, io, false);
        if (completed.failed()) {
            return completed;
        }
        for (UINT32 i = 0; i < count; ++i) {
            const CATEntry& entry = entries.Entry(i);
            AppendCluster(runs, {entry.GetZoneNumber(), entry.GetClusterNumber()});
        }
        return StatusCode::Success;
    }

    StatusCode ReadClusters(UINT32 zone, UINT32 cluster, DataWindow& window, IOTracker& io) override
    {
        return ZoneManager::GetInstance()->ReadData(zone, ClusterManager::GetInstance()->LocateCluster(cluster), window,
                                                    io, ZoneManager::ZMIOUserData);
    }

    UINT32 DefragRunThreshold() override { return Defragmenter::GetInstance()->mTargetedDefragRunThreshold; }

    void PutTargetedDefrag(UINT32 lun, UINT64 start, UINT64 end) override
    {
        Defragmenter::GetInstance()->PutTargetedDefrag({lun, start, end, 0}, false);
    }
};

// Never destroyed: host threads may still read while the process exits.
CatMissFillNeighbours* const hostLbaAnswers = new CatMissFillNeighbours;

} // namespace

StatusCode CATManager::ReadData(ClientRequest& request)
{
    ManualPerfSamplerLimitForcedGeneric<PerfAccumulator> elapsed(
        &mTimings[kReadData], "Long CATM read detected, duration = ", kLongReadUs, 0);
    elapsed.start();
    StatusCode result = StatusCode::LastStatusCode;
    UINT64 ticks = 0;
    {
        CATMReadDataContext context(request);
        CacheRangeTracker& cache = hostDataCache();
        result = cache.LookupRange(*request.pCto, request.iot, 0);
        if (result.ok()) {
            request.readWindow = request.pCto->mWindow;
        }
        // A failed read keeps nothing locked, whatever the caller meant to keep.
        if (result.failed() || (request.flags & ClientRequest::DOLOCKS) == 0) {
            cache.UnlockRange(request.pCto, false);
            request.pCto = nullptr;
        }
        request.status = result;
        // One reading of the time base for both records.
        ticks = elapsed.elapsed();
        mReadStats.record(UINT64{request.length} * kSectorSize, perfTicksToUs(ticks));
    }
    (void)elapsed.stopElapsed(ticks); // a slow read has been reported
    return result;
}

StatusCode CATManager::LockAndReadData(ClientRequest& request)
{
    // The lock, the read and the release ask for the calling core once.
    const IdleMonitor::CallingCoreScope core;
    const StatusCode locked = hostDataCache().LockRange(request.lun, request.lba, request.length, request.pCto,
                                                        request.iot, 0, true, false, 0);
    if (locked.failed()) {
        return locked;
    }
    return ReadData(request);
}

void CATManager::ReadAhead(_readahead_element& element, IOTracker& iot)
{
    const UINT64 onProcStart = getOnProcTime(0);
    ManualPerfSamplerLimitForcedGeneric<PerfAccumulator> elapsed(
        &mTimings[kReadAhead], "Long CATM readahead detected, duration = ", kLongReadAheadUs, 0);
    elapsed.start();
    const UINT64 sectors = static_cast<HostLbaTracker&>(hostDataCache()).ReadAheadRange(element, iot);
    const UINT64 ticks = elapsed.elapsed();
    mReadAheadStats.record(sectors * kSectorSize, perfTicksToUs(ticks));
    (void)elapsed.stopElapsed(ticks); // a slow read-ahead has been reported
    mTimings[kReadAheadOnProc].Add(perfSampleUs(ticksToUs(getOnProcTime(0) - onProcStart)));
}
