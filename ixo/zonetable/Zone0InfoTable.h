// The Zone-0 info table ("Z0IT"): the directory of the small metadata areas
// that components keep in zone 0. Each owner has fixed entry numbers, asks
// the table to place its area and then reads and writes the area itself
// through the zone-metadata cache. The table lies in bytes 0 to 4095 of
// zone 0, read and written whole through that cache; its first 1224 bytes
// are the image below, the rest zero. Older tables (versions 2 and 3) are
// upgraded as they load.
#pragma once

#include <cstddef>
#include <deque>
#include <ostream>

#include "ixo/debug/ManagerBase.h"
#include "ixo/foundation/LockObject.h"
#include "platform/vx/vxTypes.h"

class IOTracker;

// One entry; length 0 is an entry not in use.
struct Zone0UserInfo {
    UINT32 startOffset;     // byte offset of the area in its zone, 4 KiB-aligned
    UINT32 length;          // bytes, a multiple of 4096
    UINT32 version;         // the owner's; all ones when not in use
    UINT8 userSignature[8]; // as the owner passed it
    UINT32 zone;            // the zone that holds the area: 0
};
static_assert(sizeof(Zone0UserInfo) == 24);
static_assert(offsetof(Zone0UserInfo, version) == 8 && offsetof(Zone0UserInfo, userSignature) == 12 &&
              offsetof(Zone0UserInfo, zone) == 20);

class Zone0InfoTable : public ManagerBase {
public:
    static constexpr UINT32 kNumEntries = 50;
    static constexpr UINT32 kTableBytes = 4096;
    static constexpr UINT32 kImageBytes = 1224;
    static constexpr UINT32 kVersion = 5;
    static constexpr UINT32 kUnusedVersion = 0xFFFFFFFF;
    // The table itself in a space map.
    static constexpr UINT32 kTableIndex = 0xFFFFFFFF;

    // The table as stored, little-endian; `crc` is the standard CRC-32 of
    // the first `size` bytes with the field 0, or 0 when none was computed.
    struct Image {
        UINT8 signature[8]; // "InfoTabl"
        UINT32 size;
        UINT32 crc;
        UINT32 version;
        UINT32 numEntries;
        Zone0UserInfo entries[kNumEntries];
    };

    // One allocated stretch of zone 0: bytes start to end inclusive.
    struct z0itSpaceTracker {
        UINT32 start;
        UINT32 end;
        UINT32 index; // the entry, or kTableIndex
    };
    using SpaceMap = std::deque<z0itSpaceTracker>;

    static Zone0InfoTable& GetInstance();

    StatusCode Initialize() override { return StatusCode::Success; }
    StatusCode LoadDiskPack() override { return LoadDiskPack(false); }
    // Reads, upgrades and validates the table. A table that was never
    // written is replaced by an empty one only while a clear-disk request
    // is pending; otherwise the load fails with BadSignature.
    [[nodiscard]] StatusCode LoadDiskPack(bool readOnly);
    // Clears the loaded flag and the image.
    StatusCode UnloadDiskPack() override;
    bool IsLoaded() const { return mLoaded; }

    // Writes a fresh, empty table; only while a clear-disk request is pending.
    [[nodiscard]] StatusCode InitializeDiskPack();
    [[nodiscard]] StatusCode WriteZ0IT(IOTracker& iot);

    // The entry of `index`, below 50 (else an assertion failure).
    Zone0UserInfo* GetEntry(UINT32 index);
    // An entry in use is returned unchanged. Otherwise its area, `length`
    // rounded up to 4 KiB, is placed in zone 0 and the table written; when
    // zone 0 has no room or the write fails, the entry comes back unused.
    Zone0UserInfo* CreateEntry(UINT32 index, UINT32 version, UINT32 length, const void* signature, IOTracker& iot);
    // Marks the entry unused and writes the table; the area's bytes stay.
    [[nodiscard]] StatusCode EraseEntry(UINT32 index, IOTracker& iot);
    [[nodiscard]] StatusCode UpdateVersionNumber(UINT32 index, UINT32 version, IOTracker& iot);

    // The table's own 4096 bytes and every area in use, sorted by start.
    SpaceMap getAllocatedSpaceMap() const;
    // Where a new area of `required` bytes goes: the lowest gap of exactly
    // its size, else the highest gap large enough, else after the highest
    // area, ending below the zone size; OutOfSpace when none fits.
    [[nodiscard]] StatusCode findZone0Space(UINT32 required, UINT32& offset) const;

    // The table's rows, and with locks in force its map of zone 0; `full`
    // adds the first 64 bytes of every area.
    std::ostream& Dump(std::ostream& os, bool full);

private:
    Zone0InfoTable();

    [[nodiscard]] StatusCode LoadZ0IT(bool readOnly);
    [[nodiscard]] StatusCode Validate(bool version3Crc, bool readOnly);
    bool SignatureValid() const;
    void ReportBadSignature() const;
    // Zone 0 marked a mirror-only metadata zone owned by the table.
    void MarkZoneZero();
    void UpgradeFrom(UINT32 oldVersion);
    // Writes the table in a transaction of its own, committed at once.
    [[nodiscard]] StatusCode WriteInOwnTransaction();
    void DumpSpaceMap(std::ostream& os, bool full);
    // The write with the table lock already held.
    [[nodiscard]] StatusCode WriteHeld(IOTracker& iot);

    bool mLoaded = false;
    Image mImage;
    LockObject mTableLock;
};
static_assert(sizeof(Zone0InfoTable::Image) == Zone0InfoTable::kImageBytes);
static_assert(offsetof(Zone0InfoTable::Image, size) == 8 && offsetof(Zone0InfoTable::Image, crc) == 12 &&
              offsetof(Zone0InfoTable::Image, version) == 16 && offsetof(Zone0InfoTable::Image, numEntries) == 20 &&
              offsetof(Zone0InfoTable::Image, entries) == 24);

std::ostream& operator<<(std::ostream& os, Zone0InfoTable& table);
