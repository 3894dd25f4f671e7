#include "kernel/board/sysBootLine.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/board/boardDescription.h"
#include "platform/vx/sysLib.h"

char BL_Copy[kBootLineCopySize];
char UbootVersion[kUbootVersionSize];

namespace {

// Checks the range of a flash boot line access; prints why not with the
// caller's texts.
bool rangeValid(int length, int offset, const char* rangeMessage, const char* flashMessage)
{
    if (offset < 0 || length < 0 || offset + length > kNvRamBootLineSize) {
        printf(rangeMessage, offset, length);
        return false;
    }
    UINT32 flashSize = vx::mvSFlashSizeGet(sysSFlashInfo());
    if (kNvRamBootLineOffset + static_cast<UINT32>(offset + length) > flashSize) {
        printf(flashMessage, offset, length, flashSize);
        return false;
    }
    return true;
}

UINT32 flashOffset(int offset) { return kNvRamBootLineOffset + static_cast<UINT32>(offset); }

// Rewrites the flash sector that holds [offset, offset + length) with the
// new bytes in place and the rest as it was.
bool rewriteSector(MV_SFLASH_INFO* flash, UINT32 offset, const char* data, UINT32 length)
{
    UINT32 sectorStart = offset - offset % flash->sectorSize;
    std::vector<UINT8> sector(flash->sectorSize);
    if (vx::mvSFlashBlockRd(flash, sectorStart, sector.data(), flash->sectorSize) != MV_OK) {
        return false;
    }
    memcpy(sector.data() + (offset - sectorStart), data, length);
    if (vx::mvSFlashSectorErase(flash, sectorStart / flash->sectorSize) != MV_OK) {
        printf("sysNvRamSet Failed to erase Flash boot sector\n");
        return false;
    }
    if (vx::mvSFlashBlockWr(flash, sectorStart, sector.data(), flash->sectorSize) != MV_OK) {
        printf("sysNvRamSet Failed to write to Flash\n");
        return false;
    }
    return true;
}

} // namespace

MV_SFLASH_INFO* sysSFlashInfo()
{
    static MV_SFLASH_INFO info;
    return &info;
}

void bootlineCopyGrab() { memcpy(BL_Copy, vx::sysBootLine(), sizeof(BL_Copy)); }

void bootlineCopyRestore() { memcpy(vx::sysBootLine(), BL_Copy, sizeof(BL_Copy)); }

STATUS sysNvRamGet(char* string, int length, int offset)
{
    if (!rangeValid(length, offset, "sysNvRamGet Failed Parameter checking.(offset=%d,strLen=%d)\n",
                    "sysNvRamGet: Failed Parameter checking(offset(%d)+size(%d) over the flash size(%d).\n")) {
        return ERROR;
    }
    MV_STATUS read = vx::mvSFlashBlockRd(sysSFlashInfo(), flashOffset(offset), reinterpret_cast<UINT8*>(string),
                                         static_cast<UINT32>(length));
    if (read == MV_OK) {
        string[length] = '\0';
    }
    if (read != MV_OK || string[0] == '\0') {
        printf("sysNvRamGet: read boot line from SPI flash error.\n");
        return ERROR;
    }
    return OK;
}

STATUS sysNvRamSet(char* string, int length, int offset)
{
    if (!rangeValid(length, offset, "sysNvRamSet Failed Parameter checking.(offset=%d,strLen=%d)\n",
                    "sysNvRamSet: Failed Parameter checking(offset(%d)+size(%d) over the flash size(%d).\n")) {
        return ERROR;
    }
    MV_SFLASH_INFO* flash = sysSFlashInfo();
    if (vx::mvSFlashWpRegionSet(flash, MV_WP_NONE) != MV_OK) {
        printf("mvSFlashWpRegionSet fail\n");
        return ERROR;
    }
    if (!rewriteSector(flash, flashOffset(offset), string, static_cast<UINT32>(length))) {
        return ERROR;
    }
    string[length] = '\0';
    return OK;
}

void flashBootSectorInit()
{
    MV_SFLASH_INFO* flash = sysSFlashInfo();
    UINT32 word = 0;
    if (vx::mvSFlashBlockRd(flash, kNvRamBootLineOffset, reinterpret_cast<UINT8*>(&word), sizeof(word)) != MV_OK) {
        printf("\nflashBootSectorInit: failed read SPI mvSFlashBlockRd\n");
        return;
    }
    if (word != 0xFFFFFFFF) {
        return;
    }
    const UINT32 empty = 0;
    if (vx::mvSFlashBlockWr(flash, kNvRamBootLineOffset, reinterpret_cast<const UINT8*>(&empty), sizeof(empty)) !=
        MV_OK) {
        printf("\n failed write flashBootSectorInit");
    }
}

void sysBootLineForDisplay(const char* line, char* out, size_t size)
{
    if (size == 0) {
        return;
    }
    std::string shown = line;
    for (size_t at = shown.find("pw="); at != std::string::npos; at = shown.find("pw=", at + 3)) {
        if (at != 0 && shown[at - 1] != ' ') {
            continue;
        }
        size_t end = shown.find(' ', at);
        shown.replace(at + 3, (end == std::string::npos ? shown.size() : end) - at - 3, "****");
    }
    snprintf(out, size, "%s", shown.c_str());
}

const char* sysDefaultBootLine()
{
    static char* line = [] {
        auto* text = new char[kBootLineCopySize + 1];
        snprintf(text, kBootLineCopySize + 1, "neta(0,0)host:VxWorks.st h=%s e=%s:%s u=anonymous pw=%s f=0x6000",
                 kDefaultBootHostAddress, kDefaultBootTargetAddress, kDefaultBootNetmask, vx::boardBootPassword());
        return text;
    }();
    return line;
}
