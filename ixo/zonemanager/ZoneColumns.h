// Column helpers shared by the zone writes and the reconstruction: all-zero
// columns over the zone manager's zero window, where a column's run of a
// request starts, and a lost column rebuilt from the row parity.
#pragma once

#include <iosfwd>

#include "ixo/memory/DataWindow.h"
#include "ixo/zonemanager/ZoneManager.h"

class Trace;

namespace zonecolumns {

// Columns of any stripe, padded DRStripe columns included.
constexpr unsigned int kColumnsMax = 12;

// A window of `length` zero bytes made of views of `zeros`, as many as the
// length needs, so that a column longer than the zero window is still zeros.
DataWindow ZeroColumn(DataWindow& zeros, unsigned long length);

// The zone offset of the first byte of column c of a request starting at
// `offset` in a stripe of lines of `line` bytes and blocks of `block` bytes:
// the column's block in the first line touched, or in the next line when
// the request starts past that block.
unsigned long ColumnStart(unsigned long offset, unsigned long line, unsigned long block, unsigned int c);

// Visits each non-empty data column of [offset, offset + the window's
// length) of a stripe zone as visit(column window, the zone offset of its
// first byte, its region offset); a failed split or visit ends the walk.
template <typename ZoneEntry, typename Visit>
StatusCode ForEachDataColumn(ZoneManager& manager, ZoneEntry& entry, unsigned long offset, DataWindow& window,
                             Visit&& visit)
{
    const unsigned int d = entry.GetStripeDataWidth();
    const unsigned long block = entry.mStripeBlockSize;
    DataWindow columns[kColumnsMax];
    unsigned long regionOffsets[kColumnsMax];
    const StatusCode split = manager.CreateVerticalWindows(columns, regionOffsets, window, offset, d, entry);
    if (split.failed()) {
        return split;
    }
    for (unsigned int c = 0; c < d; ++c) {
        if (columns[c].GetLength() == 0) {
            continue;
        }
        const StatusCode result = visit(columns[c], ColumnStart(offset, d * block, block, c), regionOffsets[c]);
        if (result.failed()) {
            return result;
        }
    }
    return StatusCode::Success;
}

// Sets data column m of the d data columns to the XOR of the others and
// the row parity p.
StatusCode RebuildFromRowParity(DataWindow* data, DataWindow& p, unsigned int d, unsigned int m, Trace& trace);

// Streams the lines "<what> addr = " and "<what> data = ": the window's
// first byte's address and its first 32-bit word, in hexadecimal.
struct BufferStart {
    const char* what;
    DataWindow& window;
};
std::ostream& operator<<(std::ostream& os, const BufferStart& start);

} // namespace zonecolumns
