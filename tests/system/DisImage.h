// The pack's identity records as they lie on a booted unit's disk images,
// read by the tests themselves: the images' paths, little- and big-endian
// words, the firmware's own CRC of the local parts and where a disk's
// three copies lie.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace disimage {

constexpr uint64_t kSector = 512;
constexpr size_t kCopyBytes = 4096;
// Local part of a copy: its logical disk's flags, and the extension's
// expunge reason.
constexpr size_t kLocalFlags = 0x13C;
constexpr size_t kExpungeReason = 0x160;
constexpr uint32_t kExpunged = 0x80000000u;

inline std::filesystem::path imagePath(const std::filesystem::path& state, unsigned slot)
{
    char name[16];
    snprintf(name, sizeof name, "slot%02u.img", slot);
    return state / "disks" / name;
}

inline std::vector<uint8_t> readImage(const std::filesystem::path& path, uint64_t offset, size_t length)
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
inline std::string textAt(const std::vector<uint8_t>& b, size_t at, size_t most)
{
    const auto* first = reinterpret_cast<const char*>(&b[at]);
    return std::string(first, std::find(first, first + most, '\0'));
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

// The three copies on a slot's image.
inline std::vector<std::vector<uint8_t>> copiesOn(const std::filesystem::path& state, unsigned slot)
{
    const std::filesystem::path image = imagePath(state, slot);
    std::vector<std::vector<uint8_t>> copies;
    for (uint64_t place : copyPlaces(std::filesystem::file_size(image) / kSector)) {
        copies.push_back(readImage(image, place * kSector, kCopyBytes));
    }
    return copies;
}

} // namespace disimage
