/*
 * Tests a DataWindow, a sequence of panes that each cover a byte range of a reference-counted
 * DataStore. Panes builds a window over a store whose bytes follow from their store offsets.
 * contents() reads it back through a flat buffer, and expectedBytes() computes the same bytes
 * without a store, so a copy from a wrong offset shows as a wrong value. chunks() walks the window
 * in contiguous pieces of memory, where block and pane boundaries matter. A pane holds a reference
 * to its store, so a test can give up its own reference once the panes exist. Broken preconditions
 * run in child processes, which the assertion ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <sstream>
#include <vector>

#include "ixo/memory/DataBufferTrace.h"
#include "ixo/memory/DataWindow.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/DeathOutput.h"

namespace {

using databuffertest::PoolsDeathFixture;
using databuffertest::PoolsFixture;

constexpr unsigned long kBlock = 4096;

// A store of 4 KiB heap blocks whose byte i holds pattern(i).
UINT8 pattern(unsigned long i, UINT8 seed) { return static_cast<UINT8>(i * 7 + seed + (i >> 8)); }

// The caller receives the creating reference and must give it up with DecRef. The counter runs on
// across the blocks, so a byte's value depends on its store offset and not on its place in the
// block. Since 4096 * 7 is a multiple of 256, the multiplication alone would make the blocks
// identical; the shifted term makes bytes one block apart differ by 16, for example 0 at offset 0
// and 16 at offset 4096 with seed 0.
DataStore* patternStore(unsigned long blocks, UINT8 seed)
{
    DataStore* store = new DataStore(blocks, kBlock);
    unsigned long at = 0;
    for (auto it = store->BlocksBegin(); it != store->BlocksEnd(); ++it) {
        DataBlock& block = DataStore::BlockAt(it);
        for (unsigned long i = 0; i < block.Size(); ++i) {
            block.Data()[i] = pattern(at++, seed);
        }
    }
    return store;
}

// Panes of the given (store offset, length) over one pattern store.
struct Panes {
    // With the default of 8 blocks the store has 32768 bytes, and a range must end within it,
    // because add asserts on one that runs past the store. Different seeds give two windows
    // different bytes at equal offsets.
    Panes(std::initializer_list<std::pair<unsigned long, unsigned long>> ranges, UINT8 seed = 0,
          unsigned long blocks = 8)
    {
        DataStore* store = patternStore(blocks, seed);
        for (auto [offset, length] : ranges) {
            window.add(*store, offset, length);
        }
        // The panes hold their own references by now, so giving up the creating one leaves the
        // store's lifetime to the window.
        store->DecRef();
    }
    DataWindow window;
};

// The vector is sized from the window, so the flat read covers the window from its first byte to
// its last.
std::vector<UINT8> contents(DataWindow& window)
{
    std::vector<UINT8> bytes(window.GetLength());
    DataBuffer buffer{static_cast<UINT32>(bytes.size()), bytes.data()};
    EXPECT_EQ(window.Read(buffer).value, StatusCode::Success);
    return bytes;
}

// Computes the expected bytes from the pattern alone, in the order of the ranges, so an error in
// the window code cannot hide in both sides of a comparison.
std::vector<UINT8> expectedBytes(std::initializer_list<std::pair<unsigned long, unsigned long>> ranges, UINT8 seed = 0)
{
    std::vector<UINT8> bytes;
    for (auto [offset, length] : ranges) {
        for (unsigned long i = offset; i < offset + length; ++i) {
            bytes.push_back(pattern(i, seed));
        }
    }
    return bytes;
}

// Equality compares the address and not the bytes behind it, so a test can tell whether two chunks
// are the same memory.
struct Chunk {
    UINT8* p;
    unsigned long len;
    bool operator==(const Chunk&) const = default;
};

// begin() fills p and len for the first chunk, and GetNext() refills them while it steps on. The
// values are therefore stored before the step, and the loop ends before GetNext() could be called
// on the end iterator, which asserts.
std::vector<Chunk> chunks(DataWindow& window)
{
    std::vector<Chunk> out;
    UINT8* p = nullptr;
    unsigned long len = 0;
    const DataWindow::iterator last = window.end();
    for (DataWindow::iterator it = window.begin(p, len); it != last; it.GetNext(p, len, __FILE__, __LINE__)) {
        out.push_back({p, len});
    }
    return out;
}

class DataWindowTest : public PoolsFixture {};

TEST_F(DataWindowTest, EmptyWindowHasNoChunksAndItsOperationsDoNothing)
{
    DataWindow empty;
    DataWindow other;
    // Starting from values other than zero proves that begin() itself clears both outputs on an
    // empty window.
    UINT8* p = reinterpret_cast<UINT8*>(1);
    unsigned long len = 1;
    EXPECT_EQ(empty.begin(p, len), empty.end());
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(empty.end(), other.end());
    EXPECT_EQ(empty.GetChecksum(), 0u);
    empty.ZeroInit();
    empty.Write(other);
    EXPECT_EQ(empty.CompareContents(other).value, StatusCode::Success);
    EXPECT_EQ(empty.DiffContents(other), 0u);
    DataWindow sink;
    EXPECT_EQ(empty.cropFront(sink, 10), 0u);
    EXPECT_EQ(sink.NumPanes(), 0u);
}

TEST_F(DataWindowTest, ChunksFollowBlocksAndPanesOfOddSizes)
{
    // The first pane covers store bytes 100 to 5099 and crosses the block boundary at 4096, which
    // gives 3996 + 1004. The last covers 11000 to 12999 and crosses 12288, which gives 1288 + 712.
    // With the 3 bytes between them the five chunks add up to 7003.
    Panes w({{100, 5000}, {6000, 3}, {11000, 2000}});
    std::vector<Chunk> got = chunks(w.window);
    ASSERT_EQ(got.size(), 5u);
    std::vector<unsigned long> lengths;
    for (const Chunk& c : got) {
        lengths.push_back(c.len);
    }
    EXPECT_EQ(lengths, (std::vector<unsigned long>{3996, 1004, 3, 12288 - 11000, 13000 - 12288}));
    EXPECT_EQ(w.window.GetLength(), 7003u);
    EXPECT_EQ(contents(w.window), expectedBytes({{100, 5000}, {6000, 3}, {11000, 2000}}));
}

// Each pane's chunks end at its own last block, however far into the store
// it lies: an empty pane at the head, one across 41 blocks, one of whole
// blocks and one that ends with the store.
TEST_F(DataWindowTest, PanesOfManyBlocksEndAtTheirLastBlock)
{
    constexpr unsigned long kBlocks = 64;
    const std::initializer_list<std::pair<unsigned long, unsigned long>> ranges = {
        {0, 0}, {100, 40 * kBlock}, {45 * kBlock, 10 * kBlock}, {63 * kBlock + 12, kBlock - 12}};
    Panes w(ranges, 3, kBlocks);
    std::vector<unsigned long> lengths;
    for (const Chunk& c : chunks(w.window)) {
        lengths.push_back(c.len);
    }
    // The empty pane at the head still yields one chunk of length 0. The pane at offset 100 then
    // gives 3996 bytes, 39 whole blocks and the remaining 100 bytes.
    std::vector<unsigned long> expected{0, kBlock - 100};
    expected.insert(expected.end(), 39, kBlock);
    expected.push_back(100);
    expected.insert(expected.end(), 10, kBlock);
    expected.push_back(kBlock - 12);
    EXPECT_EQ(lengths, expected);
    EXPECT_EQ(contents(w.window), expectedBytes(ranges, 3));
}

TEST_F(DataWindowTest, SubWindowsStartAfterAPaneBoundaryAndCopyNoData)
{
    Panes w({{0, 1000}, {2000, 1000}, {5000, 3000}});
    const UINT32 refsBefore = w.window.Panes().front()->pStore->GetRefCount();
    // Window offset 1000 is the end of the first pane, so the sub-window starts with the second
    // pane and has no empty pane before it. Its 1500 bytes are the 1000 of the second pane and 500
    // of the third.
    DataWindow atBoundary(w.window, 1000, 1500);
    ASSERT_EQ(atBoundary.NumPanes(), 2u);
    EXPECT_EQ(atBoundary.Panes().front()->mPaneOffset, 2000u);
    EXPECT_EQ(atBoundary.Panes().back()->mPaneLength, 500u);
    EXPECT_EQ(contents(atBoundary), expectedBytes({{2000, 1000}, {5000, 500}}));
    // The sub-window adds one reference for each of its two panes on the same store, which shows
    // that the bytes are shared.
    EXPECT_EQ(w.window.Panes().front()->pStore->GetRefCount(), refsBefore + 2);

    DataWindow inside(w.window, 999, 3);
    EXPECT_EQ(contents(inside), expectedBytes({{999, 1}, {2000, 2}}));
    // A length of zero gives no pane at all, unlike an empty pane added directly.
    DataWindow none(w.window, 10, 0);
    EXPECT_EQ(none.NumPanes(), 0u);
    EXPECT_EQ(none.GetLength(), 0u);
}

TEST_F(DataWindowTest, CropFrontMovesWholePanesAndSplitsTheOneItCuts)
{
    struct Case {
        unsigned long n;
        unsigned long moved;
        UINT32 destPanes;
        UINT32 leftPanes;
    };
    // A cut at 1000 falls between two panes and splits nothing. A cut at 1500 takes the first pane
    // and half of the second, so both windows hold a part of the second and have two panes each. A
    // request for 9999 is cut down to the 3500 bytes present.
    const Case cases[] = {{0, 0, 0, 3}, {1000, 1000, 1, 2}, {1500, 1500, 2, 2}, {9999, 3500, 3, 0}};
    for (const Case& c : cases) {
        Panes w({{0, 1000}, {2000, 1000}, {5000, 1500}});
        DataWindow dest;
        EXPECT_EQ(w.window.cropFront(dest, c.n), c.moved) << c.n;
        EXPECT_EQ(dest.NumPanes(), c.destPanes) << c.n;
        EXPECT_EQ(w.window.NumPanes(), c.leftPanes) << c.n;
        EXPECT_EQ(dest.GetLength() + w.window.GetLength(), 3500u);
        std::vector<UINT8> joined = contents(dest);
        std::vector<UINT8> rest = contents(w.window);
        // The cropped part followed by the rest must give the original bytes, so nothing is lost,
        // doubled or reordered at the cut.
        joined.insert(joined.end(), rest.begin(), rest.end());
        EXPECT_EQ(joined, expectedBytes({{0, 1000}, {2000, 1000}, {5000, 1500}})) << c.n;
    }
}

TEST_F(DataWindowTest, PaneCopiesTakeTheFrontOrTheEndOfTheSource)
{
    Panes src({{0, 1000}, {2000, 1000}, {5000, 1500}});
    DataWindow front;
    EXPECT_EQ(front.copyFrontToEnd(src.window, 1200).value, StatusCode::Success);
    EXPECT_EQ(contents(front), expectedBytes({{0, 1000}, {2000, 200}}));
    DataWindow back;
    // The last 1700 bytes are the whole third pane of 1500 and the final 200 of the second, which
    // start at store offset 2800. They keep the source's order although they are taken from its
    // end.
    EXPECT_EQ(back.copyEndToFront(src.window, 1700).value, StatusCode::Success);
    EXPECT_EQ(contents(back), expectedBytes({{2800, 200}, {5000, 1500}}));
    EXPECT_EQ(src.window.GetLength(), 3500u);

    // Both calls ask for 4000 of 3500 bytes. They report InternalError but keep the panes copied
    // before the source ran out, so the two calls leave 2 * 3500 = 7000 bytes in the window.
    DataWindow tooMuch;
    const std::string out = testconsole::consoleOf([&] {
        EXPECT_EQ(tooMuch.copyFrontToEnd(src.window, 4000).value, StatusCode::InternalError);
        EXPECT_EQ(tooMuch.copyEndToFront(src.window, 4000).value, StatusCode::InternalError);
    });
    EXPECT_NE(out.find("DataWindow::copyFrontToEnd complete pane copy failed - ran out of panes\n"), std::string::npos);
    EXPECT_NE(out.find("DataWindow::copyEndToFront complete pane copy failed - ran out of panes\n"), std::string::npos);
    EXPECT_EQ(tooMuch.GetLength(), 7000u);
}

TEST_F(DataWindowTest, WindowCopiesClipToTheDestination)
{
    Panes src({{0, 1000}, {3000, 3000}}, 1);
    struct Case {
        unsigned long destOffset;
        unsigned long srcOffset;
        unsigned long length;
        unsigned long copied;
    };
    // The copied length is the smallest of the request, the room left in the destination and the
    // bytes left in the source. For offsets 100 and 4 that is min(8000, 3900, 3996) = 3900. A
    // destination offset equal to the window's length copies nothing.
    const Case cases[] = {{0, 0, 4000, 4000}, {100, 4, 8000, 3900}, {4000, 0, 100, 0}, {3996, 8, 100, 4}};
    for (const Case& c : cases) {
        Panes dest({{16, 2000}, {8192, 2000}});
        const std::vector<UINT8> before = contents(dest.window);
        dest.window.Write(src.window, c.destOffset, c.srcOffset, c.length);
        std::vector<UINT8> expected = before;
        const std::vector<UINT8> source = contents(src.window);
        std::copy_n(source.begin() + c.srcOffset, c.copied, expected.begin() + std::min(c.destOffset, 4000ul));
        EXPECT_EQ(contents(dest.window), expected) << c.destOffset;
    }
    Panes dest({{0, 400}});
    // The first offset belongs to the window the call is made on, here the source. Window offset
    // 3000 lies 2000 bytes into the second pane, which is store offset 5000.
    src.window.Read(dest.window, 3000, 0, 400);
    EXPECT_EQ(contents(dest.window), expectedBytes({{2000 + 3000, 400}}, 1));
    // Offset 4000 is the end of the source, so nothing is copied and the bytes of the read before
    // must still be there.
    src.window.Read(dest.window, 4000, 0, 400);
    EXPECT_EQ(contents(dest.window), expectedBytes({{2000 + 3000, 400}}, 1));
}

TEST_F(DataWindowTest, FlatCopiesStopAtTheShorterOfWindowAndBuffer)
{
    Panes w({{10, 3}, {5000, 6}});
    // The window has 9 bytes, so the filler must survive in the last 11 bytes of the buffer.
    std::vector<UINT8> flat(20, 0xEE);
    DataBuffer buffer{20, flat.data()};
    EXPECT_EQ(w.window.Read(buffer).value, StatusCode::Success);
    std::vector<UINT8> expected = expectedBytes({{10, 3}, {5000, 6}});
    expected.resize(20, 0xEE);
    EXPECT_EQ(flat, expected);

    // Five bytes fill the first pane of 3 and reach 2 bytes into the second; the other 4 keep
    // their pattern.
    std::vector<UINT8> source(5, 0x5A);
    DataBuffer small{5, source.data()};
    EXPECT_EQ(w.window.Write(small).value, StatusCode::Success);
    std::vector<UINT8> written = expectedBytes({{10, 3}, {5000, 6}});
    std::fill_n(written.begin(), 5, 0x5A);
    EXPECT_EQ(contents(w.window), written);

    alignas(512) static UINT8 blockMemory[512];
    DataBlock block(new DataBlock::DataBlockValue(blockMemory, sizeof(blockMemory), nullptr));
    // The memory is filled after the block was made around it, and the write still delivers the
    // new bytes, so the block refers to this memory and holds no copy.
    memset(blockMemory, 0x11, sizeof(blockMemory));
    EXPECT_EQ(w.window.Write(block).value, StatusCode::Success);
    EXPECT_EQ(contents(w.window), std::vector<UINT8>(9, 0x11));
}

TEST_F(DataWindowTest, CompareAndDiffFindTheDifferingWords)
{
    // The two windows have equal lengths but different pane boundaries, so the comparison has to
    // step through chunks that do not line up.
    Panes a({{0, 1000}, {4000, 3000}});
    Panes b({{500, 2000}, {6000, 2000}});
    b.window.Write(a.window);
    EXPECT_EQ(a.window.CompareContents(b.window).value, StatusCode::Success);
    EXPECT_EQ(a.window.DiffContents(b.window), 0u);
    EXPECT_EQ(a.window.GetChecksum(), b.window.GetChecksum());

    // The small window shares the store of b, so a write through it changes b itself.
    DataWindow word0(b.window, 0, 4);
    UINT8 one[4];
    DataBuffer flat{4, one};
    EXPECT_EQ(word0.Read(flat).value, StatusCode::Success);
    one[1] ^= 0xFF;
    EXPECT_EQ(word0.Write(flat).value, StatusCode::Success);
    // The result is the offset of the differing byte plus one, which leaves 0 free to mean equal:
    // byte 1 gives 2.
    EXPECT_EQ(a.window.DiffContents(b.window), 2u);

    DataWindow later(b.window, 2996, 4);
    EXPECT_EQ(later.Read(flat).value, StatusCode::Success);
    one[3] ^= 0x01;
    EXPECT_EQ(later.Write(flat).value, StatusCode::Success);
    // With bytes 1 and 2999 both different the result follows the later one, 2999 + 1 = 3000,
    // while the comparison below reports the earlier one at window offset 0.
    EXPECT_EQ(a.window.DiffContents(b.window), 2996u + 1 + 3);
    const std::string out =
        testconsole::consoleOf([&] { EXPECT_EQ(a.window.CompareContents(b.window).value, StatusCode::InternalError); });
    EXPECT_NE(out.find("Compare difference, window offset = 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Reference Window contents:"), std::string::npos);
}

TEST_F(DataWindowTest, FillsAndChecksumWorkWordByWord)
{
    Panes w({{4, 1000}, {6000, 3000}});
    EXPECT_EQ(w.window.PatternFill(0x01020304).value, StatusCode::Success);
    // The checksum is the sum of the window's 1000 words modulo 2^32: 16909060 * 1000 wraps to
    // 4024158112.
    EXPECT_EQ(w.window.GetChecksum(), static_cast<unsigned long>(UINT32(0x01020304u * 1000u)));
    w.window.ZeroInit();
    EXPECT_EQ(contents(w.window), std::vector<UINT8>(4000, 0));
}

TEST_F(DataWindowTest, TrimStoreChunksRestartAtTheBlock)
{
    alignas(512) static UINT8 block[4096];
    // The store reports 40960 bytes but has a single block of 4096 behind it, so its offsets
    // repeat that block. The 9000 bytes from offset 1000 give 3096 to the end of the block, then
    // 4096 and 1808, both from its start.
    DataStore* store = new DataStore(block, 10 * 4096, nullptr, 4096, DataStore::Unmap);
    DataWindow window(*store, 1000, 9000);
    store->DecRef();
    EXPECT_EQ(chunks(window), (std::vector<Chunk>{{block + 1000, 3096}, {block, 4096}, {block, 1808}}));
}

TEST_F(DataWindowTest, AssignmentCopiesPanesAndSelfAssignmentChangesNothing)
{
    Panes w({{0, 100}, {300, 200}});
    DataWindow copy;
    copy = w.window;
    EXPECT_EQ(contents(copy), contents(w.window));
    // The copy has pane objects of its own, though they show the same bytes.
    EXPECT_NE(copy.Panes().front(), w.window.Panes().front());
    // Through the reference both sides are the same object. An assignment that dropped its own
    // panes before copying would end up empty.
    DataWindow& self = copy;
    copy = self;
    EXPECT_EQ(copy.NumPanes(), 2u);
    EXPECT_EQ(copy.GetLength(), 300u);
}

TEST_F(DataWindowTest, ResetDropsThePanesAndTheirReferences)
{
    DataStore* store = patternStore(2, 0);
    DataWindow window;
    window.add(*store, 0, 100);
    window.add(*store, 4096, 200);
    // One reference belongs to the test and one to each of the two panes. The test's own keeps the
    // store alive after Reset(), so the count can still be read and the window filled again.
    EXPECT_EQ(store->GetRefCount(), 3u);
    window.Reset();
    EXPECT_EQ(window.NumPanes(), 0u);
    EXPECT_EQ(window.GetLength(), 0u);
    EXPECT_EQ(store->GetRefCount(), 1u);
    window.add(*store, 50, 10);
    EXPECT_EQ(contents(window), expectedBytes({{50, 10}}));
    window.Reset();
    store->DecRef();
}

TEST_F(DataWindowTest, OwnStoreWindowsHoldTheOnlyReference)
{
    const UINT32 cachedBefore = ObjectPool<MemoryBlock>::Allocated();
    {
        DataWindow window(70000, 100, 5000);
        EXPECT_EQ(window.Panes().front()->pStore->GetRefCount(), 1u);
        // Read before the next window is built, because that one has a store of its own. The count
        // is taken as a difference, so blocks that earlier tests left allocated do not matter.
        EXPECT_EQ(ObjectPool<MemoryBlock>::Allocated() - cachedBefore, 3u);
        DataWindow blocks(4, 512, 0, 2048);
        EXPECT_EQ(chunks(blocks).size(), 4u);
    }
    EXPECT_EQ(ObjectPool<MemoryBlock>::Allocated(), cachedBefore);
}

TEST_F(DataWindowTest, PrintsChunksAndPanes)
{
    Panes w({{0, 512}});
    std::ostringstream out;
    out << w.window;
    const std::string text = out.str();
    // The expected text is matched in pieces that stop at a pointer, since addresses change from
    // run to run.
    EXPECT_NE(
        text.find(" window offset: 0 window length: 512\nList of valid DataBlocks in DataWindow:\nDB    0: pAddr = 0x"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(" length = 0x00000200\n\nList of DataPanes in DataWindow:\nDP: 0x"), std::string::npos) << text;
    EXPECT_NE(text.find(" : Offset=0 Length=512\nDataStore in DataPane: 0x"), std::string::npos) << text;
}

class DataWindowDeathTest : public PoolsDeathFixture {};

TEST_F(DataWindowDeathTest, BrokenContractsAreAssertions)
{
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            Panes w({{0, 512}});
            UINT8* p;
            unsigned long len;
            DataWindow::iterator it = w.window.begin(p, len);
            it.GetNext(p, len, "caller.cpp", 7);
            it.GetNext(p, len, "caller.cpp", 8);
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        "Error: GetNext called on end\\(\\) iterator; caller caller.cpp:8; blockOffsetKnown: (.|\n)*"
        "itPane != pDataWindow->mPanes.end\\(\\)");
    // The offset must lie below the window's length even when no bytes are asked for: offset 512
    // of a 512-byte window is refused, while offset 10 with length 0 is accepted above.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            Panes w({{0, 512}});
            DataWindow sub(w.window, 512, 0);
        },
        ::testing::ExitedWithCode(kAssertExitStatus), "window.GetLength\\(\\)(.|\n)*offset");
    // The range ends at 500 + 13 = 513, one byte past the store.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            DataStore* store = new DataStore(1, 512);
            DataWindow w;
            w.add(*store, 500, 13);
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        "Error: add called with store.GetLength\\(\\) = 0x00000200; offset = 0x000001f4; length = 0x0000000d");
    // A chunk of a length that is no multiple of 4 would run the word loops past it.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            Panes w({{0, 6}, {100, 6}});
            w.window.ZeroInit();
        },
        ::testing::ExitedWithCode(kAssertExitStatus), "len % unit");
}

} // namespace
