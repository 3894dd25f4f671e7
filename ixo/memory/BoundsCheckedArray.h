// A fixed-capacity array with a current size: element access at or beyond
// the size and a size above the capacity are broken invariants.
#pragma once

#include <array>

#include "ixo/foundation/Assert.h"
#include "platform/vx/vxTypes.h"

template <typename T, UINT32 N>
class BoundsCheckedArray {
public:
    explicit BoundsCheckedArray(UINT32 size = 0) { resize(size); }

    void resize(UINT32 size)
    {
        IXO_ASSERT("max_size", size <= N);
        mSize = size <= N ? size : N;
    }
    UINT32 size() const { return mSize; }
    static constexpr UINT32 max_size() { return N; }

    T& operator[](UINT32 i)
    {
        IXO_ASSERT("this_size", i < mSize);
        return mItems[i < N ? i : 0];
    }
    const T& operator[](UINT32 i) const
    {
        IXO_ASSERT("this_size", i < mSize);
        return mItems[i < N ? i : 0];
    }

private:
    std::array<T, N> mItems{};
    UINT32 mSize = 0;
};
