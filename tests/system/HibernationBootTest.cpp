// The booted unit's journal memory across power cuts and power-offs: kept
// by its battery, where the memory test finds its pattern, and saved to
// the flash disk, where a crafted header steers nothing.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "kernel/services/hibernationHeader.h"
#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;

class HibernationBoot : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
};

TEST_F(HibernationBoot, MemoryKeptByTheBatteryPassesTheMemoryTestAtTheNextBoot)
{
    fs::create_directories(state());
    std::ofstream(state() / "board.conf") << "battery = present\n";
    std::string why;
    {
        Appliance unit(state().string());
        ASSERT_TRUE(unit.expectInOrder({"HIB: ERROR: Could not open hibernate header file. Possible Journal loss.",
                                        "Hibernation Status is now Nominal", "Valid AMIT Pattern NOT available",
                                        "AMIT History Updated with \"o\"", "Hibernate task starting"},
                                       &why))
            << why;
        EXPECT_EQ(unit.cutPower(), 0);
    }
    Appliance unit(state().string());
    ASSERT_TRUE(unit.expectInOrder({"HIB: Battery stayed ON - no hibernation.", "Hibernation Status is now Nominal",
                                    "AMIT Found that Both Headers Match and Appear to be Valid",
                                    "AMIT Pattern Comparison PASSED", "AMIT History Updated with \".\""},
                                   &why))
        << why;
    EXPECT_EQ(unit.cutPower(), 0);
    EXPECT_EQ(teststate::hostRead((state() / "bd0" / "amitLog").string()), "o.");
}

hibHeader headerIn(const fs::path& file)
{
    hibHeader header{};
    std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(&header), sizeof(header));
    return header;
}

std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A /bd0/hibHdr whose records would steer the next save (one of an unknown
// region starting at 0x10, one naming another file, both to be saved) is
// not followed: the unit boots, saves its own regions into their own
// files, and restores them at the next boot.
TEST_F(HibernationBoot, ACraftedHeaderSteersNoSave)
{
    const fs::path bd0 = state() / "bd0";
    const fs::path headerFile = bd0 / "hibHdr";
    // Without a pack the process is never ready, and the power-off saves
    // the journal memory.
    systemtest::withEmptyBays(state().string());
    {
        Appliance unit(state().string());
        std::string why;
        ASSERT_TRUE(unit.expectInOrder({systemtest::kStartupEnd}, &why)) << why;
        ASSERT_EQ(unit.powerOff(), 0) << unit.console();
    }
    hibHeader header = headerIn(headerFile);
    RegionInfo& unknown = header.regionInfo[0];
    snprintf(unknown.name, sizeof(unknown.name), "J9");
    unknown.regionStartPointer = 0x10;
    unknown.isComplete = 0;
    RegionInfo& elsewhere = header.regionInfo[2];
    snprintf(elsewhere.filename, sizeof(elsewhere.filename), "/bd0/rtphdr");
    elsewhere.isComplete = 0;
    std::ofstream(headerFile, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(&header), sizeof(header));
    const std::string otherFile = "the process image's header";
    teststate::hostWrite((bd0 / "rtphdr").string(), otherFile);
    const std::set<std::string> names = namesIn(bd0);
    {
        Appliance unit(state().string());
        std::string why;
        ASSERT_TRUE(unit.expectInOrder({"HIB: ERROR: Record 0 (J9, /bd0/J2) is not region J2 (/bd0/J2). Dropped.",
                                        "HIB: ERROR: Record 2 (J1TAGS, /bd0/rtphdr) is not region J1TAGS "
                                        "(/bd0/J1TAGS). Dropped.",
                                        systemtest::kStartupEnd},
                                       &why))
            << why;
        ASSERT_EQ(unit.powerOff(), 0) << unit.console();
    }
    EXPECT_EQ(teststate::hostReadHead((bd0 / "rtphdr").string(), otherFile.size() + 1), otherFile);
    EXPECT_EQ(namesIn(bd0), names);
    header = headerIn(headerFile);
    for (int index : {0, 2}) {
        EXPECT_STREQ(header.regionInfo[index].name, index == 0 ? "J2" : "J1TAGS");
        EXPECT_STREQ(header.regionInfo[index].filename, index == 0 ? "/bd0/J2" : "/bd0/J1TAGS");
        EXPECT_EQ(header.regionInfo[index].isComplete, 1) << index;
    }
    Appliance unit(state().string());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"HIB: Copy Back - DONE \n", "HIB: Copy Back - DONE \n", "HIB: Copy Back - DONE \n",
                                    "HIB: Copy Back - DONE \n", systemtest::kStartupEnd},
                                   &why))
        << why;
    EXPECT_EQ(unit.console().find("Checksum MISMATCH"), std::string::npos) << unit.console();
    EXPECT_EQ(unit.cutPower(), 0) << unit.console();
}

} // namespace
