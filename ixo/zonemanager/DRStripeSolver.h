// The row and diagonal parity equations of one super stripe line of a
// DRStripe zone, and the solver that rebuilds up to two lost columns from
// them. Columns are padded: W = p + 1 of them for a prime p, columns 0 to
// H - 1 (H = W - 2 rows) data (padding columns, which read as zeros, first),
// column H the row parity P and column W - 1 the diagonal parity Q. Block
// (x, y) of the line is padded column x, row y. Row y: the XOR of blocks
// (0, y) to (H, y) is zero. Diagonal d < H: the Q block (W - 1, d) is the
// XOR of the H blocks (x, y), x <= H, with (x - y) mod p = d; diagonal p - 1
// has no parity. The tables serve every padded width the DRStripe types
// have (4, 6, 8 and 12).
#pragma once

#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class DataWindow;
class Trace;

class DRStripeSolver {
public:
    static constexpr unsigned int kWidthMax = 12;
    static constexpr unsigned int kRowsMax = kWidthMax - 2;

    // Which blocks of a line are present.
    struct Presence {
        bool block[kWidthMax][kRowsMax] = {};
        void SetColumn(unsigned int x, unsigned int rows, bool present);
    };

    // The padded width of a DRStripe zone of stripe width n (5 and 10 are
    // padded to the next prime plus one), 0 for any other width.
    static unsigned int PaddedWidth(unsigned int n);

    // Builds the recovery matrix of a padded width of 4, 6, 8 or 12.
    explicit DRStripeSolver(unsigned int paddedWidth);

    unsigned int Width() const { return mWidth; }
    unsigned int Rows() const { return mWidth - 2; }
    unsigned int Prime() const { return mWidth - 1; }

    // Whether block (x, y) can be rebuilt from its diagonal, and the H
    // block numbers (y x W + x) that its diagonal equation XORs: the other
    // blocks of the diagonal, then its Q block.
    bool Recoverable(unsigned int x, unsigned int y) const { return mRecoverable[x][y]; }
    const UINT8* RecoveryList(unsigned int x, unsigned int y) const { return mList[x][y]; }

    // Rebuilds the missing data and P blocks of one line in place, marking
    // each present as it is rebuilt; columns holds W windows of H blocks of
    // blockSize bytes. Without columns only the flags are solved. Rows are
    // tried before diagonals, and the scan starts again after every
    // rebuilt block. False when a block stays missing.
    bool SolveLine(DataWindow* columns, Presence& present, unsigned long blockSize, Trace& trace,
                   const char* prefix) const;

private:
    bool RowComplete(const Presence& present, unsigned int x, unsigned int y) const;
    bool DiagonalComplete(const Presence& present, unsigned int x, unsigned int y) const;
    StatusCode Rebuild(DataWindow* columns, unsigned long blockSize, unsigned int x, unsigned int y, bool byRow) const;

    unsigned int mWidth;
    bool mRecoverable[kWidthMax - 1][kRowsMax] = {};
    UINT8 mList[kWidthMax - 1][kRowsMax][kRowsMax] = {};
};
