// The CAT manager's own record in zone 0 (entry 0, "CatMTabl"): a 40-byte
// header at the start of a 16,384-byte area, the rest zero. It holds the
// default size of a new LUN as its last sector number; the pack's load
// reads it into SystemDrivePackInfo. Little-endian.
#pragma once

#include <cstddef>
#include <string>

#include "ixo/foundation/ByteOrder.h"
#include "platform/vx/vxTypes.h"

namespace catm {

constexpr UINT32 kZone0Entry = 0;
constexpr char kSignature[8] = {'C', 'a', 't', 'M', 'T', 'a', 'b', 'l'};
constexpr UINT32 kVersion = 2;
// Still read: the first load rewrites it as the current version.
constexpr UINT32 kOldVersion = 1;
constexpr UINT32 kTableBytes = 16384;
constexpr UINT32 kSectorBytes = 512;
constexpr UINT32 kTableSectors = kTableBytes / kSectorBytes;
constexpr UINT32 kHeaderBytes = 40;

// "maxlunsize": the default LUN size in TiB, 64 when absent, 0 or above 64.
constexpr const char* kMaxLunSizeKey = "maxlunsize";
constexpr unsigned long kMaxLunSizeTiB = 64;

struct Header {
    char signature[8];
    LE32 headerLength;
    // GetCRC of the first headerLength bytes, computed with this field 0.
    LE32 crc;
    LE32 version;
    // Subtracted from the stored maximum when it is read; written as 0.
    LE32 lbaBase;
    LE32 maxLbaLow;
    LE32 reserved0;
    LE32 maxLbaHigh;
    LE32 reserved1;
};
static_assert(sizeof(Header) == kHeaderBytes);
static_assert(offsetof(Header, headerLength) == 8 && offsetof(Header, crc) == 12 && offsetof(Header, version) == 16 &&
              offsetof(Header, lbaBase) == 20 && offsetof(Header, maxLbaLow) == 24 &&
              offsetof(Header, maxLbaHigh) == 32);

// The whole area as it is read and written.
struct alignas(32) Table {
    union {
        Header header;
        UINT8 bytes[kTableBytes];
    };
};
static_assert(sizeof(Table) == kTableBytes);

// The last sector number of a default LUN for a "maxlunsize" value.
UINT64 DefaultMaxLba(unsigned long maxLunSizeTiB);

// A fresh version-2 table holding `maxLba`, its CRC not yet set.
void Format(Table& table, UINT64 maxLba);

bool SignatureValid(const Table& table);
// Nothing was ever written: the signature's bytes are all zero.
bool NeverWritten(const Table& table);

// GetCRC (InitCRC first) of the header's length, read with the CRC field 0;
// the field keeps its value. A length beyond the area counts as the area.
UINT32 ComputeCrc(Table& table);
// The CRC field set from ComputeCrc.
void Seal(Table& table);

// The stored maximum less the LBA base, in 64 bits.
UINT64 MaxLba(const Table& table);

// "CAT: Default LUN size is 0x0000002000000000 (~64.00TiB)".
std::string DefaultLunSizeEvent(UINT64 maxLba);

} // namespace catm
