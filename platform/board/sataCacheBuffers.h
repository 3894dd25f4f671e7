// The buffers of a simulated disk's write cache, kept when an extent lets
// one go and handed to the next extent of the same size: a fresh block of
// this size is mapped by the C library and faulted in page by page, then
// unmapped when freed, which costs several times the copy into it. What is
// kept is bounded, so an idle cache holds at most what a full one did. Not
// thread-safe: the cache's owner serialises its calls.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include "platform/vx/vxTypes.h"

namespace vx {

class SataCacheBuffers {
public:
    using Buffer = std::unique_ptr<UINT8[]>;

    explicit SataCacheBuffers(size_t keptBytesMax) : mKeptBytesMax(keptBytesMax) {}

    // The size of the buffer take(bytes) hands out: the next power of two.
    static size_t sizeFor(size_t bytes);
    // A buffer of sizeFor(bytes), left uninitialised.
    Buffer take(size_t bytes);
    // A buffer of `bytes` (a size sizeFor gave) back: kept while the kept
    // buffers stay within the bound, else freed.
    void give(Buffer buffer, size_t bytes);

    size_t keptBytes() const { return mKeptBytes; }

private:
    size_t mKeptBytesMax;
    size_t mKeptBytes = 0;
    std::map<size_t, std::vector<Buffer>> mKept; // by size
};

} // namespace vx
