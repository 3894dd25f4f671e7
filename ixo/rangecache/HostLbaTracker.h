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
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/rangecache/RangeInterlock.h"

struct ClusterRun;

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

    // Write-back of the journal's elements (HlbatWriteBack.cpp).
    // Cluster runs one write-back writes at most: (576 + 2) x 8.
    static constexpr UINT32 kMaxWriteBackRuns = 4624;
    // Locks every entry's clusters in the interlock (with lockInterlock)
    // and its range, widened to 2^alignShift blocks, in the cache, for the
    // element's transaction; each entry's cto receives its handle. The
    // first failure is the result; the interlock is then released again.
    [[nodiscard]] StatusCode LockRangeMultiple(PostWriteElem& pwe, UINT32 alignShift, bool lockInterlock,
                                               bool checkAlignment);
    // The clusters of every entry, into the first *numberOfRuns of runs.
    [[nodiscard]] StatusCode AllocClustersForPWE(PostWriteElem& pwe, ClusterRun* runs, UINT32* numberOfRuns,
                                                 ClusterRun* extraRuns);
    // WriteBackRangeMultiple under the element's diagnostic context; a
    // failure drops the clean ranges of handles still locked.
    [[nodiscard]] StatusCode WriteRangeMultiple(PostWriteElem& pwe);
    // The entries' cached data written to clusters the CAT gives them.
    // Entries not Success, or beyond their LUN, take no part: neither
    // data nor clusters. After a failed allocation nothing is written and
    // every taking part entry receives the failure.
    [[nodiscard]] StatusCode WriteBackRangeMultiple(PostWriteElem& pwe);
    // One dirty range, as a one-at-a-time element of one entry.
    StatusCode WriteBackRange(unsigned long set, UINT64 base, unsigned long length, CacheTrackerObject& cto,
                              IOTracker& io) override;
    // Drops the clean cached data of a copy's handle.
    void CleanupRange(CacheTrackerObject& cto);
    // The interlock range of entry `index`, which starts no earlier than
    // `previousEnd` (the range of the entry before it ends there) and ends
    // before the next entry: the ranges of one element never overlap.
    static RangeInterlockRange PweInterlockRange(const PostWriteElem& pwe, UINT32 index, UINT64 previousEnd);
    // Releases every entry's interlock range.
    void UnlockPweInterlock(const PostWriteElem& pwe);

    // A zone-write count accumulator of one LUN.
    struct WritesPerWriteBack : LinearAccumulator {
        WritesPerWriteBack() : LinearAccumulator(1) {}
    };

    // Single requests of more than 64 blocks lock only their own range.
    bool trimLargeWriteRanges = true;
    PerfAccumulator catAllocateTimings;
    PerfAccumulator zmWriteTimings;
    PerLunAccumulator<WritesPerWriteBack> zmWritesPerWriteBack;
    PerfLog::IOStat userZMwrite{"userZMwrite", "User (HLBAT) ZoneManager write I/Os", false, *PerfLog::GetInstance()};

private:
    // The range widened to the cluster boundaries around it.
    static RangeInterlockRange WidenToClusters(const RangeInterlockRange& range);
};
