/*
 * Builds and inspects the columns of a stripe. A column is a DataWindow, so zero columns and
 * parity rebuilds work on lists of views or window pointers. The position arithmetic turns a
 * request's zone offset into the place where each column's share begins, and a streaming helper
 * prints a window's start for traces.
 */
#include "ixo/zonemanager/ZoneColumns.h"

#include <algorithm>
#include <cstdint>
#include <ostream>

#include "ixo/foundation/Trace.h"

namespace zonecolumns {

// The zero window must not be empty, or the loop would make no progress. A length of 10 over a
// 4-byte zero window gives views of 4, 4 and 2 bytes; a length of 0 gives an empty window.
DataWindow ZeroColumn(DataWindow& zeros, unsigned long length)
{
    DataWindow column;
    for (unsigned long done = 0; done < length;) {
        const unsigned long n = std::min(length - done, zeros.GetLength());
        DataWindow view(zeros, 0, n);
        column.add(view);
        done += n;
    }
    return column;
}

unsigned long ColumnStart(unsigned long offset, unsigned long line, unsigned long block, unsigned int c)
{
    const unsigned long firstLine = (offset / line) * line;
    unsigned long candidate = firstLine + c * block;
    // With lines of 40, blocks of 10 and offset 57, the first line is 40 and the request starts in
    // column 1. Column 0 is already past and moves to 80, column 1 gives 50, raised to 57 below,
    // and column 2 gives 60.
    if ((offset % line) / block > c) {
        candidate += line;
    }
    return std::max(candidate, offset);
}

StatusCode RebuildFromRowParity(DataWindow* data, DataWindow& p, unsigned int d, unsigned int m, Trace& trace)
{
    DataWindow* sources[DataWindow::kXOR2DColumnsMax];
    unsigned int n = 0;
    for (unsigned int c = 0; c < d; ++c) {
        if (c != m) {
            sources[n++] = &data[c];
        }
    }
    // The parity takes the lost column's place, so n equals d, which must fit in kXOR2DColumnsMax.
    sources[n++] = &p;
    TRACE(trace) << "Recovering data for window " << m << " via XOR of " << n << " windows" << std::endl;
    return data[m].XOR(sources, n);
}

std::ostream& operator<<(std::ostream& os, const BufferStart& start)
{
    UINT8* first = nullptr;
    unsigned long length = 0;
    (void)start.window.begin(first, length); // only the first chunk's address is wanted
    UINT32 word = 0;
    for (unsigned long i = 0; i < std::min(length, 4ul); ++i) {
        // The first byte goes into the lowest bits, whatever the processor's byte order. A chunk
        // shorter than four bytes leaves the upper bits zero.
        word |= static_cast<UINT32>(first[i]) << (8 * i);
    }
    os << start.what << " addr = 0x" << std::hex << reinterpret_cast<uintptr_t>(first) << std::dec << std::endl;
    return os << start.what << " data = 0x" << std::hex << word << std::dec << std::endl;
}

} // namespace zonecolumns
