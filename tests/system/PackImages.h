// What the booted tests decode from the disk images themselves after a
// flush: little- and big-endian words, the disk pack's records (the DIS
// copies with their CRCs), where each logical disk's region metadata
// lies, zone 0 through its regions' recovery blocks with the table of
// areas at its start, and the zone table's header.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/BayDiskImage.h"

namespace packimages {

namespace fs = std::filesystem;

constexpr uint64_t kSector = 512;
constexpr size_t kCopyBytes = 4096;
// Local part of a copy: its logical disk's flags, and the extension's
// expunge reason.
constexpr size_t kLocalFlags = 0x13C;
constexpr size_t kExpungeReason = 0x160;
constexpr uint32_t kExpunged = 0x80000000u;

inline fs::path imagePath(const fs::path& state, unsigned slot)
{
    char name[16];
    snprintf(name, sizeof name, "slot%02u.img", slot);
    return state / "disks" / name;
}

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
inline std::string textAt(const std::vector<uint8_t>& b, size_t at, size_t most)
{
    const auto* first = reinterpret_cast<const char*>(&b[at]);
    return std::string(first, std::find(first, first + most, '\0'));
}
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
inline std::vector<std::vector<uint8_t>> copiesOn(const fs::path& state, unsigned slot)
{
    const fs::path image = imagePath(state, slot);
    std::vector<std::vector<uint8_t>> copies;
    for (uint64_t place : copyPlaces(fs::file_size(image) / kSector)) {
        copies.push_back(readImage(image, place * kSector, kCopyBytes));
    }
    return copies;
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

// Whether a copy's two CRCs hold: a torn or overwritten copy is passed over
// where another one serves.
inline bool copyIntact(const std::vector<uint8_t>& b)
{
    return b.size() >= 0x154 && le32(b, 0x64) == uint32_t(crc32(0, b.data() + 0x68, 0xC8 - 0x68)) &&
           le32(b, 0x150) == registerZeroCrc(b.data() + 0x134, 0x150 - 0x134);
}

// The first byte on `image` of the zone-table copy its disk holds, as its
// first intact identity copy names it; none when the disk holds none (or
// no copy is intact).
inline std::optional<uint64_t> zoneTableCopyOn(const fs::path& image)
{
    for (uint64_t place : copyPlaces(fs::file_size(image) / kSector)) {
        const std::vector<uint8_t> b = readImage(image, place * kSector, kCopyBytes);
        if (!copyIntact(b)) {
            continue;
        }
        const std::vector<uint8_t> header = readImage(image, uint64_t(le32(b, 0x144)) * kSector, 512);
        if (be32(header, 0) != 0x524D4D44u) {
            return std::nullopt;
        }
        const uint64_t stride = be32(header, 0x0C) + header[0x78];
        for (int i = 0; i < 3; ++i) {
            if (le16(b, 0xB0 + 8 * i) == le16(b, 0x134)) {
                return uint64_t(le32(b, 0xB4 + 8 * i)) * stride * kSector;
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// The images of the unit's first `disks` bays.
inline std::vector<fs::path> bayImages(const fs::path& state, unsigned disks)
{
    std::vector<fs::path> images;
    for (unsigned bay = 0; bay < disks; ++bay) {
        images.emplace_back(teststate::bayImagePath(state.string(), int(bay)));
    }
    return images;
}

// The host disk the images of the first `disks` bays take (st_blocks):
// nothing fills a disk, so only what the pack wrote counts.
inline uint64_t hostBytesOf(const fs::path& state, unsigned disks)
{
    uint64_t bytes = 0;
    for (const fs::path& image : bayImages(state, disks)) {
        struct stat info {};
        EXPECT_EQ(stat(image.c_str(), &info), 0) << image;
        bytes += uint64_t(info.st_blocks) * 512;
    }
    return bytes;
}

// A disk's regions: the data sectors of one, and the stride to the next
// (the data, then the padding that holds its recovery block). Region n
// starts at n strides.
struct RegionGeometry {
    uint64_t sectors = 0;
    uint64_t stride = 0;
};

inline RegionGeometry regionGeometry(const fs::path& image)
{
    const Copy dis = decode(readImage(image, 0, 4096), image.string());
    const std::vector<uint8_t> header = readImage(image, uint64_t(dis.rmLba[0]) * kSector, 512);
    EXPECT_EQ(be32(header, 0), 0x524D4D44u) << "RMMD on " << image;
    const uint64_t sectors = be32(header, 0x0C);
    return {sectors, sectors + header[0x78]};
}

// One region of zone 0: where its data starts, and its zone's owner.
struct ZoneRegion {
    fs::path image;
    uint64_t byte = 0;
    uint32_t owner = 0;
};

constexpr uint32_t kRecoverySignature = 0x5245434F;
constexpr uint32_t kZoneRegionType = 1;
// The mirrored stripes over 4, 6, 8 and 12 regions a row.
constexpr uint32_t kMStripe4 = 18;
constexpr uint32_t kMStripe12 = 21;
constexpr uint32_t kRegionSlotsPerCopy = 24;

// Zone 0 on the images, found by the recovery blocks in the padding after
// every region. The zone is a mirrored stripe: rows of d data columns of
// blocks and their d mirror columns, column c of row j in slot
// c * (24 / d) + j, the mirror's column c in slot (c + d) * (24 / d) + j.
class ZoneZero {
public:
    static constexpr size_t kTableBytes = 4096;

    explicit ZoneZero(const std::vector<fs::path>& images)
    {
        for (const fs::path& image : images) {
            addRegionsOf(image);
        }
        const uint32_t rowSlots = mDataWidth == 0 ? 0 : kRegionSlotsPerCopy / mDataWidth;
        for (const auto& [slot, region] : mRegions) {
            mRows = std::max(mRows, rowSlots == 0 ? 0 : slot % rowSlots + 1);
        }
        EXPECT_EQ(mRegions.size(), 2 * mDataWidth * mRows) << "every column of every row, data and mirror";
    }

    const std::map<uint32_t, ZoneRegion>& regions() const { return mRegions; }
    uint64_t zoneBytes() const { return uint64_t(mRows) * mDataWidth * mRegionBytes; }

    // `length` bytes at zone offset `offset` of the data copy (0) or the
    // mirror (1).
    std::vector<uint8_t> read(uint64_t offset, size_t length, unsigned copy) const
    {
        std::vector<uint8_t> bytes;
        EXPECT_LE(offset + length, zoneBytes()) << "zone 0 holds " << mRegions.size() << " regions";
        if (mBlock == 0 || offset + length > zoneBytes()) {
            return bytes;
        }
        const uint64_t line = uint64_t(mDataWidth) * mBlock;
        const uint64_t row = mDataWidth * mRegionBytes;
        const uint32_t rowSlots = kRegionSlotsPerCopy / mDataWidth;
        for (uint64_t at = offset; at < offset + length;) {
            const uint64_t piece = std::min<uint64_t>(mBlock - at % mBlock, offset + length - at);
            const uint32_t column = uint32_t(at / mBlock % mDataWidth);
            const uint32_t slot = uint32_t((column + copy * mDataWidth) * rowSlots + at / row);
            const uint64_t inRegion = at % row / line * mBlock + at % mBlock;
            const auto region = mRegions.find(slot);
            if (region == mRegions.end()) {
                ADD_FAILURE() << "no region in slot " << slot << " of zone 0";
                return {};
            }
            const std::vector<uint8_t> part =
                readImage(region->second.image, region->second.byte + inRegion, size_t(piece));
            bytes.insert(bytes.end(), part.begin(), part.end());
            at += piece;
        }
        return bytes;
    }

    std::vector<uint8_t> table(unsigned copy) const { return read(0, kTableBytes, copy); }

private:
    void addRegionsOf(const fs::path& image)
    {
        const uint64_t diskSectors = fs::file_size(image) / kSector;
        const RegionGeometry geometry = regionGeometry(image);
        mRegionBytes = geometry.sectors * kSector;
        std::ifstream in(image, std::ios::binary);
        for (uint64_t region = 1; (region + 1) * geometry.stride <= diskSectors; ++region) {
            std::vector<uint8_t> block(140);
            in.seekg(std::streamoff((region * geometry.stride + geometry.sectors) * kSector));
            in.read(reinterpret_cast<char*>(block.data()), std::streamsize(block.size()));
            if (le32(block, 0) != kRecoverySignature || le32(block, 32) != kZoneRegionType || le32(block, 112) != 0) {
                continue;
            }
            const uint32_t type = le32(block, 124);
            EXPECT_TRUE(type >= kMStripe4 && type <= kMStripe12) << "type " << type << " of " << image;
            mDataWidth = type == kMStripe12 ? 6 : type - kMStripe4 + 2;
            mBlock = le32(block, 136);
            const uint32_t slot = le16(block, 116);
            EXPECT_EQ(mRegions.count(slot), 0u) << "slot " << slot << " twice";
            mRegions[slot] = {image, region * geometry.stride * kSector, le32(block, 44)};
        }
    }

    std::map<uint32_t, ZoneRegion> mRegions;
    uint64_t mRegionBytes = 0;
    uint32_t mDataWidth = 0;
    uint64_t mBlock = 0;
    uint32_t mRows = 0;
};

// An entry in use of the table at the start of zone 0.
struct Area {
    uint32_t start = 0;
    uint32_t length = 0;
    uint32_t version = 0;
    std::string signature;
};

constexpr unsigned kTableEntries = 50;

// The entries in use of a stored table, by number.
inline std::map<unsigned, Area> areasOf(const std::vector<uint8_t>& table)
{
    std::map<unsigned, Area> areas;
    for (unsigned entry = 0; entry < kTableEntries; ++entry) {
        const size_t at = 24 + 24 * entry;
        if (le32(table, at + 4) == 0) {
            continue;
        }
        EXPECT_EQ(le32(table, at + 20), 0u) << "entry " << entry << " lies in zone 0";
        areas[entry] = {le32(table, at), le32(table, at + 4), le32(table, at + 8),
                        std::string(reinterpret_cast<const char*>(&table[at + 12]), 8)};
    }
    return areas;
}

// The bytes of Zone-0 entry `entry` in the data copy (0) or the mirror (1),
// found through that copy's table; empty when the entry is not in use.
inline std::vector<uint8_t> areaBytes(const ZoneZero& zone, unsigned entry, unsigned copy)
{
    const std::map<unsigned, Area> areas = areasOf(zone.table(copy));
    const auto found = areas.find(entry);
    if (found == areas.end()) {
        ADD_FAILURE() << "entry " << entry << " is not in use";
        return {};
    }
    return zone.read(found->second.start, found->second.length, copy);
}

// The number of entries of the zone table in its newest copy: the copies'
// (logical disk, region) come from the DIS, each disk's logical disk from
// its own.
inline uint32_t zoneTableEntryCount(const std::vector<fs::path>& images)
{
    std::map<uint16_t, fs::path> byLd;
    Copy dis;
    for (const fs::path& image : images) {
        dis = decode(readImage(image, 0, 4096), image.string());
        byLd[dis.ld] = image;
    }
    uint32_t newest = 0;
    uint32_t entries = 0;
    for (const auto& [ld, region] : dis.zis) {
        if (byLd.count(uint16_t(ld)) == 0) {
            ADD_FAILURE() << "no disk holds LD " << ld;
            continue;
        }
        const fs::path& image = byLd.at(uint16_t(ld));
        const std::vector<uint8_t> header = readImage(image, region * regionGeometry(image).stride * kSector, 56);
        EXPECT_EQ(le32(header, 0), 0x5461626Cu) << "zone table on LD " << ld << " region " << region;
        EXPECT_EQ(le32(header, 4), 0x5A6F6E65u);
        if (le32(header, 20) >= newest) {
            newest = le32(header, 20);
            entries = le32(header, 48);
        }
    }
    return entries;
}

} // namespace packimages
