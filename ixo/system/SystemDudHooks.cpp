#include "ixo/system/SystemDudHooks.h"

#include <ostream>

#include "ixo/cat/CATManager.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/diskpack/DudNeighbours.h"
#include "ixo/hostapp/CalServ.h"
#include "ixo/hostapp/HAManager.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/hostrequest/TopEndHistory.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/MemoryPool.h"
#include "ixo/reclaim/ScavengerTicker.h"
#include "ixo/system/SystemManager.h"
#include "ixo/system/SystemTiering.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/WriteJournal.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"

namespace {

SystemManager& manager() { return *SystemManager::GetInstance(); }
ClusterManager& clusters() { return *ClusterManager::GetInstance(); }
ZoneManager& zones() { return *ZoneManager::GetInstance(); }
TopEnd& topEnd() { return *TopEnd::GetInstance(); }
HRManager& hrm() { return *HRManager::GetInstance(); }
// The daemon names a pool by a plain number. The cast checks no range, so the number must be one
// that DiskPool defines.
ZoneManager::DiskPool pool(UINT32 p) { return static_cast<ZoneManager::DiskPool>(p); }

// The cluster manager's counts come back as plain values, while the zone counts arrive through a
// reference beside a status; a caller has to look at the status before it uses such a count.
class SystemForDud : public DudNeighbours {
public:
    UINT64 ClustersPerZone() override { return clusters().GetClustersPerZone(); }
    UINT32 ZonesInUse(UINT32 p) override { return clusters().GetZonesInUse(p); }
    UINT64 UnallocatedClusters(UINT32 p) override { return clusters().GetUnallocatedClusterCount(p); }
    UINT64 AllocatedClusters(UINT32 p) override { return clusters().GetAllocatedClusterCount(p); }
    UINT64 TransFreeClusters() override { return clusters().GetTransFreeClusterCount(); }
    bool InInitialScan() override { return clusters().IsInInitialScan(); }

    StatusCode PotentialSelfMirroredZoneCount(UINT32& count, BgSched::BackgroundProcess* process) override
    {
        return zones().GetPotentialSelfMirroredZoneCount(count, process);
    }
    StatusCode FreeZoneCount(UINT32& count, IOTracker& iot, UINT32 p) override
    {
        return zones().GetFreeZoneCount(count, iot, pool(p));
    }
    StatusCode ZoneCounts(UINT32& potential, UINT32& allocated, IOTracker& iot, UINT32 p,
                          BgSched::BackgroundProcess* process) override
    {
        return zones().GetZoneCounts(potential, allocated, iot, false, pool(p), process);
    }
    StatusCode AllocatedZoneCounts(UINT32& count, IOTracker& iot, UINT32 p) override
    {
        return zones().GetAllocatedZoneCounts(count, iot, pool(p));
    }
    StatusCode PotentialZoneCounts(UINT32& count, IOTracker& iot, UINT32 p,
                                   BgSched::BackgroundProcess* process) override
    {
        return zones().GetPotentialZoneCounts(count, iot, pool(p), process);
    }
    StatusCode PhysicalFreeZoneCount(UINT32& count, IOTracker& iot, UINT32 p,
                                     BgSched::BackgroundProcess* process) override
    {
        return zones().GetPhysicalFreeOverallZoneCount(count, iot, pool(p), process);
    }
    UINT32 DegradedZones() override
    {
        // Zones degraded once and twice are counted apart by the zone manager; the daemon gets
        // their sum, so 3 and 2 give 5.
        return zones().GetCachedDegradedZoneCount() + zones().GetCachedDoubleDegradedZoneCount();
    }
    UINT32 SelfMirroredZones() override { return zones().GetCachedSelfMirroredZoneCount(); }
    UINT16 ZoneTableFlags() override { return static_cast<UINT16>(zones().GetZoneTable().GetFlags()); }

    // A cache not yet made counts as an empty one, which gives the daemon no reason to trim it.
    UINT32 MetadataCacheRanges() override
    {
        return manager().pMetaDataTracker != nullptr ? manager().pMetaDataTracker->numEntriesTotal() : 0;
    }
    void TrimMetadataCache(UINT32 count, UINT32 preferEvictLimit, UINT32 normalLimit) override
    {
        if (manager().pMetaDataTracker != nullptr) {
            manager().pMetaDataTracker->reduceCroUsage(count, preferEvictLimit, normalLimit);
        }
    }
    // Without a host cache the answer is the largest UINT32 and not 0: a 0 would read as a cache
    // that has run out of blocks and invite trimming, where there is nothing to trim.
    UINT32 HostCacheFreeBlocks() override
    {
        HostLbaTracker* cache = manager().pHostLbaCacheTracker;
        return cache != nullptr ? cache->GetMemoryPool()->GetAvailableEntries() : UINT32_MAX;
    }
    void TrimHostCache(UINT32 count, UINT32 preferEvictLimit, UINT32 normalLimit) override
    {
        if (manager().pHostLbaCacheTracker != nullptr) {
            manager().pHostLbaCacheTracker->reduceCroUsage(count, preferEvictLimit, normalLimit);
        }
    }

    bool PackLoaded() override { return manager().mDiskPackLoaded; }
    // Anything but the physical tier is reported as 0, so the daemon sees two values whatever
    // transTierMode holds.
    UINT32 TieringMode() override { return manager().transTierMode == tiering::kPhysicalTier ? 1 : 0; }
    bool NightMode() override { return manager().getNightMode(); }
    // The zones reserved for metadata come on top of transTierSize: 10 and 2 give 12.
    UINT32 TransTierZones() override { return manager().transTierSize + manager().fastMetadataSize; }
    // The host link's flag, set while a transport brings the medium up.
    bool TransportsInactive() override { return !hrm().mediaReady && hrm().numTransportsUp() == 0; }
    void TransportsDown() override { manager().transportStateChange(1); }
    void SetLastRebootReason(const char* reason) override { manager().SetLastRebootReason(reason); }
    // One call adds one sample to each ring, so the caller sets the time scale. The CPU, battery
    // and latency charts label 120 entries as 60 minutes, which holds if this runs every 30
    // seconds.
    void RecordTimerHistories() override
    {
        manager().RecordCpuTempHistory();
        manager().RecordBatVoltHistory();
        TopEndHistory* host = TopEndHistory::GetInstance();
        host->RecordThroughputHistory();
        host->RecordIopsHistory();
        host->RecordTransIopsHistory();
        // This also starts the latency maximum afresh, so a second caller would split the interval
        // and record a lower peak.
        manager().RecordLatencyHistory();
    }
    // Kept apart from the timer histories because these rings cover a longer span: 120 entries
    // labelled as 600 minutes need one call every 5 minutes.
    void RecordEnvironmentHistories() override
    {
        manager().RecordFanSpeedHistory();
        manager().RecordAmbientTempHistory();
    }

    bool SyncMode() override { return topEnd().syncMode(); }
    bool OneAtTimeMode() override { return topEnd().OneAtATimeModeSet(); }
    bool RawInSynchronousMode() override { return topEnd().RawInSynchronousMode; }
    bool InSyncTransition() override { return topEnd().InSyncTransition; }
    bool InOneAtATimeFlag() override { return topEnd().InOneAtATimeFlag; }
    UINT32 PostJ1WriteCount() override { return topEnd().postJ1WriteCount; }
    void SetSynchronous() override { topEnd().setSynchronous(); }
    void ClearSynchronous() override { topEnd().clearSynchronous(); }
    void SetOneAtATime(bool on) override { topEnd().OneAtTimeMode = on; }
    UINT32 NonCMThrottle() override { return hrm().nonCMThrottleTicks; }
    UINT32 CMThrottle() override { return hrm().cmThrottleTicks; }
    // The daemon may read both throttles but set just this one; CMThrottle has no setter in this
    // class.
    void SetNonCMThrottle(UINT32 ticks) override { hrm().nonCMThrottleTicks = ticks; }
    UINT32 HostRequestsReceived() override { return hrm().hostRequestsReceived; }
    // TODO(fsparsers): the HFS+ and ext2 volumes found on the LUNs.
    void SetScavengerPriority(UINT32 priority) override { ScavengerTicker::GetInstance()->SetPriority(priority); }

    UINT32 J1TagsAllocated() override { return J1Tag::GetInstance()->numTagsAllocated(); }
    // The wake call is made for both values of its flag, so neither drain thread is left asleep.
    void WakeJ1DrainThreads() override
    {
        J1Tag::GetInstance()->WakeJ1TagDrainThread(false);
        J1Tag::GetInstance()->WakeJ1TagDrainThread(true);
    }
    // The result of the wait is dropped, as the interface has no way to return it; a caller that
    // must know can read J1TagsAllocated afterwards.
    void WaitForJ1Empty() override { (void)J1Tag::GetInstance()->WaitForJ1Empty(Standby); }
    // Flush and drain figures are reset together so that they cover the same period, although
    // DumpJ1FlushPerf prints just the flush side.
    void ResetJ1Perf() override
    {
        WriteJournal::GetInstance()->j1FlushPerfAccumulator.Reset();
        J1Tag::mJ1DrainTagPerfAccumulator.Reset();
    }
    void DumpJ1FlushPerf(std::ostream& out) override
    {
        WriteJournal::GetInstance()->j1FlushPerfAccumulator.Dump(out, true, 2);
    }
    void FlushJ1() override
    {
        (void)J1Replay::GetInstance()->flushIfNeeded(true, false); // what it cannot flush waits for the next pass
    }

    bool AutoLunCreate() override { return HAManager::GetInstance()->autoLunCreate; }
    UINT32 HighestLun() override { return hrm().maxLun; }
    UINT32 MaxLuns() override { return manager().mMaxLuns; }
    // A record not in use holds the default size only as a placeholder:
    // counted, a pack without LUNs would never be given its first.
    UINT64 LunBlocks(UINT32 lun) override
    {
        CATLookupTable& table = CATManager::GetInstance()->GetCATLookupTable();
        // The table holds the highest block address, counted from 0, so the size is one more: a
        // highest address of 999 means 1000 blocks.
        return table.HasLunBeenUsed(lun, true) ? table.GetMaxLbaSupported(lun) + 1 : 0;
    }
    StatusCode CreateLun() override { return hrm().createLun(0, true, 0, false); }

    UINT32 SecondsPerCalendarIncrement() override { return static_cast<UINT32>(CalServ::getSecondsPerIncrement()); }
    // The time passed in is the calendar's own current reading; the daemon decides when to update,
    // not what the time is.
    void UpdateCalendar() override { CalServ::GetInstance()->updateTime(CalServ::getTime(), false); }
};

} // namespace

// The daemon reaches these answers through Registered<DudNeighbours>, so this has to run before
// its first question. A repeated call registers the same object.
void RegisterSystemDudHooks()
{
    // Never destroyed: the daemon's threads may still ask while the process exits.
    static SystemForDud* const dud = new SystemForDud;
    Registered<DudNeighbours>::Set(dud);
}
