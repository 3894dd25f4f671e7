// The builders of stripe and diagonal windows: where every stripe block of
// the source windows lands, over scatter-gather sources whose panes do not
// line up with the blocks, that the targets are panes over the sources'
// stores, the limits they assert, and the developer trace.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/DebugLevel.h"
#include "ixo/memory/DataWindow.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/ScatterWindows.h"

namespace {

using namespace paritytest;
using databuffertest::PoolsDeathFixture;
using databuffertest::PoolsFixture;

using DataWindowParity = PoolsFixture;
using DataWindowParityDeathTest = PoolsDeathFixture;

// Reduces a window to the offset and length of its panes, so that tests can compare how it is cut
// up and not just its bytes.
std::vector<std::pair<unsigned long, unsigned long>> panes(const DataWindow& window)
{
    std::vector<std::pair<unsigned long, unsigned long>> out;
    for (const DataWindow::DataPane& pane : window.Panes()) {
        out.emplace_back(pane.mPaneOffset, pane.mPaneLength);
    }
    return out;
}

// One way of dealing blocks out: the source's pane shape, the byte offset of the first block, and
// the window that receives block 0. The shape is held by reference and has to outlive the case.
struct StripeCase {
    const char* name;
    const Shape& shape;
    unsigned long offset;
    unsigned long blockSize;
    unsigned long numBlocks;
    unsigned long numWindows;
    unsigned long firstWindow;
};

TEST_F(DataWindowParity, StripeWindowsDealTheBlocksOutInTurnFromTheFirstWindow)
{
    // Block k goes to window (firstWindow + k) mod numWindows. With 11 blocks, 4 windows and first
    // window 3, window 3 gets blocks 0, 4 and 8, window 0 gets 1, 5 and 9, window 1 gets 2, 6 and
    // 10, and window 2 gets 3 and 7.
    const StripeCase cases[] = {{"the 4 KiB example", kShapes[1], 0, 4096, 6, 3, 1},
                                {"odd panes", kShapes[0], 0, 4096, 6, 3, 1},
                                {"odd panes and offset", kShapes[2], 777, 1536, 11, 4, 3},
                                {"one column", kShapes[4], 5, 512, 4, 1, 0},
                                {"no blocks", kShapes[0], 0, 4096, 0, 3, 2}};
    for (const StripeCase& c : cases) {
        // The 100 spare bytes keep the source going past the last block, so the build must stop by
        // its block count and not at the end of the data. They also give the case without blocks a
        // source that is not empty.
        const unsigned long length = c.offset + c.numBlocks * c.blockSize + 100;
        ScatterWindow source(length, 11, c.shape);
        const Bytes flat = source.Contents();
        // Taken before the build, so the comparison at the end of the loop can show that the
        // source's panes were neither split nor moved.
        const auto sourcePanes = panes(source.window);
        std::vector<DataWindow> windows(c.numWindows);
        std::vector<Bytes> expected(c.numWindows);
        for (unsigned long k = 0; k < c.numBlocks; ++k) {
            // The expected bytes are cut from the flat copy, independently of the panes that the
            // build has to follow.
            Bytes& into = expected[(c.firstWindow + k) % c.numWindows];
            const auto from = flat.begin() + c.offset + k * c.blockSize;
            into.insert(into.end(), from, from + c.blockSize);
        }
        source.window.buildStripeWindows(c.offset, c.blockSize, c.numBlocks, windows.data(), c.numWindows,
                                         c.firstWindow);
        for (unsigned long w = 0; w < c.numWindows; ++w) {
            EXPECT_EQ(contents(windows[w]), expected[w]) << c.name << ", window " << w;
        }
        EXPECT_EQ(panes(source.window), sourcePanes) << c.name << ": the source is unchanged";
    }
}

TEST_F(DataWindowParity, AStraddlingBlockBecomesAPanePerPieceAndASkipToAPaneEndStartsAtTheNext)
{
    DataStore* store = new DataStore(2, 4096);
    DataWindow source;
    // The source leaves a gap in the store: 1000 bytes at offset 0, then 3000 bytes at offset
    // 2000.
    source.add(*store, 0, 1000);
    source.add(*store, 2000, 3000);
    store->DecRef();

    DataWindow fromStart;
    source.buildStripeWindows(0, 1500, 2, &fromStart, 1, 0);
    using Panes = std::vector<std::pair<unsigned long, unsigned long>>;
    // The first block takes the 1000 bytes of the first pane and 500 from the second; the next
    // block follows at 2500. The pieces at 2000 and 2500 touch but stay separate panes, since they
    // belong to different blocks.
    EXPECT_EQ(panes(fromStart), (Panes{{0, 1000}, {2000, 500}, {2500, 1500}}));

    DataWindow afterFirstPane;
    source.buildStripeWindows(1000, 1500, 2, &afterFirstPane, 1, 0);
    // Skipping 1000 bytes uses up the first pane exactly, and no empty pane is left behind for it.
    // The second result pane runs from 3500 to 5000 and so crosses the store's block boundary at
    // 4096: panes are split where the source's panes end, not where its blocks do.
    EXPECT_EQ(panes(afterFirstPane), (Panes{{2000, 1500}, {3500, 1500}}));
}

// Block q of every group of n - 1 blocks of target t is the block of
// diagonal q on row t of that group: column (t + q) mod n.
TEST_F(DataWindowParity, DiagonalWindowsHoldTheBlocksOfOneDiagonalEach)
{
    constexpr unsigned long kBlock = 1536;
    for (unsigned long n = 2; n <= DataWindow::kXOR2DColumnsMax; ++n) {
        // Two groups of n - 1 rows, so the builder has to start its pattern afresh once.
        const unsigned long rows = 2 * (n - 1);
        std::vector<ScatterWindow> columns;
        std::vector<Bytes> flat;
        // Reserving the full size keeps the windows from being moved while columns are added.
        // Their addresses are collected after the last one is in place, and must stay valid
        // through the build.
        columns.reserve(n);
        for (unsigned long c = 0; c < n; ++c) {
            columns.emplace_back(rows * kBlock, static_cast<unsigned>(c + 1), kShapes[c % std::size(kShapes)]);
            flat.push_back(columns.back().Contents());
        }
        std::vector<DataWindow*> sources;
        for (ScatterWindow& column : columns) {
            sources.push_back(&column.window);
        }
        // One target for each row of a group, hence one fewer than there are columns.
        std::vector<DataWindow> targets(n - 1);
        std::vector<DataWindow*> targetPointers;
        for (DataWindow& target : targets) {
            targetPointers.push_back(&target);
        }
        DataWindow::buildXOR2DWindows(kBlock, sources.data(), targetPointers.data(), n);
        for (unsigned long t = 0; t < n - 1; ++t) {
            Bytes expected;
            for (unsigned long g = 0; g < 2; ++g) {
                for (unsigned long q = 0; q < n - 1; ++q) {
                    // With n = 3 and t = 1, row 1 of the group gives column 1 for q = 0 and column
                    // 2 for q = 1, and column 0 is left out. In general a row omits the column (t
                    // + n - 1) mod n, which for the first row is the last column.
                    const Bytes block = blockOf(flat[(t + q) % n], g * (n - 1) + t, kBlock);
                    expected.insert(expected.end(), block.begin(), block.end());
                }
            }
            EXPECT_EQ(contents(targets[t]), expected) << n << " columns, target " << t;
        }
        std::vector<Bytes> targetBytes;
        for (DataWindow& target : targets) {
            targetBytes.push_back(contents(target));
        }
        // Block q of each target lies on diagonal q, so XORing the targets position by position
        // must give the diagonal parity computed directly from the columns.
        EXPECT_EQ(xorOf(targetBytes), diagonalReference(flat, kBlock)) << n << " columns";
    }
}

TEST_F(DataWindowParity, DiagonalWindowsArePanesOverTheColumnsStores)
{
    ScatterWindow a(2 * 512, 1, kShapes[0]);
    ScatterWindow b(2 * 512, 2, kShapes[2]);
    DataWindow* sources[] = {&a.window, &b.window};
    DataWindow target;
    DataWindow* targets[] = {&target};
    DataWindow::buildXOR2DWindows(512, sources, targets, 2);
    // The column is overwritten after the build. With two columns the only target takes its blocks
    // from column 0, so the new bytes appear in it if it refers to the column's store, while a
    // copy would still show the old ones.
    fill(a.window, Bytes(1024, 0xEE));
    const Bytes seen = contents(target);
    EXPECT_EQ(Bytes(seen.begin(), seen.begin() + 512), Bytes(512, 0xEE)) << "row 0 of column 0, not a copy";
}

TEST_F(DataWindowParity, ColumnsShorterThanABlockGiveNoRows)
{
    // One byte short of a block means no whole row. The build must then return without adding
    // panes and without asserting.
    ScatterWindow a(511, 1, kShapes[0]);
    ScatterWindow b(511, 2, kShapes[0]);
    ScatterWindow c(511, 3, kShapes[0]);
    DataWindow* sources[] = {&a.window, &b.window, &c.window};
    DataWindow t0, t1;
    DataWindow* targets[] = {&t0, &t1};
    DataWindow::buildXOR2DWindows(512, sources, targets, 3);
    EXPECT_EQ(t0.NumPanes() + t1.NumPanes(), 0u);
}

// Builds one row of two columns at the given debug level and returns what was printed. The level
// is a global, so it is saved and put back to keep the trace out of other tests.
std::string capturedBuild(unsigned long level)
{
    ScatterWindow a(512, 1, kShapes[4]);
    ScatterWindow b(512, 2, kShapes[1]);
    DataWindow* sources[] = {&a.window, &b.window};
    DataWindow target;
    DataWindow* targets[] = {&target};
    const unsigned long saved = debugLevel;
    debugLevel = level;
    std::string out = testconsole::consoleOf([&] { DataWindow::buildXOR2DWindows(512, sources, targets, 2); });
    debugLevel = saved;
    return out;
}

TEST_F(DataWindowParity, TheBuildTraceIsSilentUntilADeveloperSetsItsLevelBit)
{
    // Passing the current level back in leaves it unchanged, so this checks the default.
    EXPECT_EQ(capturedBuild(debugLevel), "") << "the initial level";
    // The parity bit is added to the level in force, leaving its other bits as they are. Column 0
    // supplies the 512-byte block in two pieces, 333 and then 179 bytes, which is why the trace
    // reports a move to the next pane. Column 1 is the one left out of row 0, so its 512 bytes are
    // skipped.
    const std::string traced = capturedBuild(debugLevel | kDebugLevelParity);
    for (const char* line :
         {"+DataWindow: buildXOR2DWindows: stripeBlockSize = 512\n",
          "+DataWindow: buildXOR2DWindows: numSrcWindows = 2\n", "+DataWindow: buildXOR2DWindows processing line 0\n",
          "+DataWindow: buildXOR2DWindows Resetting to skipping last source window\n",
          "+DataWindow: buildXOR2DWindows processing source window 1\n",
          "+DataWindow: buildXOR2DWindows Skipping input data\n",
          "+DataWindow: buildXOR2DWindows using target window 0\n",
          "+DataWindow: buildXOR2DWindows copying 333 bytes\n",
          "+DataWindow: buildXOR2DWindows bytes copied in current stripeBlock = 333\n",
          "+DataWindow: buildXOR2DWindows moving to next pane\n",
          "+DataWindow: buildXOR2DWindows new pane length = 179\n",
          "+DataWindow: buildXOR2DWindows skipping 512 bytes\n",
          "+DataWindow: buildXOR2DWindows Wrapping round to first target window\n"}) {
        // Each line is searched for on its own, so neither the order of the lines nor extra trace
        // output matters.
        EXPECT_NE(traced.find(line), std::string::npos) << "lacks " << line << traced;
    }
}

TEST_F(DataWindowParityDeathTest, ColumnCountsOutsideTheTablesAndShortSourcesAreAssertions)
{
    // The windows are empty and serve as both sources and targets, which is enough because the
    // column count is expected to stop the build. One window more than the count is made.
    const auto build = [](unsigned long n) {
        sendStdoutToStderr();
        std::vector<DataWindow> windows(n + 1);
        std::vector<DataWindow*> pointers;
        for (DataWindow& w : windows) {
            pointers.push_back(&w);
        }
        DataWindow::buildXOR2DWindows(512, pointers.data(), pointers.data(), n);
    };
    // The patterns allow any text between the operands, line breaks included, so they do not
    // depend on how the assertion message is laid out.
    EXPECT_EXIT(build(DataWindow::kXOR2DColumnsMax + 1), ::testing::ExitedWithCode(kAssertExitStatus),
                "numSources(.|\n)*<=(.|\n)*kXOR2DColumnsMax");
    // A single column would leave n - 1 = 0 targets.
    EXPECT_EXIT(build(1), ::testing::ExitedWithCode(kAssertExitStatus), "numSources(.|\n)*>=");
    // Two blocks of 2048 need 4096 bytes and the source has 4000, so the panes run out 96 bytes
    // before the second block is complete.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            ScatterWindow source(4000, 1, kShapes[0]);
            DataWindow columns[2];
            source.window.buildStripeWindows(0, 2048, 2, columns, 2, 0);
        },
        ::testing::ExitedWithCode(kAssertExitStatus), "pane != panes.end\\(\\)");
}

} // namespace
