// The dual-parity solver against the parity the write path computes: every
// pair of lost columns of a line, for every padded width, comes back byte
// for byte; the matrix's unrecoverable diagonal; three losses fail.
#include <gtest/gtest.h>
#include <vector>

#include "ixo/foundation/Trace.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/zonemanager/DRStripeSolver.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/ScatterWindows.h"

namespace {

using namespace paritytest;
using databuffertest::onProcessThread;

constexpr unsigned long kBlock = 512;

Trace solverTrace("zonemanagertest", "solver", "vrbl", false);

// One super stripe line of a padded width: data columns (padding first,
// zero), P and Q as XOR2D writes them.
struct Line {
    explicit Line(unsigned int width, unsigned int padding) : width(width), rows(width - 2)
    {
        const unsigned long length = rows * kBlock;
        columns.resize(width);
        for (unsigned int x = 0; x < width; ++x) {
            columns[x] = DataWindow(length, 0, length);
            fill(columns[x], x < padding ? Bytes(length, 0) : seededBytes(length, 11 * width + x));
        }
        std::vector<DataWindow*> data;
        for (unsigned int x = 0; x < rows; ++x) {
            data.push_back(&columns[x]);
        }
        onProcessThread([&] {
            EXPECT_EQ(columns[rows].XOR2D(columns[width - 1], data.data(), rows, kBlock).value, StatusCode::Success);
        });
        for (DataWindow& c : columns) {
            written.push_back(contents(c));
        }
    }

    void Lose(unsigned int x, DRStripeSolver::Presence& present)
    {
        fill(columns[x], Bytes(rows * kBlock, 0xEE));
        present.SetColumn(x, rows, false);
    }

    unsigned int width;
    unsigned int rows;
    std::vector<DataWindow> columns;
    std::vector<Bytes> written;
};

class DRStripeSolving : public databuffertest::PoolsFixture {};

TEST_F(DRStripeSolving, EveryPairOfLostColumnsComesBackAsWritten)
{
    struct Case {
        unsigned int stripeWidth;
        unsigned int padding;
    };
    for (const Case c : {Case{4, 0}, Case{5, 1}, Case{6, 0}, Case{8, 0}, Case{10, 2}}) {
        const unsigned int width = DRStripeSolver::PaddedWidth(c.stripeWidth);
        ASSERT_EQ(width, c.stripeWidth + c.padding);
        const DRStripeSolver solver(width);
        for (unsigned int a = c.padding; a < width; ++a) {
            for (unsigned int b = a + 1; b < width; ++b) {
                Line line(width, c.padding);
                DRStripeSolver::Presence present;
                for (unsigned int x = 0; x < width; ++x) {
                    present.SetColumn(x, line.rows, true);
                }
                line.Lose(a, present);
                line.Lose(b, present);
                bool solved = false;
                onProcessThread(
                    [&] { solved = solver.SolveLine(line.columns.data(), present, kBlock, solverTrace, ""); });
                EXPECT_TRUE(solved) << "DRStripe" << c.stripeWidth << " lost " << a << " and " << b;
                // Q is never rebuilt: reads need the data and P only.
                for (unsigned int x = 0; x + 1 < width; ++x) {
                    EXPECT_EQ(contents(line.columns[x]), line.written[x])
                        << "DRStripe" << c.stripeWidth << " column " << x << " after losing " << a << ", " << b;
                }
            }
        }
    }
}

TEST_F(DRStripeSolving, TheLastDiagonalHasNoParityAndEveryListEndsInItsQBlock)
{
    const DRStripeSolver solver(6);
    // p = 5, H = 4: (x - y) mod 5 == 4 has no Q block.
    EXPECT_FALSE(solver.Recoverable(0, 1));
    EXPECT_FALSE(solver.Recoverable(4, 0));
    EXPECT_TRUE(solver.Recoverable(2, 1));
    // Block (2, 1) lies on diagonal 1: (1, 0), (3, 2), (4, 3), then Q row 1.
    const UINT8* list = solver.RecoveryList(2, 1);
    EXPECT_EQ(std::vector<UINT8>(list, list + 4), (std::vector<UINT8>{0 * 6 + 1, 2 * 6 + 3, 3 * 6 + 4, 1 * 6 + 5}));
}

TEST_F(DRStripeSolving, ThreeLostColumnsLeaveTheLineUnsolved)
{
    const DRStripeSolver solver(6);
    DRStripeSolver::Presence present;
    for (unsigned int x = 0; x < 6; ++x) {
        present.SetColumn(x, 4, x > 2);
    }
    present.SetColumn(0, 4, true); // padding
    EXPECT_TRUE(solver.SolveLine(nullptr, present, kBlock, solverTrace, "")) << "two lost data columns";
    for (unsigned int x = 0; x < 6; ++x) {
        present.SetColumn(x, 4, x == 0 || x == 5);
    }
    EXPECT_FALSE(solver.SolveLine(nullptr, present, kBlock, solverTrace, "")) << "three lost columns";
}

} // namespace
