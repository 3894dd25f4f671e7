// Where a stripe lock lies: the range of 512-byte blocks of the primary
// redundancy region that covers the stripe lines (or, for dual-redundancy
// types, the super stripes) a request touches. Two requests on the same
// lines get overlapping ranges of the same set, requests on other lines
// disjoint ones.
#pragma once

#include "ixo/foundation/StatusCode.h"
#include "ixo/zonetable/ZoneTable.h"

// How a redundancy type is locked.
enum class StripeLockKind { None, Lines, SuperStripes, Unsupported };

StripeLockKind StripeLockKindOf(ZoneTable::ZoneTableEntry::RedundancyType type);

struct StripeLockRange {
    UINT16 set;    // logical disk of the primary redundancy region
    UINT32 region; // its region number
    UINT32 regionOffsetFirst;
    UINT32 regionOffsetLast;
    UINT64 firstBlock; // (region x region size + first) / 512
    UINT32 blockCount;
};

// The range for [offset, offset + length), which must lie within one
// region boundary of a locked type. UnsupportedZoneType for a type that is
// not locked, BadMetadata for a zone without a region boundary, the
// region calculation's failure otherwise (a region marked unusable still
// names the range).
StatusCode CalculateStripeLockRange(const ZoneTable::ZoneTableEntry& entry, UINT32 offset, UINT32 length,
                                    UINT32 regionSize, StripeLockRange& range);
