// A run of consecutive logical blocks (first block and number of blocks), the
// value passed through the storage engine wherever a piece of an address
// space is meant; its narrow form for tables of 32-bit addresses; and its
// byte-aligned form inside on-disk records. The unit is one logical block.
//
// An empty range keeps its start: it sits at that position and overlaps a
// range that holds its start block. Ends are computed in unsigned 64-bit
// arithmetic; a range whose end would pass 2^64 is never built.
#pragma once

#include <iosfwd>

#include "ixo/foundation/ByteOrder.h"
#include "platform/vx/vxTypes.h"

struct LbaRange32;

// Bytes of one logical block, the sector every disk address of the process
// counts in.
inline constexpr UINT32 kSectorSize = 512;

// Both values little-endian, start first, with no padding.
struct PackedLbaRange {
    LE64 start;
    LE64 numBlocks;
};

static_assert(sizeof(PackedLbaRange) == 16 && alignof(PackedLbaRange) == 1);

struct LbaRange {
    UINT64 start;
    UINT64 numBlocks;

    LbaRange() : start(0), numBlocks(0) {}
    LbaRange(unsigned long long const& first, unsigned long long const& count) : start(first), numBlocks(count) {}
    LbaRange(LbaRange32 const& narrow);
    LbaRange(PackedLbaRange packed) : start(packed.start.Get()), numBlocks(packed.numBlocks.Get()) {}

    operator PackedLbaRange() const;

    void Reset() { start = numBlocks = 0; }

    // start - 1 for an empty range (all ones at block 0).
    UINT64 GetLastBlock() const { return start + numBlocks - 1; }
    // The exclusive end.
    UINT64 End() const { return start + numBlocks; }

    // The start of one range lies inside the other; two empty ranges never overlap.
    bool Overlaps(LbaRange const& other) const { return other.Holds(start) || Holds(other.start); }
    // Proper subset and superset, by exclusive ends.
    bool IsSubset(LbaRange const& other) const;
    bool IsSuperset(LbaRange const& other) const { return other.IsSubset(*this); }

    // Becomes the smallest range covering both, gap included.
    void Merge(LbaRange const& other);

    // "start block <start> num blocks <numBlocks>" in hexadecimal; the stream stays hexadecimal.
    void Dump(std::ostream& os) const;

private:
    bool Holds(UINT64 block) const { return start <= block && block < End(); }
};

// a lies wholly before b. Overlapping ranges are equivalent, so a binary
// search over sorted, disjoint ranges lands on one sharing a block.
inline bool operator<(LbaRange const& a, LbaRange const& b) { return a.start + a.numBlocks - 1 < b.start; }

inline bool operator==(LbaRange const& a, LbaRange const& b)
{
    return a.start == b.start && a.numBlocks == b.numBlocks;
}

inline bool operator!=(LbaRange const& a, LbaRange const& b) { return !(a == b); }

std::ostream& operator<<(std::ostream& os, LbaRange const& range);

// A range of the raw sectors of the disk in a slot.
struct DiskLbaRange {
    unsigned short slot;
    LbaRange range;
};

struct LbaRange32 {
    UINT32 start;
    UINT32 numBlocks;

    void Reset() { start = numBlocks = 0; }
    // Both fields must fit in 32 bits: each that does not is an assertion
    // failure, after which its low 32 bits are stored.
    LbaRange32& operator=(LbaRange const& rhs);
};

inline LbaRange::LbaRange(LbaRange32 const& narrow) : start(narrow.start), numBlocks(narrow.numBlocks) {}
