// The zone temperatures across a power cut on the booted unit: standby
// writes the snapshot, and the next boot restores the counts from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;
using systemtest::kStartupEnd;

class ZoneTemperatureSystem : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
};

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
    Appliance unit(state().string());
    ASSERT_TRUE(unit.expectInOrder({"ZoneManager RestoreZoneTemperaturesFromDisk called", kStartupEnd}, &why)) << why;
    EXPECT_EQ(unit.console().find("ZoneManager RestoreZoneTemperaturesFromDisk returned"), std::string::npos)
        << unit.console();
    // The disk log writes what waits with its next record; a post's echo
    // comes before its record joins the log.
    unit.type("ixo disklogpost restored");
    ASSERT_TRUE(unit.typeUntilReplyHolds("ixo disklog",
                                         {"Executing command 'disklog' @ ", "zelko Event Log Generated on ",
                                          "=====================================\n",
                                          "=====================================\n", "zelko Event Log Generated on "},
                                         {"ZoneTable: Restoring temperatures from on-disk copy 0\n"}, &why))
        << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

} // namespace
