// One CAT entry: where the data of one host cluster of a LUN lives, as a
// zone and a cluster inside it, with the code of the last writer and two
// 8-bit scavenger ticks. 7 bytes, the same in memory and on disk; 73 fill
// a 512-byte CAT sector, whose last byte is padding. Zone and cluster both
// 0: the host cluster is unmapped and reads as zeros.
//
//   byte 0     zone bits 0-7
//   byte 1     zone bits 8-13 (0-5), cluster bits 0-1 (6-7)
//   byte 2, 3  cluster bits 2-9, 10-17
//   byte 4     hash key (0-2), zone bits 14-17 (3-6), bit 7 left as found
//   byte 5     the scavenger tick when the hash key was last set
//   byte 6     the scavenger tick when the host write path last mapped it
#pragma once

#include <ostream>

#include "ixo/cat/CatNeighbours.h"
#include "ixo/foundation/Assert.h"
#include "platform/vx/vxTypes.h"

class CATEntry {
public:
    // The codes of the last writer, in bits 0-2 of byte 4.
    enum HashKey : UINT8 {
        NeverUsed = 0,
        Allocated = 1,
        Reused = 2,
        Freed = 3,
        MovedByDcm = 4,
        WriteSame0 = 5,
        Unmapped = 6,
        Repaired = 7,
    };

    static constexpr UINT32 kBytes = 7;
    // Zone and cluster numbers are 18 bits wide.
    static constexpr UINT32 kZoneLimit = 1u << (14 + 4);
    static constexpr UINT32 kClusterLimit = 1u << 18;

    UINT32 GetZoneNumber() const { return bytes[0] | (bytes[1] & 0x3Fu) << 8 | ((bytes[4] >> 3) & 0x0Fu) << 14; }
    UINT32 GetClusterNumber() const { return bytes[1] >> 6 | bytes[2] << 2 | bytes[3] << 10; }
    UINT8 GetHashKey() const { return bytes[4] & 0x07; }
    UINT8 GetScavengerTick() const { return bytes[5]; }
    UINT8 GetTimestamp() const { return bytes[6]; }
    bool IsUnmapped() const { return GetZoneNumber() == 0 && GetClusterNumber() == 0; }

    // A zone at or beyond kZoneLimit is a broken invariant.
    void SetZoneNumber(UINT32 zone)
    {
        IXO_ASSERT_CMP("zoneNumber", zone, <, "(1 << (14 + 4))", kZoneLimit);
        bytes[0] = static_cast<UINT8>(zone);
        bytes[1] = static_cast<UINT8>((bytes[1] & 0xC0) | ((zone >> 8) & 0x3F));
        bytes[4] = static_cast<UINT8>((bytes[4] & 0x87) | ((zone >> 14) & 0x0F) << 3);
    }
    // Cluster bits beyond 18 are dropped.
    void SetClusterNumber(UINT32 cluster)
    {
        bytes[1] = static_cast<UINT8>((bytes[1] & 0x3F) | (cluster & 0x03) << 6);
        bytes[2] = static_cast<UINT8>(cluster >> 2);
        bytes[3] = static_cast<UINT8>(cluster >> 10);
    }
    // Also stamps byte 5 with the scavenger ticker's current tick: byte 5
    // always tells when the entry last changed.
    void SetHashKey(UINT8 key)
    {
        QV_ASSERT_CMP(key, <=, 7);
        bytes[4] = static_cast<UINT8>((bytes[4] & 0xF8) | (key & 0x07));
        bytes[5] = catNeighbours().ScavengerTick();
    }
    void SetTimestamp(UINT8 tick) { bytes[6] = tick; }
    // Zone and cluster 0 (unmapped); the hash key and ticks stay.
    void ClearLocation()
    {
        SetZoneNumber(0);
        SetClusterNumber(0);
    }

    // The same zone, and next's cluster directly after this one's.
    bool IsContiguous(const CATEntry& next) const;
    // "Zone: ... Cluster: ... HashKey: ... Timestamp: ..." and a line end.
    std::ostream& Dump(std::ostream& os) const;

    UINT8 bytes[kBytes];
};
static_assert(sizeof(CATEntry) == CATEntry::kBytes && alignof(CATEntry) == 1, "entries lie unaligned, 7 bytes apart");

std::ostream& operator<<(std::ostream& os, const CATEntry& entry);
