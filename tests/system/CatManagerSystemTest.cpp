// The CAT manager on the booted unit: every pack load posts the pack's
// default LUN size to the event log, the first one after writing the
// tables that hold it and the LUNs; the first boot gives the pack LUN 0
// with all its CAT zones, which the next boot finds; the settings and
// reports answer on the console, and nothing fills the disks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"
#include "tests/system/EventLogListing.h"
#include "tests/system/PackImages.h"

namespace {

namespace fs = std::filesystem;
using namespace packimages;
using systemtest::Appliance;
using systemtest::eventLogHolding;
using systemtest::kStartupEnd;

constexpr const char* kDefaultLunSize = "CAT: Default LUN size is 0x0000002000000000 (~64.00TiB)";
constexpr const char* kCltCreated = "CLT: created metadata in zone 0 offset ";
constexpr const char* kCatZoneCreated = "CLT: created CAT zone 0(ZN:";
constexpr unsigned kDefaultDisks = 4;

class CatManagerSystem : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
};

// The LUN reports once LUN 0 is the CAT's (a record never used has ID 0),
// and the diagnostics with the LUN deletions' state.
void expectLunZeroReported(Appliance& unit)
{
    std::string why;
    EXPECT_TRUE(unit.typeUntilReplyHolds("ixo reportLuns", {"CONFIGURED LUNS\n", " sectors)"},
                                         {"LUN #  0\t: ID 1000\t: 64.00TiB\t(0x2000000000 / "}, &why))
        << why;
    EXPECT_TRUE(unit.typeUntilReplyHolds(
        "ixo lockeddiags CATManager",
        {"These are the diags for the CATManager", "DiagnosticHandler function for CATManager ran in "},
        {"CONFIGURED LUNS", "LUN DELETE", "numPending = 0"}, &why))
        << why;
}

TEST_F(CatManagerSystem, EveryBootPostsTheDefaultLunSizeAndTheSettingsAnswer)
{
    std::string why;
    {
        Appliance unit(state().string());
        ASSERT_TRUE(unit.expectInOrder({"Trace created enabled: catmanager:error:flow",
                                        "Trace created enabled: catmanager:info:flow", "CatManager LoadDiskPack called",
                                        "CatManager LoadDiskPack passed", kStartupEnd},
                                       &why))
            << why;
        EXPECT_NE(unit.console().find("Trace created enabled: clt:error:flow\n"), std::string::npos);
        const std::string log = eventLogHolding(
            unit, {"Z0IT: creating entry 0 for CatMTabl", kDefaultLunSize, kCltCreated, kCatZoneCreated});
        EXPECT_EQ(countOf(log, kDefaultLunSize), 1u) << log;
        expectLunZeroReported(unit);

        unit.type("ixo mayOverwriteOutsidePT enable");
        ASSERT_TRUE(unit.expectInOrder({"May overwrite outside PT ENABLED"}, &why)) << why;
        unit.type("ixo mayOverwriteOutsidePT show");
        ASSERT_TRUE(unit.expectInOrder({"May overwrite outside PT ENABLED"}, &why)) << why;
        unit.type("ixo dropHostReclaims maybe");
        ASSERT_TRUE(unit.expectInOrder({"Usage: dropHostReclaims [on | off | show] "}, &why)) << why;

        unit.type("ixo dm flush");
        unit.type("ixo eventpost flushed");
        ASSERT_TRUE(unit.expectInOrder({": flushed\n"}, &why)) << why;
        EXPECT_EQ(unit.powerOff(), 0) << unit.console();
    }

    // The next boot reads the tables it wrote and makes no CAT zone; the
    // settings start off.
    Appliance again(state().string());
    ASSERT_TRUE(again.expectInOrder({"CatManager LoadDiskPack passed", kStartupEnd}, &why)) << why;
    const std::string log =
        eventLogHolding(again, {kDefaultLunSize, kCatZoneCreated, "SYSTEM BOOTING", kDefaultLunSize});
    EXPECT_EQ(countOf(log, "Z0IT: creating entry 0 for CatMTabl"), 1u) << log;
    EXPECT_EQ(countOf(log, kCltCreated), 1u) << log;
    EXPECT_EQ(countOf(log, kCatZoneCreated), 1u) << log;
    expectLunZeroReported(again);
    again.type("ixo mayOverwriteOutsidePT");
    ASSERT_TRUE(again.expectInOrder({"May overwrite outside PT disabled"}, &why)) << why;
    again.type("ixo dm flush");
    again.type("ixo eventpost flushed again");
    ASSERT_TRUE(again.expectInOrder({": flushed again\n"}, &why)) << why;
    EXPECT_EQ(again.powerOff(), 0) << again.console();
    EXPECT_LT(hostBytesOf(state(), kDefaultDisks), 1ull << 30);
}

} // namespace
