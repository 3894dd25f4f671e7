/*
 * Pools freed buffers under their power-of-two size, so a buffer must come back with its rounded
 * size for take to find it.
 */
#include "platform/board/sataCacheBuffers.h"

#include <bit>

namespace vx {

// 5000 gives 8192, 4096 stays 4096 and 0 gives 1.
size_t SataCacheBuffers::sizeFor(size_t bytes) { return std::bit_ceil(bytes); }

SataCacheBuffers::Buffer SataCacheBuffers::take(size_t bytes)
{
    const size_t size = sizeFor(bytes);
    auto kept = mKept.find(size);
    if (kept == mKept.end() || kept->second.empty()) {
        return std::make_unique_for_overwrite<UINT8[]>(size);
    }
    Buffer buffer = std::move(kept->second.back());
    kept->second.pop_back();
    mKeptBytes -= size;
    return buffer;
}

void SataCacheBuffers::give(Buffer buffer, size_t bytes)
{
    // A null buffer is not counted; one that reaches the bound exactly is still kept.
    if (!buffer || mKeptBytes + bytes > mKeptBytesMax) {
        return; // freed here
    }
    mKept[bytes].push_back(std::move(buffer));
    mKeptBytes += bytes;
}

} // namespace vx
