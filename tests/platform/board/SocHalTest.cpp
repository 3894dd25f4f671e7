/*
 * Calls the board HAL and checks its results against raw register reads and the constants of
 * neighbouring modules: GPIO direction and polarity, the SPI flash window, the board name and the
 * clock rates.
 */
#include <gtest/gtest.h>

#include "platform/board/cpuTimer.h"
#include "platform/board/regBus.h"
#include "platform/board/socHal.h"
#include "platform/board/spiFlash.h"

namespace {

TEST(SocHal, GpioDirectionAndPolarityChangeOnlyTheMaskedPins)
{
    constexpr UINT32 kGroup1OutputEnable = 0xD0018144;
    constexpr UINT32 kGroup2Polarity = 0xD001818C;
    vx::write32(kGroup1OutputEnable, 0xFFFF0000);
    // Mask 0xF opens pins 0-3 only, so the preset upper half survives and the low digit becomes 5.
    ASSERT_EQ(vx::mvGppTypeSet(1, 0x0000000F, 0x00000005), MV_OK);
    EXPECT_EQ(vx::read32(kGroup1OutputEnable), 0xFFFF0005u);
    ASSERT_EQ(vx::mvGppTypeSet(1, 0x00010000, 0), MV_OK);
    EXPECT_EQ(vx::read32(kGroup1OutputEnable), 0xFFFE0005u);

    vx::write32(kGroup2Polarity, 0);
    // The value has every bit set, yet only bit 1, the one in the mask, may reach the register.
    ASSERT_EQ(vx::mvGppPolaritySet(2, 0x2, 0xFFFFFFFF), MV_OK);
    EXPECT_EQ(vx::read32(kGroup2Polarity), 0x2u);
    EXPECT_EQ(vx::mvGppPolaritySet(3, 0x1, 0x1), MV_BAD_PARAM);
}

TEST(SocHal, DescribesTheSpiFlashWindowTheBoardAndItsClocks)
{
    MV_CPU_DEC_WIN window{};
    ASSERT_EQ(vx::mvCpuIfTargetWinGet(vx::kMvSpiFlashWindow, &window), MV_OK);
    EXPECT_EQ(window.baseLow, vx::kSpiFlashWindowBase);
    EXPECT_EQ(window.size, vx::kSpiFlashSize);
    EXPECT_TRUE(window.enable);
    EXPECT_EQ(vx::mvCpuIfTargetWinGet(vx::kMvSpiFlashWindow + 1, &window), MV_BAD_PARAM);

    char name[5];
    vx::mvBoardNameGet(name, sizeof(name));
    EXPECT_STREQ(name, "Cast");
    EXPECT_EQ(vx::vxCntmrSysTimerFrqGet(), vx::mvBoardTclkGet());
}

} // namespace
