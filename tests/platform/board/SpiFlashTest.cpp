/*
 * Runs the SPI flash calls against an image file in a temporary state folder. The fixture sets up
 * the folder first, then fills the info block that the flash calls take, and the tests write,
 * erase and read back through it. Pointing the platform config at another folder swaps the flash
 * contents, which is how persistence is checked.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

#include "platform/board/spiFlash.h"
#include "platform/vx/platformConfig.h"
#include "tests/support/BoardTestSupport.h"

namespace {

class SpiFlash : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        ASSERT_EQ(vx::mvSFlashInit(&info), MV_OK);
    }

    // Runs even after a failed ASSERT ends a test body, so protection set there is lifted before
    // the folder is torn down.
    void TearDown() override
    {
        vx::mvSFlashWpRegionSet(&info, MV_WP_NONE);
        TempStateFolderTest::TearDown();
    }

    std::vector<UINT8> readBack(UINT32 offset, UINT32 size)
    {
        // The buffer starts as zeros, so a read that fills nothing cannot pass for erased flash,
        // which is 0xFF.
        std::vector<UINT8> bytes(size);
        EXPECT_EQ(vx::mvSFlashBlockRd(&info, offset, bytes.data(), size), MV_OK);
        return bytes;
    }

    MV_SFLASH_INFO info{};
};

TEST_F(SpiFlash, StartsBlankAtItsFullSize)
{
    EXPECT_EQ(vx::mvSFlashSizeGet(&info), 8u * 1024 * 1024);
    EXPECT_EQ(info.sectorSize * info.sectorNumber, vx::kSpiFlashSize);
    EXPECT_EQ(std::filesystem::file_size(stateFolder() + "/spiflash.img"), vx::kSpiFlashSize);
    EXPECT_EQ(readBack(vx::kSpiFlashBootLineOffset, 4), std::vector<UINT8>(4, 0xFF));
    EXPECT_EQ(readBack(vx::kSpiFlashSize - 16, 16), std::vector<UINT8>(16, 0xFF));
}

TEST_F(SpiFlash, ContentsSurviveReopeningTheStateFolder)
{
    const UINT8 line[] = "neta(0,0)host:VxWorks.st";
    ASSERT_EQ(vx::mvSFlashBlockWr(&info, vx::kSpiFlashBootLineOffset, line, sizeof(line)), MV_OK);

    // Another state folder, then back: the flash is read from the file again.
    vx::PlatformConfig saved = vx::platformConfig();
    vx::PlatformConfig other = saved;
    other.stateDir = stateFolder() + "/other";
    vx::platformConfigSet(other);
    EXPECT_EQ(readBack(vx::kSpiFlashBootLineOffset, 4), std::vector<UINT8>(4, 0xFF));
    vx::platformConfigSet(saved);
    EXPECT_EQ(readBack(vx::kSpiFlashBootLineOffset, sizeof(line)), std::vector<UINT8>(line, line + sizeof(line)));
}

TEST_F(SpiFlash, ProgrammingOnlyClearsBitsUntilTheSectorIsErased)
{
    constexpr UINT32 kAt = vx::kSpiFlashBootLineOffset;
    const UINT8 first[] = {0xF0, 0x0F};
    const UINT8 second[] = {0x3C, 0xFF};
    ASSERT_EQ(vx::mvSFlashBlockWr(&info, kAt, first, 2), MV_OK);
    ASSERT_EQ(vx::mvSFlashBlockWr(&info, kAt, second, 2), MV_OK);
    // Programming ANDs new bytes into old: 0xF0 & 0x3C = 0x30, and 0x0F & 0xFF leaves 0x0F.
    EXPECT_EQ(readBack(kAt, 2), (std::vector<UINT8>{0x30, 0x0F}));

    const UINT8 neighbour[] = {0x00};
    ASSERT_EQ(vx::mvSFlashBlockWr(&info, kAt - 1, neighbour, 1), MV_OK); // the sector before
    // The erase takes a sector index, not a byte offset, hence the division.
    ASSERT_EQ(vx::mvSFlashSectorErase(&info, kAt / vx::kSpiFlashSectorSize), MV_OK);
    EXPECT_EQ(readBack(kAt, 2), (std::vector<UINT8>{0xFF, 0xFF}));
    EXPECT_EQ(readBack(kAt - 1, 1), std::vector<UINT8>{0x00}) << "the erase stays within its sector";
}

TEST_F(SpiFlash, RefusesRangesPastTheEndAndWritesWhileProtected)
{
    UINT8 byte = 0;
    EXPECT_EQ(vx::mvSFlashBlockRd(&info, vx::kSpiFlashSize, &byte, 1), MV_BAD_PARAM);
    // Starts on the last valid byte but runs one past the end, so the start alone being in range
    // is not enough.
    EXPECT_EQ(vx::mvSFlashBlockWr(&info, vx::kSpiFlashSize - 1, &byte, 2), MV_BAD_PARAM);
    EXPECT_EQ(vx::mvSFlashSectorErase(&info, vx::kSpiFlashSectors), MV_BAD_PARAM);
    MV_SFLASH_INFO never{};
    EXPECT_EQ(vx::mvSFlashBlockRd(&never, 0, &byte, 1), MV_BAD_PARAM) << "not initialised";
    EXPECT_EQ(vx::mvSFlashSizeGet(&never), 0u);

    ASSERT_EQ(vx::mvSFlashWpRegionSet(&info, MV_WP_ALL), MV_OK);
    EXPECT_EQ(vx::mvSFlashBlockWr(&info, 0, &byte, 1), MV_FAIL);
    EXPECT_EQ(vx::mvSFlashSectorErase(&info, 0), MV_FAIL);
    // The refused write carried 0x00, so 0xFF here shows that nothing was programmed.
    EXPECT_EQ(readBack(0, 1), std::vector<UINT8>{0xFF});
    ASSERT_EQ(vx::mvSFlashWpRegionSet(&info, MV_WP_NONE), MV_OK);
    EXPECT_EQ(vx::mvSFlashBlockWr(&info, 0, &byte, 1), MV_OK);
}

} // namespace
