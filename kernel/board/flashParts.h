// The NOR flash parts behind a table of flash primitives: erase a sector,
// program 16-bit words, send a command, find the sector of an address. The
// table starts with a dummy that fails every call; the Spansion MirrorBit
// driver fills it at start-up. Erase and program answer 0, 1 on a device
// error, 2 on a time-out or when the inter-core lock cannot be had.
#pragma once

#include "platform/vx/vxTypes.h"

using FlashEraseSector = int (*)(UINT32 sectorAddress);
using FlashProgramSector = int (*)(UINT32 address, const UINT16* words, UINT32 wordCount);
using FlashSendCommand = int (*)(UINT32 address, int command);
using FlashFindSector = int (*)(UINT32 address, UINT32* sectorStart, UINT32* sectorSize);

extern FlashEraseSector flashEraseSector;
extern FlashProgramSector flashBypassProgramSector;
extern FlashSendCommand flashSendCommand;
extern FlashFindSector flashFindSectorFromAddress;

// What every primitive is before a flash algorithm is registered.
template <typename... Args>
int dummyFlashFunction(Args...)
{
    return 1;
}

// Erase attempts of a sector.
extern int maxEraseRetries;

// The MirrorBit command numbers.
enum SpanMirrorBitCommand {
    kMirrorBitReset = 0,
    kMirrorBitQuery = 1,
    kMirrorBitSuspend = 2,
    kMirrorBitResume = 3,
    kMirrorBitUnlockBypassReset = 4,
    kMirrorBitUnlockBypassProgram = 5,
    kMirrorBitAutoselect = 6,
    kMirrorBitEnterSecuredSilicon = 7,
    kMirrorBitExitSecuredSilicon = 8,
    kMirrorBitProgram = 9,
    kMirrorBitUnlockBypassEnter = 10,
    kMirrorBitChipErase = 11,
    kMirrorBitSectorErase = 12,
};

// The window of the NOR flash and its sectors.
constexpr UINT32 kNorFlashWindowBase = 0xF8000000;
constexpr UINT32 kNorFlashWindowSize = 0x4000000;
constexpr UINT32 kNorFlashSectorSize = 0x20000;

void registerFlashAlgorithm(FlashSendCommand send, FlashEraseSector erase, FlashProgramSector program,
                            FlashFindSector find);
// Registers the MirrorBit primitives (buffered programming) and, with
// locking on, the inter-core lock as the flash lock routines.
void initialiseSpanMirrorBitFlashParts(int eraseRetries, int enableIntercoreLocking);

int spanMirrorBitFlashSendCommand(UINT32 address, int command);
int spanMirrorBitFlashEraseSector(UINT32 sectorAddress);
int spanMirrorBitFlashBypassProgramSector(UINT32 address, const UINT16* words, UINT32 wordCount);
int spanMirrorBitFlashBypassProgramSectorBuffered(UINT32 address, const UINT16* words, UINT32 wordCount);
// Reads of the flash window, as the parts answer them outside a command.
void flashRead(UINT32 address, void* to, UINT32 length);
// The CRC-32 of `length` bytes of flash.
UINT32 flashCrc32(UINT32 address, UINT32 length);

// 0, or 1 for an address outside the flash window.
int spanMirrorBitFlashFindSectorFromAddress(UINT32 address, UINT32* sectorStart, UINT32* sectorSize);
