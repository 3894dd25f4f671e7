// The per-zone cluster bitmaps in their bitmap segment zones. A zone's
// bitmap has one bit per cluster, least significant first, 1 = allocated,
// on whole 512-byte sectors (its stride); zone z's bitmap is index
// z mod mZoneBitmapCount of segment z / mZoneBitmapCount, at byte
// index × stride of that segment's zone. At most NUM_CM_BITMAP_ZONES
// segments: 131,040 zones with the default 32,760 a segment. A segment zone
// is a metadata zone owned as kind 5 (the segment's number as the owner's)
// and marked Transactional. Windows of the sectors are BitmapSegmentLoader's.
//
// LOCKING: the segment list is written only while the pack loads, on the
// loading thread, and read without a lock afterwards.
#pragma once

#include <iosfwd>

#include "ixo/clustermanager/BitmapSegmentLoader.h"
#include "ixo/clustermanager/CMMetaData.h"
#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class IOTracker;
struct ClusterRun;

class CMClusterBitmapManager {
public:
    static constexpr UINT32 kSectorBytes = 512;
    // Bits of one 512-byte sector: clusters whose bits it holds.
    static constexpr UINT32 kClustersPerSector = kSectorBytes * 8;
    // A window is whole 4 KiB units of sectors.
    static constexpr UINT32 kWindowSectors = 8;
    static constexpr UINT32 kWindowBytes = kWindowSectors * kSectorBytes;
    // The owner kind of a segment zone.
    static constexpr UINT32 kSegmentOwnerKind = 5;

    // The geometry from the pack's zone and cluster sizes; without
    // `create` the segment list from the header, completed to
    // NUM_CM_BITMAP_ZONES segments. BadMetadata for a stride that is no
    // multiple of a window (a window would span two zones' bitmaps) or a
    // header with more segments than that.
    [[nodiscard]] StatusCode Initialize(CMMetaData* header, bool create);
    // A new pack's segment zones; with `inMemoryOnly` only counted.
    [[nodiscard]] StatusCode InitialCreate(bool inMemoryOnly);
    [[nodiscard]] StatusCode allocateClusterBitmapSegmentZone(UINT32 segment, IOTracker& iot);
    // A new metadata zone owned as segment `segment`'s and marked
    // Transactional, not yet recorded anywhere.
    [[nodiscard]] static StatusCode NewSegmentZone(UINT32 segment, UINT32& zone, IOTracker& iot);
    // Forgets the geometry and the segment list, for the next pack.
    void Reset();

    // InvalidZoneNumber beyond the recorded segments' zones.
    [[nodiscard]] StatusCode FindIndex(UINT32 zone, UINT32& segment, UINT32& index) const;
    [[nodiscard]] StatusCode GetByteOffsetInBitmap(UINT32 zone, UINT32 sector, UINT32& byteOffset) const;
    // The segment zone and the sectors that hold the bits of clusters
    // first to last of the zone; `widen` makes them whole windows.
    [[nodiscard]] StatusCode GetClusterBitmapRange(UINT32 zone, UINT32 firstCluster, UINT32 lastCluster,
                                                   UINT32& cbmZone, UINT32& cbmStartSector, UINT32& sectorCount,
                                                   bool widen) const;
    [[nodiscard]] StatusCode GetClusterBitmapRange(const ClusterRun& run, UINT32& cbmZone, UINT32& cbmStartSector,
                                                   UINT32& sectorCount, bool widen) const;
    // The clusters whose bits sectors [startSector, endSector) of a
    // segment zone hold, as (zone, cluster, 1) runs.
    void GetClusterRange(UINT32 cbmZone, UINT32 startSector, UINT32 endSector, ClusterRun& first,
                         ClusterRun& last) const;
    // "The cluster bitmap for zone ... resides at zone:offset ..."
    void GetBitmapLocation(UINT32 zone, std::ostream& os) const;

    UINT32 GetMaxZonesPerSegment() const;
    UINT32 GetMaxZones() const;
    UINT32 GetZoneBitmapBits() const { return mZoneBitmapBits; }
    UINT32 GetZoneBitmapStride() const { return mZoneBitmapStride; }
    UINT32 GetZoneBitmapBytes() const { return mZoneBitmapBytes; }
    UINT32 GetSegmentCount() const { return mClusterBitmapSegmentCount; }
    const CMMetaData::Segment& GetSegment(UINT32 segment) const { return mZoneBitmapSegments[segment]; }

private:
    [[nodiscard]] StatusCode SetGeometry();
    [[nodiscard]] StatusCode LoadSegments();
    void AllocateMissingSegments();

    UINT32 mZoneBitmapBits = 0;
    UINT32 mZoneBitmapStride = 0;
    UINT32 mZoneBitmapBytes = 0;
    UINT32 mClusterBitmapSegmentCount = 0;
    CMMetaData::Segment mZoneBitmapSegments[CMMetaData::MAX_BITMAP_SEGMENT_COUNT] = {};
    CMMetaData* mMetaData = nullptr;
};
