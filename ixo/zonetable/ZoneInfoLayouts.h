// The on-disk layouts of the zone information structure that the readers
// still accept: the headers of versions 2 to 8 and the older entry records
// (308 bytes for versions 2 to 6, 448 for 7 and 8). Version 9 is the
// ZoneTable::ZoneInfoStructureHeader and the 456-byte ZoneTableEntry; the
// 7 and 8 headers have its layout. All fields little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "ixo/foundation/ByteOrder.h"
#include "ixo/zonetable/ZoneTable.h"

namespace zis {

// Versions 7 and 8 have the version-9 header.
using HeaderV7 = ZoneTable::ZoneInfoStructureHeader;

// The fields every version has at bytes 0 to 19.
struct CommonHeader {
    LE32 magic1;
    LE32 magic2;
    LE32 crc;
    LE32 headerLength;
    LE32 version;
};
static_assert(sizeof(CommonHeader) == 20);
static_assert(offsetof(CommonHeader, crc) == 8 && offsetof(CommonHeader, version) == 16);

// The rest of a header before version 7: two copies of the table.
struct TwoCopyFields {
    LE16 flags;
    LE16 primaryDisk;
    LE16 secondaryDisk;
    UINT8 unused[2];
    LE32 primaryRegion;
    LE32 secondaryRegion;
    LE32 tableOffset;
    LE32 entryCount;
    LE32 zoneSize;
};
static_assert(sizeof(TwoCopyFields) == 28);
static_assert(offsetof(TwoCopyFields, secondaryDisk) == 4 && offsetof(TwoCopyFields, primaryRegion) == 8 &&
              offsetof(TwoCopyFields, tableOffset) == 16 && offsetof(TwoCopyFields, zoneSize) == 24);

// Versions 2 to 4: no generation, no tertiary copy.
struct HeaderV2 {
    CommonHeader common;
    TwoCopyFields copies;
};
static_assert(sizeof(HeaderV2) == 48);
static_assert(offsetof(HeaderV2, copies) == 20);

// Versions 5 and 6: a generation, still no tertiary copy.
struct HeaderV5 {
    CommonHeader common;
    LE32 generation;
    TwoCopyFields copies;
};
static_assert(sizeof(HeaderV5) == 52);
static_assert(offsetof(HeaderV5, copies) == 24);

// Entry records of versions 2 to 5.
struct EntryV2 {
    UINT8 unused0[4];
    LE32 zoneWord; // bits 0-30 the zone number, bit 31 a metadata zone
    UINT8 inUse;
    UINT8 unused9[3];
    LE32 type;
    LE16 disks[48];
    LE32 regions[48];
    UINT8 preinitialized;
    UINT8 initComplete;
    UINT8 initializing;
    UINT8 unused307;
};
static_assert(sizeof(EntryV2) == 308);
static_assert(offsetof(EntryV2, zoneWord) == 4 && offsetof(EntryV2, inUse) == 8 && offsetof(EntryV2, type) == 12 &&
              offsetof(EntryV2, disks) == 16 && offsetof(EntryV2, regions) == 112 &&
              offsetof(EntryV2, preinitialized) == 304 && offsetof(EntryV2, initializing) == 306);

// Entry records of version 6.
struct EntryV6 {
    UINT8 unused0[4];
    LE32 zone;
    LE32 type;
    LE16 disks[48];
    LE32 regions[48];
    LE32 flags;
    UINT8 unused304[4];
};
static_assert(sizeof(EntryV6) == 308);
static_assert(offsetof(EntryV6, zone) == 4 && offsetof(EntryV6, type) == 8 && offsetof(EntryV6, disks) == 12 &&
              offsetof(EntryV6, regions) == 108 && offsetof(EntryV6, flags) == 300);

// Entry records of versions 7 and 8.
struct EntryV7 {
    LE32 zone;
    LE32 type;
    LE16 disks[72];
    LE32 regions[72];
    LE32 flags;
    UINT8 unused444[4];
};
static_assert(sizeof(EntryV7) == 448);
static_assert(offsetof(EntryV7, disks) == 8 && offsetof(EntryV7, regions) == 152 && offsetof(EntryV7, flags) == 440);

// The header fields of any accepted version, as the table keeps them.
// Versions below 7 have no tertiary copy (hasTertiary false); versions
// below 5 no generation (read as 1).
struct HeaderFields {
    UINT32 version = 0;
    UINT32 generation = 0;
    UINT16 flags = 0;
    UINT16 disks[3] = {};
    UINT32 regions[3] = {};
    bool hasTertiary = false;
    UINT32 tableOffset = 0;
    UINT32 entryCount = 0;
    UINT32 zoneSize = 0;
};

// Decodes a header block of at least 56 bytes; false for a version the
// readers do not know.
bool DecodeHeader(const UINT8* block, HeaderFields& fields);
// The generation of a header of a known version.
bool GenerationOf(const UINT8* block, UINT32& generation);
// Bytes of one entry record of the version (0 for an unknown version).
UINT32 EntrySize(UINT32 version);

// Converts the entry record of the version at `record` to a current entry:
// the two statistics 0 and Initializing clear whatever the version; older
// records get 4 KiB stripe blocks, carry bits 6 to 29 of their flags word
// in bits 8 to 31, and leave region slots 48 to 71 empty when they have
// only 48. False for an unknown version.
bool ConvertEntry(UINT32 version, const UINT8* record, ZoneTable::ZoneTableEntry& entry);

// The copies' names in messages: "Primary", "Secondary", "Tertiary", and
// in lower case.
const char* CopyName(unsigned int copy);
const char* CopyNameLower(unsigned int copy);

// Generations count in serial order: a is newer than b when (INT32)(a - b)
// is positive, so 1 is newer than 0xFFFFFFFF.
bool IsNewer(UINT32 a, UINT32 b);
// Which copies carry the newest generation. A copy without a generation
// (nullopt) is never chosen; it cannot count as older or newer than any.
std::array<bool, 3> NewestCopies(const std::array<std::optional<UINT32>, 3>& generations);

} // namespace zis
