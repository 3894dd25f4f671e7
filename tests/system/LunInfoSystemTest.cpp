// The LUN information on the booted unit: the first boot makes the area
// and hands every LUN's single-initiator setting to the management cache;
// the console's dump shows the header and the records.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;
using systemtest::kStartupEnd;

class LunInfoSystem : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
};

TEST_F(LunInfoSystem, FirstBootMakesTheAreaAndTheDumpShowsIt)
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
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

} // namespace
