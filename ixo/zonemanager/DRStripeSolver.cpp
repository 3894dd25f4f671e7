/*
 * Each data or row parity block can be reached by two XOR equations, its row and its diagonal, and
 * a lost block is rebuilt from whichever is complete. The constructor works out the diagonal lists
 * once and solving only reads them, so the changing state is the caller's Presence flags and
 * windows. SolveLine picks a block, Rebuild XORs it in place, and the new block may complete
 * another equation. The diagonal parity column is read but not rebuilt, so its flags must be set
 * beforehand.
 */
#include "ixo/zonemanager/DRStripeSolver.h"

#include <ostream>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/Trace.h"
#include "ixo/memory/DataWindow.h"

// Flags start out false, so columns that can be read, padding columns included, must be set before
// solving or they count as missing.
void DRStripeSolver::Presence::SetColumn(unsigned int x, unsigned int rows, bool present)
{
    for (unsigned int y = 0; y < rows; ++y) {
        block[x][y] = present;
    }
}

// Test the result for 0 before constructing a solver, as the constructor would turn it into a
// width of 4.
unsigned int DRStripeSolver::PaddedWidth(unsigned int n)
{
    switch (n) {
    case 4:
    case 6:
    case 8:
        return n;
    case 5:
        return 6;
    case 10:
        return 12;
    default:
        return 0;
    }
}

DRStripeSolver::DRStripeSolver(unsigned int paddedWidth) : mWidth(paddedWidth)
{
    IXO_ASSERT_CMP("paddedWidth", paddedWidth, <=, "kWidthMax", kWidthMax);
    // Keeps the loops below inside the fixed tables if the assertion returns.
    if (mWidth > kWidthMax || mWidth < 4) {
        mWidth = 4;
    }
    const unsigned int p = Prime();
    const unsigned int h = Rows();
    for (unsigned int x = 0; x < p; ++x) {
        for (unsigned int y = 0; y < h; ++y) {
            const unsigned int d = (x + p - y) % p;
            unsigned int n = 0;
            for (unsigned int x2 = 0; x2 < p; ++x2) {
                // The row where diagonal d crosses column x2. With W = 4 (p = 3, H = 2), block (0,
                // 0) has d = 0: column 1 gives row 1, number 1 * 4 + 1 = 5; column 2 gives row 2,
                // which does not exist and is skipped. Q block 3 completes the list {5, 3}.
                const unsigned int y2 = (x2 + p - d) % p;
                if (y2 < h && x2 != x) {
                    mList[x][y][n++] = static_cast<UINT8>(y2 * mWidth + x2);
                }
            }
            // Here n is H - 1, as x and the one column without a row on this diagonal were left
            // out. For d = H the number lies outside the line, so the list may be used only where
            // mRecoverable is true.
            mList[x][y][n] = static_cast<UINT8>(d * mWidth + mWidth - 1);
            mRecoverable[x][y] = d < h;
        }
    }
}

bool DRStripeSolver::RowComplete(const Presence& present, unsigned int x, unsigned int y) const
{
    for (unsigned int x2 = 0; x2 < Prime(); ++x2) {
        if (x2 != x && !present.block[x2][y]) {
            return false;
        }
    }
    return true;
}

bool DRStripeSolver::DiagonalComplete(const Presence& present, unsigned int x, unsigned int y) const
{
    if (!mRecoverable[x][y]) {
        return false;
    }
    for (unsigned int i = 0; i < Rows(); ++i) {
        const UINT8 b = mList[x][y][i];
        if (!present.block[b % mWidth][b / mWidth]) {
            return false;
        }
    }
    return true;
}

StatusCode DRStripeSolver::Rebuild(DataWindow* columns, unsigned long blockSize, unsigned int x, unsigned int y,
                                   bool byRow) const
{
    if (columns == nullptr) {
        return StatusCode::Success;
    }
    DataWindow sources[kRowsMax];
    DataWindow* pointers[kRowsMax];
    const unsigned int h = Rows();
    if (byRow) {
        for (unsigned int x2 = 0, n = 0; x2 < Prime(); ++x2) {
            if (x2 != x) {
                sources[n].InitWindow(DataWindow(columns[x2], y * blockSize, blockSize));
                ++n;
            }
        }
    } else {
        for (unsigned int i = 0; i < h; ++i) {
            const UINT8 b = mList[x][y][i];
            sources[i].InitWindow(DataWindow(columns[b % mWidth], (b / mWidth) * blockSize, blockSize));
        }
    }
    // Both branches fill exactly H sources: a row has p - 1 = H other blocks, a diagonal list H
    // entries.
    for (unsigned int i = 0; i < h; ++i) {
        pointers[i] = &sources[i];
    }
    DataWindow block(columns[x], y * blockSize, blockSize);
    return block.XOR(pointers, h);
}

bool DRStripeSolver::SolveLine(DataWindow* columns, Presence& present, unsigned long blockSize, Trace& trace,
                               const char* prefix) const
{
    // A pass rebuilds one block or returns, so the loop ends. With W = 4 and columns 0 and 1 lost,
    // (1, 0) comes back from diagonal 1, then (0, 0) from row 0, (1, 1) from diagonal 0 and (0, 1)
    // from row 1.
    for (;;) {
        bool missing = false;
        bool rebuilt = false;
        for (unsigned int x = 0; x < Prime() && !rebuilt; ++x) {
            for (unsigned int y = 0; y < Rows() && !rebuilt; ++y) {
                if (present.block[x][y]) {
                    continue;
                }
                trace << prefix << "Found a missing block, x=" << x << ", y=" << y << std::endl;
                const bool byRow = RowComplete(present, x, y);
                if (!byRow && !DiagonalComplete(present, x, y)) {
                    missing = true;
                    continue;
                }
                trace << prefix
                      << (byRow ? "All blocks present to enable recovery using horizontal parity"
                                : "All blocks present to enable recovery using diagonal parity")
                      << std::endl;
                if (Rebuild(columns, blockSize, x, y, byRow).failed()) {
                    trace << prefix << "Failed XOR" << std::endl;
                    // The flag stays false, so the block is tried again if a later one in this
                    // scan is rebuilt.
                    missing = true;
                    continue;
                }
                trace << prefix
                      << (byRow ? "Recovery successful using Horizontal Parity, marking block as present"
                                : "Recovery successful using Diagonal Parity, marking block as present")
                      << std::endl;
                present.block[x][y] = true;
                rebuilt = true;
            }
        }
        if (!rebuilt) {
            return !missing;
        }
    }
}
