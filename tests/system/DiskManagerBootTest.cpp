// The disk manager on the booted appliance: the disks of a fresh state
// folder brought up at the pack load, as its diagnostic and its console
// command show them.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;
using systemtest::kStartupEnd;

class DiskManagerBoot : public teststate::TempFolderTest {};

// The serial numbers the disks' identity files give, in slot order.
std::vector<std::string> serials(const fs::path& disks)
{
    std::vector<std::string> found;
    for (int slot = 0; slot < 6; ++slot) {
        std::ifstream meta(disks / ("slot0" + std::to_string(slot) + ".meta"));
        for (std::string line; std::getline(meta, line);) {
            if (line.rfind("serial=", 0) == 0) {
                found.push_back(line.substr(7));
            }
        }
    }
    return found;
}

TEST_F(DiskManagerBoot, TheDiagnosticShowsEveryDiskOfAFreshStateFolderPresentAndReady)
{
    const std::string state = root() + "/unit";
    Appliance unit(state);
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"DiskManager LoadDiskPack passed", kStartupEnd}, &why)) << why;
    const std::vector<std::string> expected = serials(fs::path(state) / "disks");
    ASSERT_FALSE(expected.empty());
    const std::string count = std::to_string(expected.size());

    unit.type("ixo lockeddiags DiskManager");
    ASSERT_TRUE(unit.expectInOrder({"These are the diags for the DiskManager", "DiskManager : \n",
                                    (" Drives present : " + count + "\n").c_str(), " Drives BAD     : 0\n",
                                    (" Drives Ready   : " + count + "\n").c_str()},
                                   &why))
        << why;
    const size_t table = unit.lastFound();
    for (const std::string& serial : expected) {
        unit.searchFrom(table);
        EXPECT_TRUE(unit.expectInOrder({(" Serial " + serial).c_str()}, &why)) << why;
    }
    unit.type("ixo dm flush");
    EXPECT_TRUE(unit.expectInOrder({"Finished DiskManager::GetInstance().FlushAllDrives()"}, &why)) << why;
    EXPECT_EQ(unit.powerOff(), 0);
}

} // namespace
