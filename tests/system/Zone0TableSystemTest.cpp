// The Zone-0 info table on the booted unit: after the first boot and a
// flush, both copies of zone 0 on the images begin with the table, whose
// entries this test decodes itself; the diagnostics print it, and a second
// boot finds every area in place.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"
#include "tests/system/PackImages.h"

namespace {

namespace fs = std::filesystem;
using namespace packimages;
using systemtest::Appliance;
using systemtest::kStartupEnd;

constexpr unsigned kDefaultDisks = 4;
constexpr size_t kTableBytes = 4096;
constexpr size_t kImageBytes = 1224;
constexpr uint32_t kRecoverySignature = 0x5245434F;
constexpr uint32_t kZoneRegionType = 1;
constexpr uint32_t kZ0itOwner = 1;

class Zone0TableSystem : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
    fs::path image(unsigned slot) const
    {
        char name[16];
        snprintf(name, sizeof name, "slot%02u.img", slot);
        return state() / "disks" / name;
    }
};

// The reply of "ixo eventlog": from its echo to the end of the log.
std::string eventLog(Appliance& unit)
{
    std::string why;
    unit.type("ixo eventlog");
    EXPECT_TRUE(unit.expectInOrder(
        {"Executing command 'eventlog' @ ", "zelko Event Log Generated on ", "zelko Event Log Generated on "}, &why))
        << why;
    const std::string console = unit.console();
    const size_t end = unit.lastFound();
    const size_t start = console.rfind("Executing command 'eventlog' @ ", end);
    return start == std::string::npos ? "" : console.substr(start, end - start);
}

// One region of zone 0 on an image: where its data starts, and the slot
// its recovery block gives it in the zone.
struct ZoneRegion {
    unsigned slot;
    uint64_t byte;
    uint32_t owner;
    uint32_t arrayIndex;
};

// Zone 0's regions on the image, found by their recovery blocks in the
// padding after every region.
std::vector<ZoneRegion> zoneZeroRegions(const fs::path& path, unsigned slot, uint64_t& regionBytes)
{
    const uint64_t sectors = fs::file_size(path) / kSector;
    const Copy dis = decode(readImage(path, 0, 4096), path.string());
    const std::vector<uint8_t> header = readImage(path, uint64_t(dis.rmLba[0]) * kSector, 512);
    const uint64_t size = be32(header, 0x0C);
    const uint64_t stride = size + header[0x78];
    regionBytes = size * kSector;
    std::vector<ZoneRegion> found;
    std::ifstream in(path, std::ios::binary);
    for (uint64_t region = 1; (region + 1) * stride <= sectors; ++region) {
        std::vector<uint8_t> block(140);
        in.seekg(std::streamoff((region * stride + size) * kSector));
        in.read(reinterpret_cast<char*>(block.data()), std::streamsize(block.size()));
        if (le32(block, 0) != kRecoverySignature || le32(block, 32) != kZoneRegionType || le32(block, 112) != 0) {
            continue;
        }
        found.push_back({slot, region * stride * kSector, le32(block, 44), le16(block, 116)});
    }
    return found;
}

struct Area {
    uint32_t start;
    uint32_t length;
    uint32_t version;
    std::string signature;
};

// The entries in use of a stored table, by number.
std::map<unsigned, Area> areasOf(const std::vector<uint8_t>& table)
{
    std::map<unsigned, Area> areas;
    for (unsigned entry = 0; entry < 50; ++entry) {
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

TEST_F(Zone0TableSystem, TheFirstBootWritesTheTableInBothCopiesOfZoneZero)
{
    std::string why;
    {
        Appliance unit(state().string());
        ASSERT_TRUE(unit.expectInOrder({"Zone0InfoTable LoadDiskPack passed", kStartupEnd}, &why)) << why;
        const std::string firstLog = eventLog(unit);
        EXPECT_NE(firstLog.find("Z0IT: creating entry 4 for EventLog in zone 0 offset 0x"), std::string::npos)
            << firstLog;
        unit.type("ixo lockeddiags Z0IT");
        ASSERT_TRUE(unit.expectInOrder({"These are the diags for the Zone0InfoTable", "Z0IT: size = 1224 CRC = 0x",
                                        "Entry startOffset    length  version   userSignature\n", "    4 0x",
                                        " (EventLog)\n", "   12 0x", " (DiskLog )\n", "   24 0x", " (UELog   )\n",
                                        "Sorted Z0IT Table", "Total Free (bytes)     = ", "Smallest free frag     = ",
                                        "Largest free frag      = ", "Space after last alloc = "},
                                       &why))
            << why;
        unit.type("ixo dm flush");
        unit.type("ixo eventpost flushed");
        ASSERT_TRUE(unit.expectInOrder({": flushed\n"}, &why)) << why;
        EXPECT_EQ(unit.powerOff(), 0) << unit.console();
    }

    uint64_t hostBytes = 0;
    uint64_t regionBytes = 0;
    std::vector<ZoneRegion> zoneZero;
    for (unsigned slot = 0; slot < kDefaultDisks; ++slot) {
        struct stat info {};
        ASSERT_EQ(stat(image(slot).c_str(), &info), 0) << image(slot);
        hostBytes += uint64_t(info.st_blocks) * 512;
        for (const ZoneRegion& region : zoneZeroRegions(image(slot), slot, regionBytes)) {
            zoneZero.push_back(region);
        }
    }
    EXPECT_LT(hostBytes, 1ull << 30);
    ASSERT_FALSE(zoneZero.empty());
    ASSERT_EQ(zoneZero.size() % 2, 0u) << "a data and a mirror copy";
    const uint64_t zoneSize = zoneZero.size() / 2 * regionBytes;
    std::vector<std::vector<uint8_t>> copies;
    for (const ZoneRegion& region : zoneZero) {
        EXPECT_EQ(region.owner, kZ0itOwner) << "slot " << region.slot << " at " << region.byte;
        std::vector<uint8_t> bytes = readImage(image(region.slot), region.byte, kTableBytes);
        if (memcmp(bytes.data(), "InfoTabl", 8) == 0) {
            copies.push_back(std::move(bytes));
        }
    }
    ASSERT_EQ(copies.size(), 2u) << "the start of zone 0 and of its mirror";
    EXPECT_EQ(copies[0], copies[1]);
    std::vector<uint8_t> table = copies[0];
    EXPECT_EQ(le32(table, 8), kImageBytes);
    EXPECT_EQ(le32(table, 16), 5u);
    EXPECT_EQ(le32(table, 20), 50u);
    const uint32_t stored = le32(table, 12);
    memset(&table[12], 0, 4);
    EXPECT_EQ(stored, uint32_t(crc32(0, table.data(), kImageBytes)));
    EXPECT_TRUE(std::all_of(table.begin() + kImageBytes, table.end(), [](uint8_t b) { return b == 0; }));

    const std::map<unsigned, Area> areas = areasOf(table);
    for (const auto& [entry, signature] :
         std::map<unsigned, std::string>{{4, "EventLog"}, {12, "DiskLog "}, {24, "UELog   "}}) {
        ASSERT_EQ(areas.count(entry), 1u) << entry;
        EXPECT_EQ(areas.at(entry).signature, signature);
        EXPECT_EQ(areas.at(entry).length, 1028096u);
        EXPECT_EQ(areas.at(entry).version, 3u);
    }
    // LUN information and zone temperatures have areas of their own once
    // their owners load with the pack.
    const std::map<unsigned, uint32_t> laterLengths{{15, 4096}, {18, 0x401000}};
    for (const auto& [entry, length] : laterLengths) {
        if (areas.count(entry) != 0) {
            EXPECT_EQ(areas.at(entry).length, length) << entry;
        }
    }
    uint64_t previousEnd = kTableBytes;
    std::map<uint32_t, unsigned> byStart;
    for (const auto& [entry, area] : areas) {
        EXPECT_EQ(area.start % 4096, 0u) << entry;
        EXPECT_EQ(area.length % 4096, 0u) << entry;
        EXPECT_LT(uint64_t(area.start) + area.length, zoneSize) << entry;
        byStart[area.start] = entry;
    }
    for (const auto& [start, entry] : byStart) {
        EXPECT_GE(start, previousEnd) << "entry " << entry << " overlaps the area or the table before it";
        previousEnd = uint64_t(start) + areas.at(entry).length;
    }

    Appliance again(state().string());
    ASSERT_TRUE(again.expectInOrder({"Zone0InfoTable LoadDiskPack passed", kStartupEnd}, &why)) << why;
    const std::string secondLog = eventLog(again);
    const size_t secondBoot = secondLog.rfind("SYSTEM BOOTING");
    ASSERT_NE(secondBoot, std::string::npos) << secondLog;
    EXPECT_EQ(secondLog.find("Z0IT: creating entry ", secondBoot), std::string::npos)
        << "the second boot creates no entry:\n"
        << secondLog;
    EXPECT_EQ(again.powerOff(), 0) << again.console();
}

} // namespace
