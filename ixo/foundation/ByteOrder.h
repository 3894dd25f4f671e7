// Unsigned values stored in a fixed byte order, exactly as they lie in
// on-disk and wire records: byte arrays with no alignment of their own, so
// that a record may place them at any offset, read and written byte by byte.
#pragma once

#include <cstddef>
#include <ostream>

#include "platform/vx/vxTypes.h"

template <typename T, bool BigEndian>
struct ByteOrderValue {
    UINT8 bytes[sizeof(T)];

    T Get() const
    {
        T value = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            value = static_cast<T>(value << 8 | bytes[ByteAt(i)]);
        }
        return value;
    }

    void Set(T value)
    {
        for (size_t i = sizeof(T); i-- > 0;) {
            bytes[ByteAt(i)] = static_cast<UINT8>(value);
            value = static_cast<T>(value >> 8);
        }
    }

private:
    // Index of the i-th most significant byte.
    static constexpr size_t ByteAt(size_t i) { return BigEndian ? i : sizeof(T) - 1 - i; }
};

using LE16 = ByteOrderValue<UINT16, false>;
using LE32 = ByteOrderValue<UINT32, false>;
using LE64 = ByteOrderValue<UINT64, false>;
using BE16 = ByteOrderValue<UINT16, true>;
using BE32 = ByteOrderValue<UINT32, true>;
using BE64 = ByteOrderValue<UINT64, true>;

static_assert(sizeof(LE16) == 2 && alignof(LE16) == 1);
static_assert(sizeof(BE32) == 4 && alignof(BE32) == 1);
static_assert(sizeof(LE64) == 8 && alignof(LE64) == 1);

// The decoded value, in the stream's own unsigned format (base, width, fill).
template <typename T, bool BigEndian>
std::ostream& operator<<(std::ostream& os, const ByteOrderValue<T, BigEndian>& value)
{
    return os << value.Get();
}
