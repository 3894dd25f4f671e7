// The host LBA cache: the range cache of host data read from the LUNs, over
// the shared region "/readbuffer". It owns the write-worker interlock
// "HLBAT", whose sets are LUNs and whose units are host blocks, always
// widened to whole clusters of the loaded pack: the write workers hold it
// over the clusters of a post-write element until it is written back, and
// whoever else must keep them off a host range (cluster reclaim, LUN
// deletion, the cache purge) locks it through the range cache's hooks.
#pragma once

#include "ixo/debug/PerfLog.h"
#include "ixo/foundation/LinearAccumulator.h"
#include "ixo/foundation/PerLunAccumulator.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/WarnLimiter.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/rangecache/RangeInterlock.h"

class HostLbaTracker : public CacheRangeTracker {
public:
    static constexpr unsigned long kBlocks = 10303;
    static constexpr unsigned long kBlockSize = 32768;
    static constexpr unsigned int kPoolAttributes = 128;

    HostLbaTracker() : CacheRangeTracker("lHLBATLock", "/readbuffer", kBlocks, kBlockSize, kPoolAttributes) {}

    // Each widens the range to the clusters it touches. Lock returns when
    // the caller holds all of them; Unlock releases exactly those pieces.
    void LockWriteWorkerInterlock(RangeInterlockRange& range) override;
    void UnlockWriteWorkerInterlock(RangeInterlockRange& range) override;
    // True for a widened range of length 0.
    bool IsWriteWorkerInterlockHeld(RangeInterlockRange& range) override;

    RangeInterlock writeWorkerInterlock{"HLBAT"};

    // The fill of a miss (HlbatMissFill.cpp).
    // Misses of at most this many bytes are tried in the page cache first.
    static constexpr UINT64 kPageCacheMissLimit = 256 * 1024;
    // A read-ahead over more runs of clusters than this is refused.
    static constexpr UINT32 kReadaheadRunLimit = 32;
    // The code-path priority of the CAT lookup of a miss.
    static constexpr int kCatLookupPriority = 117;
    // The zeroed-cluster warning at most once an hour.
    static constexpr UINT64 kZeroClusterWarnSeconds = 3600;
    static bool TriesPageCache(UINT64 bytes) { return bytes <= kPageCacheMissLimit; }
    // Fills the CRO's covered range widened to whole clusters: a short one
    // from the page cache when it holds it all, else through the CAT from
    // the zones, run by run; host clusters never written read as zeros for
    // a host read and refuse a read-ahead.
    StatusCode ReadRangeNotPresent(unsigned long set, CacheRangeObject& cro, IOTracker& io, bool flag) override;
    // `sectors` sectors of the LUN from lba, through the cache, into buffer.
    StatusCode ReadThroughCache(void* buffer, UINT32 lun, UINT64 lba, UINT32 sectors, IOTracker& io);

    // kZeroClusterWarnSeconds in time-base ticks.
    static unsigned long long ZeroClusterWarnInterval();

    WarnLimiter zeroClusterWarnLimiter{ZeroClusterWarnInterval()};
    // Serialises the zeroed-cluster warning and its limiter.
    ReentrantLockObject warningLock{"HLBAT warning lock", 90};
    PerfAccumulator readMissTimings;
    PerfAccumulator catReadTimings;
    PerfAccumulator zoneReadTimings;
    // Zone reads per miss, by LUN: of transactional host reads, and of the rest.
    PerLunAccumulator<LinearAccumulator> transZoneReadsPerMiss;
    PerLunAccumulator<LinearAccumulator> bulkZoneReadsPerMiss;
    PerfLog::IOStat userZMread{"userZMread", "User (HLBAT) ZoneManager read I/Os", false, *PerfLog::GetInstance()};

private:
    // The range widened to the cluster boundaries around it.
    static RangeInterlockRange WidenToClusters(const RangeInterlockRange& range);
};
