// The LUN information on the booted unit: the first boot makes the area
// and hands every LUN's single-initiator setting to the management cache;
// the console's dump shows the header and the records, and after a flush
// the area on the images holds the header the test decodes itself.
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
constexpr unsigned kLunInfoEntry = 15;
constexpr size_t kHeaderBytes = 512;

class LunInfoSystem : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
};

TEST_F(LunInfoSystem, FirstBootWritesTheAreaTheDumpAndTheImagesShow)
{
    Appliance unit(state().string());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"Zone0InfoTable LoadDiskPack passed", "LunInfoManager LoadDiskPack called",
                                    "LunInfoManager zone0InfoTable does not exist - creating",
                                    "LunInfoManager LoadDiskPack passed",
                                    "HAManager::HamCache::setSingleInitiator: lun 0 enforceSingleInitiator = 0\n",
                                    "HRManager LoadDiskPack passed", kStartupEnd},
                                   &why))
        << why;
    unit.type("ixo dumpLunInfo");
    ASSERT_TRUE(unit.expectInOrder({"LunInfoManager header:\n", "MaxRecordCount  : 16\n", "UsedRecordCount : 0\n",
                                    "LunInfoManager records:\n", "  Record index 0 is unused\n"},
                                   &why))
        << why;
    unit.type("ixo dm flush");
    unit.type("ixo eventpost flushed");
    ASSERT_TRUE(unit.expectInOrder({": flushed\n"}, &why)) << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();

    const ZoneZero zone(bayImages(state(), kDefaultDisks));
    std::vector<uint8_t> area = areaBytes(zone, kLunInfoEntry, 0);
    ASSERT_EQ(area.size(), 4096u);
    EXPECT_EQ(areaBytes(zone, kLunInfoEntry, 1), area) << "the mirror copy";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(area.data()), 8), "LUN-Info");
    EXPECT_EQ(le16(area, 8), 1u) << "version";
    EXPECT_EQ(le32(area, 14), 16u) << "MaxRecordCount";
    EXPECT_EQ(le32(area, 18), 0u) << "UsedRecordCount";
    const uint32_t stored = le32(area, 10);
    memset(&area[10], 0, 4);
    EXPECT_EQ(stored, registerZeroCrc(area.data(), kHeaderBytes));
    // The rest of the header and every record were zeroed at creation.
    EXPECT_TRUE(std::all_of(area.begin() + 22, area.end(), [](uint8_t b) { return b == 0; }));
}

} // namespace
