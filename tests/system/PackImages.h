// What the booted tests decode from the disk images themselves after a
// flush: little- and big-endian words, the disk pack's records (the DIS
// copies with their CRCs) and where each logical disk's region metadata
// lies.
#pragma once

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace packimages {

namespace fs = std::filesystem;

constexpr uint64_t kSector = 512;

inline size_t countOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

inline std::vector<uint8_t> readImage(const fs::path& path, uint64_t offset, size_t length)
{
    std::vector<uint8_t> bytes(length);
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(length));
    EXPECT_EQ(size_t(in.gcount()), length) << path << " at " << offset;
    return bytes;
}

inline uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
inline uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}

// The firmware's own CRC of its local parts: the reflected table of
// zlib's polynomial, register 0, no final inversion.
inline uint32_t registerZeroCrc(const uint8_t* bytes, size_t length)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
    }
    return crc;
}

// Where the three copies lie on a disk of `sectors`: at 0, in the middle
// on a multiple of 26880 sectors, and 128 sectors before the end, the end
// capped at the last 32-bit LBA.
inline std::vector<uint64_t> copyPlaces(uint64_t sectors)
{
    const uint64_t capped = std::min<uint64_t>(sectors, 0xFFFFFFFFull);
    return {0, 26880 * ((capped / 2) / 26880), capped - 128};
}

struct Copy {
    uint64_t packId = 0;
    uint32_t generation = 0;
    uint16_t ld = 0;
    uint32_t rmLba[2] = {};
    uint32_t zis[3][2] = {};
};

// Decodes one copy, checking what every copy holds; the pack's words and
// the disk's own for the caller to compare.
inline Copy decode(const std::vector<uint8_t>& b, const std::string& where)
{
    SCOPED_TRACE(where);
    Copy copy;
    EXPECT_EQ(le32(b, 0x00), 0xFEEDBEEFu) << "the stub";
    EXPECT_EQ(le32(b, 0x04), 16u);
    EXPECT_EQ(le32(b, 0x08), 0u);
    const uint32_t length = le32(b, 0x68);
    EXPECT_EQ(length, 100u);
    EXPECT_EQ(le32(b, 0x64), uint32_t(crc32(0, b.data() + 0x68, 0xC8 - 0x68))) << "the global part's CRC";
    EXPECT_EQ(le32(b, 0x6C), 0xFEEDBEEFu);
    EXPECT_EQ(le32(b, 0x70), 19u) << "version";
    EXPECT_EQ(le32(b, 0x74), 0x25u) << "layout";
    copy.packId = uint64_t(le32(b, 0x7C)) << 32 | le32(b, 0x80);
    copy.generation = le32(b, 0x84);
    EXPECT_EQ(le32(b, 0x88), 0xFu) << "members";
    EXPECT_STREQ(reinterpret_cast<const char*>(&b[0x90]), "Zelko");
    for (int i = 0; i < 3; ++i) {
        copy.zis[i][0] = le16(b, 0xB0 + 8 * i);
        copy.zis[i][1] = le32(b, 0xB4 + 8 * i);
    }
    copy.ld = le16(b, 0x134);
    EXPECT_EQ(le32(b, 0x138), 1u << copy.ld) << "the disk's own member bit";
    copy.rmLba[0] = le32(b, 0x144);
    copy.rmLba[1] = le32(b, 0x148);
    EXPECT_EQ(le32(b, 0x150), registerZeroCrc(b.data() + 0x134, 0x150 - 0x134)) << "the local part's CRC";
    EXPECT_STREQ(reinterpret_cast<const char*>(&b[0x160]), "NOT EXPUNGED");
    return copy;
}

} // namespace packimages
