#include "platform/board/sataWriteCache.h"

#include <cstring>
#include <random>

namespace vx {

void SataWriteCache::put(UINT64 lba, const UINT8* data, UINT32 count)
{
    for (UINT32 i = 0; i < count; ++i) {
        std::vector<UINT8>& sector = mSectors[lba + i];
        sector.assign(data + size_t(i) * mSectorSize, data + size_t(i + 1) * mSectorSize);
    }
}

void SataWriteCache::overlay(UINT64 lba, UINT8* data, UINT32 count) const
{
    for (auto it = mSectors.lower_bound(lba); it != mSectors.end() && it->first < lba + count; ++it) {
        memcpy(data + size_t(it->first - lba) * mSectorSize, it->second.data(), mSectorSize);
    }
}

void SataWriteCache::discard(UINT64 lba, UINT64 count)
{
    mSectors.erase(mSectors.lower_bound(lba), mSectors.lower_bound(lba + count));
}

// A full cache is one run when the host wrote it in order: in runs of a
// bounded size, a write-back never needs a buffer as large as the cache
// (the host's address space may hold no such block).
bool SataWriteCache::writeBack(const Writer& writer)
{
    bool ok = true;
    std::vector<UINT8> run;
    run.reserve(std::min(kRunBytesMax, mSectors.size() * mSectorSize));
    auto it = mSectors.begin();
    while (it != mSectors.end()) {
        UINT64 first = it->first;
        auto end = it;
        run.clear();
        for (; end != mSectors.end() && end->first == first + run.size() / mSectorSize &&
               (run.empty() || run.size() + mSectorSize <= kRunBytesMax);
             ++end) {
            run.insert(run.end(), end->second.begin(), end->second.end());
        }
        if (writer(first, run.data(), UINT32(run.size() / mSectorSize))) {
            it = mSectors.erase(it, end);
        } else {
            ok = false;
            it = end;
        }
    }
    return ok;
}

void SataWriteCache::powerCut(UINT64 seed, unsigned keepPercent, const Writer& writer)
{
    std::mt19937_64 random(seed);
    for (const auto& [lba, sector] : mSectors) {
        if (random() % 100 < keepPercent) {
            (void)writer(lba, sector.data(), 1); // a sector the cut lets through, or not: either is a loss
        }
    }
    mSectors.clear();
}

} // namespace vx
