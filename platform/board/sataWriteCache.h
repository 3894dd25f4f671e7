// A simulated disk's volatile write cache: written sectors held in memory
// until a flush or a write-back puts them on the image, so that a power cut
// loses them. Reads see the cache over the image. The sectors are kept as
// extents, one buffer per run of consecutive sectors: a write joins the
// runs it touches, and an overwrite or a discard cuts them.
//
// A write-back hands the extents cached so far out and writes them while
// new writes keep landing: a handed-out extent is never written to again,
// so a write over it goes to an extent of its own, which reads see over
// the handed-out one and which the next write-back writes after it. Not
// thread-safe: the disk model holds its own lock around every call but
// writeHandedOut, which touches nothing the others change.
#pragma once

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sys/uio.h>
#include <vector>

#include "platform/board/sataCacheBuffers.h"
#include "platform/vx/vxTypes.h"

namespace vx {

class SataWriteCache {
public:
    // An extent never grows past this, so that a write-back never needs a
    // buffer as large as the cache (the host's address space may hold no
    // such block).
    static constexpr size_t kRunBytesMax = 1u << 20;
    // Past this share of its capacity the cache is due a write-back: early
    // enough that writes keep landing in the rest while it runs.
    static constexpr unsigned kHighMarkPercent = 50;

    // Writes `count` sectors to the medium; false on a failed write.
    using Writer = std::function<bool(UINT64 lba, const UINT8* data, UINT32 count)>;
    // Writes the pieces, which follow one another on the medium from
    // sector `lba`, in one go (consuming the vector); false on a failed
    // write.
    using RunWriter = std::function<bool(UINT64 lba, std::vector<iovec>& pieces)>;
    // Copies `bytes` of the data being written, from byte `at` of it, to
    // `to`: the writer's buffers go into the cache without a copy between.
    using Source = std::function<void(size_t at, UINT8* to, size_t bytes)>;

    SataWriteCache(UINT32 sectorSize, UINT64 capacityBytes)
        : mSectorSize(sectorSize), mCapacityBytes(capacityBytes), mExtentSectorsMax(UINT32(kRunBytesMax / sectorSize)),
          mBuffers(capacityBytes)
    {
    }

    // Cached and not yet on the medium, handed-out extents included.
    UINT64 bytes() const { return (mCached.sectors + mHandedOut.sectors) * mSectorSize; }
    bool full() const { return bytes() >= mCapacityBytes; }
    bool pastHighMark() const { return bytes() * 100 >= mCapacityBytes * kHighMarkPercent; }
    // Extents are handed out: being written, or left over from a write-back
    // that failed to write them.
    bool handedOut() const { return !mHandedOut.extents.empty(); }
    bool handedOutOverlaps(UINT64 lba, UINT64 count) const;

    // Caches `count` sectors from `lba`, their bytes taken from `source`,
    // over whatever was cached there.
    void put(UINT64 lba, UINT32 count, const Source& source);
    // Calls visit(lba, data, count) for each cached run of sectors within
    // [lba, lba + count): the handed-out ones in sector order, then the
    // newer ones over them in sector order.
    template <typename Visit>
    void forEachIn(UINT64 lba, UINT64 count, Visit visit) const;
    // Forgets the range, handed out or not; never a range being written.
    void discard(UINT64 lba, UINT64 count);

    // A write-back in three steps, so that the owner may let its lock go
    // during the second. handOut gives the write-back every cached extent,
    // unless extents a write-back failed to write are still out: only those
    // then, written before anything newer. writeHandedOut writes them, runs
    // of consecutive extents each in one go; false when a run failed.
    // settle drops those written; the failed ones stay handed out.
    void handOut();
    bool writeHandedOut(const RunWriter& writer);
    void settle();

    // A power cut: each sector survives (is written through `writer`) with
    // probability keepPercent / 100, drawn from `seed` in sector order, the
    // handed-out extents first, so that a seed replays the same loss. The
    // cache is empty afterwards.
    void powerCut(UINT64 seed, unsigned keepPercent, const Writer& writer);

private:
    struct Extent {
        SataCacheBuffers::Buffer data; // left uninitialised: every byte in use was put
        UINT32 sectors = 0;
        UINT32 room = 0;        // sectors the buffer holds
        size_t bufferBytes = 0; // its size, as the buffers handed it
        bool onMedium = false;  // written by the write-back it was handed to
    };
    using Extents = std::map<UINT64, Extent>;
    // Extents by first sector, never overlapping, and their sectors.
    struct Set {
        Extents extents;
        UINT64 sectors = 0;
    };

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
    template <typename Visit>
    void visitIn(const Extents& extents, UINT64 lba, UINT64 count, Visit& visit) const;
    // `sectors` more at the extent's end (its buffer grown as needed);
    // returns where they go.
    UINT8* append(Extent& extent, UINT32 sectors);
    // An extent of `sectors`, with room for at least `room`.
    Extent newExtent(UINT32 sectors, UINT32 room);
    // The extent's buffer back to the buffers, the extent erased; the next.
    Extents::iterator drop(Set& set, Extents::iterator it);
    void dropAll(Set& set);
    void discardIn(Set& set, UINT64 lba, UINT64 count);
    // The cached extent that ends at `lba` with room left, else end().
    Extents::iterator leftJoinable(UINT64 lba);
    // Takes the cached extent that starts where `it` ends into it, when
    // both fit in one.
    void joinRight(Extents::iterator it);
    // Drops the extent's sectors before `end`.
    void cutHead(Set& set, Extents::iterator it, UINT64 end);
    void powerCutOf(const Set& set, std::mt19937_64& random, unsigned keepPercent, const Writer& writer) const;

    UINT32 mSectorSize;
    UINT64 mCapacityBytes;
    UINT32 mExtentSectorsMax;
    SataCacheBuffers mBuffers;
    Set mCached;    // what writes land in
    Set mHandedOut; // older than every cached extent; read-only while written
};

template <typename Visit>
void SataWriteCache::visitIn(const Extents& extents, UINT64 lba, UINT64 count, Visit& visit) const
{
    const UINT64 end = lba + count;
    for (auto it = firstReaching(extents, lba); it != extents.end() && it->first < end; ++it) {
        const UINT64 first = std::max(it->first, lba);
        const UINT64 last = std::min(it->first + it->second.sectors, end);
        visit(first, sectorIn(it->second, first - it->first), UINT32(last - first));
    }
}

template <typename Visit>
void SataWriteCache::forEachIn(UINT64 lba, UINT64 count, Visit visit) const
{
    visitIn(mHandedOut.extents, lba, count, visit);
    visitIn(mCached.extents, lba, count, visit);
}

} // namespace vx
