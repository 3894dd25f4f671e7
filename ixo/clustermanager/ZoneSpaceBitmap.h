// A pool's zone bitmap (zones it owns) and space bitmap (zones with free
// clusters), in memory and in the cluster manager's section of zone 0:
// pool p's zone bitmap at section + 16 KiB + p × zoneSpaceBitmapSize, its
// space bitmap right after it, each half that size. Zone z is bit z mod 8
// (least significant first) of byte z / 8. A change writes back only the
// 512-byte sector that holds the changed byte, in the caller's tracker.
//
// LOCKING: the pool's zone-space lock guards both arrays. Initialize takes
// it itself; the setters and saves expect the caller to hold it
// exclusively; the queries read without it.
#pragma once

#include <iosfwd>

#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class CMMetaData;
class ExtendingLockObject;
class IOTracker;

class ZoneSpaceBitmap {
public:
    // Each bitmap of a new pack: 262,144 zones.
    static constexpr UINT32 kNewBitmapLength = 32768;
    static constexpr UINT32 kSectorBytes = 512;
    // Zones whose bits one 512-byte sector holds.
    static constexpr UINT32 kZonesPerSector = kSectorBytes * 8;

    ZoneSpaceBitmap() = default;
    ~ZoneSpaceBitmap();
    ZoneSpaceBitmap(const ZoneSpaceBitmap&) = delete;
    ZoneSpaceBitmap& operator=(const ZoneSpaceBitmap&) = delete;

    // Creates (zeroed and written) or loads pool `pool`'s bitmaps where
    // the header places them, under `lock` (the pool's zone-space lock).
    // DiskPackNotLoaded when the header is not initialized.
    [[nodiscard]] StatusCode Initialize(UINT32 pool, CMMetaData* metadata, bool create, ExtendingLockObject& lock);
    // Both arrays freed, the length 0; the caller holds the lock exclusively.
    void Free();

    // CM_InvalidZoneNumber past the bitmaps' end.
    [[nodiscard]] StatusCode GetZoneBitmapState(UINT32 zone, bool& owned) const;
    [[nodiscard]] StatusCode GetSpaceBitmapState(UINT32 zone, bool& hasSpace) const;
    // Flipping a zone's ownership to the state it has is a broken
    // invariant; a failed save restores the bit.
    [[nodiscard]] StatusCode SetZoneBitmapState(UINT32 zone, bool owned, IOTracker& iot);
    // A failed save keeps the new bit in memory.
    [[nodiscard]] StatusCode SetSpaceBitmapState(UINT32 zone, bool hasSpace, IOTracker& iot);
    [[nodiscard]] StatusCode SaveZoneBitmap(IOTracker& iot, UINT32 start, UINT32 length);
    [[nodiscard]] StatusCode SaveSpaceBitmap(IOTracker& iot, UINT32 start, UINT32 length);
    [[nodiscard]] StatusCode SaveZoneSpaceBitmap(const UINT8* buffer, UINT32 offset, UINT32 length, IOTracker& iot);

    // Unchecked reads for callers that keep below ZoneCount().
    bool ZoneBit(UINT32 zone) const { return bitOf(m_zone_bitmap, zone); }
    bool SpaceBit(UINT32 zone) const { return bitOf(m_space_bitmap, zone); }
    // Bytes of each bitmap, 0 when not loaded.
    UINT32 BitmapLength() const { return m_bitmap_length; }
    // Zones the bitmaps cover.
    UINT32 ZoneCount() const { return m_bitmap_length * 8; }
    UINT32 MetadataZone() const { return m_metadata_zone; }
    UINT32 PoolOffset() const { return m_pool_offset; }

    UINT32 m_zone_bitmap_writes = 0;
    UINT32 m_zone_bitmap_reads = 0;
    UINT32 m_space_bitmap_writes = 0;
    UINT32 m_space_bitmap_reads = 0;
    UINT32 m_zones_to_zero = 0;
    UINT32 m_zones_from_zero = 0;

private:
    static bool bitOf(const UINT8* bitmap, UINT32 zone) { return (bitmap[zone / 8] >> (zone % 8) & 1U) != 0; }
    [[nodiscard]] StatusCode Create(UINT32 base, UINT32 pool, IOTracker& iot);
    [[nodiscard]] StatusCode Load(UINT32 base, UINT32 pool);
    [[nodiscard]] StatusCode LoadZoneBitmap(IOTracker& iot);
    [[nodiscard]] StatusCode LoadSpaceBitmap(IOTracker& iot);
    [[nodiscard]] StatusCode LoadZoneSpaceBitmap(UINT8* buffer, UINT32 offset, IOTracker& iot);
    [[nodiscard]] StatusCode CheckedBit(const UINT8* bitmap, UINT32 zone, bool& bit) const;

    UINT32 m_metadata_zone = 0;
    UINT32 m_pool_offset = 0;
    UINT8* m_zone_bitmap = nullptr;
    UINT8* m_space_bitmap = nullptr;
    UINT32 m_bitmap_length = 0;
    ExtendingLockObject* m_zonespace_bitmap_lock = nullptr;
    CMMetaData* m_metadata = nullptr;
};

// The statistics, one per line.
std::ostream& operator<<(std::ostream& os, const ZoneSpaceBitmap& bitmap);
