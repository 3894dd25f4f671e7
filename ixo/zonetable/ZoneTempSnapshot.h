// The stored form of the zone temperature snapshot, the Zone-0 area
// "ZONETEMP": a 512-byte header (48 bytes of fields, then zeros) and two
// copies of (count, zone) records that updates write in turn, so that the
// copy written before stays valid while the other is being written.
#pragma once

#include <cstddef>

#include "ixo/foundation/ByteOrder.h"
#include "platform/vx/vxTypes.h"

namespace zonetemp {

constexpr UINT32 kZone0Entry = 18;
constexpr UINT32 kEntryVersion = 1;
constexpr UINT32 kHeaderBytes = 512;
constexpr UINT32 kCopyBytes = 2 * 1024 * 1024;
constexpr UINT32 kAreaBytes = kHeaderBytes + 2 * kCopyBytes;
constexpr UINT16 kVersion = 2;
constexpr UINT32 kMaxEntries = 262144;
// Copies are written and read in chunks of 2048 records (32 sectors).
constexpr UINT32 kChunkBytes = 16384;
constexpr UINT32 kBufferAlignment = 32;
constexpr UINT32 kCopyValid = 0x1;

struct Record {
    LE32 count;
    LE32 zone;
};
static_assert(sizeof(Record) == 8);

constexpr UINT32 kRecordsPerChunk = kChunkBytes / sizeof(Record);
static_assert(kMaxEntries * sizeof(Record) == kCopyBytes);

struct Copy {
    LE32 flags;
    LE32 baseOffset; // from the start of the area
    LE32 usedEntries;
};

struct Header {
    char signature[8]; // "ZONETEMP", not terminated
    UINT8 currentCopy; // the copy written last: 0 or 1
    UINT8 zero;
    LE16 version;
    LE32 maxEntries;
    LE32 recordSize;
    LE32 crc; // GetCRC over the 48 bytes with this field 0
    Copy copies[2];
};
static_assert(sizeof(Header) == 48);
static_assert(offsetof(Header, currentCopy) == 8 && offsetof(Header, version) == 10 &&
              offsetof(Header, maxEntries) == 12 && offsetof(Header, recordSize) == 16 && offsetof(Header, crc) == 20 &&
              offsetof(Header, copies) == 24 && sizeof(Copy) == 12);

constexpr UINT32 kCopyBase[2] = {kHeaderBytes, kHeaderBytes + kCopyBytes};

UINT32 HeaderCRC(const Header& header);

} // namespace zonetemp
