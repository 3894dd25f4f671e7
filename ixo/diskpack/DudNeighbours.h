// What the disk utilisation daemon asks of the layers above the disk pack:
// the cluster and zone managers' counts, the system manager's state and
// histories, the host side's slow-down words, LUNs and calendar. The system
// manager registers the answers when it is made (Registered<DudNeighbours>);
// the defaults are those of a unit with no pack and no host.
#pragma once

#include <iosfwd>

#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/Registered.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/scheduler/BgSched.h"
#include "platform/vx/vxTypes.h"

class DudNeighbours {
public:
    virtual ~DudNeighbours() = default;

    // Cluster manager; pools: 0 bulk, 1 transactional, 2 both.
    static constexpr UINT32 kBothPools = 2;
    virtual UINT64 ClustersPerZone() { return 0; }
    virtual UINT32 ZonesInUse(UINT32) { return 0; }
    virtual UINT64 UnallocatedClusters(UINT32) { return 0; }
    virtual UINT64 AllocatedClusters(UINT32) { return 0; }
    virtual UINT64 TransFreeClusters() { return 0; }
    virtual bool InInitialScan() { return false; }

    // Zone manager; pools: 0 total, 1 bulk, 2 fast.
    static constexpr UINT32 kTotalPool = 0;
    static constexpr UINT32 kBulkPool = 1;
    static constexpr UINT32 kFastPool = 2;
    virtual StatusCode PotentialSelfMirroredZoneCount(UINT32& count, BgSched::BackgroundProcess*)
    {
        count = 0;
        return StatusCode::Success;
    }
    virtual StatusCode FreeZoneCount(UINT32& count, IOTracker&, UINT32)
    {
        count = 0;
        return StatusCode::Success;
    }
    virtual StatusCode ZoneCounts(UINT32& potential, UINT32& allocated, IOTracker&, UINT32, BgSched::BackgroundProcess*)
    {
        potential = allocated = 0;
        return StatusCode::Success;
    }
    virtual StatusCode AllocatedZoneCounts(UINT32& count, IOTracker&, UINT32)
    {
        count = 0;
        return StatusCode::Success;
    }
    virtual StatusCode PotentialZoneCounts(UINT32& count, IOTracker&, UINT32, BgSched::BackgroundProcess*)
    {
        count = 0;
        return StatusCode::Success;
    }
    virtual void CachePotentialZoneCount(UINT32) {}
    virtual StatusCode PhysicalFreeZoneCount(UINT32& count, IOTracker&, UINT32, BgSched::BackgroundProcess*)
    {
        count = 0;
        return StatusCode::Success;
    }
    virtual UINT32 DegradedZones() { return 0; }
    virtual UINT32 SelfMirroredZones() { return 0; }
    // The zone table's flags word: 0x8000 self-mirrored zones in use,
    // 0x4000 dual redundancy.
    virtual UINT16 ZoneTableFlags() { return 0; }

    // System manager.
    virtual bool PackLoaded() { return false; }
    virtual UINT32 TieringMode() { return 0; }
    virtual bool NightMode() { return false; }
    // The transactional tier's zones with those reserved for its metadata.
    virtual UINT32 TransTierZones() { return 0; }
    // No host transport is active: neither the system's flag nor a
    // transport counted up.
    virtual bool TransportsInactive() { return false; }
    // The host transports went down: standby follows.
    virtual void TransportsDown() {}
    virtual void SetLastRebootReason(const char*) {}
    // The once-a-30-seconds histories of the timer thread, and the
    // five-minute fan and ambient ones.
    virtual void RecordTimerHistories() {}
    virtual void RecordEnvironmentHistories() {}

    // Host side.
    virtual bool SyncMode() { return false; }
    virtual bool OneAtTimeMode() { return false; }
    virtual bool RawInSynchronousMode() { return false; }
    virtual bool InSyncTransition() { return false; }
    virtual bool InOneAtATimeFlag() { return false; }
    virtual UINT32 PostJ1WriteCount() { return 0; }
    virtual UINT32 HostWriteCount() { return 0; }
    virtual void SetSynchronous() {}
    virtual void ClearSynchronous() {}
    virtual void SetOneAtATime(bool) {}
    virtual UINT32 NonCMThrottle() { return 0; }
    virtual UINT32 CMThrottle() { return 0; }
    virtual void SetNonCMThrottle(UINT32) {}
    virtual UINT32 HostRequestsReceived() { return 0; }
    virtual UINT32 HfsPlusVolumes() { return 0; }
    virtual UINT32 Ext2Volumes() { return 0; }
    // ClusterScavenger::CSPriority: 0 green, 1 yellow, 2 red.
    virtual void SetScavengerPriority(UINT32) {}
    virtual void SetHamRefresh() {}

    // The range caches: the zone metadata cache's range objects and the
    // host-data cache's free pool blocks, and the trims that free some.
    virtual UINT32 MetadataCacheRanges() { return 0; }
    virtual void TrimMetadataCache(UINT32 /*count*/, UINT32 /*preferEvictLimit*/, UINT32 /*normalLimit*/) {}
    virtual UINT32 HostCacheFreeBlocks() { return UINT32_MAX; }
    virtual void TrimHostCache(UINT32 /*count*/, UINT32 /*preferEvictLimit*/, UINT32 /*normalLimit*/) {}

    // The write journal.
    virtual UINT32 J1TagsAllocated() { return 0; }
    virtual void WakeJ1DrainThreads() {}
    virtual void WaitForJ1Empty() {}
    virtual void ResetJ1Perf() {}
    virtual void DumpJ1FlushPerf(std::ostream&) {}
    // A forced flush of the disk write caches and the executed tags.
    virtual void FlushJ1() {}

    // LUNs: whether LUNs are made automatically, the highest LUN number,
    // a LUN's size in host blocks, and the creation of one of the pack's
    // default size.
    virtual bool AutoLunCreate() { return false; }
    virtual UINT32 HighestLun() { return 0; }
    virtual UINT32 MaxLuns() { return 16; }
    virtual UINT64 LunBlocks(UINT32) { return 0; }
    virtual StatusCode CreateLun() { return StatusCode::NotExecuted; }

    // Calendar.
    virtual UINT32 SecondsPerCalendarIncrement() { return 1800; }
    virtual void UpdateCalendar() {}
};

inline DudNeighbours& dudNeighbours() { return Registered<DudNeighbours>::Get(); }
