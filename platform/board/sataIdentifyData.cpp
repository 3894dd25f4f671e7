#include "platform/board/sataIdentifyData.h"

#include <cstring>

namespace vx {
namespace {

constexpr UINT16 kBit14 = 1u << 14; // "shall be one" marker of the feature words
constexpr UINT64 kMax28Bit = 0x0FFFFFFF;

UINT16 bit(int n, bool on) { return on ? UINT16(1u << n) : 0; }

void putString(UINT16* words, int first, int count, const std::string& text)
{
    for (int i = 0; i < count; ++i) {
        size_t at = size_t(i) * 2;
        UINT8 high = at < text.size() ? UINT8(text[at]) : ' ';
        UINT8 low = at + 1 < text.size() ? UINT8(text[at + 1]) : ' ';
        words[first + i] = UINT16(high << 8 | low);
    }
}

void putWords(UINT16* words, int first, int count, UINT64 value)
{
    for (int i = 0; i < count; ++i) {
        words[first + i] = UINT16(value >> (16 * i));
    }
}

int log2Of(UINT32 ratio)
{
    int n = 0;
    while (ratio > 1 && n < 15) {
        ratio >>= 1;
        ++n;
    }
    return n;
}

// Word 106: valid; logical sectors per physical (log2) in bits 0-3, bit 13
// when that is more than one; bit 12 when a logical sector is longer than
// 256 words (its size then in words 117-118).
UINT16 sectorProfile(const SataDiskIdentity& d)
{
    int perPhysical = d.physicalSectorSize > d.sectorSize ? log2Of(d.physicalSectorSize / d.sectorSize) : 0;
    return UINT16(kBit14 | bit(13, perPhysical > 0) | bit(12, d.sectorSize > 512) | perPhysical);
}

void putFeatures(const SataDiskIdentity& d, const SataDriveSettings& s, UINT16 (&w)[kSataIdentifyWords])
{
    bool flush = d.flush != SataFlushKind::None;
    bool flushExt = flush && d.lba48;
    w[kIdAdditionalSupported] = UINT16(bit(14, d.trim) | bit(5, d.trimZero) | bit(8, d.microcode));
    w[75] = d.ncq ? 31 : 0;
    w[kIdSataCapabilities] = UINT16(0x0006 | bit(3, true) | bit(8, d.ncq)); // Gen 1-3
    w[kIdCommandSet1] = UINT16(bit(0, d.smart) | bit(5, true) | bit(6, true) | kBit14);
    w[kIdCommandSet2] =
        UINT16(kBit14 | bit(0, d.microcode) | bit(3, d.apm) | bit(10, d.lba48) | bit(12, flush) | bit(13, flushExt));
    w[kIdCommandSetExt] = UINT16(kBit14 | bit(0, d.smart) | bit(5, true));
    w[kIdEnabled1] = UINT16(bit(0, d.smart && s.smartEnabled) | bit(5, s.writeCache) | bit(6, s.lookAhead) | kBit14);
    w[kIdEnabled2] = UINT16(bit(0, d.microcode) | bit(3, d.apm && s.apmEnabled) | bit(10, d.lba48) | bit(12, flush) |
                            bit(13, flushExt) | bit(15, true));
    w[87] = kBit14;
    w[91] = d.apm && s.apmEnabled ? s.apmLevel : 0;
    w[119] = UINT16(kBit14 | bit(3, true)); // READ LOG DMA EXT
    w[120] = w[119];
    w[kIdMaxTrimBlocks] = d.trim ? d.maxTrimBlocks : 0;
    w[kIdDataSetManagement] = bit(0, d.trim);
}

void putIntegrity(UINT16 (&w)[kSataIdentifyWords])
{
    w[255] = 0x00A5;
    UINT8 sum = 0;
    const auto* bytes = reinterpret_cast<const UINT8*>(w);
    for (UINT32 i = 0; i < kSataIdentifyBytes - 1; ++i) {
        sum = UINT8(sum + bytes[i]);
    }
    w[255] = UINT16(UINT8(-sum) << 8 | 0xA5);
}

} // namespace

void sataIdentifyBuild(const SataDiskIdentity& d, const SataDriveSettings& s, UINT16 (&w)[kSataIdentifyWords])
{
    memset(w, 0, sizeof w);
    w[0] = 0x0040; // fixed device
    w[1] = 16383;
    w[3] = 16;
    w[6] = 63;
    putString(w, kIdSerial, 10, d.serial);
    putString(w, kIdFirmware, 4, d.firmware);
    putString(w, kIdModel, 20, d.model);
    w[47] = UINT16(0x8000 | kSataMaxMultipleSectors);
    w[49] = UINT16(bit(8, true) | bit(9, true) | bit(11, true)); // DMA, LBA, IORDY
    w[51] = 0x0200;                                              // PIO mode 2 timing
    w[53] = 0x0006;                                              // words 64-70 and 88 valid
    w[59] = s.multipleSectors != 0 ? UINT16(0x0100 | s.multipleSectors) : 0;
    putWords(w, kIdCapacity28, 2, d.capacity < kMax28Bit ? d.capacity : kMax28Bit);
    w[63] = 0x0407; // multiword DMA 0-2, mode 2 selected
    w[64] = 0x0003; // PIO 3 and 4
    w[80] = 0x01F0; // ATA8-ACS and earlier
    putFeatures(d, s, w);
    w[88] = 0x407F; // Ultra DMA 0-6, mode 6 selected
    // Also for a drive without 48-bit addressing, so that a configuration
    // that reads its capacity only here still finds it.
    putWords(w, kIdCapacity48, 4, d.capacity);
    w[kIdSectorProfile] = sectorProfile(d);
    for (int i = 0; i < 4; ++i) {
        w[kIdWwn + i] = UINT16(d.wwn >> (16 * (3 - i))); // most significant word first
    }
    if (d.sectorSize > 512) {
        putWords(w, kIdLogicalSectorSize, 2, d.sectorSize / 2);
    }
    w[kIdRotationRate] = d.rpm;
    for (const SataIdentifyWord& word : d.words) {
        w[word.index] = word.value;
    }
    putIntegrity(w);
}

std::string sataIdentifyString(const UINT16* words, int firstWord, int wordCount)
{
    std::string text;
    for (int i = 0; i < wordCount; ++i) {
        text += char(words[firstWord + i] >> 8);
        text += char(words[firstWord + i] & 0xFF);
    }
    size_t last = text.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

} // namespace vx
