/*
 * Implements the flash driver calls on a file-backed StateImage. Driver calls check the caller's
 * info block and range first, then programming and erasing check the write protection, and the
 * image is accessed under its mutex. Bad arguments return MV_BAD_PARAM, while protection and file
 * errors return MV_FAIL.
 */
#include "platform/board/spiFlash.h"

#include <atomic>
#include <vector>

#include "platform/board/stateImage.h"

namespace vx {
namespace {

detail::StateImage& image()
{
    static auto* i = new detail::StateImage("spiflash.img", kSpiFlashSize);
    return *i;
}

std::atomic<int>& protection()
{
    static auto* p = new std::atomic<int>(MV_WP_NONE);
    return *p;
}

// Compares the geometry that mvSFlashInit filled in, so a zeroed or foreign info block is refused.
bool initialised(const MV_SFLASH_INFO* info)
{
    return info != nullptr && info->sectorSize == kSpiFlashSectorSize && info->sectorNumber == kSpiFlashSectors;
}

// Testing the offset first keeps the subtraction from going below zero, and no sum of offset and
// size can overflow.
bool inFlash(UINT32 offset, UINT32 size) { return offset <= kSpiFlashSize && size <= kSpiFlashSize - offset; }

MV_STATUS erase(UINT32 offset, UINT32 size)
{
    if (protection() != MV_WP_NONE) {
        return MV_FAIL;
    }
    detail::StateImage& flash = image();
    std::lock_guard<std::mutex> lock(flash.mutex);
    return flash.fill(offset, 0xFF, size) ? MV_OK : MV_FAIL;
}

} // namespace

MV_STATUS mvSFlashInit(MV_SFLASH_INFO* info)
{
    if (info == nullptr) {
        return MV_BAD_PARAM;
    }
    detail::StateImage& flash = image();
    UINT8 probe = 0;
    std::lock_guard<std::mutex> lock(flash.mutex);
    // Reading one byte forces the image file to be opened, so a file problem shows up here and
    // `info` stays unwritten.
    if (!flash.read(0, &probe, 1)) {
        return MV_FAIL;
    }
    *info = MV_SFLASH_INFO{kSpiFlashWindowBase, kSpiFlashSectorSize, kSpiFlashSectors, kSpiFlashPageSize};
    return MV_OK;
}

UINT32 mvSFlashSizeGet(const MV_SFLASH_INFO* info) { return initialised(info) ? kSpiFlashSize : 0; }

MV_STATUS mvSFlashBlockRd(const MV_SFLASH_INFO* info, UINT32 offset, UINT8* data, UINT32 size)
{
    // The range is checked here as well as in spiFlashWindowRead so that a bad range is told apart
    // from a file error.
    if (!initialised(info) || data == nullptr || !inFlash(offset, size)) {
        return MV_BAD_PARAM;
    }
    return spiFlashWindowRead(offset, data, size) ? MV_OK : MV_FAIL;
}

bool spiFlashWindowRead(UINT32 offset, UINT8* data, UINT32 size)
{
    if (!inFlash(offset, size)) {
        return false;
    }
    detail::StateImage& flash = image();
    std::lock_guard<std::mutex> lock(flash.mutex);
    return flash.read(offset, data, size);
}

MV_STATUS mvSFlashBlockWr(const MV_SFLASH_INFO* info, UINT32 offset, const UINT8* data, UINT32 size)
{
    if (!initialised(info) || data == nullptr || !inFlash(offset, size)) {
        return MV_BAD_PARAM;
    }
    if (protection() != MV_WP_NONE) {
        return MV_FAIL;
    }
    detail::StateImage& flash = image();
    // The lock spans the read, the merge and the write, so no other flash access can change the
    // cells in between.
    std::lock_guard<std::mutex> lock(flash.mutex);
    std::vector<UINT8> cells(size);
    if (!flash.read(offset, cells.data(), size)) {
        return MV_FAIL;
    }
    for (UINT32 i = 0; i < size; ++i) {
        // Programming 0xF0 over 0x3C leaves 0x30; a cleared bit returns to 1 only through an
        // erase.
        cells[i] &= data[i];
    }
    return flash.write(offset, cells.data(), size) ? MV_OK : MV_FAIL;
}

MV_STATUS mvSFlashSectorErase(const MV_SFLASH_INFO* info, UINT32 sector)
{
    if (!initialised(info) || sector >= kSpiFlashSectors) {
        return MV_BAD_PARAM;
    }
    // The sector check above bounds the offset: the last sector, 127, starts at 0x7F0000.
    return erase(sector * kSpiFlashSectorSize, kSpiFlashSectorSize);
}

MV_STATUS mvSFlashChipErase(const MV_SFLASH_INFO* info)
{
    return initialised(info) ? erase(0, kSpiFlashSize) : MV_BAD_PARAM;
}

MV_STATUS mvSFlashWpRegionSet(const MV_SFLASH_INFO* info, int region)
{
    if (!initialised(info) || (region != MV_WP_NONE && region != MV_WP_ALL)) {
        return MV_BAD_PARAM;
    }
    // The setting lives in memory only and is not stored in the image.
    protection() = region;
    return MV_OK;
}

} // namespace vx
