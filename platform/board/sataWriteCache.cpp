/*
 * Two sets of extents hold the data: writes land in one, and a write-back works on the other,
 * which handOut fills by a swap, writeHandedOut writes and settle clears of what succeeded. A
 * write cuts only the newer set, because its sectors shadow the same ones in the older set, while
 * a discard cuts both. Code that adds, cuts or drops extents must keep the set's sector count in
 * step, since the cache's fill level is computed from it.
 */
#include "platform/board/sataWriteCache.h"

#include <climits>
#include <cstring>

namespace vx {

bool SataWriteCache::handedOutOverlaps(UINT64 lba, UINT64 count) const
{
    auto it = firstReaching(mHandedOut.extents, lba);
    return it != mHandedOut.extents.end() && it->first < lba + count;
}

void SataWriteCache::put(UINT64 lba, UINT32 count, const Source& source)
{
    if (count == 0) {
        return;
    }
    const size_t bytes = size_t(count) * mSectorSize;
    auto holder = firstReaching(mCached.extents, lba);
    if (holder != mCached.extents.end() && holder->first <= lba &&
        holder->first + holder->second.sectors >= lba + count) {
        source(0, sectorIn(holder->second, lba - holder->first), bytes); // a rewrite in place
        return;
    }
    // Clearing the range first leaves no overlap in the set, so the full count can be added to it
    // below.
    discardIn(mCached, lba, count);
    UINT32 done = 0;
    auto last = leftJoinable(lba);
    if (last != mCached.extents.end()) {
        done = std::min(count, mExtentSectorsMax - last->second.sectors);
        source(0, append(last->second, done), size_t(done) * mSectorSize);
    }
    // What the left neighbour could not take goes into extents of at most mExtentSectorsMax: with
    // a maximum of 2048, 5000 sectors become 2048, 2048 and 904.
    while (done < count) {
        const UINT32 n = std::min(count - done, mExtentSectorsMax);
        last = mCached.extents.emplace(lba + done, newExtent(n, n)).first;
        source(size_t(done) * mSectorSize, last->second.data.get(), size_t(n) * mSectorSize);
        done += n;
    }
    mCached.sectors += count;
    joinRight(last);
}

void SataWriteCache::discard(UINT64 lba, UINT64 count)
{
    discardIn(mHandedOut, lba, count);
    discardIn(mCached, lba, count);
}

// Cutting sectors 105 to 109 out of an extent of 100 to 119 puts 110 to 119 in a new extent,
// shortens the old one to 5 sectors and takes 5 off the set's count.
void SataWriteCache::discardIn(Set& set, UINT64 lba, UINT64 count)
{
    const UINT64 end = lba + count;
    auto it = firstReaching(set.extents, lba);
    while (it != set.extents.end() && it->first < end) {
        const UINT64 first = it->first;
        Extent& extent = it->second;
        const UINT64 last = first + extent.sectors;
        if (first < lba) {
            if (last > end) { // the range lies inside: its tail becomes an extent of its own
                Extent tail = newExtent(UINT32(last - end), UINT32(last - end));
                memcpy(tail.data.get(), sectorIn(extent, end - first), size_t(last - end) * mSectorSize);
                set.extents.emplace(end, std::move(tail));
            }
            set.sectors -= std::min(last, end) - lba;
            extent.sectors = UINT32(lba - first);
            ++it;
        } else if (last <= end) {
            set.sectors -= extent.sectors;
            it = drop(set, it);
        } else {
            cutHead(set, it, end);
            return;
        }
    }
}

void SataWriteCache::handOut()
{
    // The swap hands over the buffers without copying their bytes and leaves the empty set to take
    // new writes.
    if (!handedOut()) {
        std::swap(mHandedOut, mCached);
    }
}

bool SataWriteCache::writeHandedOut(const RunWriter& writer)
{
    bool written = true;
    std::vector<iovec> pieces;
    for (auto run = mHandedOut.extents.begin(); run != mHandedOut.extents.end();) {
        // The extents that follow one another from `run` on, in one write.
        pieces.clear();
        auto next = run;
        UINT64 end = run->first;
        // A gap in the sector numbers ends the run, and so does reaching IOV_MAX pieces, the limit
        // of one vectored write.
        while (next != mHandedOut.extents.end() && next->first == end && pieces.size() < IOV_MAX) {
            pieces.push_back({next->second.data.get(), size_t(next->second.sectors) * mSectorSize});
            end += next->second.sectors;
            ++next;
        }
        // The result covers the whole run: a failure marks each of its extents as not written, and
        // the loop still goes on to the runs after it.
        const bool ok = writer(run->first, pieces);
        for (; run != next; ++run) {
            run->second.onMedium = ok;
        }
        written = written && ok;
    }
    return written;
}

void SataWriteCache::settle()
{
    for (auto it = mHandedOut.extents.begin(); it != mHandedOut.extents.end();) {
        if (it->second.onMedium) {
            mHandedOut.sectors -= it->second.sectors;
            it = drop(mHandedOut, it);
        } else {
            ++it;
        }
    }
}

void SataWriteCache::powerCut(UINT64 seed, unsigned keepPercent, const Writer& writer)
{
    // One generator serves both sets, and the older set goes first so that a surviving newer
    // sector lands over it on the medium.
    std::mt19937_64 random(seed);
    powerCutOf(mHandedOut, random, keepPercent, writer);
    powerCutOf(mCached, random, keepPercent, writer);
    dropAll(mHandedOut);
    dropAll(mCached);
}

void SataWriteCache::powerCutOf(const Set& set, std::mt19937_64& random, unsigned keepPercent,
                                const Writer& writer) const
{
    for (const auto& [first, extent] : set.extents) {
        // Sectors [from, to) of the extent survived; a run goes as one write.
        auto keep = [&, first = first](UINT32 from, UINT32 to) {
            if (to > from) {
                (void)writer(first + from, sectorIn(extent, from), to - from); // let through, or not: either is a loss
            }
        };
        UINT32 from = 0;
        for (UINT32 i = 0; i < extent.sectors; ++i) {
            // One draw per sector: 0 percent loses them all, 100 keeps them all. With 5 sectors
            // and only sector 2 lost, keep gets 0 to 2 and then 3 to 5.
            if (random() % 100 >= keepPercent) {
                keep(from, i);
                from = i + 1;
            }
        }
        keep(from, extent.sectors);
    }
}

// The new sectors count as used at once, so the caller must fill them through the returned
// pointer. The caller also keeps the total within mExtentSectorsMax, which caps the room, and
// looks after the set's sector count.
UINT8* SataWriteCache::append(Extent& extent, UINT32 sectors)
{
    if (extent.sectors + sectors > extent.room) {
        // Grown by doubling: a stretch written in order is copied about once.
        const UINT32 room = std::min(mExtentSectorsMax, std::max(extent.sectors + sectors, 2 * extent.room));
        Extent grown = newExtent(extent.sectors, room);
        memcpy(grown.data.get(), extent.data.get(), size_t(extent.sectors) * mSectorSize);
        std::swap(extent, grown);
        mBuffers.give(std::move(grown.data), grown.bufferBytes);
    }
    UINT8* at = sectorIn(extent, extent.sectors);
    extent.sectors += sectors;
    return at;
}

SataWriteCache::Extent SataWriteCache::newExtent(UINT32 sectors, UINT32 room)
{
    // Whatever the buffer holds beyond the request counts as room for later appends, up to
    // mExtentSectorsMax.
    const size_t bytes = SataCacheBuffers::sizeFor(size_t(room) * mSectorSize);
    const UINT32 holds = std::min(mExtentSectorsMax, UINT32(bytes / mSectorSize));
    return {mBuffers.take(bytes), sectors, holds, bytes};
}

SataWriteCache::Extents::iterator SataWriteCache::drop(Set& set, Extents::iterator it)
{
    mBuffers.give(std::move(it->second.data), it->second.bufferBytes);
    return set.extents.erase(it);
}

void SataWriteCache::dropAll(Set& set)
{
    for (auto it = set.extents.begin(); it != set.extents.end();) {
        it = drop(set, it);
    }
    set.sectors = 0;
}

SataWriteCache::Extents::iterator SataWriteCache::leftJoinable(UINT64 lba)
{
    Extents& extents = mCached.extents;
    // This finds the first extent at or after `lba`, so the one before it is the only one that can
    // end there.
    auto it = extents.lower_bound(lba);
    if (it == extents.begin()) {
        return extents.end();
    }
    --it;
    const Extent& extent = it->second;
    return it->first + extent.sectors == lba && extent.sectors < mExtentSectorsMax ? it : extents.end();
}

void SataWriteCache::joinRight(Extents::iterator it)
{
    auto next = std::next(it);
    Extent& extent = it->second;
    if (next == mCached.extents.end() || next->first != it->first + extent.sectors ||
        extent.sectors + next->second.sectors > mExtentSectorsMax) {
        return;
    }
    // The sectors only move between two extents of the same set, so its sector count stays as it
    // is.
    const UINT32 sectors = next->second.sectors;
    memcpy(append(extent, sectors), next->second.data.get(), size_t(sectors) * mSectorSize);
    drop(mCached, next);
}

void SataWriteCache::cutHead(Set& set, Extents::iterator it, UINT64 end)
{
    // A map key cannot be changed in place, so the node is taken out and put back under its new
    // first sector. The kept sectors slide to the buffer's start, with memmove because the two
    // ranges may overlap.
    auto node = set.extents.extract(it);
    Extent& extent = node.mapped();
    const UINT32 dropped = UINT32(end - node.key());
    memmove(extent.data.get(), sectorIn(extent, dropped), size_t(extent.sectors - dropped) * mSectorSize);
    extent.sectors -= dropped;
    set.sectors -= dropped;
    node.key() = end;
    set.extents.insert(std::move(node));
}

} // namespace vx
