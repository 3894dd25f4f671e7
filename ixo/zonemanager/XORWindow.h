// The zone manager's parity arithmetic over whole data windows. Each
// function walks the segments of all its windows in step, cuts the bytes
// into pieces contiguous in every window at once and hands the pieces to
// the XOR engine (one window into another, and arrays of windows) or to the
// software XOR (the forms with two or three named sources). Every call adds
// its duration to xorTimings.
#pragma once

#include "ixo/foundation/StatusCode.h"
#include "ixo/memory/DataWindow.h"

// Inputs of the array form and of the diagonal parity: as many columns as
// the diagonal windows can be built for. Sources past the engine's eight
// per element are folded into the output in further passes.
constexpr unsigned int kXORWindowInputsMax = DataWindow::kXOR2DColumnsMax;

// out ^= in over in's length; out is also the second source.
StatusCode XORWindow(DataWindow& out, DataWindow& in);
// out = inputs[0] ^ ... ^ inputs[count - 1] over inputs[0]'s length; with
// one input, a copy.
StatusCode XORWindow(DataWindow& out, DataWindow** inputs, unsigned int count);
// In software over a's length: out = a ^ b (^ c), or out ^= a ^ b (^ c)
// when accumulating.
StatusCode XORWindow(DataWindow& out, DataWindow& a, DataWindow& b, bool accumulate);
StatusCode XORWindow(DataWindow& out, DataWindow& a, DataWindow& b, DataWindow& c, bool accumulate);

// out = the diagonal parity of the count columns (the data columns followed
// by their row parity). The columns are of one length, a whole number of
// groups of count - 1 blocks of blockSize bytes.
StatusCode XORDiagonalWindow(DataWindow& out, DataWindow** inputs, unsigned int count, unsigned long blockSize);
// horizontal = the row parity of the count data columns; diagonal = the
// diagonal parity of those columns followed by the new row parity (groups
// of count blocks).
StatusCode XOR2DWindow(DataWindow& horizontal, DataWindow& diagonal, DataWindow** inputs, unsigned int count,
                       unsigned long blockSize);

// Hardware P and Q parity, which this platform's engine does not offer:
// always InternalError, the windows untouched.
StatusCode pqWindows(DataWindow** inputs, DataWindow& p, DataWindow& q, unsigned int, unsigned int, unsigned int);
