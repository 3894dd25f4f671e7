// The cluster manager's header, the CIS, and where the manager's section of
// zone 0 lies: entry 1 of the Zone-0 info table, signature "MretsulC". The
// section holds the CIS in the first sector of a 16 KiB header area, then
// each pool's zone and space bitmaps (ZoneSpaceBitmap.h); the CIS lists the
// bitmap segment zones that hold the per-zone cluster bitmaps
// (ClusterBitmaps.h). A version-1 header (one pool, the cluster bitmaps
// inside the section) is upgraded as it loads. The stored records are in
// CMMetaDataLayout.h.
#pragma once

#include <iosfwd>

#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class IOTracker;

class CMMetaData {
public:
    static constexpr UINT32 kZone0Entry = 1;
    static constexpr UINT32 kEntryVersion = 1;
    static constexpr UINT32 cisMaxSize = 16384;
    static constexpr UINT32 kCisVersion = 2;
    static constexpr UINT32 kV1CisVersion = 1;
    static constexpr UINT32 NUM_CM_BITMAP_ZONES = 4;
    static constexpr UINT32 MAX_BITMAP_SEGMENT_COUNT = 10;
    static constexpr UINT32 kPoolCount = 2;
    // A new pack's bitmaps of one pool: 32,768 bytes each, zone and space.
    static constexpr UINT32 kNewZoneSpaceBitmapSize = 65536;
    // The only version-1 size the upgrade knows how to double.
    static constexpr UINT32 kV1ZoneSpaceBitmapSize = 32768;
    // Zones per bitmap segment zone on a new pack.
    static constexpr UINT32 kDefaultZoneBitmapCount = 32760;

    struct Segment {
        UINT32 zone = 0;
        UINT32 offset = 0; // of the first bitmap in the segment zone: always 0
        UINT32 bitmapCount = 0;
    };

    // The header in memory; the version-2 record has these fields in this order.
    struct Cis {
        UINT8 cisSignature[8] = {};
        UINT32 cisChecksum = 0;
        UINT32 cisSize = 0;
        UINT32 cisVersion = 0;
        UINT32 cisSecondVersion = 0;
        UINT32 zoneSpaceBitmapSize = 0;
        UINT32 clusterBitmapSize = 0;
        UINT32 zoneBitmapSegmentCount = 0;
        Segment zoneBitmapSegments[MAX_BITMAP_SEGMENT_COUNT] = {};
    };

    // Loads and checks the header once; `initialized` tells whether a usable
    // one exists. A version-1 header is upgraded to version 2 on the way.
    [[nodiscard]] StatusCode IsInitialized(bool& initialized);
    // A new section and header; with `minimal` an in-memory header only,
    // placed at zone 0, byte 0, and nothing written.
    [[nodiscard]] StatusCode InitialCreate(bool minimal);
    // Records one more segment zone and rewrites the CIS in `iot`;
    // BadMetadata once NUM_CM_BITMAP_ZONES are recorded.
    [[nodiscard]] StatusCode AddClusterBitmapSegmentZone(UINT32 zone, UINT32 offset, UINT32 bitmapCount,
                                                         IOTracker& iot);
    void GetClusterBitmapSegmentZone(UINT32 index, UINT32& zone, UINT32& offset, UINT32& bitmapCount) const;
    // Forgets the loaded header and its segment list, for the next pack.
    void Reset();

    UINT32 GetMaxZonesPerSegment() const;
    UINT32 GetClusterBitmapSegmentCount() const;
    UINT32 GetMaxZones() const;
    UINT32 GetZ0ClusterBitmapOffset() const;
    void SetClusterBitmapSize(UINT32 size);

    UINT32 mZoneBitmapCount = 0;
    UINT32 mMetaDataZone = 0;
    bool mIsInitialized = false;
    UINT32 mMetaDataLocation = 0;
    Cis mCis;

private:
    [[nodiscard]] StatusCode LoadHeader(bool& initialized);
    [[nodiscard]] StatusCode CheckSegmentCount() const;
    [[nodiscard]] StatusCode CheckZoneSpaceBitmapSize(UINT32 sectionLength) const;
    // Sets mZoneBitmapCount from the first segment when it is 0.
    [[nodiscard]] StatusCode CheckSegments();
    [[nodiscard]] StatusCode CheckV1(UINT32 sectionLength) const;
    [[nodiscard]] StatusCode UpgradeFromV1(const UINT8* sector, UINT32 sectionLength);
    void FillNewCis(UINT32 size);
    [[nodiscard]] StatusCode WriteCis(IOTracker& iot) const;
};

std::ostream& operator<<(std::ostream& os, const CMMetaData& metadata);
