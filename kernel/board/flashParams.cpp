#include "kernel/board/flashParams.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/board/flashLayout.h"
#include "kernel/board/flashLock.h"
#include "kernel/board/flashParts.h"
#include "kernel/board/flashUpgrade.h"

UINT32 gIxoFlashParamSectorBaseAddr = 0;
UINT32 gIxoFlashParamSectorSize = 0;
const char* gIxoFlashParamTokenStr[] = {"Unknown Token String", "Serial Number", "iSCSI Mac Address",
                                        "VxWorks Mac Address"};
int gIxoFlashParamNumStrings = sizeof(gIxoFlashParamTokenStr) / sizeof(gIxoFlashParamTokenStr[0]);
UINT8* gIxoFlashParamEditCopy = nullptr;

namespace {

constexpr UINT32 kLayoutWithBoardInfo = 0x10009;
constexpr UINT32 kParamSectorIndex = 6;
constexpr UINT32 kFixedSectorAddress = 0xFF802000;
constexpr UINT32 kFixedSectorSize = 8192;
constexpr UINT32 kProSectorSize = 0x20000;
constexpr UINT32 kHeaderBytes = sizeof(IxoFlashParamSectorHeader);
constexpr UINT32 kTokenHeaderBytes = sizeof(IxoFlashParamHeader);
// The new token's own header and the sector's.
constexpr UINT32 kLargestTokenMargin = kHeaderBytes + kTokenHeaderBytes;
constexpr UINT32 kBytesPerLine = 16;

// The sector's place is decided; repeated initialisations change nothing.
bool located() { return gIxoFlashParamEditCopy != nullptr; }

int locate(UINT32 base, UINT32 size)
{
    gIxoFlashParamEditCopy = static_cast<UINT8*>(malloc(size));
    if (gIxoFlashParamEditCopy == nullptr) {
        return -1;
    }
    gIxoFlashParamSectorBaseAddr = base;
    gIxoFlashParamSectorSize = size;
    return 0;
}

bool sectorHeader(IxoFlashParamSectorHeader& header)
{
    if (!located() || gIxoFlashParamSectorBaseAddr == 0) {
        return false;
    }
    flashRead(gIxoFlashParamSectorBaseAddr, &header, sizeof(header));
    return header.magic == kFlashParamMagic;
}

// Calls `visit(index, token)` for each stored token until it returns true;
// whether one did.
template <typename Visit>
bool walkTokens(Visit visit)
{
    IxoFlashParamSectorHeader header{};
    if (!sectorHeader(header)) {
        return false;
    }
    UINT32 size = gIxoFlashParamSectorSize;
    UINT32 offset = header.firstTokenOffset;
    for (UINT32 index = 0; offset <= size && size - offset >= kTokenHeaderBytes; ++index) {
        _IxoFlashParamInfo token{};
        flashRead(gIxoFlashParamSectorBaseAddr + offset, &token.paramHeader, kTokenHeaderBytes);
        UINT32 length = token.paramHeader.tokenLength;
        if (token.paramHeader.tokenId == kFlashParamEndOfList || length > size - offset - kTokenHeaderBytes) {
            return false;
        }
        token.data = gIxoFlashParamSectorBaseAddr + offset + kTokenHeaderBytes;
        token.str = ixoFlashParamGetStr(token.paramHeader.tokenId);
        if (visit(index, token)) {
            return true;
        }
        offset += kTokenHeaderBytes + length;
    }
    return false;
}

// The working copy being rebuilt.
struct Rebuild {
    UINT32 offset = kHeaderBytes;
    UINT32 count = 0;

    bool add(UINT32 id, UINT32 length, const void* data, bool inFlash)
    {
        UINT32 size = gIxoFlashParamSectorSize;
        if (offset > size || size - offset < kTokenHeaderBytes || length > size - offset - kTokenHeaderBytes) {
            return false;
        }
        IxoFlashParamHeader header{id, length};
        memcpy(gIxoFlashParamEditCopy + offset, &header, kTokenHeaderBytes);
        UINT8* to = gIxoFlashParamEditCopy + offset + kTokenHeaderBytes;
        if (inFlash) {
            flashRead(UINT32(reinterpret_cast<uintptr_t>(data)), to, length);
        } else {
            memcpy(to, data, length);
        }
        offset += kTokenHeaderBytes + length;
        ++count;
        return true;
    }
};

// The first `bytes` of the working copy into the erased sector.
bool programCopy(UINT32 bytes)
{
    std::vector<UINT16> words((bytes + 1) / 2);
    memcpy(words.data(), gIxoFlashParamEditCopy, bytes);
    return flashBypassProgramSector(gIxoFlashParamSectorBaseAddr, words.data(), UINT32(words.size())) == 0;
}

// The sector rebuilt without any token of `id`, after the new token when
// one is given; 1 written, 0 failed.
int rewriteSector(UINT32 id, const UINT32* newLength, const void* newData, const char* label)
{
    if (!located()) {
        return 0;
    }
    memset(gIxoFlashParamEditCopy, 0xFF, gIxoFlashParamSectorSize);
    Rebuild rebuild;
    if (newLength != nullptr && !rebuild.add(id, *newLength, newData, false)) {
        return 0;
    }
    bool fits = true;
    walkTokens([&](UINT32, const _IxoFlashParamInfo& token) {
        if (token.paramHeader.tokenId != id) {
            fits = rebuild.add(token.paramHeader.tokenId, token.paramHeader.tokenLength,
                               reinterpret_cast<const void*>(uintptr_t(token.data)), true);
        }
        return !fits;
    });
    if (!fits) {
        return 0;
    }
    IxoFlashParamSectorHeader header{kFlashParamMagic, rebuild.count, rebuild.offset - kHeaderBytes, kHeaderBytes};
    memcpy(gIxoFlashParamEditCopy, &header, sizeof(header));
    if (flashEraseSector(gIxoFlashParamSectorBaseAddr) != 0) {
        printf("Flash Param Write: ERROR: Error erasing parameter sector\n");
        return 0;
    }
    // One retry, on a sector erased again.
    if (!programCopy(rebuild.offset) &&
        (flashEraseSector(gIxoFlashParamSectorBaseAddr) != 0 || !programCopy(rebuild.offset))) {
        printf("%s: ERROR: Error Writing Tokens. All Tokens erased in flash.\n", label);
        return 0;
    }
    printf("%s: INFO: Success writing tokens to flash\n", label);
    return 1;
}

int storeInit() { return IsFlashForZelkoVex() ? flashParamProInit() : flashParamInit(); }

void showToken(const _IxoFlashParamInfo& token)
{
    printf("\t%s:\n", token.str);
    printf("\t\tTokenId: 0x%x\n", token.paramHeader.tokenId);
    printf("\t\tToken Length: %d\n", int(token.paramHeader.tokenLength));
    printf("\t\tTokenData:");
    for (UINT32 i = 0; i < token.paramHeader.tokenLength; ++i) {
        if (i % kBytesPerLine == 0) {
            printf("\n\t\t\t");
        }
        UINT8 byte = 0;
        flashRead(token.data + i, &byte, 1);
        printf("0x%x ", byte);
    }
    printf("\n");
}

} // namespace

int flashParamInit()
{
    if (located()) {
        return 0;
    }
    UINT32 base = 0;
    UINT32 sectorSize = 0;
    UBOOT_INFO layout{};
    if (getFlashLayout(&base, &sectorSize, &layout) != 0) {
        printf("%s", kNoNorFlashLayoutText);
        return -1;
    }
    UINT32 version = layout.version.get();
    UINT32 address = kFixedSectorAddress;
    UINT32 size = kFixedSectorSize;
    if (version >= kLayoutWithBoardInfo) {
        address = layout.boardInfoAddress.get();
        size = sectorSize;
    } else if (base == kFlash16MiBBase) {
        address = base + kParamSectorIndex * sectorSize;
        size = sectorSize;
    }
    printf("uboot verison = 0x%x, gIxoFlashParamSectorBaseAddr = 0x%x, gIxoFlashParamSectorSize = 0x%x\n", version,
           address, size);
    return locate(address, size);
}

int flashParamProInit()
{
    if (located()) {
        return 0;
    }
    if (oxa_lock_flash_till_timeout() != 0) {
        printf("flashParamProInit: ERROR Unable to take intercore flash lock. Failing init\n");
        return -1;
    }
    UINT32 base = 0;
    UINT32 sectorSize = 0;
    UBOOT_INFO layout{};
    int result = -1;
    if (getFlashLayout(&base, &sectorSize, &layout) != 0) {
        printf("ERROR!!!  Failed to get flash layout.\n");
    } else {
        UINT32 address = layout.boardInfoAddress.get();
        printf("gIxoFlashParamSectorBaseAddr = 0x%x, gIxoFlashParamSectorSize = 0x%x\n", address, kProSectorSize);
        result = locate(address, kProSectorSize);
    }
    oxa_unlock_flash();
    return result;
}

int ixoFlashParamGetTokenFromIndex(UINT32 index, _IxoFlashParamInfo* info)
{
    IxoFlashParamSectorHeader header{};
    if (!sectorHeader(header) || index >= header.tokenCount) {
        return 0;
    }
    return walkTokens([&](UINT32 at, const _IxoFlashParamInfo& token) {
        if (at == index) {
            *info = token;
        }
        return at == index;
    })
               ? 1
               : 0;
}

int ixoFlashParamGetTokenFromId(UINT32 id, _IxoFlashParamInfo* info)
{
    return walkTokens([&](UINT32, const _IxoFlashParamInfo& token) {
        if (token.paramHeader.tokenId == id) {
            *info = token;
        }
        return token.paramHeader.tokenId == id;
    })
               ? 1
               : 0;
}

int ixoFlashParamSetToken(UINT32 id, UINT32 length, const void* data)
{
    if (!located() || length > gIxoFlashParamSectorSize - kLargestTokenMargin) {
        return 0;
    }
    return rewriteSector(id, &length, data, "Flash Param Write");
}

int ixoFlashParamEraseToken(UINT32 id) { return rewriteSector(id, nullptr, nullptr, "Flash Param Token Erase"); }

const char* ixoFlashParamGetStr(UINT32 id)
{
    return gIxoFlashParamTokenStr[id < UINT32(gIxoFlashParamNumStrings) ? id : 0];
}

int displayFlashInfo()
{
    if (storeInit() != 0) {
        return -1;
    }
    if (oxa_lock_flash_till_timeout() != 0) {
        printf("displayFlashInfo: ERROR Unable to take intercore flash lock\n");
        return -1;
    }
    printf("IXO Flash Parameter Tokens:\n");
    printf("---------------------------\n");
    IxoFlashParamSectorHeader header{};
    if (!sectorHeader(header)) {
        printf("\tNo Tokens in flash params\n");
    } else {
        walkTokens([](UINT32, const _IxoFlashParamInfo& token) {
            showToken(token);
            return false;
        });
    }
    printf("---------------------------\n");
    oxa_unlock_flash();
    return 0;
}

int ixoFlashWrite() { return 1; }
