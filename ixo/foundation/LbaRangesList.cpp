// The range list's searches are binary searches over the linked list: each
// halving step walks to the middle node, so a call visits each node about
// once and compares only a logarithmic number of ranges. Erase removes the
// covered ranges in one forward walk from the first it touches.
#include "ixo/foundation/LbaRangesList.h"

#include <iterator>
#include <ostream>
#include <stdexcept>

namespace {

// a lies before b with at least one uncovered block between them; ranges
// of which neither precedes the other overlap or touch.
bool insertComparator(LbaRange const& a, LbaRange const& b) { return b.start > a.start + a.numBlocks; }

// The first of count ranges from first for which before is false; the
// ranges for which it holds come first.
template <typename Iterator, typename Before>
Iterator partitionPoint(Iterator first, size_t count, Before before)
{
    while (count > 0) {
        const size_t half = count / 2;
        Iterator middle = std::next(first, static_cast<ptrdiff_t>(half));
        if (before(*middle)) {
            first = ++middle;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

} // namespace

LbaRangesList::LbaRangesList(unsigned int count, LbaRange const& range) : mRanges(count, range) {}

void LbaRangesList::CheckRoom() const
{
    if (mRanges.size() >= kMaxRanges) {
        throw std::length_error("LbaRangesList");
    }
}

void LbaRangesList::push_back(LbaRange const& range)
{
    CheckRoom();
    mRanges.push_back(range);
}

void LbaRangesList::insert(LbaRange const& range)
{
    iterator first = partitionPoint(mRanges.begin(), mRanges.size(),
                                    [&](LbaRange const& stored) { return insertComparator(stored, range); });
    // The ranges that overlap or touch it follow one another.
    LbaRange merged = range;
    iterator last = first;
    for (; last != mRanges.end() && !insertComparator(range, *last); ++last) {
        merged.Merge(*last);
    }
    if (first == last) {
        CheckRoom();
    }
    // Linked before the run is dropped, so that a failed allocation loses nothing.
    mRanges.insert(first, merged);
    mRanges.erase(first, last);
}

bool LbaRangesList::erase(LbaRange const& range, iterator where)
{
    // An empty range shares no block with any range: it erases nothing.
    if (range.numBlocks == 0) {
        return false;
    }
    iterator start = where == iterator() ? mRanges.begin() : where;
    // The hint only says where to search: the blocks of ranges before it
    // that reach into the range are erased too.
    if (start != mRanges.begin() && !(*std::prev(start) < range)) {
        start = mRanges.begin();
    }
    const size_t count = static_cast<size_t>(std::distance(start, mRanges.end()));
    const iterator found = partitionPoint(start, count, [&](LbaRange const& stored) { return stored < range; });
    if (found == mRanges.end() || range < *found) {
        return false;
    }
    RemoveBlocksFrom(found, range);
    return true;
}

// first is the first range that shares a block with range.
void LbaRangesList::RemoveBlocksFrom(iterator first, LbaRange const& range)
{
    if (first->start < range.start) {
        const LbaRange before(first->start, range.start - first->start);
        if (first->End() > range.End()) {
            CheckRoom();
            mRanges.insert(first, before);
            *first = LbaRange(range.End(), first->End() - range.End());
            return;
        }
        *first++ = before;
    }
    while (first != mRanges.end() && first->start < range.End()) {
        if (first->End() > range.End()) {
            *first = LbaRange(range.End(), first->End() - range.End());
            return;
        }
        first = mRanges.erase(first);
    }
}

void LbaRangesList::erase(iterator first, iterator last) { mRanges.erase(first, last); }

UINT64 LbaRangesList::GetTotalLogicalBlocksInOverallRange() const
{
    UINT64 total = 0;
    for (LbaRange const& range : mRanges) {
        total += range.numBlocks;
    }
    return total;
}

UINT64 LbaRangesList::GetLBAFromPositionInRange(UINT32 position) const
{
    UINT32 before = 0;
    for (LbaRange const& range : mRanges) {
        const UINT32 blocks = static_cast<UINT32>(range.numBlocks);
        if (position - before < blocks) {
            return range.start + (position - before);
        }
        before += blocks;
    }
    return BlockNotInThisRange;
}

UINT32 LbaRangesList::GetPositionOfLbaInOverallRange(UINT64 lba) const
{
    UINT32 before = 0;
    for (LbaRange const& range : mRanges) {
        if (range.start <= lba && lba <= range.End()) {
            return before + static_cast<UINT32>(lba - range.start);
        }
        before += static_cast<UINT32>(range.numBlocks);
    }
    return static_cast<UINT32>(BlockNotInThisRange);
}

std::ostream& operator<<(std::ostream& os, LbaRangesList const& list)
{
    for (LbaRange const& range : list) {
        os << std::hex << "LBA " << range.start << " numBlocks " << range.numBlocks << std::endl;
    }
    return os;
}
