#include "platform/board/sataWriteCache.h"

#include <cstring>
#include <random>

namespace vx {

void SataWriteCache::put(UINT64 lba, UINT32 count, const Source& source)
{
    if (count == 0) {
        return;
    }
    const size_t bytes = size_t(count) * mSectorSize;
    auto holder = firstReaching(mExtents, lba);
    if (holder != mExtents.end() && holder->first <= lba && holder->first + holder->second.sectors >= lba + count) {
        source(0, sectorIn(holder->second, lba - holder->first), bytes); // a rewrite in place
        return;
    }
    discard(lba, count);
    UINT32 done = 0;
    auto last = leftJoinable(lba);
    if (last != mExtents.end()) {
        done = std::min(count, mExtentSectorsMax - last->second.sectors);
        source(0, append(last->second, done), size_t(done) * mSectorSize);
    }
    while (done < count) {
        const UINT32 n = std::min(count - done, mExtentSectorsMax);
        last = mExtents.emplace(lba + done, newExtent(n, n)).first;
        source(size_t(done) * mSectorSize, last->second.data.get(), size_t(n) * mSectorSize);
        done += n;
    }
    mSectors += count;
    joinRight(last);
}

void SataWriteCache::discard(UINT64 lba, UINT64 count)
{
    const UINT64 end = lba + count;
    auto it = firstReaching(mExtents, lba);
    while (it != mExtents.end() && it->first < end) {
        const UINT64 first = it->first;
        Extent& extent = it->second;
        const UINT64 last = first + extent.sectors;
        if (first < lba) {
            if (last > end) { // the range lies inside: its tail becomes an extent of its own
                Extent tail = newExtent(UINT32(last - end), UINT32(last - end));
                memcpy(tail.data.get(), sectorIn(extent, end - first), size_t(last - end) * mSectorSize);
                mExtents.emplace(end, std::move(tail));
            }
            mSectors -= std::min(last, end) - lba;
            extent.sectors = UINT32(lba - first);
            ++it;
        } else if (last <= end) {
            mSectors -= extent.sectors;
            it = drop(it);
        } else {
            cutHead(it, end);
            return;
        }
    }
}

bool SataWriteCache::writeBack(const Writer& writer)
{
    bool ok = true;
    for (auto it = mExtents.begin(); it != mExtents.end();) {
        if (writer(it->first, it->second.data.get(), it->second.sectors)) {
            mSectors -= it->second.sectors;
            it = drop(it);
        } else {
            ok = false;
            ++it;
        }
    }
    return ok;
}

void SataWriteCache::powerCut(UINT64 seed, unsigned keepPercent, const Writer& writer)
{
    std::mt19937_64 random(seed);
    for (const auto& [first, extent] : mExtents) {
        // Sectors [from, to) of the extent survived; a run goes as one write.
        auto keep = [&, first = first](UINT32 from, UINT32 to) {
            if (to > from) {
                (void)writer(first + from, sectorIn(extent, from), to - from); // let through, or not: either is a loss
            }
        };
        UINT32 from = 0;
        for (UINT32 i = 0; i < extent.sectors; ++i) {
            if (random() % 100 >= keepPercent) {
                keep(from, i);
                from = i + 1;
            }
        }
        keep(from, extent.sectors);
    }
    for (auto it = mExtents.begin(); it != mExtents.end();) {
        it = drop(it);
    }
    mSectors = 0;
}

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
    const size_t bytes = SataCacheBuffers::sizeFor(size_t(room) * mSectorSize);
    const UINT32 holds = std::min(mExtentSectorsMax, UINT32(bytes / mSectorSize));
    return {mBuffers.take(bytes), sectors, holds, bytes};
}

SataWriteCache::Extents::iterator SataWriteCache::drop(Extents::iterator it)
{
    mBuffers.give(std::move(it->second.data), it->second.bufferBytes);
    return mExtents.erase(it);
}

SataWriteCache::Extents::iterator SataWriteCache::leftJoinable(UINT64 lba)
{
    auto it = mExtents.lower_bound(lba);
    if (it == mExtents.begin()) {
        return mExtents.end();
    }
    --it;
    const Extent& extent = it->second;
    return it->first + extent.sectors == lba && extent.sectors < mExtentSectorsMax ? it : mExtents.end();
}

void SataWriteCache::joinRight(Extents::iterator it)
{
    auto next = std::next(it);
    Extent& extent = it->second;
    if (next == mExtents.end() || next->first != it->first + extent.sectors ||
        extent.sectors + next->second.sectors > mExtentSectorsMax) {
        return;
    }
    const UINT32 sectors = next->second.sectors;
    memcpy(append(extent, sectors), next->second.data.get(), size_t(sectors) * mSectorSize);
    drop(next);
}

void SataWriteCache::cutHead(Extents::iterator it, UINT64 end)
{
    auto node = mExtents.extract(it);
    Extent& extent = node.mapped();
    const UINT32 dropped = UINT32(end - node.key());
    memmove(extent.data.get(), sectorIn(extent, dropped), size_t(extent.sectors - dropped) * mSectorSize);
    extent.sectors -= dropped;
    mSectors -= dropped;
    node.key() = end;
    mExtents.insert(std::move(node));
}

} // namespace vx
