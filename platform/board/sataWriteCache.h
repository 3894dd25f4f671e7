// A simulated disk's volatile write cache: written sectors held in memory
// until a flush or a write-back puts them on the image, so that a power cut
// loses them. Reads see the cache over the image. The sectors are kept as
// extents, one buffer per run of consecutive sectors: a write joins the
// runs it touches, and an overwrite or a discard cuts them. Not
// thread-safe: the disk model holds its own lock around it.
#pragma once

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>

#include "platform/board/sataCacheBuffers.h"
#include "platform/vx/vxTypes.h"

namespace vx {

class SataWriteCache {
public:
    // An extent never grows past this, so that a write-back never needs a
    // buffer as large as the cache (the host's address space may hold no
    // such block); it is also the longest run a write-back writes.
    static constexpr size_t kRunBytesMax = 1u << 20;

    // Writes `count` sectors to the medium; false on a failed write.
    using Writer = std::function<bool(UINT64 lba, const UINT8* data, UINT32 count)>;
    // Copies `bytes` of the data being written, from byte `at` of it, to
    // `to`: the writer's buffers go into the cache without a copy between.
    using Source = std::function<void(size_t at, UINT8* to, size_t bytes)>;

    SataWriteCache(UINT32 sectorSize, UINT64 capacityBytes)
        : mSectorSize(sectorSize), mCapacityBytes(capacityBytes), mExtentSectorsMax(UINT32(kRunBytesMax / sectorSize)),
          mBuffers(capacityBytes)
    {
    }

    UINT64 bytes() const { return mSectors * mSectorSize; }
    bool full() const { return bytes() >= mCapacityBytes; }

    // Caches `count` sectors from `lba`, their bytes taken from `source`,
    // over whatever was cached there.
    void put(UINT64 lba, UINT32 count, const Source& source);
    // Calls visit(lba, data, count) for each cached run of sectors within
    // [lba, lba + count), in sector order.
    template <typename Visit>
    void forEachIn(UINT64 lba, UINT64 count, Visit visit) const;
    void discard(UINT64 lba, UINT64 count);
    // Writes every extent through `writer`, one run each, and empties the
    // cache; what failed to write stays.
    bool writeBack(const Writer& writer);
    // A power cut: each sector survives (is written through `writer`) with
    // probability keepPercent / 100, drawn from `seed` in sector order, so
    // that a seed replays the same loss. The cache is empty afterwards.
    void powerCut(UINT64 seed, unsigned keepPercent, const Writer& writer);

private:
    struct Extent {
        SataCacheBuffers::Buffer data; // left uninitialised: every byte in use was put
        UINT32 sectors = 0;
        UINT32 room = 0;        // sectors the buffer holds
        size_t bufferBytes = 0; // its size, as the buffers handed it
    };
    using Extents = std::map<UINT64, Extent>;

    UINT8* sectorIn(const Extent& extent, UINT64 index) const { return extent.data.get() + index * mSectorSize; }
    // The extent holding `lba`, or the first after it.
    template <typename Map>
    static auto firstReaching(Map& extents, UINT64 lba)
    {
        auto it = extents.upper_bound(lba);
        if (it != extents.begin() && std::prev(it)->first + std::prev(it)->second.sectors > lba) {
            --it;
        }
        return it;
    }
    // `sectors` more at the extent's end (its buffer grown as needed);
    // returns where they go.
    UINT8* append(Extent& extent, UINT32 sectors);
    // An extent of `sectors`, with room for at least `room`.
    Extent newExtent(UINT32 sectors, UINT32 room);
    // The extent's buffer back to the buffers, the extent erased; the next.
    Extents::iterator drop(Extents::iterator it);
    // The extent that ends at `lba` with room left, else end().
    Extents::iterator leftJoinable(UINT64 lba);
    // Takes the extent that starts where `it` ends into it, when both fit
    // in one.
    void joinRight(Extents::iterator it);
    // Drops the extent's sectors before `end`.
    void cutHead(Extents::iterator it, UINT64 end);

    UINT32 mSectorSize;
    UINT64 mCapacityBytes;
    UINT32 mExtentSectorsMax;
    UINT64 mSectors = 0; // cached, over all extents
    SataCacheBuffers mBuffers;
    Extents mExtents; // by first sector; never overlapping
};

template <typename Visit>
void SataWriteCache::forEachIn(UINT64 lba, UINT64 count, Visit visit) const
{
    const UINT64 end = lba + count;
    for (auto it = firstReaching(mExtents, lba); it != mExtents.end() && it->first < end; ++it) {
        const UINT64 first = std::max(it->first, lba);
        const UINT64 last = std::min(it->first + it->second.sectors, end);
        visit(first, sectorIn(it->second, first - it->first), UINT32(last - first));
    }
}

} // namespace vx
