// The cluster manager's stored header records, little-endian, in the first
// 512-byte sector of its section of zone 0 (the rest of the sector zero).
// Version 2 is what every pack holds after its load; version 1, one pool
// with its cluster bitmaps inside the section, is only read, to upgrade it.
#pragma once

#include <cstddef>

#include "ixo/clustermanager/CMMetaData.h"
#include "ixo/foundation/ByteOrder.h"

namespace cmlayout {

// "ClusterM" stored backwards.
inline constexpr UINT8 kSignature[8] = {'M', 'r', 'e', 't', 's', 'u', 'l', 'C'};
inline constexpr UINT32 kSectorBytes = 512;

struct SegmentRecord {
    LE32 zone;
    LE32 offset;
    LE32 bitmapCount;
};
static_assert(sizeof(SegmentRecord) == 12);

// The fields both versions begin with.
struct CisCommon {
    UINT8 cisSignature[8];
    LE32 cisChecksum;
    LE32 cisSize;
    LE32 cisVersion;
};
static_assert(sizeof(CisCommon) == 20);

struct CisV2 {
    CisCommon common;
    LE32 cisSecondVersion;
    LE32 zoneSpaceBitmapSize;
    LE32 clusterBitmapSize;
    LE32 zoneBitmapSegmentCount;
    SegmentRecord zoneBitmapSegments[CMMetaData::MAX_BITMAP_SEGMENT_COUNT];
};
static_assert(sizeof(CisV2) == 156);
static_assert(offsetof(CisV2, zoneSpaceBitmapSize) == 24 && offsetof(CisV2, clusterBitmapSize) == 28 &&
              offsetof(CisV2, zoneBitmapSegmentCount) == 32 && offsetof(CisV2, zoneBitmapSegments) == 36);

struct CisV1 {
    CisCommon common;
    LE32 zoneSpaceBitmapSize;
    LE32 clusterBitmapSize;
    LE32 zoneBitmapSegmentCount;
    SegmentRecord zoneBitmapSegments[CMMetaData::MAX_BITMAP_SEGMENT_COUNT];
};
static_assert(sizeof(CisV1) == 152);
static_assert(offsetof(CisV1, zoneSpaceBitmapSize) == 20 && offsetof(CisV1, clusterBitmapSize) == 24 &&
              offsetof(CisV1, zoneBitmapSegmentCount) == 28 && offsetof(CisV1, zoneBitmapSegments) == 32);

// The in-memory header as the version-2 record, and back; only the first
// zoneBitmapSegmentCount segments (at most the slots) are taken.
CisV2 Encode(const CMMetaData::Cis& cis);
CMMetaData::Cis Decode(const CisV2& record);
CMMetaData::Cis Decode(const CisV1& record);

} // namespace cmlayout
