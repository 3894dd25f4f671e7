// An ordered set of block ranges, such as the deallocated-space table of the
// metadata store (kept with insert, which merges, and erase, which trims and
// splits), or the extents of a file or allocation bitmap appended in file
// order (push_back) and mapped between a block's position in the
// concatenated extents and its LBA. Nodes come from the container slab pools.
//
// A list kept with insert and erase holds its ranges in ascending order with
// at least one uncovered block between neighbours; insert and erase rely on
// that and must not be used on a list that push_back left in another order.
// Positions are 32-bit: a list used for position mapping holds fewer than
// 2^32 blocks in all.
#pragma once

#include <iosfwd>
#include <list>

#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/memory/SlabSTLAllocator.h"
#include "platform/vx/vxTypes.h"

class LbaRangesList {
    using List = std::list<LbaRange, SlabSTLAllocator<LbaRange>>;

public:
    using iterator = List::iterator;
    using const_iterator = List::const_iterator;

    // The answer for a position or LBA in no range; a 32-bit position uses its low half.
    static constexpr UINT64 BlockNotInThisRange = ~0ull;
    // Adding beyond this many ranges throws std::length_error and changes nothing.
    static constexpr UINT32 kMaxRanges = 0x7FFFFFF;

    LbaRangesList() = default;
    LbaRangesList(unsigned int count, LbaRange const& range);

    iterator begin() { return mRanges.begin(); }
    iterator end() { return mRanges.end(); }
    const_iterator begin() const { return mRanges.begin(); }
    const_iterator end() const { return mRanges.end(); }
    UINT32 size() const { return static_cast<UINT32>(mRanges.size()); }
    bool empty() const { return mRanges.empty(); }

    // Adds the blocks of the range, merging it with every range it overlaps or touches.
    void insert(LbaRange const& range);
    // Removes the blocks of the range, those of ranges before where too;
    // the search starts at where (a default-constructed iterator: the
    // first range). True when a stored range shared a block with it; an
    // empty range changes nothing.
    bool erase(LbaRange const& range, iterator where = iterator());
    void erase(iterator first, iterator last);
    void clear() { mRanges.clear(); }
    // Appends without ordering or merging.
    void push_back(LbaRange const& range);

    UINT64 GetTotalLogicalBlocksInOverallRange() const;
    // BlockNotInThisRange past the last block.
    UINT64 GetLBAFromPositionInRange(UINT32 position) const;
    // 0xFFFFFFFF for an LBA in no range. The exclusive end of a range maps
    // to the position just past it.
    UINT32 GetPositionOfLbaInOverallRange(UINT64 lba) const;

    friend bool operator==(LbaRangesList const& a, LbaRangesList const& b) { return a.mRanges == b.mRanges; }
    friend bool operator<(LbaRangesList const& a, LbaRangesList const& b) { return a.mRanges < b.mRanges; }

private:
    void CheckRoom() const;
    void RemoveBlocksFrom(iterator first, LbaRange const& range);

    List mRanges;
};

inline bool operator!=(LbaRangesList const& a, LbaRangesList const& b) { return !(a == b); }

inline bool operator>(LbaRangesList const& a, LbaRangesList const& b) { return b < a; }

inline bool operator<=(LbaRangesList const& a, LbaRangesList const& b) { return !(b < a); }

inline bool operator>=(LbaRangesList const& a, LbaRangesList const& b) { return !(a < b); }

// "LBA <start> numBlocks <numBlocks>" per range, in hexadecimal; the stream stays hexadecimal.
std::ostream& operator<<(std::ostream& os, LbaRangesList const& list);
