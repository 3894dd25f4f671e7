/*
 * Exercises the diagnostic helpers of a data window: markers, sector stamps, halfword swaps,
 * searches for suspect values and address checks. The tests build a window from separate heap
 * chunks, write words straight into the chunks and compare what the helper returns or prints.
 * Console text is captured, so many of the checks depend on its exact wording. Offsets matter
 * throughout, since some are counted across the whole window and others within one chunk.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ixo/memory/DataWindow.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/DeathOutput.h"

namespace {

using databuffertest::PoolsDeathFixture;
using databuffertest::PoolsFixture;

// A window of one pane per chunk length, each over its own heap block.
struct ChunkWindow {
    // The window keeps its own reference to each store, so dropping the creating one leaves the
    // window as holder. The memory is zeroed because the tests take untouched words to be 0.
    explicit ChunkWindow(std::vector<unsigned long> lengths)
    {
        for (unsigned long length : lengths) {
            DataStore* store = new DataStore(1, length);
            memset(DataStore::BlockAt(store->BlocksBegin()).Data(), 0, length);
            window.add(*store);
            store->DecRef();
        }
    }
    // Returns the start of a chunk's memory. The walk has no bounds check, so the index must be
    // below the number of chunk lengths given.
    UINT8* chunk(unsigned index)
    {
        auto pane = window.Panes().begin();
        for (unsigned i = 0; i < index; ++i) {
            ++pane;
        }
        return DataStore::BlockAt(pane->pStore->BlocksBegin()).Data();
    }
    // The position is a byte offset within the chunk, not a word index.
    UINT32& word(unsigned index, unsigned long at) { return *reinterpret_cast<UINT32*>(chunk(index) + at); }
    DataWindow window;
};

class DataWindowDiagsTest : public PoolsFixture {};

TEST_F(DataWindowDiagsTest, MagicMarkersSkipEachChunksLastSector)
{
    ChunkWindow w({2048, 512, 1536});
    w.window.SetMagicMarkers();
    // Markers sit in the last word of a sector: 508, 1020 and 1532 for the first three sectors of
    // this chunk. The fourth sector would have 2044 and is skipped, and the 512-byte chunk gets
    // none because its single sector is also its last.
    for (unsigned long at : {508ul, 1020ul, 1532ul}) {
        EXPECT_EQ(w.word(0, at), 0xBEEFCAFEu) << at;
    }
    EXPECT_EQ(w.word(0, 2044), 0u);
    EXPECT_EQ(w.word(1, 508), 0u);
    EXPECT_EQ(w.word(2, 1020), 0xBEEFCAFEu);

    std::string out =
        testconsole::consoleOf([&] { EXPECT_EQ(w.window.CheckMagicMarkers().value, StatusCode::InternalError); });
    EXPECT_NE(out.find("!! DataWindow length=4096 marker offset in window=508\n"), std::string::npos) << out;

    // Clearing the window leaves a single marker in the third chunk, so the report must come from
    // there. The line names the chunk's start address and its length of 1536, while the window
    // offset is 2048 + 512 + 1020 = 3580.
    w.window.ZeroInit();
    w.word(2, 1020) = 0xBEEFCAFE;
    out = testconsole::consoleOf([&] { EXPECT_EQ(w.window.CheckMagicMarkers().value, StatusCode::InternalError); });
    char chunkLine[128];
    snprintf(chunkLine, sizeof(chunkLine), "!! DataWindow still contains magic marker 0xBEEFCAFE @ 0x%8.8lx 1536\n",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(w.chunk(2))));
    EXPECT_NE(out.find(chunkLine), std::string::npos) << out;
    EXPECT_NE(out.find("marker offset in window=" + std::to_string(2048 + 512 + 1020) + "\n"), std::string::npos)
        << out;

    w.window.ZeroInit();
    EXPECT_EQ(w.window.CheckMagicMarkers().value, StatusCode::Success);
}

TEST_F(DataWindowDiagsTest, SectorMarkersGoIntoEverySectorsFirstWord)
{
    ChunkWindow w({1024, 512});
    unsigned long offset = 77;
    // A failed search leaves the caller's offset untouched.
    EXPECT_FALSE(w.window.IsMarked(0x1234, offset));
    EXPECT_EQ(offset, 77u);
    EXPECT_EQ(w.window.MarkSectors(0x1234).value, StatusCode::Success);
    EXPECT_EQ(w.word(0, 0), 0x1234u);
    EXPECT_EQ(w.word(0, 512), 0x1234u);
    EXPECT_EQ(w.word(1, 0), 0x1234u);
    w.word(0, 0) = 0;
    w.word(0, 512) = 0;
    // The one marker left is at the start of the second chunk, and the offset reported is 0, not
    // 1024: it counts from the start of the chunk.
    EXPECT_TRUE(w.window.IsMarked(0x1234, offset));
    EXPECT_EQ(offset, 0u);
    w.word(0, 512) = 0x1234;
    EXPECT_TRUE(w.window.IsMarked(0x1234, offset));
    EXPECT_EQ(offset, 512u);
}

TEST_F(DataWindowDiagsTest, HalfwordSwapTwiceRestoresTheWindow)
{
    ChunkWindow w({512, 1024});
    for (unsigned long i = 0; i < 512; ++i) {
        w.chunk(0)[i] = static_cast<UINT8>(i);
    }
    w.window.SwapHalfwords();
    // Each pair of bytes changes places, so the leading 0, 1 becomes 1, 0.
    EXPECT_EQ(w.chunk(0)[0], 1);
    EXPECT_EQ(w.chunk(0)[1], 0);
    w.window.SwapHalfwords();
    for (unsigned long i = 0; i < 512; ++i) {
        ASSERT_EQ(w.chunk(0)[i], static_cast<UINT8>(i));
    }
}

TEST_F(DataWindowDiagsTest, SuspectValuesAreListedWithTheirWindowOffsets)
{
    ChunkWindow w({512, 512});
    // Two values lie between the bounds 0x40 and 0x80, while 0x99 and the zero words fall outside
    // and must not be listed. The second hit is at byte 4 of the second chunk, hence window offset
    // 512 + 4 = 0x204.
    w.word(0, 8) = 0x50;
    w.word(1, 4) = 0x60;
    w.word(1, 12) = 0x99;
    const std::string out = testconsole::consoleOf([&] { w.window.FindSuspectValues(0x40, 0x80, 1, 0xab, 0x1); });
    EXPECT_EQ(out, " [1] Suspect value=0x50 offset=0x8 length=0x400 data1=0xab data2=0x1\n"
                   " [2] Suspect value=0x60 offset=0x204 length=0x400 data1=0xab data2=0x1\n");
}

// Writes one sector stamp: a colon, the name in a blank-padded field of 41 bytes, and the number
// as eight hex digits at bytes 43 and 503. The name must fit its field. The digits are formatted
// in a scratch buffer and copied without the terminator, which would otherwise overwrite the byte
// after them.
void stamp(UINT8* sector, const char* name, UINT32 number, UINT32 numberAgain)
{
    char text[16];
    sector[0] = ':';
    memset(sector + 1, ' ', 41);
    memcpy(sector + 1, name, strlen(name));
    snprintf(text, sizeof(text), "%08X", number);
    memcpy(sector + 43, text, 8);
    snprintf(text, sizeof(text), "%08X", numberAgain);
    memcpy(sector + 503, text, 8);
}

TEST_F(DataWindowDiagsTest, SectorStampsAreCheckedToTheEnd)
{
    ChunkWindow w({1024, 512});
    // A window without any stamps passes.
    EXPECT_EQ(w.window.VerifySectorStamps().value, StatusCode::Success);
    stamp(w.chunk(0), "file.bin", 0x10, 0x10);
    // The two copies of this sector's number differ, and the next sector carries another name.
    // Both reports are expected, so checking goes on after the first fault. The third sector's
    // 0x12 follows 0x11, so no sequence fault is reported.
    stamp(w.chunk(0) + 512, "file.bin", 0x11, 0x12);
    stamp(w.chunk(1), "other.bin", 0x12, 0x12);
    const std::string out =
        testconsole::consoleOf([&] { EXPECT_EQ(w.window.VerifySectorStamps().value, StatusCode::InternalError); });
    EXPECT_NE(out.find("*** MISMATCHED SECTOR NUMBERS FOUND ***\nFirst sector number  = '00000011'\n"
                       "Second sector number = '00000012'\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("*** WRONG FILENAME FOUND ***\nExpected filename = 'file.bin"), std::string::npos) << out;
    EXPECT_EQ(out.find("BAD SECTOR NUMBER SEQUENCE"), std::string::npos) << out;

    // Now names and number pairs agree, and the jump from 0x11 to 0x20 is the one fault left. The
    // whole output is compared, which rules out further reports.
    stamp(w.chunk(1), "file.bin", 0x20, 0x20);
    stamp(w.chunk(0) + 512, "file.bin", 0x11, 0x11);
    EXPECT_EQ(
        testconsole::consoleOf([&] { EXPECT_EQ(w.window.VerifySectorStamps().value, StatusCode::InternalError); }),
        "*** BAD SECTOR NUMBER SEQUENCE FOUND ***\nExpected sectornumber = 0x00000012\n"
        "Actual sectornumber   = 0x00000020\nRaw sectornumber      = '00000020'\n");
}

TEST_F(DataWindowDiagsTest, ConsistentWindowsValidateQuietly)
{
    ChunkWindow w({512, 1024});
    EXPECT_EQ(testconsole::consoleOf([&] {
                  w.window.Validate();
                  // The last byte of the last chunk still belongs to the window.
                  w.window.ValidateAddress(w.chunk(1) + 1023);
              }),
              "");
}

class DataWindowDiagsDeathTest : public PoolsDeathFixture {};

TEST_F(DataWindowDiagsDeathTest, AnAddressOutsideTheWindowIsAnAssertion)
{
    // The address one past the end of the only chunk is already outside.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            ChunkWindow w({512});
            w.window.ValidateAddress(w.chunk(0) + 512);
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        ":DataWindow::ValidateAddress failed to find address 0x[0-9a-f]{8} within its buffers: 0x[0-9a-f]{8}-0x00000200 ");
}

} // namespace
