// The Zone-0 info table on the booted unit: after the first boot and a
// flush, both copies of zone 0 on the images begin with the table, whose
// entries the test decodes from the images; the diagnostics print it, and
// a second boot finds every area in place.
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
constexpr size_t kImageBytes = 1224;
constexpr uint32_t kZ0itOwner = 1;

class Zone0TableSystem : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
};

// The reply of "ixo eventlog": from its echo to the end of the log.
std::string eventLog(Appliance& unit)
{
    std::string why;
    unit.type("ixo eventlog");
    // This must be an EXPECT: gtest's ASSERT macros return without a value, which a function
    // returning a string does not allow. After a miss the caller still gets whatever text can be
    // cut out.
    EXPECT_TRUE(unit.expectInOrder(
        {"Executing command 'eventlog' @ ", "zelko Event Log Generated on ", "zelko Event Log Generated on "}, &why))
        << why;
    const std::string console = unit.console();
    const size_t end = unit.lastFound();
    // The search runs backwards from the closing header, so it finds the latest echo even when the
    // command was typed before. The reply stops where that header begins.
    const size_t start = console.rfind("Executing command 'eventlog' @ ", end);
    return start == std::string::npos ? "" : console.substr(start, end - start);
}

TEST_F(Zone0TableSystem, TheFirstBootWritesTheTableInBothCopiesOfZoneZero)
{
    std::string why;
    {
        Appliance unit(state().string());
        ASSERT_TRUE(unit.expectInOrder({"Zone0InfoTable LoadDiskPack passed", kStartupEnd}, &why)) << why;
        const std::string firstLog = eventLog(unit);
        // Kept as the counterpart of the last check: the first boot logs the creation of an entry,
        // the second must not.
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

    const std::vector<fs::path> images = bayImages(state(), kDefaultDisks);
    uint64_t hostBytes = 0;
    for (const fs::path& image : images) {
        struct stat info {};
        ASSERT_EQ(stat(image.c_str(), &info), 0) << image;
        // st_blocks counts 512-byte units whatever the file system's block size. It gives the
        // space really taken on the host, which for a sparse image is far less than its length.
        hostBytes += uint64_t(info.st_blocks) * 512;
    }
    EXPECT_LT(hostBytes, 1ull << 30);
    const ZoneZero zone(images);
    ASSERT_FALSE(zone.regions().empty());
    for (const auto& [slot, region] : zone.regions()) {
        EXPECT_EQ(region.owner, kZ0itOwner) << region.image << " slot " << slot;
    }
    // The mirror stays untouched, while the first copy is not const because its CRC field is
    // cleared below. The two are therefore compared before that happens.
    const std::vector<uint8_t> mirror = zone.table(1);
    std::vector<uint8_t> table = zone.table(0);
    // Fatal, since the comparisons and field reads that follow index into these bytes.
    ASSERT_EQ(table.size(), ZoneZero::kTableBytes);
    ASSERT_EQ(memcmp(table.data(), "InfoTabl", 8), 0) << "the start of zone 0";
    EXPECT_EQ(mirror, table) << "the start of its mirror";
    EXPECT_EQ(le32(table, 8), kImageBytes);
    EXPECT_EQ(le32(table, 16), 5u);
    EXPECT_EQ(le32(table, 20), 50u);
    // The stored CRC was computed with its own four bytes at zero. It is saved first, then bytes
    // 12 to 15 are cleared, and the CRC is taken over the first 1224 bytes, this field included.
    const uint32_t stored = le32(table, 12);
    memset(&table[12], 0, 4);
    EXPECT_EQ(stored, uint32_t(crc32(0, table.data(), kImageBytes)));
    EXPECT_TRUE(std::all_of(table.begin() + kImageBytes, table.end(), [](uint8_t b) { return b == 0; }));

    const std::map<unsigned, Area> areas = areasOf(table);
    // The first number of each area, its start, is only a filler and is not compared: where an
    // area lies is checked by the rules below. Further entries in the table are allowed.
    const std::map<unsigned, Area> expected{{4, {0, 1028096, 3, "EventLog"}},
                                            {12, {0, 1028096, 3, "DiskLog "}},
                                            {15, {0, 4096, 1, "LUN-Info"}},
                                            {18, {0, 0x401000, 1, "ZONETEMP"}},
                                            {24, {0, 1028096, 3, "UELog   "}}};
    for (const auto& [entry, area] : expected) {
        // Fatal, because at() throws for an entry that is absent.
        ASSERT_EQ(areas.count(entry), 1u) << entry;
        EXPECT_EQ(areas.at(entry).signature, area.signature);
        EXPECT_EQ(areas.at(entry).length, area.length) << entry;
        EXPECT_EQ(areas.at(entry).version, area.version) << entry;
    }
    // Starting from the table's end makes the first area's check cover an overlap with the table
    // itself.
    uint64_t previousEnd = ZoneZero::kTableBytes;
    // The areas are keyed by entry number, which need not follow their place in the zone; this map
    // puts them in order of start.
    std::map<uint32_t, unsigned> byStart;
    for (const auto& [entry, area] : areas) {
        EXPECT_EQ(area.start % 4096, 0u) << entry;
        EXPECT_EQ(area.length % 4096, 0u) << entry;
        // Widened to 64 bits before the addition, so that a large start plus length cannot wrap
        // round and pass.
        EXPECT_LT(uint64_t(area.start) + area.length, zone.zoneBytes()) << entry;
        byStart[area.start] = entry;
    }
    for (const auto& [start, entry] : byStart) {
        EXPECT_GE(start, previousEnd) << "entry " << entry << " overlaps the area or the table before it";
        // For example, an area of 1028096 bytes starting at 8192 moves the bound to 1036288; the
        // next may start exactly there, but no earlier. Gaps are allowed.
        previousEnd = uint64_t(start) + areas.at(entry).length;
    }

    Appliance again(state().string());
    ASSERT_TRUE(again.expectInOrder({"Zone0InfoTable LoadDiskPack passed", kStartupEnd}, &why)) << why;
    const std::string secondLog = eventLog(again);
    // The log still holds the first boot's records, creation lines among them, so only the part
    // after the last boot mark is searched.
    const size_t secondBoot = secondLog.rfind("SYSTEM BOOTING");
    ASSERT_NE(secondBoot, std::string::npos) << secondLog;
    EXPECT_EQ(secondLog.find("Z0IT: creating entry ", secondBoot), std::string::npos)
        << "the second boot creates no entry:\n"
        << secondLog;
    EXPECT_EQ(again.powerOff(), 0) << again.console();
}

} // namespace
