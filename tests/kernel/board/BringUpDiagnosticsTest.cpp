// The bring-up checks run from the kernel shell against the board's models:
// the boot EEPROM, the SPI flash, the Ethernet PHY, the XOR engines and the
// CPU's registers.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kernel/board/bringUpDiagnostics.h"
#include "kernel/board/sysBootLine.h"
#include "platform/board/debugLeds.h"
#include "platform/board/seeprom.h"
#include "platform/board/spiFlash.h"
#include "platform/board/twsiBus.h"
#include "platform/vx/shellLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/TempStateFolder.h"

using testconsole::consoleOf;

namespace {

// The EEPROM bytes that twsiTest is expected to touch; the tests read one more to catch a write
// past the end.
constexpr UINT32 kCheckedBytes = 10;

// Gives each test its own state folder and reads the EEPROM and flash through the drivers
// directly, so the expectations do not rest on the diagnostics being tested.
class BringUpDiagnostics : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        // The flash helpers below need an initialised flash description, so this comes before any
        // test body.
        ASSERT_EQ(vx::mvSFlashInit(sysSFlashInfo()), MV_OK);
    }

    // Reads from offset 0. A failed transfer is reported here, but the buffer is still returned,
    // zero-filled where nothing was read.
    static std::vector<UINT8> eeprom(UINT32 bytes)
    {
        std::vector<UINT8> data(bytes);
        MV_TWSI_SLAVE slave{{vx::kSeepromAddress, ADDR7_BIT}, TRUE, 0, TRUE};
        EXPECT_EQ(vx::mvTwsiRead(vx::kSeepromChannel, &slave, data.data(), bytes), MV_OK);
        return data;
    }

    static std::vector<UINT8> flash(UINT32 offset, UINT32 bytes)
    {
        std::vector<UINT8> data(bytes);
        EXPECT_EQ(vx::mvSFlashBlockRd(sysSFlashInfo(), offset, data.data(), bytes), MV_OK);
        return data;
    }

    // Fills one whole sector. The offset must be a sector's start: the division picks the sector
    // to erase, while the write begins at the offset itself. The erase comes first because
    // programming NOR flash can clear bits but not set them.
    static void flashFill(UINT32 offset, UINT8 value)
    {
        std::vector<UINT8> data(vx::kSpiFlashSectorSize, value);
        ASSERT_EQ(vx::mvSFlashSectorErase(sysSFlashInfo(), offset / vx::kSpiFlashSectorSize), MV_OK);
        ASSERT_EQ(vx::mvSFlashBlockWr(sysSFlashInfo(), offset, data.data(), UINT32(data.size())), MV_OK);
    }
};

TEST_F(BringUpDiagnostics, TwsiTestPassesAndLeavesTheEepromAsItWas)
{
    const std::vector<UINT8> before = eeprom(kCheckedBytes + 1);
    // Starts at a value that is neither the pass result 0 nor the failure result -1, so a command
    // that never ran cannot look like either.
    int result = -2;
    EXPECT_EQ(consoleOf([&] { result = vx::shellExecute("twsiTest"); }), "TWSI: test pass\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(eeprom(kCheckedBytes + 1), before);
}

TEST_F(BringUpDiagnostics, TwsiTestStopsAtTheFirstByteWhenNoEepromAnswers)
{
    ASSERT_EQ(vx::twsiDeviceDetach(vx::kSeepromChannel, ADDR7_BIT, vx::kSeepromAddress), OK);
    int result = 0;
    const std::string out = consoleOf([&] { result = vx::shellExecute("twsiTest"); });
    // The EEPROM is attached again before the results are checked, so that later tests in this
    // process find it.
    vx::detail::seepromAttach();
    EXPECT_EQ(out, "TWSI: Read fail offset 0\n");
    EXPECT_EQ(result, -1);
}

// The sectors below the first one checked hold the boot line's copy and
// the last sector is not rewritten.
TEST_F(BringUpDiagnostics, SpiTestRewritesOnlyItsSectorsEvenFromAProtectedFlash)
{
    // The sector directly below the tested range, where an off-by-one in the start offset would
    // show.
    const UINT32 below = kSpiTestFirstOffset - vx::kSpiFlashSectorSize;
    flashFill(below, 0x5A);
    // The two guard sectors hold different patterns, and this one starts exactly where the tested
    // range ends.
    flashFill(kSpiTestEndOffset, 0xC3);
    flashFill(kSpiTestFirstOffset, 0x00);
    // Protection goes on after the fills, which have to write themselves; from here spiTest must
    // cope with a protected flash.
    ASSERT_EQ(vx::mvSFlashWpRegionSet(sysSFlashInfo(), MV_WP_ALL), MV_OK);

    int result = -2;
    EXPECT_EQ(consoleOf([&] { result = vx::shellExecute("spiTest"); }), "SPI: test started.\n\nSPI: test pass\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(flash(below, vx::kSpiFlashSectorSize), std::vector<UINT8>(vx::kSpiFlashSectorSize, 0x5A));
    EXPECT_EQ(flash(kSpiTestEndOffset, vx::kSpiFlashSectorSize), std::vector<UINT8>(vx::kSpiFlashSectorSize, 0xC3));
    // The tested sector was filled with zeros, so any other content proves that spiTest really
    // wrote there and did not just report a pass.
    EXPECT_NE(flash(kSpiTestFirstOffset, vx::kSpiFlashSectorSize), std::vector<UINT8>(vx::kSpiFlashSectorSize, 0x00));
}

TEST_F(BringUpDiagnostics, SmiTestReadsTheMarvellPhy)
{
    int result = -2;
    EXPECT_EQ(consoleOf([&] { result = vx::shellExecute("smiTest"); }), "SMI: test pass\n");
    EXPECT_EQ(result, 0);
}

TEST_F(BringUpDiagnostics, XorDramToDramCopiesOnEveryChannel)
{
    int result = -2;
    const std::string out = consoleOf([&] { result = vx::shellExecute("xorDram2DramTest"); });
    EXPECT_EQ(result, 0) << out;
    // Searching backwards from position 0 can match only at the very start, so this demands that
    // the text opens with the line.
    EXPECT_EQ(out.rfind("XOR DRAM to DRAM: test started.\n", 0), 0u) << out;
    // Each channel has to report idle by its own number; a run that skipped one would still print
    // the pass line.
    for (const char* channel : {"Channel 0 is idle", "Channel 1 is idle", "Channel 2 is idle", "Channel 3 is idle"}) {
        EXPECT_NE(out.find(channel), std::string::npos) << out;
    }
    EXPECT_NE(out.find("XOR DRAM to DRAM: test pass.\n"), std::string::npos) << out;
}

// The copies of the SPI flash's window, compared with the flash read
// directly, and of PCIe port 0's memory window, with the DRAM copies.
TEST_F(BringUpDiagnostics, XorCopiesOfTheSpiFlashAndPcieWindowsPass)
{
    // Gives the flash's first sector known contents before the commands copy from its window.
    flashFill(0, 0x3C);
    for (const char* command : {"xorTest", "xorSpi2DramTotalTest"}) {
        int result = -2;
        const std::string out = consoleOf([&] { result = vx::shellExecute(command); });
        EXPECT_EQ(result, 0) << command << "\n" << out;
        // The return value alone is not relied on: an error line printed on the way fails the test
        // as well.
        EXPECT_EQ(out.find("ERR"), std::string::npos) << command << "\n" << out;
    }
}

// Thirty steps counted modulo the LEDs' four values end on 29 mod 4.
TEST_F(BringUpDiagnostics, DebugLedTestCountsThirtyStepsOnTheTwoLeds)
{
    // The scaled clock shortens the waits between the steps and is set back to 1.0 before the
    // pattern is checked, so later tests keep normal time.
    vx::clockScaleSet(50.0);
    // Starting from 0 makes the final value telling: a command that did nothing would leave 0
    // instead of the expected 1.
    vx::mvBoardDebugLed(0);
    EXPECT_EQ(vx::shellExecute("debugLedTest"), 0);
    vx::clockScaleSet(1.0);
    EXPECT_EQ(vx::debugLedPattern(), 1u);
}

// Words at every offset from alignment read and write whole.
TEST_F(BringUpDiagnostics, UnalignedWordsReadAndWriteWhole)
{
    // The expected words follow from little-endian order: bytes 11 12 13 14 from offset 1 read as
    // 0x14131211, and each further offset moves the window up by one byte.
    struct Case {
        UINT32 (*read)();
        UINT32 expected;
    } reads[] = {
        {alignment_read_4_bytes_with_1_byte_align_test, 0x14131211},
        {alignment_read_4_bytes_with_2_byte_align_test, 0x15141312},
        {alignment_read_4_bytes_with_3_byte_align_test, 0x16151413},
    };
    for (const Case& c : reads) {
        const std::string out = consoleOf([&] { EXPECT_EQ(c.read(), c.expected); });
        EXPECT_NE(out.find(") is 0x"), std::string::npos) << out;
    }
    // Each writer returns the word it finds after its unaligned store, so a store split or rotated
    // wrongly would give another value.
    for (auto write : {alignment_write_4_bytes_with_1_byte_align_test, alignment_write_4_bytes_with_2_byte_align_test,
                       alignment_write_4_bytes_with_3_byte_align_test}) {
        consoleOf([&] { EXPECT_EQ(write(), 0xA5C3E1F0u); });
    }
    EXPECT_EQ(vx::shellExecute("unaligned_test 0x01020304, 0xFFFFFFFF, 0, 0x80000001"), 0);
    EXPECT_EQ(unaligned_test_caller(), 0);
}

TEST_F(BringUpDiagnostics, TheAlignmentFaultBitAndTheCacheDetails)
{
    // The two register values differ only in bit 1, the alignment check enable: 0x7F ends in
    // binary 11 and 0x7D in 01. Enabling first and disabling second also leaves the check off for
    // later tests.
    consoleOf([] { enableAlignmentFaultChecking_CP15_regR1(); });
    EXPECT_NE(consoleOf([] { read_CP15_regR1(); }).find("read_CP15_regR1: regVal = 0x00C5187F.\n"), std::string::npos);
    consoleOf([] { disableAlignmentFaultChecking_CP15_regR1(); });
    EXPECT_EQ(consoleOf([] { read_CP15_regR1(); }), "read_CP15_regR1: regVal = 0x00C5187D.\n");

    const std::string cache = consoleOf([] { getCacheDetails_Control_Reg_R1(); });
    // Eight words of four bytes make the 32 bytes per line.
    EXPECT_NE(cache.find("ICache Line Length = 8 words (32 bytes) per line.\n"), std::string::npos) << cache;
    EXPECT_NE(cache.find("DCache Line Length = 8 words (32 bytes) per line.\n"), std::string::npos) << cache;
    EXPECT_NE(cache.find("ICache Associativity = 4-way.\n"), std::string::npos) << cache;
}

} // namespace
