#include "ixo/rangecache/HostLbaTracker.h"

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/Assert.h"

void HostLbaTracker::LockWriteWorkerInterlock(RangeInterlockRange& range)
{
    writeWorkerInterlock.Lock(WidenToClusters(range));
}

void HostLbaTracker::UnlockWriteWorkerInterlock(RangeInterlockRange& range)
{
    writeWorkerInterlock.Unlock(WidenToClusters(range));
}

bool HostLbaTracker::IsWriteWorkerInterlockHeld(RangeInterlockRange& range)
{
    return writeWorkerInterlock.IsHeld(WidenToClusters(range));
}

RangeInterlockRange HostLbaTracker::WidenToClusters(const RangeInterlockRange& range)
{
    // Read on every call: the shift is the pack's, and packs come and go.
    const UINT64 cluster = UINT64{1} << SystemDrivePackInfo.mClusterSectorBits;
    // A range ends inside the 64-bit space, by its last whole cluster: an
    // end that wrapped would lock less than was asked for.
    const UINT64 lastBoundary = 0 - cluster;
    IXO_ASSERT_CMP("offset + length", range.end(), <=, "lastBoundary", lastBoundary);
    IXO_ASSERT_CMP("offset + length", range.end(), >=, "offset", range.offset);
    const UINT64 start = range.offset & ~(cluster - 1);
    const UINT64 end = (range.end() + cluster - 1) & ~(cluster - 1);
    return {range.set, start, end - start};
}
