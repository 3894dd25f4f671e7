#include "platform/board/norFlash.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/board/regBus.h"

namespace vx {
namespace {

constexpr UINT32 kBlockMask = ~UINT32(0xFFF);
constexpr UINT32 kUnlockOffset1 = 0x555 * 2;
constexpr UINT32 kUnlockOffset2 = 0x2AA * 2;
constexpr UINT16 kDq7 = 0x80;
constexpr UINT16 kDq5 = 0x20;

enum class Step {
    Read,
    Unlock1,
    Unlock2,
    Program,
    EraseSetup,
    EraseUnlock1,
    EraseUnlock2,
    BufferCount,
    BufferLoad,
    BufferConfirm,
};

struct NorFlash {
    std::mutex mutex;
    std::map<UINT32, std::vector<UINT8>> sectors; // erased until written
    Step step = Step::Read;
    UINT32 bufferSector = 0;
    UINT32 bufferLeft = 0;
    std::vector<std::pair<UINT32, UINT16>> buffer;
    std::set<UINT32> stuckSectors;
    bool programFails = false;
    bool failing = false; // a failed program shows its status until a reset
    UINT32 failedOffset = 0;
    UINT16 failedData = 0;
    UINT32 eraseCommands = 0;
};

NorFlash& part()
{
    static auto* p = new NorFlash;
    return *p;
}

UINT32 sectorOf(UINT32 offset) { return offset / kNorFlashSectorBytes; }
UINT32 unlockBase(UINT32 offset) { return offset & kBlockMask; }

// A sector that never erases reads as one still being erased.
UINT8 byteAt(NorFlash& p, UINT32 offset)
{
    if (p.stuckSectors.count(sectorOf(offset)) != 0) {
        return 0x00;
    }
    auto found = p.sectors.find(sectorOf(offset));
    return found == p.sectors.end() ? 0xFF : found->second[offset % kNorFlashSectorBytes];
}

std::vector<UINT8>& sectorBytes(NorFlash& p, UINT32 offset)
{
    auto& bytes = p.sectors[sectorOf(offset)];
    if (bytes.empty()) {
        bytes.assign(kNorFlashSectorBytes, 0xFF);
    }
    return bytes;
}

void programWord(NorFlash& p, UINT32 offset, UINT16 data)
{
    if (p.programFails) {
        p.failing = true;
        p.failedOffset = offset & ~1u;
        p.failedData = data;
        return;
    }
    auto& bytes = sectorBytes(p, offset);
    UINT32 at = (offset & ~1u) % kNorFlashSectorBytes;
    bytes[at] &= UINT8(data);
    bytes[at + 1] &= UINT8(data >> 8);
}

void eraseSector(NorFlash& p, UINT32 offset)
{
    ++p.eraseCommands;
    if (p.stuckSectors.count(sectorOf(offset)) == 0) {
        p.sectors.erase(sectorOf(offset));
    }
}

bool at(UINT32 offset, UINT32 unlockOffset) { return offset - unlockBase(offset) == unlockOffset; }

Step afterUnlock(NorFlash& p, UINT32 offset, UINT16 value)
{
    if (value == 0xA0 && at(offset, kUnlockOffset1)) {
        return Step::Program;
    }
    if (value == 0x80 && at(offset, kUnlockOffset1)) {
        return Step::EraseSetup;
    }
    if (value == 0x25) {
        p.bufferSector = offset & ~(kNorFlashSectorBytes - 1);
        return Step::BufferCount;
    }
    return Step::Read;
}

Step next(NorFlash& p, UINT32 offset, UINT16 value)
{
    switch (p.step) {
    case Step::Read:
        return value == 0xAA && at(offset, kUnlockOffset1) ? Step::Unlock1 : Step::Read;
    case Step::Unlock1:
        return value == 0x55 && at(offset, kUnlockOffset2) ? Step::Unlock2 : Step::Read;
    case Step::Unlock2:
        return afterUnlock(p, offset, value);
    case Step::Program:
        programWord(p, offset, value);
        return Step::Read;
    case Step::EraseSetup:
        return value == 0xAA && at(offset, kUnlockOffset1) ? Step::EraseUnlock1 : Step::Read;
    case Step::EraseUnlock1:
        return value == 0x55 && at(offset, kUnlockOffset2) ? Step::EraseUnlock2 : Step::Read;
    case Step::EraseUnlock2:
        if (value == 0x30) {
            eraseSector(p, offset);
        } else if (value == 0x10 && at(offset, kUnlockOffset1)) {
            p.sectors.clear();
        }
        return Step::Read;
    case Step::BufferCount:
        p.bufferLeft = UINT32(value) + 1;
        p.buffer.clear();
        return Step::BufferLoad;
    case Step::BufferLoad:
        p.buffer.emplace_back(offset, value);
        return --p.bufferLeft == 0 ? Step::BufferConfirm : Step::BufferLoad;
    case Step::BufferConfirm:
        if (value == 0x29 && (offset & ~(kNorFlashSectorBytes - 1)) == p.bufferSector) {
            for (const auto& [where, data] : p.buffer) {
                programWord(p, where, data);
            }
        }
        return Step::Read;
    }
    return Step::Read;
}

UINT32 readFlash(void*, UINT32 offset, unsigned width)
{
    NorFlash& p = part();
    std::lock_guard<std::mutex> lock(p.mutex);
    UINT32 value = 0;
    for (unsigned i = 0; i < width; ++i) {
        UINT32 byteOffset = offset + i;
        UINT8 byte = byteAt(p, byteOffset);
        if (p.failing && (byteOffset & ~1u) == p.failedOffset) {
            UINT16 status = UINT16(((~p.failedData) & kDq7) | kDq5);
            byte = UINT8(status >> (8 * (byteOffset & 1)));
        }
        value |= UINT32(byte) << (8 * i);
    }
    return value;
}

void writeFlash(void*, UINT32 offset, UINT32 value, unsigned)
{
    NorFlash& p = part();
    std::lock_guard<std::mutex> lock(p.mutex);
    UINT16 word = UINT16(value);
    if (word == 0xF0 && p.step != Step::Program && p.step != Step::BufferLoad) {
        p.step = Step::Read;
        p.failing = false;
        return;
    }
    p.step = next(p, offset, word);
}

} // namespace

STATUS norFlashAttach()
{
    return regBusAttach({"NOR flash", kNorFlashBase, kNorFlashSize, nullptr, readFlash, writeFlash});
}

STATUS norFlashDetach()
{
    NorFlash& p = part();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.sectors.clear();
        p.stuckSectors.clear();
        p.programFails = false;
        p.failing = false;
        p.step = Step::Read;
        p.eraseCommands = 0;
    }
    return regBusDetach(kNorFlashBase);
}

void norFlashEraseFails(UINT32 sectorAddress, bool fails)
{
    NorFlash& p = part();
    std::lock_guard<std::mutex> lock(p.mutex);
    UINT32 sector = sectorOf(sectorAddress - kNorFlashBase);
    if (fails) {
        p.stuckSectors.insert(sector);
    } else {
        p.stuckSectors.erase(sector);
    }
}

void norFlashProgramFails(bool fails)
{
    NorFlash& p = part();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.programFails = fails;
}

UINT32 norFlashEraseCommands()
{
    NorFlash& p = part();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.eraseCommands;
}

} // namespace vx
