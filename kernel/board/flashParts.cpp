#include "kernel/board/flashParts.h"

#include <algorithm>
#include <cstdio>

#include "kernel/base/crc32.h"
#include "kernel/board/flashLock.h"
#include "kernel/board/sysDelay.h"
#include "platform/board/regBus.h"

FlashEraseSector flashEraseSector = dummyFlashFunction<UINT32>;
FlashProgramSector flashBypassProgramSector = dummyFlashFunction<UINT32, const UINT16*, UINT32>;
FlashSendCommand flashSendCommand = dummyFlashFunction<UINT32, int>;
FlashFindSector flashFindSectorFromAddress = dummyFlashFunction<UINT32, UINT32*, UINT32*>;

int maxEraseRetries = 3;

namespace {

constexpr UINT32 kBlockMask = ~UINT32(0xFFF);
constexpr UINT32 kUnlockWord1 = 0x555;
constexpr UINT32 kUnlockWord2 = 0x2AA;
constexpr UINT32 kQueryWord = 0x2A;
constexpr UINT16 kDq7 = 0x80;
constexpr UINT16 kDq5 = 0x20;
constexpr UINT16 kErased = 0xFFFF;

constexpr UINT32 kErasePolls = 500000;
constexpr int kErasePollMicroseconds = 4;
constexpr UINT32 kProgramPolls = 15000;
constexpr int kProgramPollMicroseconds = 10;
constexpr UINT32 kWriteBufferBytes = 64;
constexpr UINT32 kWriteBufferWords = kWriteBufferBytes / 2;
constexpr UINT32 kBufferPollsPerWord = 60000;
constexpr UINT32 kBufferPollLimit = 240000;
constexpr UINT16 kWriteToBuffer = 0x25;
constexpr UINT16 kProgramBuffer = 0x29;

enum FlashResult { kFlashOk = 0, kFlashDeviceError = 1, kFlashTimeout = 2 };

// A word offset within the 4 KiB block that holds the address (16-bit bus).
UINT32 wordOf(UINT32 address, UINT32 word) { return (address & kBlockMask) + 2 * word; }

void put(UINT32 address, UINT16 value) { vx::write16(address, value); }

void unlockCycle(UINT32 address)
{
    put(wordOf(address, kUnlockWord1), 0xAA);
    put(wordOf(address, kUnlockWord2), 0x55);
}

// Unlock, then a command to word 0x555.
void unlockedCommand(UINT32 address, UINT16 command)
{
    unlockCycle(address);
    put(wordOf(address, kUnlockWord1), command);
}

// Polls the word until it shows the data's bit 7 (0), until bit 5 says
// the part gave up with bit 7 still wrong (1), or `polls` reads (2).
int pollWord(UINT32 address, UINT16 data, UINT32 polls, int pollMicroseconds)
{
    for (UINT32 n = 0; n < polls; ++n) {
        UINT16 value = vx::read16(address);
        if (((value ^ data) & kDq7) == 0) {
            return kFlashOk;
        }
        if ((value & kDq5) != 0) {
            return ((vx::read16(address) ^ data) & kDq7) == 0 ? kFlashOk : kFlashDeviceError;
        }
        if (pollMicroseconds > 0) {
            sysUsDelay(pollMicroseconds);
        }
    }
    return kFlashTimeout;
}

bool sectorErased(UINT32 sectorAddress)
{
    for (UINT32 n = 0; n < kErasePolls; ++n) {
        if (vx::read16(sectorAddress) == kErased) {
            return true;
        }
        sysUsDelay(kErasePollMicroseconds);
    }
    return false;
}

// Word by word; the caller holds the lock. The worst result of any word.
int programWords(UINT32 address, const UINT16* words, UINT32 wordCount)
{
    int worst = kFlashOk;
    for (UINT32 i = 0; i < wordCount; ++i) {
        UINT32 at = address + 2 * i;
        spanMirrorBitFlashSendCommand(at, kMirrorBitProgram);
        put(at, words[i]);
        worst = std::max(worst, pollWord(at, words[i], kProgramPolls, kProgramPollMicroseconds));
    }
    return worst;
}

// One aligned chunk through the part's write buffer.
int programChunk(UINT32 sector, UINT32 address, const UINT16* words, UINT32 count)
{
    unlockCycle(sector);
    put(sector, kWriteToBuffer);
    put(sector, UINT16(count - 1));
    for (UINT32 i = 0; i < count; ++i) {
        put(address + 2 * i, words[i]);
    }
    put(sector, kProgramBuffer);
    sysUsDelay(kProgramPollMicroseconds);
    UINT32 last = address + 2 * (count - 1);
    int result = pollWord(last, words[count - 1], std::min(kBufferPollsPerWord * count, kBufferPollLimit), 0);
    if (result == kFlashDeviceError) {
        printf("spanMirrorBitFlashBypassProgramSectorBuffered: ERROR programming buffered %d words at address 0x%x\n",
               int(count), address);
    }
    return result;
}

int programBuffered(UINT32 address, const UINT16* words, UINT32 wordCount)
{
    for (UINT32 done = 0; done < wordCount;) {
        UINT32 at = address + 2 * done;
        UINT32 count = std::min(kWriteBufferWords, wordCount - done);
        UINT32 sector = 0;
        UINT32 size = 0;
        if (spanMirrorBitFlashFindSectorFromAddress(at, &sector, &size) != 0) {
            printf("oxaSpansionS29GL512PHwBufferProg: Unable to get sector for address address: 0x%x\n", at);
            return kFlashDeviceError;
        }
        int result = programChunk(sector, at, words + done, count);
        if (result != kFlashOk) {
            unlockCycle(sector); // aborts the write buffer
            return result;
        }
        done += count;
    }
    return kFlashOk;
}

} // namespace

void registerFlashAlgorithm(FlashSendCommand send, FlashEraseSector erase, FlashProgramSector program,
                            FlashFindSector find)
{
    flashSendCommand = send;
    flashEraseSector = erase;
    flashBypassProgramSector = program;
    flashFindSectorFromAddress = find;
}

void initialiseSpanMirrorBitFlashParts(int eraseRetries, int enableIntercoreLocking)
{
    maxEraseRetries = eraseRetries;
    gEnableIntercoreLocking = enableIntercoreLocking;
    registerFlashAlgorithm(spanMirrorBitFlashSendCommand, spanMirrorBitFlashEraseSector,
                           spanMirrorBitFlashBypassProgramSectorBuffered, spanMirrorBitFlashFindSectorFromAddress);
    if (enableIntercoreLocking != 0) {
        registerFlashLockRoutines(oxa_lock_flash_till_timeout, oxa_unlock_flash);
    }
}

int spanMirrorBitFlashSendCommand(UINT32 address, int command)
{
    switch (command) {
    case kMirrorBitReset:
        put(address, 0xF0);
        break;
    case kMirrorBitQuery:
        put(wordOf(address, kQueryWord), 0x98);
        break;
    case kMirrorBitSuspend:
        put(address, 0xB0);
        break;
    case kMirrorBitResume:
        put(address, 0x30);
        break;
    case kMirrorBitUnlockBypassReset:
        put(address, 0x90);
        put(address, 0x00);
        break;
    case kMirrorBitUnlockBypassProgram:
        put(address, 0xA0);
        break;
    case kMirrorBitAutoselect:
        unlockedCommand(address, 0x90);
        break;
    case kMirrorBitEnterSecuredSilicon:
        unlockedCommand(address, 0x88);
        break;
    case kMirrorBitExitSecuredSilicon:
        unlockedCommand(address, 0x90);
        put(address, 0x00);
        break;
    case kMirrorBitProgram:
        unlockedCommand(address, 0xA0);
        break;
    case kMirrorBitUnlockBypassEnter:
        unlockedCommand(address, 0x20);
        break;
    case kMirrorBitChipErase:
        unlockedCommand(address, 0x80);
        unlockedCommand(address, 0x10);
        break;
    case kMirrorBitSectorErase:
        unlockedCommand(address, 0x80);
        unlockCycle(address);
        put(address, 0x30);
        break;
    default:
        unlockCycle(address);
        break;
    }
    return 0;
}

int spanMirrorBitFlashEraseSector(UINT32 sectorAddress)
{
    if (oxa_lock_flash_till_timeout() != 0) {
        printf("In Function spanMirrorBitFlashEraseSector\n");
        return kFlashTimeout;
    }
    int result = kFlashDeviceError;
    for (int attempt = 0; attempt < maxEraseRetries && result != kFlashOk; ++attempt) {
        spanMirrorBitFlashSendCommand(sectorAddress, kMirrorBitReset);
        spanMirrorBitFlashSendCommand(sectorAddress, kMirrorBitSectorErase);
        result = sectorErased(sectorAddress) ? kFlashOk : kFlashDeviceError;
    }
    oxa_unlock_flash();
    return result;
}

int spanMirrorBitFlashBypassProgramSector(UINT32 address, const UINT16* words, UINT32 wordCount)
{
    if (oxa_lock_flash_till_timeout() != 0) {
        printf("In Function spanMirrorBitFlashBypassProgramSector\n");
        return kFlashTimeout;
    }
    spanMirrorBitFlashSendCommand(address, kMirrorBitReset);
    int result = programWords(address, words, wordCount);
    spanMirrorBitFlashSendCommand(address, kMirrorBitReset);
    oxa_unlock_flash();
    return result;
}

int spanMirrorBitFlashBypassProgramSectorBuffered(UINT32 address, const UINT16* words, UINT32 wordCount)
{
    UINT32 misaligned = address % kWriteBufferBytes;
    if (misaligned != 0) {
        UINT32 lead = std::min((kWriteBufferBytes - misaligned) / 2, wordCount);
        int result = spanMirrorBitFlashBypassProgramSector(address, words, lead);
        if (result != kFlashOk) {
            return result;
        }
        address += 2 * lead;
        words += lead;
        wordCount -= lead;
    }
    if (oxa_lock_flash_till_timeout() != 0) {
        printf("In Function spanMirrorBitFlashBypassProgramSectorBuffered\n");
        return kFlashTimeout;
    }
    spanMirrorBitFlashSendCommand(address, kMirrorBitReset);
    int result = programBuffered(address, words, wordCount);
    spanMirrorBitFlashSendCommand(address, kMirrorBitReset);
    oxa_unlock_flash();
    return result;
}

void flashRead(UINT32 address, void* to, UINT32 length)
{
    auto* bytes = static_cast<UINT8*>(to);
    for (UINT32 i = 0; i < length; ++i) {
        bytes[i] = vx::read8(address + i);
    }
}

UINT32 flashCrc32(UINT32 address, UINT32 length)
{
    UINT8 piece[4096];
    UINT32 crc = 0;
    for (UINT32 done = 0; done < length;) {
        UINT32 bytes = std::min<UINT32>(sizeof(piece), length - done);
        flashRead(address + done, piece, bytes);
        crc = kernelCrc::getRunningCRC32(piece, bytes, crc);
        done += bytes;
    }
    return crc;
}

int spanMirrorBitFlashFindSectorFromAddress(UINT32 address, UINT32* sectorStart, UINT32* sectorSize)
{
    if (address < kNorFlashWindowBase || address - kNorFlashWindowBase >= kNorFlashWindowSize) {
        return 1;
    }
    *sectorStart = address & ~(kNorFlashSectorSize - 1);
    *sectorSize = kNorFlashSectorSize;
    return 0;
}
