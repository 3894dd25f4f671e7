// The region manager's stored records: the allocation bitmap ("RABM") and
// the region metadata header ("RMMD") of each of a logical disk's two
// metadata copies, big-endian, and the recovery block in the padding after
// every region, little-endian.
#pragma once

#include <cstddef>
#include <ostream>

#include "ixo/foundation/ByteOrder.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "platform/vx/vxTypes.h"

// The allocation bitmap of one copy ("RABM"), as stored: this 12-byte head,
// then one bit per region, region r being bit (r mod 8), least significant
// first, of the byte 12 + r / 8; 1 = allocated. The image is bitmap-size
// bytes (a multiple of 512); bits past the last region are 0.
struct rABitmap {
    static constexpr UINT32 kSignature = 0x5241424D;
    static constexpr UINT32 kHeadBytes = 12;

    BE32 signature;
    BE32 physicalRegions;
    // GetCRC over the whole bitmap with this field 0; a stored 0 passes.
    BE32 crc;

    // The bitmap size for n regions: the head and the bits rounded up to
    // whole sectors.
    static UINT32 SizeFor(UINT32 regions);
    // The bitmap sector (0 = the one after the header) holding region r.
    static UINT32 SectorOf(UINT32 region) { return (kHeadBytes + region / 8) / kSectorSize; }

    // The bits live in the same buffer, right behind the head.
    UINT8* Bits() { return reinterpret_cast<UINT8*>(this) + kHeadBytes; }
    const UINT8* Bits() const { return reinterpret_cast<const UINT8*>(this) + kHeadBytes; }
    bool IsSet(UINT32 region) const { return (Bits()[region / 8] >> (region % 8) & 1) != 0; }
    void Set(UINT32 region) { Bits()[region / 8] = static_cast<UINT8>(Bits()[region / 8] | 1U << (region % 8)); }
    void Clear(UINT32 region) { Bits()[region / 8] = static_cast<UINT8>(Bits()[region / 8] & ~(1U << (region % 8))); }
};
static_assert(sizeof(rABitmap) == rABitmap::kHeadBytes);
static_assert(offsetof(rABitmap, physicalRegions) == 4 && offsetof(rABitmap, crc) == 8);

// One of the ten zone-table location records of headers of versions 3 to 6.
struct rMMDLocation {
    BE16 logicalDisk;
    UINT8 reserved[2];
    // 0: the record is empty.
    BE32 region;
};
static_assert(sizeof(rMMDLocation) == 8 && offsetof(rMMDLocation, region) == 4);

// A loaded copy of a logical disk's region metadata ("RMMD"): the 512 header
// bytes exactly as stored (big-endian, converted at each access), then the
// fields derived when the copy was read, in native order. Only the first
// kOnDiskBytes are ever written.
struct rMMDHeader {
    static constexpr UINT32 kSignature = 0x524D4D44;
    static constexpr UINT32 kOnDiskBytes = kSectorSize;
    static constexpr UINT32 kCurrentVersion = 8;
    static constexpr UINT32 kOldestVersion = 3;
    // The last version that keeps zone-table locations in the header.
    static constexpr UINT32 kLastLocationVersion = 6;
    static constexpr UINT32 kHeaderSize = 12;
    static constexpr UINT32 kLocationRecords = 10;

    BE32 signature;                           // 0x00
    BE32 version;                             // 0x04
    BE32 headerSize;                          // 0x08
    BE32 regionSize;                          // 0x0C: sectors, below 2^23
    BE32 reserved10;                          // 0x10
    BE32 generation;                          // 0x14: raised by every write, wraps
    BE32 reserved18;                          // 0x18
    BE32 bitmapSize;                          // 0x1C: bytes
    rMMDLocation locations[kLocationRecords]; // 0x20: versions 3 to 6 only
    BE32 crc;                                 // 0x70: GetCRC with this field 0; 0 passes
    BE32 unavailRegions;                      // 0x74
    UINT8 regionPadding;                      // 0x78: sectors
    UINT8 reserved79[3];                      // 0x79
    BE64 recoveryGeneration;                  // 0x7C
    BE32 metadataAllocBase;                   // 0x84
    UINT8 reserved88[376];                    // 0x88

    // Derived in memory; never stored. The bitmap is owned by the image.
    rABitmap* bitmap;
    UINT64 capacity; // sectors of the logical disk
    UINT32 freeRegions;
    UINT32 firstFreeRegion;   // where the next ordinary search starts
    UINT32 firstFreeMDRegion; // where the next metadata search starts
};
static_assert(offsetof(rMMDHeader, locations) == 0x20 && offsetof(rMMDHeader, crc) == 0x70);
static_assert(offsetof(rMMDHeader, unavailRegions) == 0x74 && offsetof(rMMDHeader, regionPadding) == 0x78);
static_assert(offsetof(rMMDHeader, recoveryGeneration) == 0x7C);
static_assert(offsetof(rMMDHeader, metadataAllocBase) == 0x84);
static_assert(offsetof(rMMDHeader, bitmap) == rMMDHeader::kOnDiskBytes);

// The header printer: one labelled line per field, the derived ones marked.
std::ostream& operator<<(std::ostream& os, const rMMDHeader& header);

// The zone table's values that a ZONE recovery block copies from its entry
// and that the scans read: the Metadata bit of the flag word, the
// redundancy type of a self-mirrored zone, and the entry's region slots,
// which the block's array index stays below.
inline constexpr UINT32 kZoneMetadataFlag = 0x02;
inline constexpr UINT32 kZoneSelfMirroredType = 1;
inline constexpr UINT32 kZoneRegionSlots = 72;

// The recovery block in the padding after every region: 140 bytes,
// little-endian, followed by zeros to the block's length.
struct RecoveryBlock {
    static constexpr UINT32 kSignature = 0x5245434F;
    static constexpr UINT32 kVersion = 2;
    // The redundancy type of a block that describes no zone.
    static constexpr UINT32 kRedundancyNotSet = 30;
    // Writers use min(padding, 8) sectors.
    static constexpr UINT32 kMaxBlockBytes = 4096;

    enum _RegionType : UINT32 { ZIS = 0, ZONE = 1, RIS = 2 };

    struct _RISRecovery {
        LE32 nextMetadataRegion;
        LE32 nextUserDataRegion;
    };

    struct _ZISRecovery {
        // Who owns the zone the region belongs to, and the owner's own words.
        struct _ZoneOwnership {
            enum _OwnerType : UINT32 { None = 0, Z0IT = 1, CATM = 2, CM = 3, BFC = 4, CMBitmap = 5 };
            static constexpr UINT32 kWords = 16;

            LE32 owner;
            // Z0IT, CATM, CMBitmap: word 0 the blob index (CATM: word 1 the
            // LUN). BFC: word 0 the RMR flag, 1 the data type, then 2 and 3
            // the page cache's flag and value when the RMR flag is 0.
            LE32 words[kWords];
        };

        _ZoneOwnership zoneOwner;
        LE32 zoneNumber;
        LE16 arrayIndex;
        // The zone table entry's flag word: bit 0 MirrorOnly, bit 1 Metadata.
        LE32 zoneFlags;
        UINT8 reserved[2];
        LE32 redundancyType;
        LE64 recoveryGeneration;
        LE32 stripeBlockSize;
    };

    LE32 signature;
    // GetCRC over the 140 bytes with this field 0; 0 marks a freed block.
    LE32 crc;
    LE32 version;
    UINT8 reserved12[4];
    LE32 diskPackId[2];
    LE16 logicalDisk;
    UINT8 reserved26[2];
    LE32 regionSize; // bytes
    LE32 regionType; // _RegionType
    _RISRecovery ris;
    _ZISRecovery zis;
};
static_assert(sizeof(RecoveryBlock::_ZISRecovery::_ZoneOwnership) == 68);
static_assert(sizeof(RecoveryBlock::_ZISRecovery) == 96);
static_assert(sizeof(RecoveryBlock) == 140);
static_assert(offsetof(RecoveryBlock, diskPackId) == 16 && offsetof(RecoveryBlock, logicalDisk) == 24);
static_assert(offsetof(RecoveryBlock, regionSize) == 28 && offsetof(RecoveryBlock, regionType) == 32);
static_assert(offsetof(RecoveryBlock, ris) == 36 && offsetof(RecoveryBlock, zis) == 44);
static_assert(offsetof(RecoveryBlock, zis) + offsetof(RecoveryBlock::_ZISRecovery, zoneNumber) == 112);
static_assert(offsetof(RecoveryBlock, zis) + offsetof(RecoveryBlock::_ZISRecovery, arrayIndex) == 116);
static_assert(offsetof(RecoveryBlock, zis) + offsetof(RecoveryBlock::_ZISRecovery, zoneFlags) == 118);
static_assert(offsetof(RecoveryBlock, zis) + offsetof(RecoveryBlock::_ZISRecovery, redundancyType) == 124);
static_assert(offsetof(RecoveryBlock, zis) + offsetof(RecoveryBlock::_ZISRecovery, recoveryGeneration) == 128);
static_assert(offsetof(RecoveryBlock, zis) + offsetof(RecoveryBlock::_ZISRecovery, stripeBlockSize) == 136);
