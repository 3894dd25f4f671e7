// The flash parameter store: a list of tokens (id, length, data) in one
// sector of the NOR flash, found through the boot loader's flash layout.
// A write rebuilds the whole sector with the new token first. On this
// board there is no NOR flash: the store stays uninitialised and every
// token operation fails.
//
// Sector layout (little-endian): a 16-byte header {magic, token count,
// bytes of all tokens (8 + length each), offset of the first token}, then
// the tokens back to back {id, length, data[length]}; an id of 0xFFFFFFFF
// (erased flash) ends the list early.
#pragma once

#include <cstddef>

#include "platform/vx/vxTypes.h"

constexpr UINT32 kFlashParamMagic = 0xBEEFCAFE;
constexpr UINT32 kFlashParamEndOfList = 0xFFFFFFFF;

enum IxoFlashParamToken : UINT32 {
    IXO_FLASH_PARAM_UNKNOWN = 0,
    IXO_FLASH_PARAM_SERIAL_NUMBER = 1,
    IXO_FLASH_PARAM_ISCSI_MAC = 2,
    IXO_FLASH_PARAM_VXWORKS_MAC = 3,
};

struct IxoFlashParamSectorHeader {
    UINT32 magic;
    UINT32 tokenCount;
    UINT32 totalBytes;
    UINT32 firstTokenOffset;
};
static_assert(sizeof(IxoFlashParamSectorHeader) == 16);

struct IxoFlashParamHeader {
    UINT32 tokenId;
    UINT32 tokenLength;
};
static_assert(sizeof(IxoFlashParamHeader) == 8);

// A token as found: `data` is its address in flash.
struct _IxoFlashParamInfo {
    IxoFlashParamHeader paramHeader;
    UINT32 data;
    const char* str;
};

extern UINT32 gIxoFlashParamSectorBaseAddr;
extern UINT32 gIxoFlashParamSectorSize;
extern const char* gIxoFlashParamTokenStr[];
extern int gIxoFlashParamNumStrings;
// The working copy of the sector, allocated when the store is located.
extern UINT8* gIxoFlashParamEditCopy;

// Locate the sector (all boards but the Vex model, and the Vex model); 0 or -1.
int flashParamInit();
int flashParamProInit();

// 1 found, 0 not.
int ixoFlashParamGetTokenFromIndex(UINT32 index, _IxoFlashParamInfo* info);
int ixoFlashParamGetTokenFromId(UINT32 id, _IxoFlashParamInfo* info);
// 1 written, 0 failed.
int ixoFlashParamSetToken(UINT32 id, UINT32 length, const void* data);
int ixoFlashParamEraseToken(UINT32 id);
const char* ixoFlashParamGetStr(UINT32 id);

// Prints the tokens; 0 or -1.
int displayFlashInfo();
// Does nothing; 1.
int ixoFlashWrite();
