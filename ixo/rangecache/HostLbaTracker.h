// The host LBA cache: the range cache of host data read from the LUNs, over
// the shared region "/readbuffer". It owns the write-worker interlock
// "HLBAT", whose sets are LUNs and whose units are host blocks, always
// widened to whole clusters of the loaded pack: the write workers hold it
// over the clusters of a post-write element until it is written back, and
// whoever else must keep them off a host range (cluster reclaim, LUN
// deletion, the cache purge) locks it through the range cache's hooks.
#pragma once

#include "ixo/pagecache/BFCPack.h"
#include "ixo/rangecache/BfcStreamTracker.h"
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

    // Foreground population of the cache-disk page cache.
    using BFCStreamTracker = ::BFCStreamTracker;
    BFCInterface* bfc = BFCPackProduction::GetInstance()->GetBFC(BFCInterface::hlbat);
    UINT32 bfcLargePageShift = 21;
    UINT32 bfcLargePageSize = 2097152;
    BFCStreamTracker bfcStreamTracker{this};

private:
    // The range widened to the cluster boundaries around it.
    static RangeInterlockRange WidenToClusters(const RangeInterlockRange& range);
};
