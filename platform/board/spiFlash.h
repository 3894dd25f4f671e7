// The board's SPI flash, kept in the state folder as spiflash.img, and the
// SoC vendor's driver calls for it. It is a NOR part: an erase sets a whole
// sector to 0xFF and programming can only clear bits, so bytes written over
// unerased ones read back as the AND of both. Among its contents are the
// copy of the boot line and the flash parameters.
#pragma once

#include "platform/board/socHal.h"

struct MV_SFLASH_INFO {
    UINT32 baseAddr; // the flash's address window
    UINT32 sectorSize;
    UINT32 sectorNumber;
    UINT32 pageSize;
};

// Write-protection regions.
constexpr int MV_WP_NONE = 0;
constexpr int MV_WP_ALL = 1;

namespace vx {

constexpr UINT32 kSpiFlashSectorSize = 64 * 1024;
constexpr UINT32 kSpiFlashSectors = 128;
constexpr UINT32 kSpiFlashSize = kSpiFlashSectorSize * kSpiFlashSectors;
constexpr UINT32 kSpiFlashPageSize = 256;
// Where the boot line's copy lives.
constexpr UINT32 kSpiFlashBootLineOffset = 0x200000;

// Fills `info`; fails when the flash image cannot be opened.
MV_STATUS mvSFlashInit(MV_SFLASH_INFO* info);
// Bytes of the flash described by `info` (0 before initialisation).
UINT32 mvSFlashSizeGet(const MV_SFLASH_INFO* info);
MV_STATUS mvSFlashBlockRd(const MV_SFLASH_INFO* info, UINT32 offset, UINT8* data, UINT32 size);
MV_STATUS mvSFlashBlockWr(const MV_SFLASH_INFO* info, UINT32 offset, const UINT8* data, UINT32 size);
MV_STATUS mvSFlashSectorErase(const MV_SFLASH_INFO* info, UINT32 sector);
MV_STATUS mvSFlashChipErase(const MV_SFLASH_INFO* info);
// Writes and erases fail while the flash is protected (not at power-up).
MV_STATUS mvSFlashWpRegionSet(const MV_SFLASH_INFO* info, int region);

// The flash's bytes as its address window shows them to a bus master;
// false when the range passes the flash's end or the image cannot be read.
bool spiFlashWindowRead(UINT32 offset, UINT8* data, UINT32 size);

} // namespace vx
