// A window of cluster-bitmap sectors, locked for the caller's transaction
// in the zone-metadata cache and read into it, with the address of the byte
// that holds any of its clusters' bits. The window is whole 4 KiB units of
// one zone's bitmap (32,768 clusters each). A loader lives for one
// operation on one thread; its destructor unlocks the window.
#pragma once

#include "ixo/clustermanager/ClusterRun.h"
#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class CacheTrackerObject;
class CMClusterBitmapManager;
class IOTracker;

// Whether the tracker's transaction, not yet committed, has written back on
// this thread a window over any of the segment zone's sectors startSector
// to startSector + sectorCount - 1: it holds them locked until it commits.
// False says nothing.
bool heldUntilCommit(const IOTracker& iot, UINT32 cbmZone, UINT32 startSector, UINT32 sectorCount);

class BitmapSegmentLoader {
public:
    // Holds nothing until Load(zone, first, last).
    BitmapSegmentLoader(const CMClusterBitmapManager& manager, IOTracker& iot);
    // A window the caller has locked already (ClusterManager::LockClusterRange); Load() reads it.
    BitmapSegmentLoader(const CMClusterBitmapManager& manager, CacheTrackerObject* cto, IOTracker& iot);
    ~BitmapSegmentLoader();
    BitmapSegmentLoader(const BitmapSegmentLoader&) = delete;
    BitmapSegmentLoader& operator=(const BitmapSegmentLoader&) = delete;

    // Locks and reads the widened window over clusters first to last of
    // the zone; on failure the loader holds nothing.
    [[nodiscard]] StatusCode Load(UINT32 zone, UINT32 firstCluster, UINT32 lastCluster);
    [[nodiscard]] StatusCode Load();
    // The byte that holds the cluster's bit (bit cluster mod 8); null when
    // the zone cannot be placed. The cluster lies inside the window.
    UINT8* GetAddress(UINT32 zone, UINT32 cluster);
    // The window's changes written back in the caller's transaction.
    [[nodiscard]] StatusCode WriteBack();

    // (zone, cluster, 1): the first and last cluster whose bits the window holds.
    const ClusterRun& FirstCluster() const { return mFirstCluster; }
    const ClusterRun& LastCluster() const { return mLastCluster; }
    CacheTrackerObject* Handle() const { return mpCto; }
    IOTracker& Tracker() const { return *mpIoTracker; }

private:
    static constexpr UINT32 kNone = 0xFFFFFFFF;

    void Unlock();
    UINT8* FindSector(UINT32 byteInSegment, UINT32 sectorInSegment);

    const CMClusterBitmapManager* mpBitmapManager;
    UINT32 mCbmByteOffsetOfSegment = kNone;
    UINT32 mCacheBlockOffset = kNone;
    UINT8* mpCacheBlock = nullptr;
    CacheTrackerObject* mpCto = nullptr;
    IOTracker* mpIoTracker;
    ClusterRun mFirstCluster;
    ClusterRun mLastCluster;
};
