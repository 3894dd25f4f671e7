// Zone data kept in memory while the zone read and write paths over the
// regions are being built; each path drops its use of it when it lands,
// and the file goes with the last.
// TODO(zonemanager): remove with the in-memory ReadData and WriteData.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "platform/vx/vxTypes.h"

namespace zonememory {

constexpr unsigned long kBlockSize = 4096;
using Block = std::unique_ptr<UINT8[]>;

struct Store {
    std::mutex lock;
    std::map<unsigned long, std::map<unsigned long, Block>> zones;
};

inline Store& store()
{
    static Store* theStore = new Store;
    return *theStore;
}

inline bool RangeInZone(unsigned long offset, unsigned long length)
{
    return !SystemDrivePackInfo.mZoneSet || static_cast<UINT64>(offset) + length <= SystemDrivePackInfo.mZoneSize;
}

// Calls `fn(block, offsetInBlock, offsetInWindow, n)` for each piece of the
// range; `block` is null for a block never written unless `create`.
template <class Fn>
void ForEachBlock(unsigned long zone, unsigned long offset, unsigned long length, bool create, Fn fn)
{
    std::map<unsigned long, Block>& blocks = store().zones[zone];
    unsigned long done = 0;
    while (done < length) {
        const unsigned long at = offset + done;
        const unsigned long inBlock = at % kBlockSize;
        const unsigned long n = std::min(length - done, kBlockSize - inBlock);
        auto found = blocks.find(at / kBlockSize);
        UINT8* block = found == blocks.end() ? nullptr : found->second.get();
        if (block == nullptr && create) {
            Block fresh(new UINT8[kBlockSize]());
            block = fresh.get();
            blocks.emplace(at / kBlockSize, std::move(fresh));
        }
        fn(block, inBlock, done, n);
        done += n;
    }
}

} // namespace zonememory
