// Data buffers on cache lines, as the disk interface wants them, for the
// disk tests that move data through an adapter.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/vx/vxTypes.h"

namespace disktest {

class AlignedBytes {
public:
    explicit AlignedBytes(size_t size)
        : mSize(size), mData(static_cast<UINT8*>(aligned_alloc(64, (size + 63) / 64 * 64)))
    {
        memset(mData, 0, mSize);
    }
    ~AlignedBytes() { free(mData); }
    AlignedBytes(const AlignedBytes&) = delete;
    AlignedBytes& operator=(const AlignedBytes&) = delete;

    UINT8* data() const { return mData; }
    size_t size() const { return mSize; }
    UINT8& operator[](size_t i) { return mData[i]; }
    std::string str() const { return std::string(reinterpret_cast<const char*>(mData), mSize); }
    bool operator==(const AlignedBytes& other) const { return str() == other.str(); }

private:
    size_t mSize;
    UINT8* mData;
};

} // namespace disktest
