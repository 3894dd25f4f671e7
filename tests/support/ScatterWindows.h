// Windows as the parity paths get them: scatter-gather lists of odd-sized
// panes over stores of odd-sized blocks, with gaps between the panes, so
// that no two windows have their segment boundaries in the same places.
// Their flat contents are the reference the tests compare against.
#pragma once

#include <algorithm>
#include <vector>

#include "ixo/memory/DataWindow.h"

namespace paritytest {

using Bytes = std::vector<UINT8>;

inline Bytes seededBytes(size_t length, unsigned seed)
{
    Bytes bytes(length);
    UINT32 value = seed * 2654435761u + 7;
    for (UINT8& b : bytes) {
        value = value * 1103515245u + 12345u;
        b = static_cast<UINT8>(value >> 16);
    }
    return bytes;
}

inline Bytes contents(DataWindow& window)
{
    Bytes bytes(window.GetLength());
    DataBuffer buffer{static_cast<UINT32>(bytes.size()), bytes.data()};
    EXPECT_EQ(window.Read(buffer).value, StatusCode::Success);
    return bytes;
}

inline void fill(DataWindow& window, Bytes bytes)
{
    DataBuffer buffer{static_cast<UINT32>(bytes.size()), bytes.data()};
    EXPECT_EQ(window.Write(buffer).value, StatusCode::Success);
}

// Blocks are whole sectors. Pane lengths are taken from `panes` in turn (the last pane is cut to
// the length), with `gap` unused store bytes before each pane.
struct Shape {
    std::vector<unsigned long> panes;
    unsigned long blockSize;
    unsigned long gap;
};

inline const Shape kShapes[] = {{{1000, 1333, 91, 2500}, 3072, 3},
                                {{4096}, 4096, 0},
                                {{517, 7, 6000}, 1536, 1},
                                {{65536}, 2560, 0},
                                {{333}, 8192, 5}};

// A window of the length in the shape, filled from the seed.
class ScatterWindow {
public:
    ScatterWindow(unsigned long length, unsigned seed, const Shape& shape)
    {
        const unsigned long shortest = *std::min_element(shape.panes.begin(), shape.panes.end());
        const unsigned long storeBytes = length + shape.gap * (length / shortest + 2);
        DataStore* store = new DataStore(storeBytes / shape.blockSize + 1, shape.blockSize);
        unsigned long at = 0;
        for (size_t k = 0; window.GetLength() < length; ++k) {
            at += shape.gap;
            const unsigned long pane = std::min(shape.panes[k % shape.panes.size()], length - window.GetLength());
            window.add(*store, at, pane);
            at += pane;
        }
        store->DecRef();
        fill(window, seededBytes(length, seed));
    }

    Bytes Contents() { return contents(window); }

    DataWindow window;
};

inline void xorInto(Bytes& into, const Bytes& from)
{
    for (size_t i = 0; i < into.size(); ++i) {
        into[i] ^= from[i];
    }
}

inline Bytes xorOf(const std::vector<Bytes>& sources)
{
    Bytes out(sources.front().size(), 0);
    for (const Bytes& s : sources) {
        xorInto(out, s);
    }
    return out;
}

inline Bytes blockOf(const Bytes& column, unsigned long row, unsigned long blockSize)
{
    return Bytes(column.begin() + row * blockSize, column.begin() + (row + 1) * blockSize);
}

// The diagonal parity of n columns as defined, block by block: within each
// group of m = n - 1 rows, block d is the XOR over the group's rows r of
// column (r + d) mod n.
inline Bytes diagonalReference(const std::vector<Bytes>& columns, unsigned long blockSize)
{
    const unsigned long n = columns.size();
    const unsigned long m = n - 1;
    const unsigned long rows = columns.front().size() / blockSize;
    Bytes out;
    for (unsigned long g = 0; g * m < rows; ++g) {
        for (unsigned long d = 0; d < m; ++d) {
            Bytes block(blockSize, 0);
            for (unsigned long r = 0; r < m; ++r) {
                xorInto(block, blockOf(columns[(r + d) % n], g * m + r, blockSize));
            }
            out.insert(out.end(), block.begin(), block.end());
        }
    }
    return out;
}

} // namespace paritytest
