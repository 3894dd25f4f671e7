// The out-of-line operations of the LBA range types: the conversion to the
// packed record form, the merge, the printer and the checked narrowing.
#include "ixo/foundation/LogicalBlockAddressRange.h"

#include <algorithm>
#include <ostream>

#include "ixo/foundation/Assert.h"

namespace {

UINT32 GetHlbaAsUintX(UINT64 value) { return static_cast<UINT32>(value); }

} // namespace

LbaRange::operator PackedLbaRange() const
{
    PackedLbaRange packed;
    packed.start.Set(start);
    packed.numBlocks.Set(numBlocks);
    return packed;
}

// An empty range just past the end counts as a subset too: start 8 with 0 blocks lies in start 0
// with 8 blocks, since both ends are 8.
bool LbaRange::IsSubset(LbaRange const& other) const
{
    return other.start <= start && End() <= other.End() && *this != other;
}

void LbaRange::Merge(LbaRange const& other)
{
    // Taken before start is overwritten, because End() is computed from start. Merging 5 blocks at
    // 10 with 2 blocks at 20 gives end 22, start 10 and 12 blocks.
    const UINT64 end = std::max(End(), other.End());
    start = std::min(start, other.start);
    numBlocks = end - start;
}

void LbaRange::Dump(std::ostream& os) const
{
    os << "start block " << std::hex << start << " num blocks " << numBlocks << std::endl;
}

std::ostream& operator<<(std::ostream& os, LbaRange const& range)
{
    range.Dump(os);
    return os;
}

LbaRange32& LbaRange32::operator=(LbaRange const& rhs)
{
    // The shift leaves the high half, so 0x100000000 yields 1 here and fails the check.
    IXO_ASSERT_CMP("GetHlbaAsUintX(rhs.start >> 32)", GetHlbaAsUintX(rhs.start >> 32), ==, "0", 0u);
    IXO_ASSERT_CMP("GetHlbaAsUintX(rhs.numBlocks >> 32)", GetHlbaAsUintX(rhs.numBlocks >> 32), ==, "0", 0u);
    start = static_cast<UINT32>(rhs.start);
    numBlocks = static_cast<UINT32>(rhs.numBlocks);
    return *this;
}
