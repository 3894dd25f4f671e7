// The zone temperatures across a power cut on the booted unit: standby
// writes the snapshot, which the test decodes on the images, and the next
// boot restores the counts from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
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
constexpr unsigned kZoneTempEntry = 18;
constexpr size_t kHeaderFields = 48;
constexpr size_t kHeaderBytes = 512;
constexpr size_t kRecordBytes = 8;

class ZoneTemperatureSystem : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
    void expectStandbySnapshotOnImages() const;
};

// The first forced update after a new pack's creation (which names copy 1
// current, neither valid) writes copy 0: a record per zone of the table,
// zone k in record k.
void ZoneTemperatureSystem::expectStandbySnapshotOnImages() const
{
    const std::vector<fs::path> images = bayImages(state(), kDefaultDisks);
    const ZoneZero zone(images);
    std::vector<uint8_t> area = areaBytes(zone, kZoneTempEntry, 0);
    ASSERT_EQ(area.size(), 0x401000u);
    EXPECT_EQ(areaBytes(zone, kZoneTempEntry, 1), area) << "the mirror copy";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(area.data()), 8), "ZONETEMP");
    EXPECT_EQ(area[8], 0u) << "current copy";
    EXPECT_EQ(le16(area, 10), 2u) << "version";
    EXPECT_EQ(le32(area, 12), 262144u) << "maximum entries";
    EXPECT_EQ(le32(area, 16), kRecordBytes);
    const uint32_t zones = zoneTableEntryCount(images);
    ASSERT_GT(zones, 0u);
    EXPECT_EQ(le32(area, 24), 1u) << "copy 0 valid";
    EXPECT_EQ(le32(area, 28), kHeaderBytes);
    ASSERT_EQ(le32(area, 32), zones) << "copy 0's records";
    EXPECT_EQ(le32(area, 36), 0u) << "copy 1 not written yet";
    EXPECT_EQ(le32(area, 40), kHeaderBytes + 2 * 1024 * 1024) << "copy 1's base";
    const uint32_t stored = le32(area, 20);
    memset(&area[20], 0, 4);
    EXPECT_EQ(stored, registerZeroCrc(area.data(), kHeaderFields));
    EXPECT_TRUE(
        std::all_of(area.begin() + kHeaderFields, area.begin() + kHeaderBytes, [](uint8_t b) { return b == 0; }));
    uint32_t inOrder = 0;
    while (inOrder < zones && le32(area, kHeaderBytes + kRecordBytes * inOrder + 4) == inOrder) {
        ++inOrder;
    }
    EXPECT_EQ(inOrder, zones) << "the first record that names another zone";
    EXPECT_GT(le32(area, kHeaderBytes), 0u) << "zone 0's count";
}

TEST_F(ZoneTemperatureSystem, StandbySnapshotIsRestoredAfterAPowerCut)
{
    std::string why;
    {
        Appliance unit(state().string());
        // A new pack's area holds no valid copy yet.
        ASSERT_TRUE(unit.expectInOrder({"ZoneManager RestoreZoneTemperaturesFromDisk called",
                                        "ZoneTempSnap zone0InfoTable does not exist - creating",
                                        "ZoneManager RestoreZoneTemperaturesFromDisk returned StatusCode::BadMetadata",
                                        kStartupEnd},
                                       &why))
            << why;
        unit.type("ixo standby");
        ASSERT_TRUE(unit.expectInOrder({"***** SYSTEM STANDBY COMPLETE *****", "system standby succeeded\n"}, &why))
            << why;
        EXPECT_EQ(unit.console().find("UpdateZoneTemperaturesOnDisk failed"), std::string::npos) << unit.console();
        unit.type("ixo dm flush");
        unit.type("ixo eventpost flushed");
        ASSERT_TRUE(unit.expectInOrder({": flushed\n"}, &why)) << why;
        EXPECT_EQ(unit.cutPower(), 0) << unit.console();
    }
    expectStandbySnapshotOnImages();
    Appliance unit(state().string());
    ASSERT_TRUE(unit.expectInOrder({"ZoneManager RestoreZoneTemperaturesFromDisk called", kStartupEnd}, &why)) << why;
    EXPECT_EQ(unit.console().find("ZoneManager RestoreZoneTemperaturesFromDisk returned"), std::string::npos)
        << unit.console();
    // The disk log writes what waits with its next record; a post's echo
    // comes before its record joins the log. The echo is awaited first, so
    // that the post's console lines do not break into a reply.
    unit.type("ixo disklogpost restored");
    ASSERT_TRUE(unit.expectInOrder({": restored\n"}, &why)) << why;
    ASSERT_TRUE(unit.typeUntilReplyHolds("ixo disklog",
                                         {"Executing command 'disklog' @ ", "zelko Event Log Generated on ",
                                          "=====================================\n",
                                          "=====================================\n", "zelko Event Log Generated on "},
                                         {"ZoneTable: Restoring temperatures from on-disk copy 0\n"}, &why))
        << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

} // namespace
