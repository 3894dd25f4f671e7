// A simulated disk's volatile write cache: written sectors held in memory
// until a flush or a write-back puts them on the image, so that a power cut
// loses them. Reads see the cache over the image. Not thread-safe: the
// disk model holds its own lock around it.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "platform/vx/vxTypes.h"

namespace vx {

class SataWriteCache {
public:
    static constexpr size_t kRunBytesMax = 1u << 20;

    // Writes `count` sectors to the medium; false on a failed write.
    using Writer = std::function<bool(UINT64 lba, const UINT8* data, UINT32 count)>;

    SataWriteCache(UINT32 sectorSize, UINT64 capacityBytes) : mSectorSize(sectorSize), mCapacityBytes(capacityBytes) {}

    UINT64 bytes() const { return UINT64(mSectors.size()) * mSectorSize; }
    bool full() const { return bytes() >= mCapacityBytes; }

    void put(UINT64 lba, const UINT8* data, UINT32 count);
    // Overlays the cached sectors of the range on `data` (read from the
    // medium first).
    void overlay(UINT64 lba, UINT8* data, UINT32 count) const;
    void discard(UINT64 lba, UINT64 count);
    // Writes every cached sector through `writer` in runs of consecutive
    // sectors, none over kRunBytesMax, and empties the cache; what failed
    // to write stays.
    bool writeBack(const Writer& writer);
    // A power cut: each sector survives (is written through `writer`) with
    // probability keepPercent / 100, drawn from `seed` in sector order, so
    // that a seed replays the same loss. The cache is empty afterwards.
    void powerCut(UINT64 seed, unsigned keepPercent, const Writer& writer);

private:
    UINT32 mSectorSize;
    UINT64 mCapacityBytes;
    std::map<UINT64, std::vector<UINT8>> mSectors;
};

} // namespace vx
