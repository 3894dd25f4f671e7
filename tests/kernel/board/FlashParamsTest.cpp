/*
 * Tests the store of parameter tokens in flash under two conditions. Without a flash layout the
 * token calls must fail and leave the SPI flash image unchanged. On a NOR part the fixture places
 * the sector itself through the store's globals, and the tests write and erase tokens, then check
 * them through the sector header, the lookups and the printed display. Those globals are shared by
 * the whole process, so the fixture clears them again after each test.
 */
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "kernel/board/flashParams.h"
#include "kernel/board/flashParts.h"
#include "kernel/board/serialNumber.h"
#include "platform/board/cpuTimer.h"
#include "platform/board/norFlash.h"
#include "platform/board/spiFlash.h"
#include "tests/support/BoardTestSupport.h"
#include "tests/support/ConsoleOutput.h"

namespace {

constexpr const char* kNoNorFlash =
    "Failed to get flash layout...this is expected for Castellandro, which does not have NOR Flash.\n";

std::string tokenData(const _IxoFlashParamInfo& token)
{
    // token.data is a flash address and not a pointer, so the bytes have to be fetched with
    // flashRead. The length comes from the token header, which lets binary data with zero bytes
    // through intact.
    std::string bytes(token.paramHeader.tokenLength, '\0');
    flashRead(token.data, bytes.data(), token.paramHeader.tokenLength);
    return bytes;
}

// This board: the boot loader publishes no layout, so the store stays
// unplaced and nothing reaches any flash.
class FlashParamsOnThisBoard : public teststate::TempStateFolderTest {};

TEST_F(FlashParamsOnThisBoard, EveryTokenOperationFailsAndTheSpiFlashIsUntouched)
{
    MV_SFLASH_INFO spi{};
    // Initialised before the snapshot, so that the image file is there at its full size and a
    // later difference can only come from the token calls.
    ASSERT_EQ(vx::mvSFlashInit(&spi), MV_OK);
    const std::string before = teststate::hostRead(stateFolder() + "/spiflash.img");
    ASSERT_EQ(before.size(), vx::kSpiFlashSize);

    std::string out = testconsole::consoleOf([] {
        // The return conventions differ: this call, the display and ixoWriteSerial give 0 for
        // success and -1 for failure, while the token calls give 1 for success and 0 for failure.
        EXPECT_EQ(flashParamInit(), -1);
        EXPECT_EQ(displayFlashInfo(), -1);
        _IxoFlashParamInfo token{};
        EXPECT_EQ(ixoFlashParamGetTokenFromId(IXO_FLASH_PARAM_SERIAL_NUMBER, &token), 0);
        EXPECT_EQ(ixoFlashParamGetTokenFromIndex(0, &token), 0);
        EXPECT_EQ(ixoFlashParamSetToken(IXO_FLASH_PARAM_SERIAL_NUMBER, 3, "abc"), 0);
        EXPECT_EQ(ixoFlashParamEraseToken(IXO_FLASH_PARAM_SERIAL_NUMBER), 0);
        EXPECT_EQ(ixoWriteSerial("SN0001"), -1);
    });
    EXPECT_NE(out.find(kNoNorFlash), std::string::npos) << out;
    EXPECT_NE(out.find("Flash Param: ERROR: Error Writing Serial Number to flash\n"), std::string::npos);
    EXPECT_EQ(out.find("IXO Flash Parameter Tokens"), std::string::npos);
    EXPECT_EQ(gIxoFlashParamEditCopy, nullptr);
    // Here 1 means failure, unlike in the token calls above.
    EXPECT_EQ(ixoFlashWrite(), 1);

    EXPECT_EQ(teststate::hostRead(stateFolder() + "/spiflash.img"), before);
}

// A NOR board's parameter sector, placed as the layout would place it.
class FlashParamsOnNor : public ::testing::Test {
protected:
    static constexpr UINT32 kSector = vx::kNorFlashBase + 5 * vx::kNorFlashSectorBytes;

    static void SetUpTestSuite() { vx::sysClkTimerStart(); }
    void SetUp() override
    {
        ASSERT_EQ(vx::norFlashAttach(), OK);
        initialiseSpanMirrorBitFlashParts(3, 1);
        // These three globals have to agree: the edit copy is as large as the sector it stands
        // for. The fixture owns the buffer and frees it in TearDown.
        gIxoFlashParamSectorBaseAddr = kSector;
        gIxoFlashParamSectorSize = vx::kNorFlashSectorBytes;
        gIxoFlashParamEditCopy = static_cast<UINT8*>(malloc(vx::kNorFlashSectorBytes));
        // Capturing starts last, so messages from the set-up stay out of the text the tests
        // examine.
        mConsole.emplace();
    }
    void TearDown() override
    {
        mConsole.reset();
        free(gIxoFlashParamEditCopy);
        // Cleared along with the address and size, so that no later test finds a freed buffer or a
        // placed sector.
        gIxoFlashParamEditCopy = nullptr;
        gIxoFlashParamSectorBaseAddr = 0;
        gIxoFlashParamSectorSize = 0;
        // One test lowers this global to 1.
        maxEraseRetries = 3;
        vx::norFlashDetach();
    }

    // What the parameter display prints, alone.
    std::string shown()
    {
        // emplace destroys the old capture before it makes the new one, so earlier output is
        // dropped and two captures never overlap.
        mConsole.emplace();
        EXPECT_EQ(displayFlashInfo(), 0);
        return mConsole->text();
    }
    static IxoFlashParamSectorHeader header()
    {
        IxoFlashParamSectorHeader h{};
        // Read from the flash and not from the edit copy, so the checks see what was really
        // programmed.
        flashRead(kSector, &h, sizeof(h));
        return h;
    }

    // The test's console output since SetUp or since the last display.
    std::optional<testconsole::StdoutCapture> mConsole;
};

TEST_F(FlashParamsOnNor, ErasedOrForeignSectorHoldsNoTokens)
{
    std::string empty = shown();
    EXPECT_NE(empty.find("IXO Flash Parameter Tokens:\n---------------------------\n\tNo Tokens in flash params\n"
                         "---------------------------\n"),
              std::string::npos)
        << empty;
    // Eight 16-bit words cover the 16 bytes in front of the first token with something that is not
    // this store's header. The lookup and the display must then report no tokens instead of
    // following the values.
    const UINT16 foreign[8] = {0xCAFE, 0xBEEE, 1, 0, 8, 0, 16, 0};
    ASSERT_EQ(flashBypassProgramSector(kSector, foreign, 8), 0);
    _IxoFlashParamInfo token{};
    EXPECT_EQ(ixoFlashParamGetTokenFromIndex(0, &token), 0);
    EXPECT_NE(shown().find("\tNo Tokens in flash params\n"), std::string::npos);
}

TEST_F(FlashParamsOnNor, NewestTokenComesFirstAndReplacesItsOlderSelf)
{
    const UINT8 mac[6] = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    ASSERT_EQ(ixoFlashParamSetToken(IXO_FLASH_PARAM_SERIAL_NUMBER, 5, "first"), 1);
    ASSERT_EQ(ixoFlashParamSetToken(IXO_FLASH_PARAM_ISCSI_MAC, sizeof(mac), mac), 1);
    // Writes the serial number a second time. The old "first" has to vanish, and the new token
    // goes in front of the MAC address.
    ASSERT_EQ(ixoWriteSerial("newest"), 0);

    IxoFlashParamSectorHeader h = header();
    EXPECT_EQ(h.magic, kFlashParamMagic);
    EXPECT_EQ(h.tokenCount, 2u);
    // Each token takes an 8-byte header plus its data, so two 6-byte tokens make 28 bytes. The
    // sector's own 16-byte header is not counted.
    EXPECT_EQ(h.totalBytes, 8u + 6 + 8 + 6);
    EXPECT_EQ(h.firstTokenOffset, 16u);
    _IxoFlashParamInfo token{};
    ASSERT_EQ(ixoFlashParamGetTokenFromIndex(0, &token), 1);
    EXPECT_EQ(token.paramHeader.tokenId, IXO_FLASH_PARAM_SERIAL_NUMBER);
    EXPECT_EQ(tokenData(token), "newest");
    EXPECT_STREQ(token.str, "Serial Number");
    ASSERT_EQ(ixoFlashParamGetTokenFromIndex(1, &token), 1);
    EXPECT_EQ(tokenData(token), std::string(reinterpret_cast<const char*>(mac), sizeof(mac)));
    EXPECT_EQ(ixoFlashParamGetTokenFromIndex(2, &token), 0);
    ASSERT_EQ(ixoFlashParamGetTokenFromId(IXO_FLASH_PARAM_ISCSI_MAC, &token), 1);
    // The MAC address data lies behind the sector header (16), the serial number's header and data
    // (8 + 6) and its own header (8), which is 38 bytes into the sector.
    EXPECT_EQ(token.data, kSector + 16 + 8 + 6 + 8);

    ASSERT_EQ(ixoFlashParamEraseToken(IXO_FLASH_PARAM_SERIAL_NUMBER), 1);
    EXPECT_EQ(header().tokenCount, 1u);
    EXPECT_EQ(ixoFlashParamGetTokenFromId(IXO_FLASH_PARAM_SERIAL_NUMBER, &token), 0);
    std::string out = shown();
    EXPECT_NE(out.find("\tiSCSI Mac Address:\n\t\tTokenId: 0x2\n\t\tToken Length: 6\n\t\tTokenData:\n\t\t\t"
                       "0x0 0x1b 0x2c 0x3d 0x4e 0x5f \n"),
              std::string::npos)
        << out;
}

TEST_F(FlashParamsOnNor, LongTokensWrapTheirDataAndTheLongestFitsExactly)
{
    // The display prints 16 bytes to a row, so 17 bytes are the shortest data that wraps. Id 7 has
    // no name and is shown as unknown.
    std::string sixteenPlus(17, 'x');
    ASSERT_EQ(ixoFlashParamSetToken(7, UINT32(sixteenPlus.size()), sixteenPlus.data()), 1);
    std::string out = shown();
    EXPECT_NE(out.find("\tUnknown Token String:\n\t\tTokenId: 0x7\n"), std::string::npos) << out;
    std::string line;
    for (int i = 0; i < 16; ++i) {
        line += "0x78 ";
    }
    EXPECT_NE(out.find("TokenData:\n\t\t\t" + line + "\n\t\t\t0x78 \n"), std::string::npos) << out;

    // The 24 bytes are the sector header (16) and one token header (8), so this token alone fills
    // the sector exactly.
    std::string longest(vx::kNorFlashSectorBytes - 24, 'L');
    // One byte too many. The extra byte read is the string's terminator, so the source stays
    // within valid memory.
    EXPECT_EQ(ixoFlashParamSetToken(1, UINT32(longest.size() + 1), longest.data()), 0);
    EXPECT_EQ(ixoFlashParamSetToken(1, UINT32(longest.size()), longest.data()), 0)
        << "with token 7 kept after it, it no longer fits";
    // The erase succeeds only because the refused writes left token 7 in place. It frees 8 + 17 =
    // 25 bytes.
    ASSERT_EQ(ixoFlashParamEraseToken(7), 1);
    EXPECT_EQ(ixoFlashParamSetToken(1, UINT32(longest.size()), longest.data()), 1);
    _IxoFlashParamInfo token{};
    ASSERT_EQ(ixoFlashParamGetTokenFromId(1, &token), 1);
    EXPECT_EQ(tokenData(token), longest);
}

TEST_F(FlashParamsOnNor, SectorThatWillNotEraseFailsTheWrite)
{
    // A single attempt is enough here, as the sector is made to fail every erase.
    maxEraseRetries = 1;
    vx::norFlashEraseFails(kSector, true);
    EXPECT_EQ(ixoFlashParamSetToken(1, 3, "abc"), 0);
    // shown() was not called, so this capture still holds everything printed since SetUp.
    std::string out = mConsole->text();
    EXPECT_NE(out.find("Flash Param Write: ERROR: Error erasing parameter sector\n"), std::string::npos) << out;
}

} // namespace
